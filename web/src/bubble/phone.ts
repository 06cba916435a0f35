// The phone card in the bubble: the QR code that a phone scans, with help
// when it does not connect; the question about an offer from a phone; a text
// that a phone sent, with Copy and, for a link, Open.
import { invoke } from "../bridge";
import { element, textElement } from "../chat/pageKit";
import { plural, t } from "../i18n/language";

export interface PhoneStatus { running?: boolean; permissionOff?: boolean; noNetwork?: boolean; qr?: string; url?: string; firstTime?: boolean }
export interface PhoneOffer { id?: string; device?: string; files?: { name?: string; size?: number }[]; text?: string | null }

export interface PhoneCardHooks {
  // Whether the bubble shows the phone card as its own state (then closing
  // the card closes the bubble).
  inPhoneState(): boolean;
  closeBubble(): void;
  resize(): void;
}

export interface PhoneCard {
  status(status: PhoneStatus): void;
  offer(offer: PhoneOffer): void;
  text(text: string, link: string | null): void;
  changed(status: PhoneStatus): void;
  connected(device: string): void;
  clear(): void;
  shown(): string;
  dispose(): void;
}

const NUDGE_MS = 40000;
const PHOTO = /\.(jpe?g|png|heic|heif|gif|webp|avif|dng)$/i;
const VIDEO = /\.(mov|mp4|m4v|3gp|webm|avi)$/i;

// The desktop this page runs on. There is no firewall prompt on Linux, so
// only Windows shows the firewall notes; Linux's trash is named as on a Mac.
function desktop(): "win" | "mac" | "linux" {
  const name = typeof navigator === "undefined" ? "" : navigator.platform;
  return name.includes("Mac") ? "mac" : name.includes("Win") ? "win" : "linux";
}

