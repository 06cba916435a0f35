// The phone page's texts and the small rules of what it shows: device names,
// sizes, file families and the time of a group.
import { clockOptions } from "../clock";

export interface PageConfig {
  t: Record<string, string>;
  pet: string;
  lang: string;
  dateLocale: string;
  // The computer's clock, which the phone's times follow; 24-hour without it.
  hour12?: boolean;
}

// The text of `key` with {name} filled from `args`, else from the
// configuration, else left empty.
export function text(config: PageConfig, key: string, args: Record<string, string | number> = {}): string {
  const template = config.t[`phone.page.${key}`] ?? key;
  return template.replace(/\{(\w+)\}/g, (_, name: string) => {
    if (name in args) return String(args[name]);
    const value = (config as unknown as Record<string, unknown>)[name];
    return typeof value === "string" ? value : "";
  });
}

export function isIos(agent: string): boolean {
  return /iPhone|iPad/.test(agent) || (/Macintosh/.test(agent) && /Mobile/.test(agent));
}

// What the computer calls this phone.
export function deviceName(agent: string, say: (key: string) => string): string {
  if (/iPhone/.test(agent)) return "iPhone";
  if (/iPad/.test(agent) || (/Macintosh/.test(agent) && /Mobile/.test(agent))) return "iPad";
  if (/HarmonyOS|OpenHarmony/.test(agent)) return say("harmony");
  if (/Android/.test(agent)) {
    const model = /Android [^;)]*; ([^;)]*)/.exec(agent)?.[1]?.replace(/ Build.*$/, "").trim() ?? "";
    return model.length > 2 ? model : say("android");
  }
  return say("aPhone");
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}

// The extension as a glyph: at most four characters, upper case.
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).slice(0, 4).toUpperCase();
}

const FAMILIES: Record<string, string[]> = {
  doc: ["pdf", "doc", "docx", "pages", "txt", "md", "rtf"],
  sheet: ["xls", "xlsx", "csv", "numb"],
  slides: ["ppt", "pptx", "key"],
  archive: ["zip", "rar", "7z", "gz", "tar"],
  audio: ["mp3", "m4a", "wav", "aac", "flac"],
  video: ["mp4", "mov", "m4v", "webm", "avi", "3gp"],
};

export function fileFamily(name: string): string {
  const extension = extensionOf(name).toLowerCase();
  for (const [family, extensions] of Object.entries(FAMILIES)) if (extensions.includes(extension)) return family;
  return "other";
}

// The heading of a group of desk items sent together.
export function groupTime(config: PageConfig, at: number | undefined, now: number): string {
  if (!at) return "";
  if (now - at < 120000) return text(config, "justNow");
  const locale = config.dateLocale || (config.lang === "en" ? "en" : "zh-CN");
  const when = new Date(at);
  const time = when.toLocaleTimeString(locale, clockOptions(config.hour12 === true));
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const back = Math.round((day(new Date(now)) - day(when)) / 86400000);
  if (back === 0) return text(config, "today", { time });
  if (back === 1) return text(config, "yesterday", { time });
  return `${when.toLocaleDateString(locale, { month: "short", day: "numeric" })} ${time}`;
}

// Four strings of eight random base-36 digits.
export function newDeviceId(random: () => number = Math.random): string {
  let id = "";
  for (let i = 0; i < 4; i += 1) id += Math.floor(random() * 36 ** 8).toString(36).padStart(8, "0").slice(-8);
  return id;
}

// Why an upload was refused: the computer's sentence from the JSON body
// ({"error": "..."}), "" when it gave none. A 404 means the page's pairing
// code is no longer the computer's: a new code ended the transfer.
export function uploadRefusal(status: number, body: string, say: (key: string) => string): string {
  if (status === 404) return say("codeEnded");
  try {
    const answer: unknown = JSON.parse(body);
    if (answer && typeof answer === "object" && typeof (answer as { error?: unknown }).error === "string")
      return (answer as { error: string }).error;
  } catch { /* not JSON */ }
  return "";
}
