// The pet looks at the bubble while an answer streams into it: at most every
// 400 ms, and only while the bubble is seen and not fading out.
import { emit } from "../bridge";
import type { FrameClock } from "./messageArea";

const LOOK_EVERY_MS = 400;

export interface PetLook {
  // At the card, unless the pet looked a moment ago.
  atCard(): void;
  // At the card at once (something new came into it).
  now(): void;
  clear(): void;
}

export function petLook(card: HTMLElement, root: HTMLElement, clock: FrameClock, fading: () => boolean): PetLook {
  let lastLook = -Infinity;
  function atCard(): void {
    const now = clock.now();
    if (now - lastLook < LOOK_EVERY_MS || document.hidden || root.hidden || fading()) return;
    lastLook = now;
    const box = card.getBoundingClientRect();
    const x = window.screenX + box.left + box.width / 2;
    const y = window.screenY + box.top + box.height / 2;
    emit("bubble-look", { source: "bubble", x, y, typing: false }).catch(() => {});
  }
  return {
    atCard,
    now() {
      lastLook = -Infinity;
      atCard();
    },
    clear() {
      emit("bubble-look-clear", "bubble").catch(() => {});
    },
  };
}
