// The bubble's pop-in on its own: a spring that settles on 1, a jump with
// reduced motion, and a new pop-in that stops the one before.
import { afterEach, describe, expect, it, vi } from "vitest";
import { popIn } from "./popIn";
import { Frames } from "./testHost";

const progress = (card: HTMLElement) => Number(card.style.getPropertyValue("--progress"));

afterEach(() => vi.unstubAllGlobals());

describe("the pop-in", () => {
  it("springs from 0 past 1 and settles on 1, then asks for no more frames", () => {
    const card = document.createElement("div");
    const clock = new Frames();
    const pop = popIn(card, clock.clock, { stiffness: 270, damping: 25 });
    pop.play();
    expect(progress(card)).toBe(0);
    let highest = 0;
    for (let i = 0; i < 30; i++) {
      clock.run(1 / 60);
      highest = Math.max(highest, progress(card));
    }
    expect(highest).toBeGreaterThan(1);
    expect(clock.run(3)).toBe(0);
    expect(progress(card)).toBe(1);
  });

  it("stops once disposed, and jumps with reduced motion", () => {
    const card = document.createElement("div");
    const clock = new Frames();
    const pop = popIn(card, clock.clock, { stiffness: 270, damping: 25 });
    pop.play();
    pop.dispose();
    expect(clock.run(0.1)).toBe(0);
    expect(progress(card)).toBe(0);
    vi.stubGlobal("matchMedia", () => ({ matches: true }));
    pop.play();
    expect(progress(card)).toBe(1);
  });
});
