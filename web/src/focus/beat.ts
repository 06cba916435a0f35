// The focus session's living look, one step a beat. Without a GPU every
// change a page paints goes through the compositor on the processor, and
// costs about as much as a frame of a video: an endless CSS animation redraws
// at frame rate, while changes that land in one frame cost about as much as
// one. So the pet's light breathes and the clock's rim turns in steps, each
// step taken on the beat at which the clock's digits change: once a second
// while a phase runs, in time with its seconds, and every other second while
// the clock is collapsed to its bar.
import { timeLeft, type FocusState } from "./focus";

// One slow breath of the pet's light.
export const BREATH_MS = 8000;
// One turn of the rim's light, and the quicker one of a phase's last minute.
export const RIM_TURN_MS = 7000;
export const RIM_LAST_TURN_MS = 3500;
// The paused digits: bright, then dim, each this long.
export const BLINK_MS = 800;
const SECOND_MS = 1000;
// Collapsed, only the bar's light moves: a step every other second is
// enough for it to live, and costs half.
const BAR_STEP_MS = 2000;
// Timers never fire early, but the page's clock may read a hair behind the
// moment it was asked for: the beat comes just after the second turned.
const LATE_MS = 4;

export type Timers = {
  now(): number;
  after(ms: number, run: () => void): () => void;
};

// How long after `now` the next beat falls; none while idle. Open, the
// clock shows its digits: the beat comes when the time left crosses a whole
// second while a phase runs, at each change of the paused digits' blink,
// else every second. Collapsed, every other second in time with those.
export function untilNextBeat(state: FocusState | null, now: number, open = true): number | null {
  if (!state || state.phase === "idle") return null;
  const running = (state.phase === "focus" || state.phase === "break") && state.pausedLeft === null;
  const step = !open ? BAR_STEP_MS : state.pausedLeft !== null ? BLINK_MS : SECOND_MS;
  const left = running ? timeLeft(state, now) : 0;
  if (!running || left <= 0) return step - (now % step) + LATE_MS;
  return (left % step || step) + LATE_MS;
}

// The light's breath at `now`, 0 (faint and small) to 1 (bright and large):
// a smooth wave over BREATH_MS, read at whole beats.
export function breath(now: number): number {
  return (1 - Math.cos((2 * Math.PI * (now % BREATH_MS)) / BREATH_MS)) / 2;
}

// How far the rim's light has turned at `now`, in whole degrees; quicker in
// a phase's last minute.
export function rimTurn(now: number, last: boolean): number {
  const turn = last ? RIM_LAST_TURN_MS : RIM_TURN_MS;
  return Math.round(((now % turn) / turn) * 360);
}

// Whether paused digits are dim at `now`.
export function blinkDim(now: number): boolean {
  return Math.floor(now / BLINK_MS) % 2 === 1;
}

export interface Beat {
  // Starts over from what is to be shown now.
  restart(): void;
  stop(): void;
}

// Calls `onBeat` at every beat `next` (the wait from a moment to the next
// beat, none to stop) gives, from the next one on.
export function createBeat(timers: Timers, next: (now: number) => number | null, onBeat: (now: number) => void): Beat {
  let cancel: (() => void) | null = null;
  const schedule = () => {
    cancel?.();
    cancel = null;
    const wait = next(timers.now());
    if (wait === null) return;
    cancel = timers.after(wait, () => {
      cancel = null;
      onBeat(timers.now());
      schedule();
    });
  };
  return {
    restart: schedule,
    stop() {
      cancel?.();
      cancel = null;
    },
  };
}

export const windowTimers: Timers = {
  now: () => Date.now(),
  after: (ms, run) => {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

// Whether the user asked for less motion; steps are then not taken at all.
export function reducedMotion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}
