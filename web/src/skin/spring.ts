// The spring the pages animate with: a value pulled towards its target by a
// damped spring, integrated in small fixed steps so that a slow frame never
// makes it overshoot wildly. With reduced motion it jumps to its target.

export interface SpringOptions {
  stiffness?: number;
  damping?: number;
  mass?: number;
}

const STEP_SECONDS = 1 / 240;
const MAX_FRAME_SECONDS = 0.064;
const REST_DISTANCE = 0.001;
const REST_SPEED = 0.01;

export class Spring {
  value: number;
  velocity = 0;
  target: number;
  readonly stiffness: number;
  readonly damping: number;
  readonly mass: number;

  constructor(value: number, { stiffness = 260, damping = 24, mass = 1 }: SpringOptions = {}) {
    this.value = value;
    this.target = value;
    this.stiffness = stiffness;
    this.damping = damping;
    this.mass = mass;
  }

  settled(): boolean {
    return Math.abs(this.value - this.target) < REST_DISTANCE && Math.abs(this.velocity) < REST_SPEED;
  }

  // Moves on by one frame of `seconds`; once settled it sits on its target.
  // Answers whether it has settled.
  advance(seconds: number): boolean {
    let left = Math.min(Math.max(seconds, 0), MAX_FRAME_SECONDS);
    while (left > 0) {
      const dt = Math.min(STEP_SECONDS, left);
      const force = -this.stiffness * (this.value - this.target) - this.damping * this.velocity;
      this.velocity += (force / this.mass) * dt;
      this.value += this.velocity * dt;
      left -= dt;
    }
    if (!this.settled()) return false;
    this.jump(this.target);
    return true;
  }

  jump(value: number): void {
    this.value = value;
    this.target = value;
    this.velocity = 0;
  }
}

export function prefersReducedMotion(win: Window | null | undefined): boolean {
  return !!win && typeof win.matchMedia === "function" && win.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Runs `springs` frame by frame until all have settled, painting after each
// frame; with reduced motion (or no frames) they jump at once. Returns the
// function that stops the run where it is.
export function runSprings(win: Window | null | undefined, springs: readonly Spring[], paint: () => void): () => void {
  if (!win || typeof win.requestAnimationFrame !== "function" || prefersReducedMotion(win)) {
    for (const spring of springs) spring.jump(spring.target);
    paint();
    return () => {};
  }
  let frame = 0;
  let last = 0;
  const tick = (now: number) => {
    const seconds = last ? (now - last) / 1000 : 1 / 60;
    last = now;
    let done = true;
    for (const spring of springs) done = spring.advance(seconds) && done;
    paint();
    frame = done ? 0 : win.requestAnimationFrame(tick);
  };
  frame = win.requestAnimationFrame(tick);
  return () => {
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
  };
}

const PRESS = { stiffness: 520, damping: 18 };
const RELEASE_VELOCITY = -6;

// Squeezes a control while the pointer holds it down (106 % wide, 94 % high
// at full press) and springs it back when the pointer lets go or leaves.
// Returns the function that removes the effect.
export function pressEffect(element: HTMLElement): () => void {
  const win = element.ownerDocument.defaultView;
  const press = new Spring(0, PRESS);
  let stop = () => {};
  const paint = () => {
    const p = press.value;
    element.style.transform = p === 0 ? "" : `scale(${1 + 0.06 * p}, ${1 - 0.06 * p})`;
  };
  const drive = (target: number, velocity?: number) => {
    stop();
    press.target = target;
    if (velocity !== undefined) press.velocity = velocity;
    stop = runSprings(win, [press], paint);
  };
  const down = () => drive(1);
  const up = () => {
    if (press.target === 0 && press.value === 0) return;
    drive(0, RELEASE_VELOCITY);
  };
  element.addEventListener("pointerdown", down);
  element.addEventListener("pointerup", up);
  element.addEventListener("pointerleave", up);
  element.addEventListener("pointercancel", up);
  return () => {
    stop();
    element.removeEventListener("pointerdown", down);
    element.removeEventListener("pointerup", up);
    element.removeEventListener("pointerleave", up);
    element.removeEventListener("pointercancel", up);
    element.style.transform = "";
  };
}