export function offerSize(bytes: number): string {
  if (bytes < 1048576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  const mb = bytes / 1048576;
  return `${bytes < 10485760 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

// "2 photos, 1 video, 3 files (2.3 MB)", and " and some text" when a text comes too.
export function offerSummary(files: { name?: string; size?: number }[], withText: boolean): string {
  const names = files.map((file) => String(file.name ?? ""));
  const photos = names.filter((name) => PHOTO.test(name)).length;
  const videos = names.filter((name) => !PHOTO.test(name) && VIDEO.test(name)).length;
  const others = names.length - photos - videos;
  const parts = [["phone.photos", photos], ["phone.videos", videos], ["phone.files", others]] as const;
  const counted = parts.filter(([, n]) => n > 0).map(([key, n]) => plural(key, n));
  const total = files.reduce((sum, file) => sum + (typeof file.size === "number" ? file.size : 0), 0);
  let summary = counted.join(t("phone.and")) + t("phone.size", { size: offerSize(total) });
  if (withText) summary += t("phone.plusText");
  return summary;
}

function button(label: string, name: string): HTMLButtonElement {
  const node = element("button", "bubble-phone-button", { type: "button", [name]: "" });
  node.textContent = t(label);
  return node;
}

export function phoneCard(slot: HTMLElement, hooks: PhoneCardHooks): PhoneCard {
  let view = "";
  let offerId = "";
  let linked: string[] = [];
  let remembered: PhoneStatus | null = null;
  let helpOpen = false;
  let nudge: ReturnType<typeof setTimeout> | undefined;
  const platform = desktop();

  const stopNudge = () => {
    clearTimeout(nudge);
    nudge = undefined;
  };
  function show(name: string, ...children: HTMLElement[]): void {
    view = name;
    slot.dataset.show = name;
    slot.replaceChildren(...children);
    slot.hidden = false;
    hooks.resize();
  }
  function clear(): void {
    stopNudge();
    view = "";
    offerId = "";
    delete slot.dataset.show;
    slot.replaceChildren();
    slot.hidden = true;
  }
  function close(): void {
    clear();
    if (hooks.inPhoneState()) hooks.closeBubble();
  }
  const closing = (node: HTMLButtonElement, work?: () => void) => {
    node.addEventListener("click", () => {
      work?.();
      close();
    });
    return node;
  };
  const footer = (...buttons: HTMLButtonElement[]) => {
    const row = element("div", "bubble-phone-buttons");
    row.append(...buttons);
    return row;
  };
  const stop = () => closing(button("phone.stop", "data-phone-stop"), () => void invoke("phone_stop").catch(() => {}));

  function status(next: PhoneStatus): void {
    if (next.permissionOff) {
      stopNudge();
      const open = closing(button("perm.openAppSettings", "data-phone-permissions"), () =>
        void invoke("open_companion_page", { history: false, section: "access" }).catch(() => {}));
      show("qr", textElement("p", "bubble-phone-text", t(platform === "win" ? "phone.permOffWin" : "phone.permOffMac")),
        footer(open, closing(button("phone.hide", "data-phone-hide"))));
      return;
    }
    if (!next.running) return close();
    if (view !== "qr") linked = [];
    remembered = next;
    if (next.noNetwork || !next.qr) {
      stopNudge();
      show("qr", textElement("p", "bubble-phone-text", t("phone.noNetwork")), footer(stop()));
      return;
    }
    const picture = element("div", "bubble-phone-qr", { "data-phone-qr": "" });
    // The host's own SVG of the address, drawn in the bubble's text colour.
    picture.innerHTML = next.qr;
    picture.title = next.url ?? "";
    const phones = element("div", "bubble-phone-linked", { "data-phone-linked": "" });
    for (const device of linked) phones.append(textElement("p", "", t("phone.connected", { device })));
    phones.hidden = linked.length === 0;
    const parts: HTMLElement[] = [picture, phones,
      textElement("p", "bubble-phone-text", t(linked.length ? "phone.scanMore" : "phone.scan"))];
    if (next.firstTime && linked.length === 0 && platform !== "linux")
      parts.push(textElement("p", "bubble-phone-note", t(platform === "mac" ? "phone.firewallMac" : "phone.firewallWin")));
    const help = element("div", "bubble-phone-help", { "data-phone-help": "" });
    const list = element("ul");
    const lines = ["phone.help.wifi"];
    if (platform !== "linux") lines.push(platform === "mac" ? "phone.help.firewallMac" : "phone.help.firewallWin");
    lines.push("phone.help.hotspot");
    for (const key of lines) list.append(textElement("li", "", t(key)));
    const settings = button("settings.openSystemSettings", "data-phone-system");
    settings.addEventListener("click", () => void invoke("open_permission_settings", { kind: "localNetwork" }).catch(() => {}));
    help.append(textElement("p", "", t("phone.help")), list, settings);
    help.hidden = !helpOpen;
    const toggle = button("phone.helpToggle", "data-phone-help-toggle");
    toggle.setAttribute("aria-expanded", String(helpOpen));
    toggle.addEventListener("click", () => {
      helpOpen = !helpOpen;
      help.hidden = !helpOpen;
      toggle.setAttribute("aria-expanded", String(helpOpen));
      delete toggle.dataset.nudge;
      hooks.resize();
    });
    parts.push(help, footer(stop(), toggle));
    show("qr", ...parts);
    stopNudge();
    if (linked.length === 0) nudge = setTimeout(() => { toggle.dataset.nudge = ""; }, NUDGE_MS);
  }

  function offer(next: PhoneOffer): void {
    offerId = String(next.id ?? "");
    const files = Array.isArray(next.files) ? next.files : [];
    const device = String(next.device ?? "");
    const question = files.length
      ? t("phone.ask", { device, what: offerSummary(files, typeof next.text === "string" && next.text !== "") })
      : t("phone.askText", { device, text: typeof next.text === "string" ? next.text : "" });
    const answer = (label: string, word: string) => {
      const id = offerId;
      return closing(button(label, `data-phone-${word}`), () =>
        void invoke("phone_answer", { id, answer: word }).catch(() => {}));
    };
    show("offer", textElement("p", "bubble-phone-text", question),
      footer(answer("phone.accept", "accept"), answer("phone.reject", "reject"), answer("phone.trust", "trust")));
  }

  function text(words: string, link: string | null): void {
    const quote = textElement("blockquote", "bubble-phone-quote", words);
    const copy = button("phone.copy", "data-phone-copy");
    copy.addEventListener("click", () => {
      void navigator.clipboard?.writeText(words).then(() => { copy.textContent = t("phone.copied"); }, () => {});
    });
    const buttons = [copy];
    if (link) buttons.push(closing(button("phone.open", "data-phone-open"), () =>
      void invoke("open_bubble_link", { url: encodeURI(link) }).catch(() => {})));
    buttons.push(closing(button("phone.hide", "data-phone-hide")));
    show("text", textElement("p", "bubble-phone-title", t(link ? "phone.linkFrom" : "phone.textFrom")), quote, footer(...buttons));
  }

  return {
    status,
    offer,
    text,
    changed: (next) => {
      if (view === "qr") status(next);
    },
    connected: (device) => {
      if (view !== "qr" || !remembered) return;
      const name = device || t("phone.page.aPhone");
      if (!linked.includes(name)) linked.push(name);
      status(remembered);
    },
    clear,
    shown: () => view,
    dispose: stopNudge,
  };
}
