import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type { SnipHost } from "./overlay";

let mountSnip: typeof import("./overlay").mountSnip;
beforeAll(async () => {
  await settleEnglish();
  ({ mountSnip } = await import("./overlay"));
});

let calls: [string, Record<string, unknown> | undefined][];
let root: HTMLElement;
// Each test has a document of its own, so no earlier page hears its keys.
let doc: Document;
const host: SnipHost = {
  invoke: async <T>(name: string, args?: Record<string, unknown>) => {
    calls.push([name, args]);
    return null as T;
  },
  listen: () => () => {},
};

// The window is 1000 by 500 CSS pixels.
beforeEach(() => {
  calls = [];
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1000 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 500 });
  doc = document.implementation.createHTMLDocument();
  root = doc.createElement("div");
  doc.body.replaceChildren(root);
  mountSnip(root, 7, "card", host);
});

const surface = () => root.querySelector<HTMLElement>(".snip-surface")!;
const box = () => root.querySelector<HTMLElement>(".snip-box")!;
const pointer = (type: string, x: number, y: number, button = 0) =>
  surface().dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true }));
const key = (type: "keydown" | "keyup", k: string, code = k) =>
  doc.dispatchEvent(new KeyboardEvent(type, { key: k, code, bubbles: true, cancelable: true }));
const snipCalls = () => calls.filter(([name]) => name.endsWith("_snip"));
const finished = () => calls.filter(([name]) => name === "finish_snip").map(([, args]) => args);

describe("the snip overlay", () => {
  it("sends a drag as fractions of the window, clamped to its edges", () => {
    pointer("pointerdown", 800, 100);
    pointer("pointermove", 1300, 50);
    expect(box().hidden).toBe(false);
    expect(root.querySelector(".snip-size")!.textContent).toBe("200 × 50");
    pointer("pointerup", 1300, -40);
    expect(finished()).toEqual([{ generation: 7, region: { left: 0.8, top: 0, right: 1, bottom: 0.2 } }]);
  });

  it("takes a narrow drag for a slip and lets the user draw again", () => {
    pointer("pointerdown", 100, 100);
    pointer("pointermove", 102, 300);
    pointer("pointerup", 102, 300);
    expect(finished()).toEqual([]);
    expect(box().hidden).toBe(true);
    pointer("pointerdown", 100, 100);
    pointer("pointerup", 600, 350);
    expect(finished()).toEqual([{ generation: 7, region: { left: 0.1, top: 0.2, right: 0.6, bottom: 0.7 } }]);
  });

  it("moves the rectangle while Space is held, keeping its size and the window", () => {
    pointer("pointerdown", 100, 100);
    pointer("pointermove", 300, 200); // 200 by 100
    key("keydown", " ", "Space");
    pointer("pointermove", 1500, 250); // pushed against the right edge
    key("keyup", " ", "Space");
    pointer("pointermove", 700, 400); // the corner follows the pointer again
    pointer("pointerup", 700, 400);
    expect(finished()).toEqual([{ generation: 7, region: { left: 0.7, top: 0.3, right: 0.8, bottom: 0.8 } }]);
  });

  it("cancels with Esc, the right button or a lost pointer, and ignores the middle button", () => {
    pointer("pointerdown", 10, 10, 1);
    pointer("pointerup", 400, 400, 1);
    expect(snipCalls()).toEqual([]);
    key("keydown", "Escape");
    pointer("pointerdown", 10, 10, 2);
    surface().dispatchEvent(new Event("pointercancel"));
    expect(snipCalls()).toEqual([
      ["cancel_snip", { generation: 7 }],
      ["cancel_snip", { generation: 7 }],
      ["cancel_snip", { generation: 7 }],
    ]);
  });

  it("takes the whole screen from its button and says what the mode is for", () => {
    const full = root.querySelector<HTMLButtonElement>(".snip-full")!;
    full.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    full.click();
    expect(finished()).toEqual([{ generation: 7, region: { left: 0, top: 0, right: 1, bottom: 1 } }]);
    expect(root.querySelector(".snip-hint-text")!.textContent).toContain("Drag to select");
    mountSnip(root, 8, "chat", host);
    expect(root.querySelector(".snip-hint-text")!.textContent).toContain("ask about");
  });
});
