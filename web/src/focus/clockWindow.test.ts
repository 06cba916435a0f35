import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { languageReady, t } from "../i18n/language";
import { createFocusClock } from "./clock";
import { mountClockWindow } from "./clockWindow";
import { actions, defaultState, timeText, type FocusState } from "./focus";

beforeAll(async () => {
  await languageReady;
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
  document.documentElement.removeAttribute("style");
  document.documentElement.removeAttribute("data-pet-tint");
});

const NOW = 1_800_000_000_000;
function state(extra: Partial<FocusState> = {}): FocusState {
  return { ...defaultState(), now: NOW, ...extra };
}
const running = (extra: Partial<FocusState> = {}) =>
  state({ phase: "focus", length: 25 * 60000, endsAt: NOW + 17 * 60000 + 42000, ...extra });

describe("the clock widget", () => {
  it("writes the time left rounded up to a second", () => {
    expect([61001, 60000, 999, 0].map(timeText)).toEqual(["1:02", "1:00", "0:01", "0:00"]);
  });

  it("marks the round dots by phase and round", () => {
    const cases: [Partial<FocusState>, string[]][] = [
      [{ phase: "focus", round: 0 }, ["current", "", "", ""]],
      [{ phase: "focus", round: 2 }, ["done", "done", "current", ""]],
      [{ phase: "break", round: 1 }, ["done", "", "", ""]],
      [{ phase: "done", round: 4 }, ["done", "done", "done", "done"]],
      [{ phase: "rested", round: 5 }, ["done", "", "", ""]],
    ];
    for (const [given, marks] of cases) {
      const clock = createFocusClock(document, { home: "window", run: () => {} });
      clock.set(state(given), null);
      const dots = [...clock.element.querySelectorAll<HTMLElement>(".focus-clock-dot")];
      expect(dots.map((d) => ("done" in d.dataset ? "done" : "current" in d.dataset ? "current" : ""))).toEqual(marks);
      clock.destroy();
    }
  });

  it("offers the tools of the phase and runs the one clicked", () => {
    const run = vi.fn();
    const clock = createFocusClock(document, { home: "window", run });
    const tools = () => [...clock.element.querySelectorAll<HTMLButtonElement>("button")].map((b) => b.dataset.op);
    clock.set(state({ phase: "break", endsAt: NOW + 60000, length: 300000 }), null);
    expect(tools()).toEqual(["pause", "stop"]);
    clock.set(state({ phase: "done" }), null);
    expect(tools()).toEqual(["rest", "stop"]);
    clock.set(state({ phase: "rested" }), null);
    expect(tools()).toEqual(["start", "stop"]);
    clock.set(running({ pausedLeft: 9 * 60000 }), null);
    expect(tools()).toEqual(["resume", "stop"]);
    // The clock is too narrow for the words: a sign, with the text as label and tooltip.
    const resume = clock.element.querySelector("button")!;
    expect([resume.getAttribute("aria-label"), resume.title, resume.textContent]).toEqual([t("focus.resume"), t("focus.resume"), ""]);
    expect(resume.querySelector("svg")).not.toBeNull();
    clock.element.querySelector<HTMLButtonElement>("button[data-op=stop]")!.click();
    expect(run).toHaveBeenCalledWith("stop");
    clock.destroy();
  });

  it("shows digits only while expanded and a tick outside focus and break", () => {
    const clock = createFocusClock(document, { home: "window", run: () => {} });
    const digits = clock.element.querySelector(".focus-clock-digits")!;
    clock.set(running(), null);
    expect(digits.textContent).toBe("");
    clock.peek(true);
    clock.tick(NOW);
    expect(digits.textContent).toBe("17:42");
    expect(clock.element.hasAttribute("data-last")).toBe(false);
    clock.tick(NOW + 17 * 60000);
    expect(digits.textContent).toBe("0:42");
    expect(clock.element.hasAttribute("data-last")).toBe(true);
    clock.set(state({ phase: "done" }), "Finished");
    expect(digits.textContent).toBe("✓");
    expect(clock.element.hasAttribute("data-cheer")).toBe(true);
    clock.destroy();
  });

  it("lists the actions of every phase", () => {
    expect(actions(state()).map((a) => a.key)).toEqual(["focus.start"]);
    expect(actions(running()).map((a) => a.key)).toEqual(["focus.pause", "focus.giveUp"]);
    expect(actions(state({ phase: "done" })).map((a) => a.key)).toEqual(["focus.rest", "focus.skipBreak", "focus.stop"]);
    expect(actions(state({ phase: "rested" })).map((a) => a.key)).toEqual(["focus.again", "focus.stop"]);
  });
});

