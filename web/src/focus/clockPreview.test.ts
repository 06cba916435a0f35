import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { languageReady } from "../i18n/language";
import { mountClockPreview, previewState } from "./clockPreview";
import { timeLeft, timeText } from "./focus";

beforeAll(async () => {
  await languageReady;
});
afterEach(() => {
  document.body.replaceChildren();
  document.documentElement.removeAttribute("style");
});

describe("the clock preview", () => {
  it("reads the phase and the look from the query", () => {
    const cases: [string, string, string, number, boolean, boolean][] = [
      // query, phase, time text, round, paused, tint
      ["", "focus", "17:42", 1, false, true],
      ["clock-preview=break&last&round=3", "break", "0:42", 3, false, true],
      ["clock-preview=nonsense&paused&tint=0", "focus", "9:00", 1, true, false],
    ];
    for (const [search, phase, text, round, paused, tint] of cases) {
      const state = previewState(new URLSearchParams(search), 1000);
      expect([state.phase, timeText(timeLeft(state)), state.round, state.pausedLeft !== null, state.settings.petTint]).toEqual(
        [phase, text, round, paused, tint],
      );
    }
  });

  it("sizes the clock's unit from the pet and pins it open on request", () => {
    const root = document.createElement("div");
    document.body.append(root);
    mountClockPreview(root, new URLSearchParams("size=300&open&clock-preview=done"));
    expect(document.documentElement.style.getPropertyValue("--clock-k")).toBe("4.6px");
    const clock = root.querySelector<HTMLElement>(".focus-clock")!;
    expect(clock.dataset.phase).toBe("done");
    expect(clock.hasAttribute("data-peek")).toBe(true);
    expect(clock.hasAttribute("data-tools")).toBe(true);
    expect(clock.querySelector(".focus-clock-digits")!.textContent).toBe("✓");
  });
});
