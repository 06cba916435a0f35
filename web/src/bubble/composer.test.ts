// The bubble's input row on its own: what it sends, when it shows, and
// where the keyboard goes in it.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Module from "./composer";
import type { Composer, ComposerHooks } from "./composer";
import type { Mode } from "./stage";
import { englishTestHost, flush, type TestHost } from "./testHost";

let M: typeof Module;
let host: TestHost;
const ok = (value: unknown) => () => ({ ok: true, value });

beforeAll(async () => {
  host = await englishTestHost();
  M = await import("./composer");
});

afterAll(() => {
  delete window.webkit;
});

let parts: Module.ComposerElements;
let row: Composer;
let mode: Mode;
const events: string[] = [];

function make(more: Partial<ComposerHooks> = {}): Composer {
  const button = () => Object.assign(document.createElement("button"), { type: "button" });
  parts = {
    card: document.createElement("div"),
    compose: document.createElement("div"),
    textarea: document.createElement("textarea"),
    paste: button(),
    snip: button(),
    send: button(),
  };
  parts.compose.append(parts.textarea, parts.paste, parts.snip, parts.send);
  parts.card.append(parts.compose);
  document.body.replaceChildren(parts.card);
  row = M.composer(parts, {
    mode: () => mode,
    submit: (text) => events.push(`submit:${text}`),
    snip: (draft) => events.push(`snip:${draft}`),
    held: () => events.push("held"),
    released: () => events.push("released"),
    resized: () => {},
    failed: (error) => events.push(`failed:${String(error)}`),
    listen: () => {},
    frame: () => {},
    ...more,
  });
  return row;
}

beforeEach(() => {
  host.calls.length = 0;
  host.answers = { chat_snip_status: ok({ state: "ready", shortcut: "" }), focus_bubble: ok(null) };
  events.length = 0;
  mode = "chat";
});

const key = (init: KeyboardEventInit) =>
  parts.textarea.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));

describe("the bubble's composer", () => {
  it("sends on Enter and on its button, but not on Shift+Enter or inside a composition", () => {
    make();
    parts.textarea.value = "hello";
    key({ key: "Enter", shiftKey: true });
    key({ key: "Enter", isComposing: true });
    key({ key: "Enter" });
    parts.send.click();
    expect(events.filter((e) => e.startsWith("submit"))).toEqual(["submit:hello", "submit:hello"]);
  });

  it("hands its trimmed draft to a snip, or null when it is empty", async () => {
    make();
    await flush();
    parts.textarea.value = "  what is it? ";
    parts.snip.click();
    parts.textarea.value = "   ";
    parts.snip.click();
    expect(events.filter((e) => e.startsWith("snip"))).toEqual(["snip:what is it?", "snip:null"]);
  });

  it.each([
    ["input", "chat", true, "Say something…"],
    ["answer", "chat", true, "Keep talking…"],
    ["answer", "vision", false, "Keep talking…"],
    ["thinking", "chat", false, "Say something…"],
    ["input", "translate", true, "Type to translate, press Return"],
  ] as const)("in %s of mode %s shows itself: %s, reading %s", async (state, given, visible, placeholder) => {
    mode = given;
    make();
    await flush();
    row.showFor(state, given);
    expect([!parts.compose.hidden, parts.textarea.placeholder]).toEqual([visible, placeholder]);
    // The paste button belongs to the translate mode, the snip button to chat.
    expect([parts.paste.hidden, parts.snip.hidden]).toEqual([given !== "translate", given !== "chat"]);
  });

  it("gives up the keyboard when it hides, and gets it back without holding the bubble until the user uses it", () => {
    make();
    row.showFor("input", "chat");
    row.focus();
    expect([row.hasKeyboard(), row.holding]).toEqual([true, true]);
    row.showFor("thinking", "chat");
    expect(document.activeElement).not.toBe(parts.textarea);
    expect(events.at(-1)).toBe("released");

    row.showFor("answer", "chat");
    events.length = 0;
    row.giveKeyboardBack();
    expect(document.activeElement).toBe(parts.textarea);
    expect(row.holding).toBe(false);
    // A key, a press or a composition in the field takes hold.
    key({ key: "a" });
    expect([row.holding, events.at(-1)]).toEqual([true, "held"]);

    row.showFor("thinking", "chat");
    row.showFor("answer", "chat");
    row.giveKeyboardBack();
    parts.textarea.dispatchEvent(new Event("pointerdown"));
    expect(row.holding).toBe(true);
    // Text holds the bubble open, with the keyboard or without.
    parts.textarea.blur();
    parts.textarea.value = "half a thought";
    expect(row.holding).toBe(true);
  });

  it("keeps a hidden field without the keyboard", () => {
    make();
    row.showFor("thinking", "chat");
    row.giveKeyboardBack();
    expect(document.activeElement).not.toBe(parts.textarea);
  });

  it("pastes the clipboard's text with the caret at its end, and says when the clipboard holds none", async () => {
    vi.useFakeTimers();
    try {
      mode = "translate";
      make();
      row.showFor("input", "translate");
      host.answers.read_clipboard_text = ok("  Guten Tag \n");
      parts.paste.click();
      await flush();
      expect([parts.textarea.value, parts.textarea.selectionStart, document.activeElement]).toEqual(["Guten Tag", 9, parts.textarea]);
      expect(host.called("focus_bubble")).toHaveLength(1);

      host.answers.read_clipboard_text = ok("");
      parts.paste.click();
      await flush();
      expect(parts.textarea.placeholder).toBe("No text in clipboard");
      vi.advanceTimersByTime(1800);
      expect(parts.textarea.placeholder).toBe("Type to translate, press Return");

      host.answers.read_clipboard_text = () => ({ ok: false, value: "The clipboard is busy" });
      parts.paste.click();
      await flush();
      expect(events.at(-1)).toBe("failed:The clipboard is busy");
    } finally {
      vi.useRealTimers();
    }
  });
});