// The host as the clock window sees it: commands answered from `answers`,
// events sent by the test.
class FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  emitted: string[] = [];
  answers: Record<string, unknown> = { focus_state: running(), focus_clock_full: 32 };
  failing = new Set<string>();
  private handlers = new Map<string, ((payload: unknown) => void)[]>();
  invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args });
    if (this.failing.has(cmd)) throw "failed";
    return (this.answers[cmd] ?? null) as T;
  };
  listen = <T>(event: string, handler: (payload: T) => void) => {
    const list = this.handlers.get(event) ?? [];
    list.push(handler as (payload: unknown) => void);
    this.handlers.set(event, list);
    return () => {};
  };
  emit = async (event: string) => {
    this.emitted.push(event);
  };
  send(event: string, payload: unknown) {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }
  peeks() {
    return this.calls.filter((c) => c.cmd === "focus_clock_peek").map((c) => c.args.open);
  }
}

describe("the clock window", () => {
  let host: FakeHost;
  let root: HTMLElement;
  // The window stands at (1000, 500) at scale 1 and is 54 by 9 pixels.
  beforeEach(() => {
    host = new FakeHost();
    root = document.createElement("div");
    document.body.append(root);
    Object.defineProperty(window, "innerWidth", { value: 54, configurable: true });
    Object.defineProperty(window, "innerHeight", { value: 9, configurable: true });
  });
  const mount = () => mountClockWindow(root, { ...host, frame: () => ({ x: 1000, y: 500, scale: 1 }) });
  const clock = () => root.querySelector<HTMLElement>(".focus-clock")!;
  const unit = () => document.documentElement.style.getPropertyValue("--clock-k");

  it("takes its unit from the host and says hello last", async () => {
    await mount();
    expect(unit()).toBe("3.2px");
    host.send("focus-clock-size", 46);
    expect(unit()).toBe("4.6px");
    expect(host.emitted).toEqual(["focus-clock-hello"]);
    expect(clock().dataset.phase).toBe("focus");
  });

  it("falls back to unit 38 and the idle state when the host fails", async () => {
    host.failing = new Set(["focus_clock_full", "focus_state"]);
    await mount();
    expect(unit()).toBe("3.8px");
    expect(clock().dataset.phase).toBe("idle");
  });

  it("expands after 130 ms near the bar and collapses 240 ms after leaving", async () => {
    await mount();
    vi.useFakeTimers();
    host.send("pet-cursor", { x: 995, y: 504 }); // 5 pixels left of the bar
    vi.advanceTimersByTime(129);
    expect(host.peeks()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(host.peeks()).toEqual([true]);
    expect(clock().hasAttribute("data-peek")).toBe(true);

    host.send("pet-cursor", { x: 1010, y: 504 });
    expect(clock().hasAttribute("data-tools")).toBe(true);
    host.send("focus-clock-peek", true);
    host.send("pet-cursor", { x: 900, y: 400 });
    vi.advanceTimersByTime(1000);
    expect(host.peeks()).toEqual([true]);
    expect(clock().hasAttribute("data-tools")).toBe(false);

    host.send("focus-clock-peek", false);
    vi.advanceTimersByTime(239);
    expect(host.peeks()).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(host.peeks()).toEqual([true, false]);
  });

  it("collapses at once when the timer goes idle", async () => {
    await mount();
    vi.useFakeTimers();
    host.send("focus-clock-peek", true);
    vi.advanceTimersByTime(130);
    expect(host.peeks()).toEqual([true]);
    host.send("focus-changed", { state: state(), moment: "GaveUp", ended: null });
    expect(host.peeks()).toEqual([true, false]);
    expect(clock().dataset.phase).toBe("idle");
  });

  it("runs the clicked tool's command", async () => {
    await mount();
    clock().querySelector<HTMLButtonElement>("button[data-op=pause]")!.click();
    expect(host.calls.at(-1)).toEqual({ cmd: "focus_pause", args: {} });
  });

  it("wears the pet's tint only while the settings allow it", async () => {
    await mount();
    const tint = () => document.documentElement.style.getPropertyValue("--pet-tint");
    host.send("focus-clock-tint", { "--pet-tint": "hsl(30, 70%, 52%)" });
    expect(tint()).toBe("hsl(30, 70%, 52%)");
    const off = running();
    off.settings = { ...off.settings, petTint: false };
    host.send("focus-changed", { state: off, moment: null, ended: null });
    expect(tint()).toBe("");
    expect(document.documentElement.hasAttribute("data-pet-tint")).toBe(false);
    host.send("focus-changed", { state: running(), moment: null, ended: null });
    expect(tint()).toBe("hsl(30, 70%, 52%)");
    host.send("focus-clock-tint", null);
    expect(tint()).toBe("");
  });
});
