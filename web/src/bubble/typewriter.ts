// The bubble's answer grows at a reading pace: streamed text waits in a
// queue and is let out a few characters per animation frame.

export interface Pace {
  cps: number; // characters per second normally
  maxCps: number; // characters per second while a backlog waits
  backlog: number; // more waiting characters than this count as a backlog
}

// Time a finished answer may still take to show what is left, in seconds.
const FINISH_SECONDS = 1.2;
// Longest step one frame may take, so a stalled page does not burst.
const MAX_FRAME_SECONDS = 0.1;

export class Typewriter {
  visible = "";
  finished = false;
  private queue: string[] = [];
  private budget = 0;
  // Fixed when the answer finishes, so the rest takes at most FINISH_SECONDS
  // (a rate recomputed from the shrinking rest would only ever approach it).
  private finishRate = 0;

  constructor(private readonly pace: Pace) {}

  // Characters (code points) not shown yet.
  get waiting(): number {
    return this.queue.length;
  }

  get queued(): string {
    return this.queue.join("");
  }

  // Finished and everything shown.
  get drained(): boolean {
    return this.finished && this.queue.length === 0;
  }

  reset(): void {
    this.visible = "";
    this.queue = [];
    this.finished = false;
    this.budget = 0;
    this.finishRate = 0;
  }

  push(delta: string): void {
    this.queue.push(...Array.from(delta));
  }

  rewind(text: string): void {
    this.queue = [];
    this.visible = text;
  }

  // The final answer: only its unseen rest is queued when it continues what
  // streamed; a rewritten answer replaces what is shown at once.
  finish(text: string): void {
    const streamed = this.visible + this.queued;
    if (text.startsWith(streamed)) {
      this.push(text.slice(streamed.length));
    } else {
      this.queue = [];
      this.visible = text;
    }
    this.finished = true;
    this.finishRate = this.queue.length / FINISH_SECONDS;
  }

  // A stopped request keeps what it showed, or shows `stoppedText`.
  stop(stoppedText: string): void {
    if (this.visible === "" && this.queue.length === 0) this.visible = stoppedText;
    this.finished = true;
  }

  // One frame `seconds` after the last; true when the visible text grew.
  advance(seconds: number): boolean {
    if (this.queue.length === 0) {
      this.budget = 0;
      return false;
    }
    const dt = Math.min(MAX_FRAME_SECONDS, Math.max(0, seconds));
    let rate = this.queue.length > this.pace.backlog ? this.pace.maxCps : this.pace.cps;
    if (this.finished) rate = Math.max(rate, this.finishRate);
    this.budget += dt * rate;
    const count = Math.min(Math.floor(this.budget), this.queue.length);
    this.budget -= Math.floor(this.budget);
    if (count === 0) return false;
    this.visible += this.queue.splice(0, count).join("");
    return true;
  }
}

// How long a shown answer stays before the bubble closes by itself.
export function readingTime(text: string, readMs: number): number {
  const characters = Array.from(text).length;
  return Math.min(60_000, readMs + Math.max(0, characters - 30) * 120);
}
