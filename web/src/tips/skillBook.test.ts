import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type * as Book from "./skillBook";

let B: typeof Book;
let tips: { used: string[]; learned: string[] };
let settings: Record<string, unknown>;
const calls: [string, unknown][] = [];
const handlers = new Map<string, (payload: unknown) => void>();

// The hub's host: keeps the tips record and answers the settings.
function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const { cmd, args } = JSON.parse(text) as { cmd: string; args: { feature?: string } };
          calls.push([cmd, args]);
          const value =
            cmd === "app_language" ? "en"
            : cmd === "tips_state" ? { guideShown: false, told: [], off: false, ...tips }
            : cmd === "companion_settings" ? settings
            : cmd === "tips_learned" ? (tips.learned.push(args.feature!), null)
            : undefined;
          return JSON.stringify(value === undefined ? { ok: false, value: `Command ${cmd} not found` } : { ok: true, value });
        },
      },
    },
  };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeAll(async () => {
  enterShell();
  await (await import("../i18n/language")).languageReady;
  B = await import("./skillBook");
});

let root: HTMLElement;
let book: Book.SkillBook;
let shownBlocks: unknown[];
let sections: string[];

beforeEach(async () => {
  calls.length = 0;
  handlers.clear();
  tips = { used: [], learned: [] };
  settings = { translation: true, copyTwice: true, vision: true, memory: true, reminders: true, search: null, chatShortcut: "" };
  root = document.createElement("div");
  const rail = document.createElement("aside");
  root.append(rail);
  document.body.append(root);
  shownBlocks = [];
  sections = [];
  root.addEventListener("show-block", (event) => shownBlocks.push((event as CustomEvent).detail));
  book = B.mountSkillBook({
    doc: document,
    root,
    rail,
    listen: <T>(event: string, handler: (payload: T) => void) => {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
    openSection: (id) => sections.push(id),
  });
  await flush();
});

afterEach(() => {
  document.body.replaceChildren();
});

const $ = (selector: string) => book.element.querySelector<HTMLElement>(selector);
const texts = (selector: string) => [...book.element.querySelectorAll(selector)].map((node) => node.textContent);
const entry = (feature: string) => $(`[data-feature="${feature}"]`)!;
const selectedTab = () => $('[aria-selected="true"]')!.dataset.group;

describe("the skill book: counting", () => {
  it("counts used and learned features, and web while a search service is set up", async () => {
    expect(book.key.title).toBe("What it can do · Explore all features · 0 of 17 learned");
    expect(book.key.hasAttribute("data-new")).toBe(true);
    tips = { used: ["menu", "snip"], learned: ["todo"] };
    settings.search = { service: "tavily" };
    handlers.get("tips-changed")!(null);
    await flush();
    expect(book.key.title).toContain("4 of 17 learned");
  });

  it("drops the key's marker once all 17 are known", async () => {
    tips = {
      used: ["chat-shortcut", "panel", "focus", "copy-translate", "menu-translate", "snip", "file-transfer", "phone"],
      learned: ["memory", "clipboard", "reminder", "library", "teach", "make-pet", "menu", "todo"],
    };
    settings.search = {};
    handlers.get("companion-settings")!(null);
    await flush();
    expect(book.key.title).toContain("17 of 17 learned");
    expect(book.key.hasAttribute("data-new")).toBe(false);
  });
});

describe("the skill book: list and cards", () => {
  it("opens on the first group with something new, with badges by state", async () => {
    tips = { used: ["chat-shortcut", "panel"], learned: [] };
    settings.search = {};
    settings.translation = false;
    settings.vision = false;
    book.key.click();
    await flush();
    expect(book.element.hidden).toBe(false);
    expect(selectedTab()).toBe("plan");
    expect($('[data-group="chat"]')!.hasAttribute("data-new")).toBe(false);
    // Turned-off features count as nothing new.
    expect($('[data-group="read"]')!.hasAttribute("data-new")).toBe(false);
    expect($('[data-group="plan"]')!.hasAttribute("data-new")).toBe(true);
    $('[data-group="read"]')!.click();
    expect(texts(".skill-book-badge")).toEqual(["Turned off", "Turned off", "Turned off"]);
    $('[data-group="keep"]')!.click();
    expect(texts(".skill-book-badge")).toEqual(["Not yet", "Not yet", "Not yet"]);
    $('[data-group="chat"]')!.click();
    expect(texts(".skill-book-badge")).toEqual([]);
    expect(entry("chat-shortcut").textContent).toContain("Click it on your desktop to talk");
  });

  it("opens at a feature's card, marks it learned and offers its page", async () => {
    handlers.get("skill-book-open")!("todo");
    await flush();
    expect(calls).toContainEqual(["tips_learned", { feature: "todo" }]);
    expect(book.key.title).toContain("1 of 17 learned");
    expect($("h2")!.textContent).toBe("To-dos");
    expect($(".skill-book-how")!.textContent).toContain("choose “To-dos”");
    expect(texts(".skill-book-tips li")).toHaveLength(5);
    expect($(".skill-book-close")).toBeNull();
    $(".skill-book-go")!.click();
    expect(book.element.hidden).toBe(true);
    expect(shownBlocks).toEqual(["reminders"]);

    // Back to the list from a card: the card's group.
    handlers.get("skill-book-open")!("todo");
    await flush();
    expect(calls.filter(([cmd]) => cmd === "tips_learned")).toHaveLength(1);
    $(".skill-book-back")!.click();
    expect(selectedTab()).toBe("plan");
  });

  it("sends a turned-off feature to the abilities settings", async () => {
    settings.translation = false;
    root.dispatchEvent(new CustomEvent("skill-book-open", { detail: "copy-translate" }));
    await flush();
    expect($(".skill-book-off-note")!.textContent).toBe("This is turned off right now. Turn it on to use it.");
    expect($(".skill-book-go")!.textContent).toBe("Turn it on");
    $(".skill-book-go")!.click();
    expect(shownBlocks).toEqual(["settings"]);
    expect(sections).toEqual(["abilities"]);
  });

  it("leads web to the online settings and library to the library, and others nowhere", async () => {
    const goes: Record<string, string | null> = {};
    for (const feature of ["web", "library", "menu"]) {
      await book.open(feature as Parameters<Book.SkillBook["open"]>[0]);
      goes[feature] = $(".skill-book-go")?.textContent ?? null;
      $(".skill-book-go")?.click();
    }
    expect(goes).toEqual({ web: "Set up search", library: "Open Library", menu: null });
    expect(shownBlocks).toEqual(["settings", "library"]);
    expect(sections).toEqual(["online"]);
  });
});
