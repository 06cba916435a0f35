import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Page from "./page";
import type * as Card from "./tipCard";
import { bubbleTimings, enterTestHost, flush, type TestHost } from "./testHost";

// Loaded after the host bridge is in place, so the pages pick its language.
let P: typeof Page;
let tipReadingMs: typeof Card.tipReadingMs;

let host: TestHost;
const hostEvent = (name: string, payload: unknown) => host.event(name, payload);
const called = (name: string) => host.called(name);
const frames = { frame: () => {}, now: () => 0 };

let root: HTMLElement;
let unmount: (() => void) | undefined;
let settings: Record<string, unknown>;

beforeAll(async () => {
  host = enterTestHost();
  host.answers = { app_language: () => ({ ok: true, value: "en" }) };
  await (await import("../i18n/language")).languageReady;
  P = await import("./page");
  ({ tipReadingMs } = await import("./tipCard"));
  bubbleTimings();
});

afterAll(() => {
  delete window.webkit;
});

beforeEach(() => {
  host.calls.length = 0;
  settings = { chatShortcut: "", visionShortcut: "Control+Shift+4", panelShortcut: "Control+Shift+1" };
  host.answers = {
    bubble_intent: () => ({ ok: true, value: null }),
    size_bubble: () => ({ ok: true, value: null }),
    hide_bubble: () => ({ ok: true, value: null }),
    open_nesto: () => ({ ok: true, value: null }),
    tips_off: () => ({ ok: true, value: null }),
    companion_settings: () => ({ ok: true, value: settings }),
  };
});

afterEach(() => {
  unmount?.();
  unmount = undefined;
  vi.useRealTimers();
  document.body.replaceChildren();
});

async function mount(): Promise<void> {
  root = document.createElement("div");
  document.body.append(root);
  unmount = P.mountBubble(root, frames);
  await flush();
}

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const card = () => $("[data-tip]");
const visible = (selector: string) => !$(selector).hidden;
const label = (selector: string) => $(selector).textContent;

async function openTip(tip: string, at = 1): Promise<void> {
  hostEvent("bubble-open", { mode: "tip", tip, at });
  await flush();
}

