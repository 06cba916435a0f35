// The bubble's closing rule on its own: the decision, the reading timer, the
// fade and the user's ways to keep or put away the bubble.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Module from "./closing";
import type { CloseFacts, ClosingHooks, ClosingRule } from "./closing";
import { enterTestHost, flush, type TestHost } from "./testHost";

let M: typeof Module;
let host: TestHost;

beforeAll(async () => {
  host = enterTestHost();
  M = await import("./closing");
});

afterAll(() => {
  delete window.webkit;
});

const open: CloseFacts = {
  answering: true, borrowed: false, pinned: false, cardHolds: false, userHolds: false, overflowing: false,
};

describe("whether an answer closes by itself", () => {
  it.each([
    ["a plain answer", {}, true],
    ["any other state", { answering: false }, false],
    ["the clipboard panel in the window", { borrowed: true }, false],
    ["a pinned bubble", { pinned: true }, false],
    ["a notice or a focus card", { cardHolds: true }, false],
    ["the user at the bubble", { userHolds: true }, false],
    ["an answer taller than its area", { overflowing: true }, false],
  ])("%s: %s", (_, facts, closes) => {
    expect(M.closesByItself({ ...open, ...facts })).toBe(closes);
  });
});

describe("the closing rule", () => {
  let parts: Module.ClosingElements;
  let rule: ClosingRule;
  let facts: Omit<CloseFacts, "borrowed" | "pinned" | "userHolds">;
  let inputHolds = false;
  let refuses = false;
  let taken = false;
  let instead: (byUser: boolean) => boolean;
  const closings: boolean[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    host.calls.length = 0;
    host.answers = { hide_bubble: () => ({ ok: true, value: null }) };
    const button = () => document.createElement("button");
    parts = { shell: document.createElement("div"), card: document.createElement("div"), pin: button(), closer: button(), expand: button() };
    parts.pin.setAttribute("aria-pressed", "false");
    parts.shell.append(parts.card);
    document.body.replaceChildren(parts.shell);
    facts = { answering: true, cardHolds: false, overflowing: false };
    inputHolds = false;
    refuses = false;
    taken = false;
    instead = () => false;
    closings.length = 0;
    const hooks: ClosingHooks = {
      facts: () => facts,
      inputHolds: () => inputHolds,
      readingMs: () => 8000,
      refusesUser: () => refuses,
      keyTaken: () => taken,
      instead: (byUser) => instead(byUser),
      closing: (byUser) => closings.push(byUser),
      expand: () => closings.push(true),
      fadeMs: 120,
    };
    rule = M.closingRule(parts, () => false, hooks);
  });

  afterEach(() => {
    rule.dispose();
    vi.useRealTimers();
  });

  const closingNow = () => parts.shell.hasAttribute("data-closing");
  const escape = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));

  it("closes after the reading time and the fade, and the host hides the window", async () => {
    rule.arm();
    vi.advanceTimersByTime(7999);
    expect(closingNow()).toBe(false);
    vi.advanceTimersByTime(1);
    expect([closingNow(), closings]).toEqual([true, [false]]);
    vi.advanceTimersByTime(120);
    await flush();
    expect(host.called("hide_bubble")).toHaveLength(1);
  });

  it("waits while the pointer is over the card or the input is held, and the pin keeps it for good", () => {
    rule.arm();
    parts.card.dispatchEvent(new Event("pointermove"));
    vi.advanceTimersByTime(60_000);
    inputHolds = true;
    parts.card.dispatchEvent(new Event("pointerleave"));
    vi.advanceTimersByTime(60_000);
    expect(closingNow()).toBe(false);
    inputHolds = false;
    parts.pin.click();
    expect(parts.pin.getAttribute("aria-pressed")).toBe("true");
    vi.advanceTimersByTime(60_000);
    expect(closingNow()).toBe(false);
    parts.pin.click();
    vi.advanceTimersByTime(8000);
    expect(closingNow()).toBe(true);
  });

  it("puts the bubble away on its button, Escape and a pet click, unless a card waits for its answer", () => {
    refuses = true;
    escape();
    rule.petClicked();
    expect(closingNow()).toBe(false);
    refuses = false;
    parts.closer.click();
    expect(closings).toEqual([true]);
    // A pet click during the fade keeps the bubble and arms the timer again.
    rule.petClicked();
    expect(closingNow()).toBe(false);
    vi.advanceTimersByTime(8000);
    expect(closingNow()).toBe(true);
    rule.stopFade();
    escape();
    expect(closings).toEqual([true, false, true]);
  });

  it("leaves a key its content took, and the bubble to what shows instead of closing", () => {
    taken = true;
    escape();
    expect(closingNow()).toBe(false);
    taken = false;
    const asked: boolean[] = [];
    instead = (byUser) => asked.push(byUser) > 0;
    rule.close();
    escape();
    vi.advanceTimersByTime(1000);
    expect([closingNow(), closings, asked]).toEqual([false, [], [false, true]]);
    rule.closeNow(true);
    expect([closingNow(), closings]).toEqual([true, [true]]);
  });
});
