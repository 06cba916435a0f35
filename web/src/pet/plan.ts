// Turns an animation or clip into the timed list of frames the player runs.
import { PLAYBACK, SPRITE_MANIFEST, animation } from "./manifest";

export interface PlanFrame {
  action: string;
  row: number;
  frame: number; // column
  ms: number;
  sheet?: string; // the clip drawn from; absent for the pet's own sheet
}

// Frames run in order; at the end playback jumps to loopStart, or stays on
// the last frame when there is none.
export interface AnimationPlan {
  frames: PlanFrame[];
  loopStart: number | null;
}

// What a plan needs of a clip.
export interface ClipTiming {
  durations: readonly number[];
}

function builtInFrames(name: string, multiplier = 1): PlanFrame[] {
  const entry = animation(name) ?? SPRITE_MANIFEST.animations.idle;
  return entry.durations.map((ms, frame) => ({ action: name, row: entry.row, frame, ms: ms * multiplier }));
}

function clipFrames(name: string, clip: ClipTiming): PlanFrame[] {
  return clip.durations.map((ms, frame) => ({ action: name, row: 0, frame, ms, sheet: name }));
}

// Between actions the pet idles slowly.
function idleFrames(): PlanFrame[] {
  return builtInFrames("idle", PLAYBACK.idleDurationMultiplier);
}

// How many passes a count asks for: at least one, whole passes only.
function passes(count: number): number {
  return Number.isFinite(count) ? Math.max(1, Math.floor(count)) : 1;
}

function still(frames: PlanFrame[]): AnimationPlan {
  return { frames: frames.slice(0, 1), loopStart: null };
}

function thenIdle(frames: PlanFrame[]): AnimationPlan {
  return { frames: [...frames, ...idleFrames()], loopStart: frames.length };
}

// A built-in animation: played `cycles` times and then idling, looping, or
// (reduced motion) a still first frame.
export function actionPlan(
  name: string,
  reduced: boolean,
  loop: boolean,
  cycles: number = PLAYBACK.actionRepetitions,
  multiplier = 1,
): AnimationPlan {
  if (reduced) return still(builtInFrames(name));
  if (name === "idle") return { frames: idleFrames(), loopStart: 0 };
  if (loop) {
    // Focused work is shown calmly when it goes on and on.
    return { frames: builtInFrames(name, name === "running" ? 3 : 1), loopStart: 0 };
  }
  const once = builtInFrames(name, multiplier);
  const frames: PlanFrame[] = [];
  for (let i = 0; i < passes(cycles); i++) frames.push(...once);
  return thenIdle(frames);
}

// One step of a sequence: the clip's or the animation's frames `repeat`
// times, then it stops.
export function stepsPlan(name: string, repeat: number, clip?: ClipTiming): AnimationPlan {
  const once = clip ? clipFrames(name, clip) : builtInFrames(name);
  const frames: PlanFrame[] = [];
  for (let i = 0; i < passes(repeat); i++) frames.push(...once);
  return { frames, loopStart: null };
}

export function clipPlan(name: string, clip: ClipTiming, reduced: boolean, loop: boolean): AnimationPlan {
  const frames = clipFrames(name, clip);
  if (reduced) return still(frames);
  if (loop) return { frames, loopStart: 0 };
  return thenIdle(frames);
}
