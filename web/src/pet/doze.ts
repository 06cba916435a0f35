// The three sleep marks over the pet's head while it holds a sleep clip.
import type { PetHoldDetail } from "./spritePlayer";

const SLEEP_CLIPS = new Set(["sleep", "@sleep"]);

export interface DozePlacement {
  x: number; // fractions of the cell
  y: number;
  left: boolean; // the head is near the right edge, so the marks go to its left
}

// Where the marks go for a hold, or null when they are hidden.
export function dozePlacement(hold: PetHoldDetail): DozePlacement | null {
  if (!hold.on || !SLEEP_CLIPS.has(hold.action)) return null;
  const top = hold.top ?? { x: 0.5, y: 0.25 };
  return { x: top.x, y: top.y, left: top.x > 0.7 };
}

export function createDoze(): HTMLElement {
  const doze = document.createElement("div");
  doze.className = "pet-doze";
  doze.hidden = true;
  doze.setAttribute("aria-hidden", "true");
  for (let i = 0; i < 3; i++) doze.append(document.createElement("span"));
  return doze;
}

export function showDoze(doze: HTMLElement, placement: DozePlacement | null): void {
  doze.hidden = placement === null;
  if (!placement) return;
  doze.style.left = `${placement.x * 100}%`;
  doze.style.top = `${placement.y * 100}%`;
  doze.classList.toggle("left", placement.left);
}
