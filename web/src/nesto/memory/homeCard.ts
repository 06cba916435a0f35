// The hub's home card of the memory: the last two things the pet noted
// about the user, and a way into the memory block.
import "./memory.css";
import { plural, t } from "../../i18n/language";
import { button, make } from "./dom";
import { fetchView, type Invoke, type Listen } from "./view";

export interface MemoryCardOptions {
  doc: Document;
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
}

export interface MemoryCard {
  readonly element: HTMLElement;
  // The home calls this whenever it shows the card.
  reload(): Promise<void>;
}

// The card belongs on the home only while the assistant and its memory are on.
export function memoryCardOffered(settings: unknown): boolean {
  if (!settings || typeof settings !== "object") return false;
  const { enabled, memory } = settings as { enabled?: unknown; memory?: unknown };
  return enabled === true && memory === true;
}

export function mountMemoryCard(options: MemoryCardOptions): MemoryCard {
  const { doc, invoke, listen, inApp } = options;
  const element = make(doc, "article", "memory-card");
  element.dataset.card = "memory";
  const count = make(doc, "span", "memory-card-count");
  const head = make(doc, "div", "memory-card-head");
  head.append(make(doc, "h3", "", t("home.w.memory")), count);
  const body = make(doc, "div", "memory-card-body");
  element.append(head, body);

  // Both buttons lead to the memory block, through the hub's own event.
  const open = () => element.dispatchEvent(new CustomEvent("show-block", { detail: "memory", bubbles: true }));

  const draw = (entries: string[]) => {
    count.textContent = entries.length > 0 ? plural("home.memoryCount", entries.length) : "";
    if (entries.length === 0) {
      body.replaceChildren(make(doc, "p", "memory-hint", t("home.memoryEmpty")), button(doc, "", t("home.memoryWrite"), open));
      return;
    }
    const list = make(doc, "ul", "memory-card-list");
    list.append(...entries.slice(-2).reverse().map((entry) => make(doc, "li", "", entry)));
    body.replaceChildren(list, button(doc, "", t("home.memoryGo"), open));
  };

  let generation = 0;
  const reload = async () => {
    const mine = ++generation;
    let entries: string[];
    try {
      entries = (await fetchView(invoke, inApp)).user.entries;
    } catch {
      // An unreadable memory looks like an empty one here; the memory block
      // itself shows the failure.
      entries = [];
    }
    if (mine === generation) draw(entries);
  };

  doc.defaultView?.addEventListener("focus", () => void reload());
  listen("companion-settings", () => void reload());
  draw([]);
  return { element, reload };
}
