import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { ClipPanelHandle } from "./panel";
import type { ClipSummary, Preferences } from "./settings";

let P: typeof import("./panel");

beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text) as { cmd?: string };
          if (message.cmd === "app_language") return JSON.stringify({ ok: true, value: "en" });
          return JSON.stringify({ ok: true, value: null });
        },
      },
    },
  };
  await (await import("../i18n/language")).languageReady;
  P = await import("./panel");
});

const clip = (id: number, extra: Partial<ClipSummary> = {}): ClipSummary => ({
  id,
  kind: "text",
  preview: `clip ${id}`,
  source: "editor",
  at: Date.now(),
  pinned: false,
  ...extra,
});

interface Pending {
  name: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A host whose answers the test gives: each call waits until answered, or
// is answered at once by a rule.
function fakeHost(rules: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Pending[] = [];
  const call = <T>(name: string, args: Record<string, unknown> = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const pending = { name, args, resolve: resolve as (v: unknown) => void, reject };
      calls.push(pending);
      const rule = rules[name];
      if (rule) {
        try {
          resolve(rule(args) as T);
        } catch (error) {
          reject(error);
        }
      }
    });
  const named = (name: string) => calls.filter((c) => c.name === name);
  return { calls, call, named };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const on: Preferences = { enabled: true, excluded: "", retentionDays: 7, saveImages: true, ocrImages: true };
const titles = () => [...document.querySelectorAll(".clip-title")].map((n) => n.textContent);
const field = () => document.querySelector<HTMLInputElement>(".clip-search")!;
const key = (k: string, init: KeyboardEventInit = {}) =>
  field().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
const currentTitle = () => document.querySelector(".clip-current .clip-title")?.textContent;

let panel: ClipPanelHandle | undefined;
afterEach(() => {
  panel?.dispose();
  panel = undefined;
});

describe("the clipboard panel", () => {
  it("shows only the answer of the newest search while the user types", async () => {
    const host = fakeHost({ clip_preferences: () => on });
    panel = P.clipboardPanel({ id: 3 }, host.call);
    await settle();
    host.named("clip_search")[0].resolve([clip(1)]);
    await settle();
    for (const text of ["a", "ab", "abc"]) {
      field().value = text;
      field().dispatchEvent(new Event("input"));
    }
    const searches = host.named("clip_search");
    expect(searches.map((s) => s.args.query)).toEqual(["", "a", "ab", "abc"]);
    searches[3].resolve([clip(30, { preview: "abc" })]);
    searches[1].resolve([clip(10, { preview: "a" })]);
    searches[2].reject("late failure");
    await settle();
    expect(titles()).toEqual(["abc"]);
    expect(document.querySelector(".clip-status")!.textContent).toBe("");

    // The same happens after dismounting: nothing is drawn any more.
    field().value = "x";
    field().dispatchEvent(new Event("input"));
    panel.dispose();
    panel = undefined;
    host.named("clip_search")[4].resolve([clip(99)]);
    await settle();
    expect(document.querySelector(".clip-panel")).toBeNull();
    expect(document.documentElement.classList.contains("clip-active")).toBe(false);
  });

  it("moves with the arrows, pastes with Enter, copies with Ctrl+Enter and deletes with Ctrl+Delete", async () => {
    let rows = [clip(1), clip(2), clip(3)];
    const host = fakeHost({
      clip_preferences: () => on,
      clip_search: () => rows,
      clip_paste: () => null,
      clip_copy: () => null,
      clip_edit: (args) => {
        rows = rows.filter((r) => r.id !== args.id);
        return null;
      },
      clip_close: () => null,
    });
    panel = P.clipboardPanel({ id: 5 }, host.call);
    await settle();
    expect(currentTitle()).toBe("clip 1");
    key("ArrowUp");
    expect(currentTitle()).toBe("clip 1");
    for (let i = 0; i < 5; i++) key("ArrowDown");
    expect(currentTitle()).toBe("clip 3");
    expect(field().getAttribute("aria-activedescendant")).toBe("clip-3");

    key("Enter");
    key("Enter", { ctrlKey: true }); // the paste still runs
    await settle();
    key("Enter", { ctrlKey: true });
    key("Enter", { shiftKey: true }); // ignored
    await settle();
    expect(host.named("clip_paste").map((c) => c.args)).toEqual([{ session: 5, id: 3 }]);
    expect(host.named("clip_copy").map((c) => c.args)).toEqual([{ session: 5, id: 3 }]);

    // Deleting the last row leaves the new last row current.
    key("Delete", { ctrlKey: true });
    key("Delete", { ctrlKey: true, repeat: true });
    await settle();
    expect(host.named("clip_edit").map((c) => c.args)).toEqual([{ action: "delete", id: 3 }]);
    expect(titles()).toEqual(["clip 1", "clip 2"]);
    expect(currentTitle()).toBe("clip 2");

    // Escape closes the action menu first, then the panel.
    document.querySelectorAll<HTMLButtonElement>(".clip-more")[0].click();
    expect(document.querySelector<HTMLElement>(".clip-menu")!.hidden).toBe(false);
    key("Escape");
    expect(document.querySelector<HTMLElement>(".clip-menu")!.hidden).toBe(true);
    expect(host.named("clip_close")).toHaveLength(0);
    key("Escape");
    expect(host.named("clip_close").map((c) => c.args)).toEqual([{ session: 5 }]);
  });

  it("selects with Enter and Shift-clicks in select mode, and copies nothing with Ctrl+Enter there", async () => {
    const rows = [1, 2, 3, 4, 5, 6].map((id) => clip(id));
    const host = fakeHost({ clip_preferences: () => on, clip_search: () => rows, clip_delete_batch: () => null });
    panel = P.clipboardPanel({ id: 1 }, host.call);
    await settle();
    document.querySelector<HTMLButtonElement>(".clip-select-toggle")!.click();
    const items = () => [...document.querySelectorAll<HTMLButtonElement>(".clip-item")];
    const checked = () => [...document.querySelectorAll<HTMLInputElement>(".clip-check")].map((b) => b.checked);
    items()[4].click();
    items()[1].dispatchEvent(new MouseEvent("click", { shiftKey: true, bubbles: true }));
    expect(checked()).toEqual([false, true, true, true, true, false]);
    items()[4].dispatchEvent(new MouseEvent("click", { shiftKey: true, bubbles: true }));
    expect(checked()).toEqual([false, false, false, false, false, false]);

    key("Enter"); // toggles the current row (the last clicked, 5)
    key("Enter", { ctrlKey: true });
    await settle();
    expect(checked()).toEqual([false, false, false, false, true, false]);
    expect(host.named("clip_copy")).toHaveLength(0);
    expect(document.querySelector(".clip-footer")!.textContent).toContain("Delete (1)");
  });

  it("tells why the list is empty, and assumes recording off until the preferences arrive", async () => {
    const host = fakeHost({ clip_search: () => [] });
    panel = P.clipboardPanel({ id: 2 }, host.call);
    field().value = "x";
    field().dispatchEvent(new Event("input"));
    await settle();
    expect(document.querySelector(".clip-empty")!.textContent).toBe("No matching items");
    expect(document.querySelector(".clip-enable")).not.toBeNull();

    field().value = "   ";
    field().dispatchEvent(new Event("input"));
    await settle();
    expect(document.querySelector(".clip-empty")!.textContent).toBe("No matching items");

    field().value = "";
    field().dispatchEvent(new Event("input"));
    await settle();
    expect(document.querySelector(".clip-empty")!.textContent).toBe(
      "Turn on recording to keep copied text, links, and images on this device.",
    );
    host.named("clip_preferences")[0].resolve(on);
    await settle();
    expect(document.querySelector(".clip-empty")!.textContent).toBe("Copied text, links, and images will appear here.");
    expect(document.querySelector(".clip-enable")).toBeNull();
  });

  it("keeps the keys in the search field when the button pressed in the list is redrawn away", async () => {
    const host = fakeHost({ clip_preferences: () => ({ ...on, enabled: false }), clip_search: () => [] });
    panel = P.clipboardPanel({ id: 2 }, host.call);
    await settle();
    const enable = document.querySelector<HTMLButtonElement>(".clip-enable")!;
    enable.focus();
    enable.click();
    host.named("clip_configure")[0].resolve(on);
    await settle();
    expect(document.querySelector(".clip-enable")).toBeNull();
    expect(document.activeElement).toBe(field());
  });

  it("offers the next page after exactly 30 rows and appends it", async () => {
    const page = (from: number, n: number) => Array.from({ length: n }, (_, i) => clip(from + i));
    const host = fakeHost({ clip_preferences: () => on });
    panel = P.clipboardPanel({ id: 2 }, host.call);
    await settle();
    host.named("clip_search")[0].resolve(page(1, 30));
    await settle();
    document.querySelector<HTMLButtonElement>(".clip-next")!.click();
    expect(host.named("clip_search")[1].args).toEqual({ query: "", offset: 30, kind: null });
    host.named("clip_search")[1].resolve(page(31, 29));
    await settle();
    expect(titles()).toHaveLength(59);
    expect(document.querySelector(".clip-next")).toBeNull();
  });

  it("does not reload the list under an open detail view", async () => {
    const host = fakeHost({ clip_preferences: () => on, clip_search: () => [clip(1)], clip_full: () => "the whole text" });
    panel = P.clipboardPanel({ id: 2 }, host.call);
    await settle();
    document.querySelector<HTMLButtonElement>(".clip-more")!.click();
    [...document.querySelectorAll<HTMLButtonElement>(".clip-menu-item")][1].click();
    await settle();
    expect(document.querySelector(".clip-detail pre")!.textContent).toBe("the whole text");
    const before = host.named("clip_search").length;
    panel.refresh();
    expect(host.named("clip_search")).toHaveLength(before);
  });
});

describe("row texts", () => {
  it("names the source briefly and dates a clip by its day", () => {
    const now = new Date(2026, 5, 10, 12, 0);
    const meta = (source: string, at = now.getTime()) => P.clipMeta(clip(1, { source, at }), now);
    expect(meta("chrome.exe")).toMatch(/^chrome · /);
    expect(meta("Tools.Desk")).toMatch(/^Desk · /);
    expect(meta("Tool.EXE")).toMatch(/^EXE · /);
    expect(meta("")).toMatch(/^ · /);
    // Linux programs' file names keep their dots; an application id its last part.
    expect(meta("python3.11")).toMatch(/^python3\.11 · /);
    expect(meta("notes.py")).toMatch(/^notes\.py · /);
    expect(meta("org.gnome.TextEditor")).toMatch(/^TextEditor · /);
    const yesterday = new Date(2026, 5, 9, 23, 59).getTime();
    expect(P.clipTime(now.getTime(), now)).not.toMatch(/Jun/);
    expect(P.clipTime(yesterday, now)).toMatch(/Jun/);
    // The evening reads on the same clock as the chat and the reminders:
    // the English interface's 12-hour one, with no system clock to follow.
    expect(P.clipTime(new Date(2026, 5, 10, 19, 18).getTime(), now)).toBe("7:18 PM");
    expect(P.clipTime(yesterday, now)).toMatch(/11:59 PM$/);
  });
});
