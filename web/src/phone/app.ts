// The page a phone shows after scanning the pet's QR code: pick photos, files
// or a text and send them to the pet, watch them go, and below take what the
// computer sent. Every request is relative to the page's own address, which
// carries the pairing code. Plain HTTP: no secure-context features.
import "./app.css";
import { deviceName, extensionOf, fileFamily, groupTime, isIos, newDeviceId, sizeText, text, uploadRefusal, type PageConfig } from "./words";

interface DeskItem { id: string; at: number; name: string; size: number; type: string; text: string | null }
interface Picked { file: File; kind: "image" | "video" | "file"; url: string }
class Failure extends Error {
  constructor(message: string, readonly status?: number) { super(message); }
}

const config: PageConfig = (() => {
  try {
    return { t: {}, pet: "", lang: "en", dateLocale: "", ...JSON.parse(document.getElementById("config")?.textContent ?? "{}") };
  } catch {
    return { t: {}, pet: "", lang: "en", dateLocale: "" };
  }
})();
const say = (key: string, args: Record<string, string | number> = {}) => text(config, key, args);
const part = <T extends HTMLElement = HTMLElement>(name: string) => document.querySelector<T>(`[data-part="${name}"]`)!;
const agent = navigator.userAgent;
const ios = isIos(agent);
const buzz = () => navigator.vibrate?.(8);

// ---- requests ----

async function request<T>(method: string, path: string, body?: BodyInit, type?: string): Promise<T> {
  let response: Response;
  try {
    response = await fetch(path, { method, body, headers: type ? { "Content-Type": type } : undefined, cache: "no-store" });
  } catch {
    throw new Failure("");
  }
  let answer: Record<string, unknown> = {};
  try {
    answer = await response.json();
  } catch { /* not JSON */ }
  if (!response.ok) throw new Failure(typeof answer.error === "string" ? answer.error : "", response.status);
  return answer as T;
}
const postJson = <T>(path: string, value: unknown) => request<T>("POST", path, JSON.stringify(value), "application/json");

// ---- the device ----

function deviceId(): string {
  try {
    let id = localStorage.getItem("tovel-device");
    if (!id) {
      id = newDeviceId();
      localStorage.setItem("tovel-device", id);
    }
    return id;
  } catch {
    return `anon-${Math.random().toString(36).slice(2)}`;
  }
}
const device = { id: deviceId(), name: deviceName(agent, say) };

let seen: string[] = [];
try {
  const stored = JSON.parse(localStorage.getItem("tovel-seen") ?? "[]");
  if (Array.isArray(stored)) seen = stored.filter((id) => typeof id === "string");
} catch { /* a fresh set */ }
function remember(ids: string[]): void {
  for (const id of ids) if (!seen.includes(id)) seen.push(id);
  seen = seen.slice(-500);
  try { localStorage.setItem("tovel-seen", JSON.stringify(seen)); } catch { /* not kept */ }
}

// ---- start ----

for (const node of document.querySelectorAll<HTMLElement>("[data-t]")) node.textContent = say(node.dataset.t!);
document.title = say("title");
part("title").textContent = config.pet;
part("status").textContent = say("connected");
part("desk-title").textContent = say("desk");
part("desk-empty-text").textContent = say("deskEmpty");
const note = part<HTMLTextAreaElement>("note");
note.placeholder = say("textPlaceholder");
part("got-hint").textContent = say(ios ? "keepIos" : "keep");
postJson("hello", { device }).catch(() => {});

// ---- the pet's colour ----

const avatar = part<HTMLImageElement>("avatar");
function tint(): void {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 32;
    const context = canvas.getContext("2d");
    if (!context) return;
    context.drawImage(avatar, 0, 0, 32, 32);
    const data = context.getImageData(0, 0, 32, 32).data;
    const pixels: number[][] = [];
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] >= 200) pixels.push([data[i], data[i + 1], data[i + 2]]);
    if (pixels.length === 0) return;
    const saturation = ([r, g, b]: number[]) => { const max = Math.max(r, g, b); return max === 0 ? 0 : (max - Math.min(r, g, b)) / max; };
    pixels.sort((a, b) => saturation(b) - saturation(a));
    const take = pixels.slice(0, Math.max(8, Math.round(pixels.length / 3)));
    const mean = [0, 1, 2].map((c) => take.reduce((sum, p) => sum + p[c], 0) / take.length / 255);
    const [r, g, b] = mean;
    const max = Math.max(r, g, b), min = Math.min(r, g, b);
    let h = 0, s = 0, l = (max + min) / 2;
    if (max !== min) {
      const d = max - min;
      s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
      h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
      h /= 6;
    }
    s = Math.max(s, 0.5);
    l = Math.min(0.62, Math.max(0.5, l));
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    const hue = (t: number) => {
      t = (t + 1) % 1;
      return t < 1 / 6 ? p + (q - p) * 6 * t : t < 1 / 2 ? q : t < 2 / 3 ? p + (q - p) * (2 / 3 - t) * 6 : p;
    };
    document.documentElement.style.setProperty("--pet", [hue(h + 1 / 3), hue(h), hue(h - 1 / 3)].map((v) => Math.round(v * 255)).join(" "));
  } finally {
    document.documentElement.setAttribute("data-avatar", "");
  }
}
avatar.addEventListener("load", tint);
avatar.addEventListener("error", () => part("avatar-box").setAttribute("data-missing", ""));
if (avatar.complete && avatar.naturalWidth > 0) tint();

