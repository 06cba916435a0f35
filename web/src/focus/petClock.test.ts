import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { languageReady, t } from "../i18n/language";
import { createFocusClock } from "./clock";
import { createPetClock, type ClockRoom, type PetClock } from "./petClock";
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
      const clock = createFocusClock(document, { run: () => {} });
      clock.set(state(given), null);
      const dots = [...clock.element.querySelectorAll<HTMLElement>(".focus-clock-dot")];
      expect(dots.map((d) => ("done" in d.dataset ? "done" : "current" in d.dataset ? "current" : ""))).toEqual(marks);
      clock.destroy();
    }
  });

  it("offers the tools of the phase and runs the one clicked", () => {
    const run = vi.fn();
    const clock = createFocusClock(document, { run });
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
    const clock = createFocusClock(document, { run: () => {} });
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

describe("the clock over the pet", () => {
  // The pet window stands at (1000, 500) at scale 1, its cell at (0, 50) in
  // it; the host keeps a room of 109 by 32 for unit 32 at (20, -40) from the
  // cell, so the 54 by 9 bar spans x 1047.5 to 1101.5, y 521.5 to 530.5 on screen.
  const ROOM: ClockRoom = { x: 20, y: -40, width: 109, height: 32, unit: 32 };
  let opened: boolean[];
  let ran: string[];
  const mount = (at: FocusState = running(), before: (clock: PetClock) => void = () => {}) => {
    opened = [];
    ran = [];
    const clock = createPetClock(document, {
      run: (op) => ran.push(op),
      opened: (open) => opened.push(open),
      frame: () => ({ x: 1000, y: 500, scale: 1 }),
    });
    document.body.append(clock.element);
    before(clock);
    clock.place(ROOM, { x: 0, y: 50 });
    clock.show(at, null);
    return clock;
  };
  const widget = () => document.querySelector<HTMLElement>(".focus-clock")!;

  it("stands in the room the layout keeps, at the host's unit, while a phase lasts", () => {
    const clock = mount();
    const room = clock.element;
    expect([room.hidden, room.style.left, room.style.top, room.style.width, room.style.height]).toEqual([
      false,
      "20px",
      "10px",
      "109px",
      "32px",
    ]);
    expect(room.style.getPropertyValue("--clock-k")).toBe("3.2px");
    expect(widget().dataset.phase).toBe("focus");
    clock.show(state(), "GaveUp");
    expect(room.hidden).toBe(true);
    clock.show(running(), "Started");
    clock.place(null, { x: 0, y: 50 });
    expect(room.hidden).toBe(true);
    clock.destroy();
  });

  it("expands after 130 ms near the bar and collapses 240 ms after leaving", () => {
    const clock = mount();
    vi.useFakeTimers();
    clock.pointer(1043, 525); // 4.5 pixels left of the bar
    vi.advanceTimersByTime(129);
    expect(opened).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(opened).toEqual([true]);
    expect(widget().hasAttribute("data-peek")).toBe(true);

    clock.pointer(1030, 515); // on the open clock, outside the bar
    expect(widget().hasAttribute("data-tools")).toBe(true);
    clock.petHovered(true);
    clock.pointer(900, 400);
    vi.advanceTimersByTime(1000);
    expect(opened).toEqual([true]);
    expect(widget().hasAttribute("data-tools")).toBe(false);

    clock.petHovered(false);
    vi.advanceTimersByTime(239);
    expect(opened).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(opened).toEqual([true, false]);
    clock.destroy();
  });

  it("hears the pointer come onto the open clock and go", () => {
    const clock = mount();
    vi.useFakeTimers();
    clock.petHovered(true);
    vi.advanceTimersByTime(130);
    clock.petHovered(false);
    widget().dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(1000);
    expect(opened).toEqual([true]);
    expect(widget().hasAttribute("data-tools")).toBe(true);
    widget().dispatchEvent(new Event("pointerleave"));
    vi.advanceTimersByTime(240);
    expect(opened).toEqual([true, false]);
    clock.destroy();
  });

  it("opens when it comes under a pointer that already rests on the pet", () => {
    vi.useFakeTimers();
    const clock = mount(running(), (early) => early.petHovered(true));
    vi.advanceTimersByTime(130);
    expect(opened).toEqual([true]);
    clock.destroy();
  });

  it("collapses at once when the timer goes idle", () => {
    const clock = mount();
    vi.useFakeTimers();
    clock.petHovered(true);
    vi.advanceTimersByTime(130);
    expect(opened).toEqual([true]);
    clock.show(state(), "GaveUp");
    expect(opened).toEqual([true, false]);
    expect(widget().dataset.phase).toBe("idle");
    clock.destroy();
  });

  it("runs the clicked tool's operation", () => {
    const clock = mount();
    widget().querySelector<HTMLButtonElement>("button[data-op=pause]")!.click();
    expect(ran).toEqual(["pause"]);
    clock.destroy();
  });

  it("wears the pet's tint only while the settings allow it", () => {
    const clock = mount();
    const tint = () => clock.element.style.getPropertyValue("--pet-tint");
    clock.tint({ "--pet-tint": "hsl(30, 70%, 52%)" });
    expect(tint()).toBe("hsl(30, 70%, 52%)");
    const off = running();
    off.settings = { ...off.settings, petTint: false };
    clock.show(off, null);
    expect(tint()).toBe("");
    expect(clock.element.hasAttribute("data-pet-tint")).toBe(false);
    clock.show(running(), null);
    expect(tint()).toBe("hsl(30, 70%, 52%)");
    clock.tint(null);
    expect(tint()).toBe("");
    clock.destroy();
  });
});
