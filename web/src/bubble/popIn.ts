// The bubble's pop-in: a spring drives the card's `--progress` from 0 to 1
// (the style sheet fades and scales the card with it); with reduced motion
// preferred it jumps.
import type { CompanionMotion } from "../chat/companionMotion";
import { reducedMotion } from "../chat/pageKit";
import type { FrameClock } from "./messageArea";

// Steps of the spring, and the most one frame may advance it, in seconds.
const STEP_S = 1 / 240;
const FRAME_S = 0.064;

export interface PopIn {
  play(): void;
  // Stops the frames of a pop-in that runs.
  dispose(): void;
}

export function popIn(card: HTMLElement, clock: FrameClock, spring: Pick<CompanionMotion, "stiffness" | "damping">): PopIn {
  // Each play counts: the frames of an older one stop.
  let run = 0;
  function play(): void {
    const mine = ++run;
    if (reducedMotion()) {
      card.style.setProperty("--progress", "1");
      return;
    }
    let position = 0;
    let velocity = 0;
    let last = clock.now();
    card.style.setProperty("--progress", "0");
    const step = () => {
      if (mine !== run) return;
      const now = clock.now();
      let left = Math.min(FRAME_S, Math.max(0, (now - last) / 1000));
      last = now;
      while (left > 0) {
        const dt = Math.min(STEP_S, left);
        const force = spring.stiffness * (1 - position) - spring.damping * velocity;
        velocity += force * dt;
        position += velocity * dt;
        left -= dt;
      }
      const settled = Math.abs(1 - position) < 0.001 && Math.abs(velocity) < 0.01;
      card.style.setProperty("--progress", String(settled ? 1 : position));
      if (!settled) clock.frame(step);
    };
    clock.frame(step);
  }
  return {
    play,
    dispose() {
      run += 1;
    },
  };
}