// ---- online and offline ----

function offline(): void {
  document.body.setAttribute("data-offline", "");
  part("status").textContent = say("offline");
}
function online(): void {
  document.body.removeAttribute("data-offline");
  part("status").textContent = say("connected");
}

// ---- the tray ----

const sheet = part("sheet");
let picked: Picked[] = [];
let mode: "files" | "text" = "files";
const step = () => sheet.dataset.step ?? "";

// The tray's moves are plain CSS (the sheet slides, each step fades in):
// the engine's view transition leaves some WebKit views blank or takes them
// down when they run without compositing.
function openStep(name: string): void {
  sheet.dataset.step = name;
  document.body.setAttribute("data-sheet", "");
}
function closeTray(): void {
  const was = step();
  document.body.removeAttribute("data-sheet");
  if (was === "got") setTimeout(() => part("desk-box").scrollIntoView({ behavior: "smooth", block: "center" }), 380);
  for (const item of picked) if (item.url) URL.revokeObjectURL(item.url);
  picked = [];
}
const open = () => document.body.hasAttribute("data-sheet");

function drawPicked(): void {
  const list = part("picked");
  list.replaceChildren();
  if (mode === "files" && picked.length === 0) return closeTray();
  for (const item of picked) {
    const row = document.createElement("li");
    const thumb = document.createElement("span");
    thumb.className = "thumb";
    if (item.kind === "video") {
      const video = document.createElement("video");
      video.muted = true;
      video.src = item.url;
      thumb.append(video);
    } else if (item.kind === "image") {
      const image = document.createElement("img");
      image.src = item.url;
      thumb.append(image);
    } else {
      thumb.textContent = extensionOf(item.file.name);
    }
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = item.file.name;
    const size = document.createElement("span");
    size.className = "size";
    size.textContent = sizeText(item.file.size);
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "remove";
    remove.setAttribute("aria-label", say("remove"));
    remove.textContent = "×";
    remove.addEventListener("click", () => {
      if (item.url) URL.revokeObjectURL(item.url);
      picked = picked.filter((other) => other !== item);
      drawPicked();
    });
    row.append(thumb, name, size, remove);
    list.append(row);
  }
  const total = picked.reduce((sum, item) => sum + item.file.size, 0);
  part("send").textContent = mode === "text" ? say("send") : say("sendN", { n: picked.length, size: sizeText(total) });
  note.hidden = mode !== "text";
}

for (const kind of ["photos", "files"] as const) {
  const input = part<HTMLInputElement>(`input-${kind}`);
  document.querySelector(`[data-pick="${kind}"]`)!.addEventListener("click", () => { buzz(); input.click(); });
  input.addEventListener("change", () => {
    const files = [...(input.files ?? [])];
    input.value = "";
    if (files.length === 0) return;
    mode = "files";
    picked = files.map((file) => {
      const kind = file.type.startsWith("image/") ? "image" : file.type.startsWith("video/") ? "video" : "file";
      return { file, kind, url: kind === "file" ? "" : URL.createObjectURL(file) };
    });
    drawPicked();
    openStep("pick");
  });
}
document.querySelector('[data-pick="text"]')!.addEventListener("click", () => {
  buzz();
  mode = "text";
  picked = [];
  note.value = "";
  drawPicked();
  openStep("pick");
  setTimeout(() => note.focus(), 350);
});
part("scrim").addEventListener("click", () => {
  if (["pick", "done", "no", "got"].includes(step())) closeTray();
});
for (const name of ["cancel", "close", "again"])
  for (const node of document.querySelectorAll(`[data-act="${name}"]`)) node.addEventListener("click", closeTray);

// ---- sending ----