describe("the tip card: buttons by tip", () => {
  it("greets with set-up and explore, no show or off button, and never hides by itself", async () => {
    vi.useFakeTimers();
    await mount();
    await openTip("hello");
    expect(card().hidden).toBe(false);
    expect($(".bubble-card").dataset.state).toBe("tip");
    expect(label("[data-tip-text]")).toMatch(/^Hi! I'm Motu.*\n\n• Drop files/s);
    expect([visible("[data-tip-show]"), visible("[data-tip-off]")]).toEqual([false, false]);
    expect([label("[data-tip-setup]"), label("[data-tip-ok]")]).toEqual(["Set me up", "Explore first"]);
    vi.advanceTimersByTime(120_000);
    expect(card().hidden).toBe(false);
    expect(called("hide_bubble")).toEqual([]);

    $("[data-tip-setup]").click();
    await flush();
    expect(called("open_nesto")).toHaveLength(1);
    expect(called("emit:guide-open")).toEqual([null]);
    expect(card().hidden).toBe(true);
  });

  it("teaches the double-click with set-up to the companion section and an off button", async () => {
    await mount();
    await openTip("double-click");
    expect(label("[data-tip-text]")).toBe("Double-click me to give me a brain!");
    expect(visible("[data-tip-show]")).toBe(false);
    expect([label("[data-tip-setup]"), label("[data-tip-ok]"), label("[data-tip-off]")]).toEqual([
      "Set it up",
      "Got it",
      "Stop the tips",
    ]);
    $("[data-tip-setup]").click();
    await flush();
    expect(called("emit:companion-open")).toEqual([false]);
    expect(called("emit:guide-open")).toEqual([]);
  });

  it("offers the demonstration of a daily tip and switches tips off", async () => {
    await mount();
    await openTip("snip");
    expect(label("[data-tip-text]")).toBe("Press Ctrl+Shift+4 to snip any part of the screen and ask me about it.");
    expect([visible("[data-tip-show]"), visible("[data-tip-setup]")]).toEqual([true, false]);
    $("[data-tip-show]").click();
    await flush();
    expect(called("open_nesto")).toHaveLength(1);
    expect(called("emit:nesto-block")).toEqual(["pet"]);
    expect(called("emit:skill-book-open")).toEqual(["snip"]);

    await openTip("web", 2);
    expect(visible("[data-tip-show]")).toBe(false);
    $("[data-tip-off]").click();
    await flush();
    expect(called("tips_off")).toEqual([{ off: true }]);
    expect(card().hidden).toBe(true);
  });

  it("leaves a placeholder without a shortcut as written and reads an unknown id as empty", async () => {
    await mount();
    await openTip("chat-shortcut");
    expect(label("[data-tip-text]")).toBe("Next time, just press {key} to call me.");
    await openTip("no-such-tip", 2);
    expect(label("[data-tip-text]")).toBe("");
  });
});

describe("the tip card: no tip current", () => {
  it("keeps its buttons hidden and inert before a tip shows and after it goes", async () => {
    await mount();
    const buttons = ["[data-tip-show]", "[data-tip-setup]", "[data-tip-ok]", "[data-tip-off]"];
    expect(buttons.map(visible)).toEqual([false, false, false, false]);
    expect(card().hasAttribute("data-tip-id")).toBe(false);
    for (const selector of buttons) $(selector).click();
    await flush();
    expect([called("open_nesto"), called("emit:companion-open"), called("emit:guide-open"), called("tips_off")]).toEqual(
      [[], [], [], []],
    );

    await openTip("hello");
    expect(card().dataset.tipId).toBe("hello");
    $("[data-tip-ok]").click();
    await flush();
    expect(card().hasAttribute("data-tip-id")).toBe(false);
    expect(buttons.map(visible)).toEqual([false, false, false, false]);
    $("[data-tip-setup]").click();
    await flush();
    expect(called("open_nesto")).toEqual([]);
  });
});

describe("the tip card: showing", () => {
  it("shows nothing of a tip until its text is in, then the text and its buttons together", async () => {
    let answer!: (reply: { ok: boolean; value: unknown }) => void;
    host.answers.companion_settings = () => new Promise((resolve) => (answer = resolve));
    await mount();
    hostEvent("bubble-open", { mode: "greeting", at: 5, text: "Hello there" });
    await flush();
    hostEvent("bubble-tip", "panel");
    await flush();
    expect([card().hidden, visible("[data-tip-ok]"), visible("[data-tip-show]"), label("[data-tip-text]")]).toEqual(
      [true, false, false, ""],
    );
    // A press before the tip shows is no answer to it.
    $("[data-tip-ok]").click();
    answer({ ok: true, value: settings });
    await flush();
    expect([card().hidden, visible("[data-tip-ok]"), visible("[data-tip-show]")]).toEqual([false, true, true]);
    expect(label("[data-tip-text]")).toBe("Press Ctrl+Shift+1 to see the whole conversation in a side panel.");
  });
});

describe("the tip card: hiding", () => {
  it("times a tip by its characters, at most a minute", () => {
    expect([30, 100, 1000].map((n) => tipReadingMs("字".repeat(n), 8000))).toEqual([8000, 16_400, 60_000]);
    expect(tipReadingMs("😀".repeat(31), 8000)).toBe(8120);
  });

  it("closes a tip that opened the bubble after its reading time, waiting while the pointer is on it", async () => {
    vi.useFakeTimers();
    await mount();
    await openTip("menu"); // "Right-click me for more tricks." is 31 characters
    vi.advanceTimersByTime(8119);
    expect(card().hidden).toBe(false);
    $(".bubble-card").dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(5000);
    expect(card().hidden).toBe(false);
    $(".bubble-card").dispatchEvent(new Event("pointerleave"));
    vi.advanceTimersByTime(1000);
    expect(card().hidden).toBe(true);
    vi.advanceTimersByTime(120);
    await flush();
    expect(called("hide_bubble")).toHaveLength(1);
  });

  it("shows a bubble-tip inside the open reply without a timer; Got it hides only the card", async () => {
    vi.useFakeTimers();
    await mount();
    hostEvent("bubble-open", { mode: "greeting", at: 5, text: "Hello there" });
    await flush();
    expect($(".bubble-card").dataset.state).toBe("answer");
    $("[data-pin]").click(); // keeps the reply's own closing timer out of the way
    hostEvent("bubble-tip", "panel");
    await flush();
    expect(card().hidden).toBe(false);
    expect($(".bubble-card").dataset.state).toBe("answer");
    vi.advanceTimersByTime(120_000);
    expect(card().hidden).toBe(false);
    $("[data-tip-ok]").click();
    vi.advanceTimersByTime(1000);
    await flush();
    expect(card().hidden).toBe(true);
    expect($(".bubble-text").textContent).toContain("Hello there");
    expect(called("hide_bubble")).toEqual([]);
  });

  it("gives way to any other content", async () => {
    await mount();
    await openTip("panel");
    hostEvent("bubble-open", { mode: "greeting", at: 7, text: "Hi" });
    await flush();
    expect(card().hidden).toBe(true);
  });
});
