import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watchCaretLook } from "./caretLook";

const sent: [string, unknown][] = [];

function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text) as { emit: string; payload: unknown };
          sent.push([message.emit, message.payload]);
          return JSON.stringify({ ok: true, value: null });
        },
      },
    },
  };
}

// A laid-out field at (100, 50), 200 by 60, whose text is 8 px a character
// and 20 px a line: the caret mark lands after the text in front of it.
const FIELD = { left: 100, top: 50, width: 200, height: 60 };
let laidOut = true;

function rect(left: number, top: number, width: number, height: number): DOMRect {
  return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) };
}

beforeEach(() => {
  laidOut = true;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    if (this instanceof HTMLTextAreaElement || this instanceof HTMLInputElement)
      return laidOut ? rect(FIELD.left, FIELD.top, FIELD.width, FIELD.height) : rect(0, 0, 0, 0);
    if (this instanceof HTMLSpanElement && this.parentElement) {
      const lines = (this.parentElement.textContent ?? "").slice(0, -1).split("\n");
      return rect(FIELD.left + 8 * lines.at(-1)!.length, FIELD.top + 20 * (lines.length - 1), 0, 20);
    }
    return rect(0, 0, 0, 0);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.webkit;
  sent.length = 0;
  document.body.replaceChildren();
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("watchCaretLook", () => {
  it("looks once per frame while the field has the focus, and stops on blur", async () => {
    enterShell();
    const field = document.createElement("textarea");
    document.body.append(field);
    const frames: (() => void)[] = [];
    const stop = watchCaretLook(field, "chat", (callback) => void frames.push(callback));
    field.dispatchEvent(new Event("input"));
    expect(frames).toHaveLength(0); // not focused yet
    field.focus();
    field.dispatchEvent(new Event("input"));
    field.dispatchEvent(new Event("keyup"));
    expect(frames).toHaveLength(1); // the focus, the input and the key share one frame
    frames.splice(0).forEach((frame) => frame());
    await flush();
    expect(sent.map(([name]) => name)).toEqual(["bubble-look"]);
    expect(sent[0][1]).toMatchObject({ source: "chat", typing: true });
    field.blur();
    await flush();
    expect(sent.at(-1)).toEqual(["bubble-look-clear", "chat"]);
    stop();
    field.focus();
    expect(frames).toHaveLength(0);
  });

  it("looks at the moving end of the selection, the middle of a one-line input, and inside the field", async () => {
    enterShell();
    const cases: { kind: "textarea" | "input"; value: string; from: number; to: number; backward?: boolean; at: [number, number] }[] = [
      { kind: "textarea", value: "hello world", from: 0, to: 5, at: [140, 60] },
      { kind: "textarea", value: "hello world", from: 0, to: 5, backward: true, at: [100, 60] },
      { kind: "textarea", value: "a\nbb\nccc", from: 8, to: 8, at: [124, 100] },
      { kind: "input", value: "abc", from: 3, to: 3, at: [124, 80] },
      { kind: "textarea", value: "x".repeat(40), from: 40, to: 40, at: [300, 60] },
      { kind: "textarea", value: "\n\n\n\n\n", from: 5, to: 5, at: [100, 110] },
    ];
    for (const c of cases) {
      const field = document.createElement(c.kind);
      field.value = c.value;
      document.body.append(field);
      const frames: (() => void)[] = [];
      const stop = watchCaretLook(field, "bubble", (callback) => void frames.push(callback));
      field.focus();
      field.setSelectionRange(c.from, c.to, c.backward ? "backward" : "forward");
      frames.splice(0).forEach((frame) => frame());
      await flush();
      expect(sent.at(-1), JSON.stringify(c)).toEqual(["bubble-look", { source: "bubble", x: c.at[0], y: c.at[1], typing: true }]);
      stop();
      field.remove();
    }
  });

  it("sends nothing for a field that is not laid out or a hidden document", async () => {
    enterShell();
    const field = document.createElement("textarea");
    document.body.append(field);
    const frames: (() => void)[] = [];
    watchCaretLook(field, "chat", (callback) => void frames.push(callback));
    laidOut = false;
    field.focus();
    frames.splice(0).forEach((frame) => frame());
    laidOut = true;
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    field.dispatchEvent(new Event("input"));
    frames.splice(0).forEach((frame) => frame());
    await flush();
    expect(sent).toEqual([]);
  });

  it("does nothing outside the application shell", () => {
    const field = document.createElement("textarea");
    document.body.append(field);
    const frames: (() => void)[] = [];
    watchCaretLook(field, "chat", (callback) => void frames.push(callback));
    field.focus();
    field.dispatchEvent(new Event("input"));
    expect(frames).toEqual([]);
  });
});