function refuse(message: string): void {
  part("no-title").textContent = message;
  openStep("no");
}
function failed(error: unknown): void {
  if (error instanceof Failure && error.status === undefined) offline();
  refuse(error instanceof Failure && error.message ? error.message : say("offline"));
}
function finish(): void {
  buzz();
  part("done-title").textContent = say("done");
  openStep("done");
}

// true for a stored file, else the computer's refusal ("" when it gave none).
function upload(id: string, index: number, item: Picked, onProgress: (bytes: number) => void): Promise<true | string> {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open("PUT", `file/${id}/${index}`);
    xhr.upload.onprogress = (event) => onProgress(event.loaded);
    xhr.onload = () => resolve(xhr.status === 200 || uploadRefusal(xhr.status, xhr.responseText, say));
    xhr.onerror = () => resolve("");
    xhr.send(item.file);
  });
}

async function uploadAll(id: string, items: Picked[]): Promise<void> {
  openStep("send");
  const total = items.reduce((sum, item) => sum + item.file.size, 0);
  const sentBytes = items.map(() => 0);
  let done = 0;
  const rows = items.map((item) => {
    const row = document.createElement("li");
    row.dataset.state = "wait";
    row.textContent = item.file.name;
    return row;
  });
  part("sending").replaceChildren(...rows);
  const meter = part("meter");
  const paint = () => {
    const all = sentBytes.reduce((a, b) => a + b, 0);
    meter.style.setProperty("--p", String(total === 0 ? 1 : all / total));
    part("send-title").textContent = say("sending", { done, n: items.length });
  };
  paint();
  let next = 0;
  let allOk = true;
  let refusal = "";
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      const row = rows[index];
      row.dataset.state = "going";
      const answer = await upload(id, index, items[index], (bytes) => {
        sentBytes[index] = bytes;
        row.style.setProperty("--p", String(items[index].file.size ? bytes / items[index].file.size : 1));
        paint();
      });
      const ok = answer === true;
      row.dataset.state = ok ? "done" : "failed";
      if (ok) {
        done += 1;
        sentBytes[index] = items[index].file.size;
      } else {
        allOk = false;
        refusal ||= answer;
      }
      paint();
    }
  };
  await Promise.all([worker(), worker()]);
  if (allOk) finish();
  else refuse(refusal || say("failed"));
}

part("send").addEventListener("click", async () => {
  buzz();
  const words = mode === "text" ? note.value : "";
  if (mode === "text" && words.trim() === "") return;
  const items = mode === "files" ? picked.slice() : [];
  try {
    let { id, status } = await postJson<{ id: string; status: string }>("offer", {
      device, files: items.map((item) => ({ name: item.file.name, size: item.file.size })), text: words });
    if (status === "pending") {
      part("wait-title").textContent = say("waiting");
      openStep("wait");
      while (status === "pending") status = (await request<{ status: string }>("GET", `offer/${id}`)).status;
    }
    if (status === "rejected") return refuse(say("rejected"));
    if (items.length > 0) await uploadAll(id, items);
    else finish();
  } catch (error) {
    failed(error);
  }
});

// ---- the desk ----

const viewer = part("viewer");
viewer.addEventListener("click", () => { viewer.hidden = true; });
let toastTimer: ReturnType<typeof setTimeout> | undefined;
function toast(message: string): void {
  const node = part("toast");
  node.textContent = message;
  node.setAttribute("data-show", "");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => node.removeAttribute("data-show"), 2600);
}

function copyText(value: string): void {
  buzz();
  const area = document.createElement("textarea");
  area.value = value;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
  toast(say("copied"));
}

const kindOf = (item: DeskItem) =>
  item.text !== null ? "text" : item.type.startsWith("image/") ? "image" : item.type.startsWith("video/") ? "video" : "file";

