// The pet controls of the stage: two switches and the size knob.
import type { Clock } from "./lcd";

const MOVE_SLOP = 3;

// A switch button. A plain click toggles it; a press that travelled more
// than a few pixels sets it by the half of the switch where it ended.
export function createSwitch(doc: Document, label: string, onChange: (on: boolean) => void): {
  element: HTMLButtonElement;
  set(on: boolean, enabled: boolean): void;
} {
  const element = doc.createElement("button");
  element.type = "button";
  element.className = "pet-switch";
  element.setAttribute("role", "switch");
  element.setAttribute("aria-checked", "false");
  element.textContent = label;
  let start: { x: number; y: number } | null = null;
  let moved: boolean | null = null;
  element.addEventListener("pointerdown", (event) => {
    start = { x: event.clientX, y: event.clientY };
    moved = null;
  });
  element.addEventListener("pointerup", (event) => {
    if (!start) return;
    const far = Math.hypot(event.clientX - start.x, event.clientY - start.y) > MOVE_SLOP;
    moved = far ? event.clientX >= element.getBoundingClientRect().left + element.getBoundingClientRect().width / 2 : null;
    start = null;
  });
  element.addEventListener("click", () => {
    if (element.disabled) return;
    const on = moved ?? element.getAttribute("aria-checked") !== "true";
    moved = null;
    onChange(on);
  });
  return {
    element,
    set(on, enabled) {
      element.setAttribute("aria-checked", String(on));
      element.disabled = !enabled;
    },
  };
}

export const SIZE_MIN = 80;
export const SIZE_MAX = 280;
export const SIZE_STEP = 20;
export const SIZE_SAVE_DELAY = 250;

export function clampSize(value: number): number {
  return Math.min(SIZE_MAX, Math.max(SIZE_MIN, Math.round(value / SIZE_STEP) * SIZE_STEP));
}

// The size knob. Its value changes by dragging (1.2 x the horizontal minus
// the vertical travel), by a click on either half, by the wheel (a step per
// 40 units) and by the arrow keys; it is saved a moment after the last
// change, and only when it differs from the stored size.
export function createSizeKnob(
  doc: Document,
  texts: { label: string; aria: string; value: (n: number) => string },
  stored: () => number,
  save: (size: number) => void,
  clock: Clock,
): { element: HTMLElement; show(size: number): void } {
  const element = doc.createElement("div");
  element.className = "pet-knob";
  element.tabIndex = 0;
  element.setAttribute("role", "slider");
  element.setAttribute("aria-label", texts.aria);
  element.setAttribute("aria-valuemin", String(SIZE_MIN));
  element.setAttribute("aria-valuemax", String(SIZE_MAX));
  const name = doc.createElement("span");
  name.className = "pet-knob-label";
  name.textContent = texts.label;
  const shown = doc.createElement("span");
  shown.className = "pet-knob-value";
  element.append(name, shown);

  let value = SIZE_MIN;
  let cancel: (() => void) | null = null;
  let wheel = 0;

  const display = (n: number) => {
    value = n;
    shown.textContent = texts.value(n);
    element.setAttribute("aria-valuenow", String(n));
  };
  const change = (n: number) => {
    const next = Math.min(SIZE_MAX, Math.max(SIZE_MIN, n));
    display(Math.round(next));
    cancel?.();
    cancel = clock.after(SIZE_SAVE_DELAY, () => {
      cancel = null;
      const settled = clampSize(value);
      display(settled);
      if (settled !== stored()) save(settled);
    });
  };

  let drag: { x: number; y: number; from: number; moved: boolean } | null = null;
  element.addEventListener("pointerdown", (event) => {
    drag = { x: event.clientX, y: event.clientY, from: value, moved: false };
    element.setPointerCapture?.(event.pointerId);
  });
  element.addEventListener("pointermove", (event) => {
    if (!drag) return;
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    if (!drag.moved && Math.hypot(dx, dy) <= MOVE_SLOP) return;
    drag.moved = true;
    change(drag.from + 1.2 * (dx - dy));
  });
  element.addEventListener("pointerup", (event) => {
    const ended = drag;
    drag = null;
    if (!ended || ended.moved) return;
    const box = element.getBoundingClientRect();
    const right = event.clientX >= box.left + box.width / 2;
    change(clampSize(value) + (right ? SIZE_STEP : -SIZE_STEP));
  });
  element.addEventListener("wheel", (event) => {
    event.preventDefault();
    wheel += event.deltaY;
    while (Math.abs(wheel) >= 40) {
      const up = wheel < 0;
      wheel += up ? 40 : -40;
      change(clampSize(value) + (up ? SIZE_STEP : -SIZE_STEP));
    }
  });
  element.addEventListener("keydown", (event) => {
    const up = event.key === "ArrowUp" || event.key === "ArrowRight";
    const down = event.key === "ArrowDown" || event.key === "ArrowLeft";
    if (!up && !down) return;
    event.preventDefault();
    change(clampSize(value) + (up ? SIZE_STEP : -SIZE_STEP));
  });

  return {
    element,
    // A pending change of the user's wins over the stored size.
    show(size) {
      if (!cancel && !drag) display(size);
    },
  };
}