function drawGroups(target: HTMLElement, items: DeskItem[], marks: boolean): void {
  target.replaceChildren();
  const now = Date.now();
  for (let i = 0; i < items.length;) {
    const group = [items[i]];
    while (i + group.length < items.length && items[i + group.length].at === items[i].at) group.push(items[i + group.length]);
    i += group.length;
    const box = document.createElement("section");
    box.className = "group";
    const when = document.createElement("p");
    when.className = "when";
    when.textContent = groupTime(config, group[0].at, now);
    const grid = document.createElement("div");
    grid.className = "grid";
    const rows = document.createElement("div");
    rows.className = "rows";
    for (const item of group) {
      const fresh = marks && !seen.includes(item.id);
      if (kindOf(item) === "image") {
        const tile = document.createElement("button");
        tile.type = "button";
        tile.className = "pic";
        const image = document.createElement("img");
        image.loading = "lazy";
        image.src = `desk/${item.id}?view=1`;
        image.alt = item.name;
        tile.append(image);
        tile.addEventListener("click", () => {
          part<HTMLImageElement>("viewer-img").src = `desk/${item.id}?view=1`;
          const get = part<HTMLAnchorElement>("viewer-get");
          get.href = `desk/${item.id}`;
          get.download = item.name;
          viewer.hidden = false;
        });
        if (fresh) tile.dataset.new = say("new");
        grid.append(tile);
        continue;
      }
      const row = document.createElement("div");
      row.className = "row";
      if (fresh) row.dataset.new = say("new");
      if (kindOf(item) === "text") {
        const snippet = document.createElement("p");
        snippet.className = "snippet";
        snippet.textContent = item.text;
        const copy = document.createElement("button");
        copy.type = "button";
        copy.textContent = say("copy");
        copy.addEventListener("click", () => copyText(item.text ?? ""));
        row.append(snippet, copy);
      } else {
        const glyph = document.createElement("span");
        glyph.className = "glyph";
        glyph.dataset.family = fileFamily(item.name);
        glyph.textContent = extensionOf(item.name);
        const name = document.createElement("span");
        name.className = "name";
        name.textContent = item.name;
        const size = document.createElement("span");
        size.className = "size";
        size.textContent = sizeText(item.size);
        const get = document.createElement("a");
        get.className = "get";
        get.href = `desk/${item.id}`;
        get.download = item.name;
        get.setAttribute("aria-label", `${say("download")} ${item.name}`);
        get.textContent = "↓";
        row.append(glyph, name, size, get);
      }
      rows.append(row);
    }
    box.append(when);
    if (grid.childElementCount) box.append(grid);
    if (rows.childElementCount) box.append(rows);
    target.append(box);
  }
}

function downloadAll(items: DeskItem[]): void {
  buzz();
  const files = items.filter((item) => item.text === null);
  if (ios) {
    location.href = `desk/all.zip?ids=${files.map((item) => item.id).join(",")}`;
    return;
  }
  files.forEach((item, i) => setTimeout(() => {
    const link = document.createElement("a");
    link.href = `desk/${item.id}`;
    link.download = item.name;
    document.body.append(link);
    link.click();
    link.remove();
  }, i * 600));
}

let shownKey = "";
let deskItems: DeskItem[] = [];
let gotItems: DeskItem[] = [];
function showDesk(items: DeskItem[]): void {
  const key = items.map((item) => item.id).join(",");
  if (key === shownKey) return;
  shownKey = key;
  deskItems = items;
  part("desk-empty").hidden = items.length > 0;
  const fresh = items.filter((item) => !seen.includes(item.id));
  drawGroups(part("desk"), items, true);
  const all = document.querySelector<HTMLElement>('[data-act="all"]')!;
  all.hidden = items.filter((item) => item.text === null).length < 2;
  remember(items.map((item) => item.id));
  if (fresh.length === 0) return;
  if (open()) return toast(say("arrived", { n: fresh.length }));
  buzz();
  gotItems = fresh;
  part("got-title").textContent = say("arrived", { n: fresh.length });
  drawGroups(part("got"), fresh, false);
  document.querySelector<HTMLElement>('[data-act="all-got"]')!.hidden = fresh.filter((item) => item.text === null).length < 2;
  openStep("got");
}
document.querySelector('[data-act="all"]')!.addEventListener("click", () => downloadAll(deskItems));
document.querySelector('[data-act="all-got"]')!.addEventListener("click", () => downloadAll(gotItems));

const visible = () => new Promise<void>((resolve) => {
  if (!document.hidden) return resolve();
  const wake = () => { if (!document.hidden) { document.removeEventListener("visibilitychange", wake); resolve(); } };
  document.addEventListener("visibilitychange", wake);
});
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function look(version: number): Promise<number> {
  const answer = await request<{ version: number; items: DeskItem[] }>("GET", version < 0 ? "desk" : `desk?v=${version}`);
  online();
  showDesk(Array.isArray(answer.items) ? answer.items : []);
  return typeof answer.version === "number" ? answer.version : -1;
}

async function followDesk(): Promise<void> {
  let version = -1;
  for (;;) {
    await visible();
    try {
      version = await look(version);
    } catch (error) {
      if (error instanceof Failure && error.status === undefined) offline();
      await pause(5000);
    }
  }
}
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) look(-1).catch(() => {});
});
void followDesk();
