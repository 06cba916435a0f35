// Draws the pet on its canvas: runs the frames of an animation or clip, holds
// sustained clips until asked to end, looks in a direction from the gaze
// poses of a version-2 sheet, and answers whether a point is on the pet.
import { gazePose, type GazeVector } from "./gaze";
import { CELL_HEIGHT, CELL_WIDTH, SHEET_HEIGHT_V2, isAnimation } from "./manifest";
import { actionPlan, clipPlan, stepsPlan, type AnimationPlan, type PlanFrame } from "./plan";
import { pageSheets, type DecodedImage, type SheetCache } from "./sheet-cache";
import { PetShape, buildShape, headPoint, opaqueAt, type HeadPoint } from "./shape";

// Two device pixels per sprite pixel.
export const CANVAS_WIDTH = CELL_WIDTH * 2;
export const CANVAS_HEIGHT = CELL_HEIGHT * 2;

// The part of a 2D context the player draws with.
export type PaintContext = Pick<
  CanvasRenderingContext2D,
  "save" | "restore" | "clearRect" | "translate" | "scale" | "drawImage" | "imageSmoothingEnabled" | "globalCompositeOperation"
>;

// Runs `run` once after `ms` milliseconds; the answer cancels it.
export interface FrameTimers {
  after(ms: number, run: () => void): () => void;
}

export const windowTimers: FrameTimers = {
  after(ms, run) {
    const id = window.setTimeout(run, ms);
    return () => window.clearTimeout(id);
  },
};

// Painted over the pet (only where the pet is) after each frame.
export type LightPainter = (context: PaintContext, width: number, height: number) => void;

export interface ClipSource {
  address: string;
  durations: readonly number[];
  // First and last frame (from 1) of the part that repeats while sustained.
  loopFrames?: readonly [number, number] | null;
}

export interface PetHoldDetail {
  action: string;
  on: boolean;
  top: HeadPoint | null;
}

export interface PlayerOptions {
  context?: PaintContext;
  sheets?: SheetCache;
  timers?: FrameTimers;
}

interface Clip {
  address: string;
  image: DecodedImage;
  durations: readonly number[];
  loopFrames: readonly [number, number] | null;
}

interface Sheet {
  address: string;
  image: DecodedImage;
}

interface Pose {
  row: number;
  frame: number;
  sheet?: string;
}

// Only these animations have matching gaze poses.
const LOOKING_ACTIONS = new Set(["idle", "running", "waving"]);

// A loop range must lie inside the clip, or the hold could never be reached.
function usableLoop(loop: ClipSource["loopFrames"], frames: number): readonly [number, number] | null {
  if (!loop) return null;
  const [first, last] = loop;
  if (!Number.isInteger(first) || !Number.isInteger(last)) return null;
  if (first < 1 || last < first || last > frames) return null;
  return [first, last];
}

export class SpritePlayer {
  // Runs when a play with a finite end has completed.
  onComplete: (() => void) | null = null;

  private readonly context: PaintContext;
  private readonly sheets: SheetCache;
  private readonly timers: FrameTimers;

  private requested = "idle";
  private active = true;
  private flipped = false;
  private reduced = false;
  private loop = false;
  private repeat = 0;
  private cycles: number | undefined;
  private multiplier = 1;
  private plan: AnimationPlan = { frames: [], loopStart: null };
  private index = 0;
  private gaze: GazeVector | null = null;
  private cancelFrame: (() => void) | null = null;
  private loadGeneration = 0;
  // Changes with every new plan, so work started for an older one stops.
  private planGeneration = 0;
  private sheet: Sheet | null = null;
  private readonly clips = new Map<string, Clip>();
  private baseShape: PetShape | null = null;
  private currentShape: PetShape | null = null;
  private lastKey: string | null = null;
  private completed = false;
  private stopped = false;
  private hold: readonly [number, number] | null = null;
  private ending = false;
  private holding = false;
  private light: LightPainter | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    options: PlayerOptions = {},
  ) {
    canvas.width = CANVAS_WIDTH;
    canvas.height = CANVAS_HEIGHT;
    const context = options.context ?? canvas.getContext("2d");
    if (!context) throw new Error("no 2D canvas to draw the pet");
    this.context = context;
    this.sheets = options.sheets ?? pageSheets;
    this.timers = options.timers ?? windowTimers;
  }

  // ---- Sheets and clips ----

  // Makes the image at the address the pet's sheet. A newer load wins over
  // one still decoding. Rejects when the image cannot be decoded; the
  // previous sheet then stays.
  async load(address: string): Promise<void> {
    const generation = ++this.loadGeneration;
    let image: DecodedImage;
    try {
      image = await this.sheets.acquire(address);
    } catch (error) {
      if (generation !== this.loadGeneration) return;
      throw error;
    }
    if (generation !== this.loadGeneration) {
      this.sheets.release(address);
      return;
    }
    if (this.sheet) this.sheets.release(this.sheet.address);
    this.sheet = { address, image };
    this.baseShape = buildShape(image);
    this.currentShape = this.flipped ? (this.baseShape?.mirrored() ?? null) : this.baseShape;
    this.lastKey = null;
    this.canvas.dispatchEvent(new CustomEvent("pet-shape", { bubbles: true, detail: this.currentShape }));
    this.dropClips(() => true);
    this.play("idle");
  }

  unload(): void {
    this.stopFrame();
    this.loadGeneration++;
    this.dropClips(() => true);
    if (this.sheet) this.sheets.release(this.sheet.address);
    this.sheet = null;
    this.baseShape = null;
    this.currentShape = null;
    this.lastKey = null;
    this.hold = null;
    this.setHolding(false);
  }

  destroy(): void {
    this.unload();
    this.active = false;
  }

  // Decodes and stores extra strips under their names. Fails with the first
  // error when any of them cannot be decoded, keeping none of them.
  async addClips(sources: Record<string, ClipSource>): Promise<void> {
    const generation = this.loadGeneration;
    const entries = Object.entries(sources);
    for (const [name, source] of entries) {
      if (source.durations.length === 0) throw new Error(`clip "${name}" has no frames`);
    }
    const results = await Promise.allSettled(entries.map(([, source]) => this.sheets.acquire(source.address)));
    const failure = results.find((result) => result.status === "rejected");
    if (failure || generation !== this.loadGeneration) {
      results.forEach((result, i) => {
        if (result.status === "fulfilled") this.sheets.release(entries[i][1].address);
      });
      if (failure) throw failure.reason;
      return;
    }
    entries.forEach(([name, source], i) => {
      const image = (results[i] as PromiseFulfilledResult<DecodedImage>).value;
      const replaced = this.clips.get(name);
      if (replaced) this.sheets.release(replaced.address);
      this.clips.set(name, {
        address: source.address,
        image,
        durations: [...source.durations],
        loopFrames: usableLoop(source.loopFrames, source.durations.length),
      });
    });
    if (Object.hasOwn(sources, this.requested)) this.restart();
  }

  // Drops every clip not named.
  removeClipsExcept(names: Iterable<string>): void {
    const keep = new Set(names);
    const sustained = this.hold !== null;
    const droppedRequested = this.clips.has(this.requested) && !keep.has(this.requested);
    this.dropClips((name) => !keep.has(name));
    if (!droppedRequested) return;
    if (sustained) {
      this.play("idle");
      return;
    }
    // A taught replacement gives way to the built-in animation it replaced.
    if (!isAnimation(this.requested)) this.requested = "idle";
    this.restart();
  }

  has(name: string): boolean {
    return isAnimation(name) || this.clips.has(name);
  }

  // The address of the loaded sheet, or null before one loads.
  get sheetAddress(): string | null {
    return this.sheet?.address ?? null;
  }

  get shape(): PetShape | null {
    return this.currentShape;
  }

  // ---- What plays ----

  // Plays a name once (then idles) or looping; an unknown name plays idle.
  play(name: string, once = true, cycles?: number, multiplier = 1): void {
    this.requested = this.has(name) ? name : "idle";
    this.loop = !once;
    this.repeat = 0;
    this.cycles = cycles;
    this.multiplier = multiplier;
    this.restart();
  }

  // Plays a name exactly `repeat` times as one step of a sequence. An
  // unknown name completes at once, leaving the picture as it is.
  playSteps(name: string, repeat = 1): void {
    if (!this.has(name)) {
      queueMicrotask(() => this.onComplete?.());
      return;
    }
    this.requested = name;
    this.loop = false;
    this.repeat = Number.isFinite(repeat) ? Math.max(1, Math.floor(repeat)) : 1;
    this.restart();
  }

  // Plays only when the name or the speed differs from what was asked last.
  setState(name: string, loop = false, cycles?: number, multiplier = 1): void {
    const wanted = this.has(name) ? name : "idle";
    if (wanted === this.requested && multiplier === this.multiplier) return;
    this.play(wanted, !loop, cycles, multiplier);
  }

  sustaining(): boolean {
    return this.hold !== null;
  }

  // Lets a sustained clip play on to its end; false when nothing is held.
  endSustained(): boolean {
    if (this.hold === null) return false;
    this.ending = true;
    this.setHolding(false);
    return true;
  }

  setActive(on: boolean): void {
    if (on === this.active) return;
    this.active = on;
    if (on) this.paint();
    else this.stopFrame();
  }

  setFlipped(on: boolean): void {
    if (on === this.flipped) return;
    this.flipped = on;
    this.currentShape = on ? (this.baseShape?.mirrored() ?? null) : this.baseShape;
    this.draw();
  }

  setReducedMotion(on: boolean): void {
    if (on === this.reduced) return;
    this.reduced = on;
    this.restart();
  }

  // Looks along the vector (CSS pixels from the gaze anchor), or stops
  // looking with null.
  setGaze(vector: GazeVector | null): void {
    const before = this.gazeKey();
    this.gaze = vector ? { dx: vector.dx, dy: vector.dy } : null;
    const after = this.gazeKey();
    if (before === after) return;
    const startsOrStops = (before === null) !== (after === null);
    if (startsOrStops && this.hold === null && this.repeat === 0) this.restart();
    else this.draw();
  }

  setLightPainter(painter: LightPainter | null): void {
    this.light = painter;
    this.repaint();
  }

  // Draws the pose again even when it has not changed.
  repaint(): void {
    this.lastKey = null;
    this.draw();
  }

  // Whether the point at fractions of the cell is on an opaque pixel of the
  // picture shown now.
  hit(fx: number, fy: number): boolean {
    const pose = this.pose();
    const image = pose && this.imageOf(pose);
    if (!pose || !image) return false;
    return opaqueAt(image, pose.row, pose.frame, fx, fy, this.flipped);
  }

  // ---- Playback ----

  private restart(): void {
    this.planGeneration++;
    this.stopFrame();
    const clip = this.clips.get(this.requested);
    this.hold = clip && !this.reduced ? clip.loopFrames : null;
    if (this.hold) this.plan = stepsPlan(this.requested, 1, clip);
    else if (this.repeat > 0 && !this.reduced) this.plan = stepsPlan(this.requested, this.repeat, clip);
    else if (clip) this.plan = clipPlan(this.requested, clip, this.reduced, this.loop);
    else this.plan = actionPlan(this.requested, this.reduced, this.loop, this.cycles, this.multiplier);
    this.index = 0;
    this.completed = false;
    this.stopped = false;
    this.ending = false;
    this.setHolding(false);
    this.startHoldAt(this.index);
    this.paint();
  }

  private paint(): void {
    if (!this.active || !this.sheet) return;
    this.draw();
    this.scheduleFrame();
  }

  private scheduleFrame(): void {
    this.stopFrame();
    if (this.looking() || this.stopped) return;
    const { frames } = this.plan;
    const frame = frames[this.index];
    if (!frame) return;
    if (frames.length === 1 && !this.hold) {
      // A still picture: a step of a sequence still ends after its time.
      if (this.repeat > 0 && !this.completed) {
        this.cancelFrame = this.timers.after(frame.ms, () => {
          this.cancelFrame = null;
          this.finish();
        });
      }
      return;
    }
    this.cancelFrame = this.timers.after(frame.ms, () => {
      this.cancelFrame = null;
      this.advance();
    });
  }

  private advance(): void {
    const { frames, loopStart } = this.plan;
    const generation = this.planGeneration;
    let next = this.index + 1;
    if (this.hold && this.holding && next === this.hold[1]) next = this.hold[0] - 1;
    if (next >= frames.length) {
      if (this.hold) {
        this.play("idle");
        this.onComplete?.();
        return;
      }
      if (loopStart === null) {
        this.stopped = true;
        if (this.repeat > 0) this.finish();
        return;
      }
      next = loopStart;
    }
    this.index = next;
    this.startHoldAt(next);
    if (generation !== this.planGeneration) return;
    this.paint();
    if (next === loopStart && loopStart > 0 && !this.completed) this.finish();
  }

  private finish(): void {
    this.completed = true;
    this.onComplete?.();
  }

  private startHoldAt(index: number): void {
    if (this.hold && !this.ending && !this.holding && index === this.hold[0] - 1) this.setHolding(true);
  }

  private setHolding(on: boolean): void {
    if (on === this.holding) return;
    this.holding = on;
    const pose = on ? this.pose() : null;
    const image = pose && this.imageOf(pose);
    const top = pose && image ? headPoint(image, pose.row, pose.frame, this.flipped) : null;
    const detail: PetHoldDetail = { action: this.requested, on, top };
    this.canvas.dispatchEvent(new CustomEvent("pet-hold", { bubbles: true, detail }));
  }

  private stopFrame(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
  }

  private dropClips(drop: (name: string) => boolean): void {
    for (const [name, clip] of [...this.clips]) {
      if (!drop(name)) continue;
      this.sheets.release(clip.address);
      this.clips.delete(name);
    }
  }

  // ---- Poses and painting ----

  private looking(): boolean {
    return (
      this.repeat === 0 &&
      this.gaze !== null &&
      !this.clips.has(this.requested) &&
      this.sheet?.image.height === SHEET_HEIGHT_V2 &&
      LOOKING_ACTIONS.has(this.requested)
    );
  }

  private gazeKey(): string | null {
    if (!this.looking() || !this.gaze) return null;
    return String(gazePose(this.gaze, this.flipped).direction);
  }

  private pose(): Pose | null {
    if (this.looking() && this.gaze) {
      const { row, frame } = gazePose(this.gaze, this.flipped);
      return { row, frame };
    }
    const frame: PlanFrame | undefined = this.plan.frames[this.index];
    return frame ? { row: frame.row, frame: frame.frame, sheet: frame.sheet } : null;
  }

  private imageOf(pose: Pose): DecodedImage | undefined {
    if (pose.sheet === undefined) return this.sheet?.image;
    return this.clips.get(pose.sheet)?.image;
  }

  private draw(): void {
    if (!this.active || !this.sheet) return;
    const pose = this.pose();
    const image = pose && this.imageOf(pose);
    if (!pose || !image) return;
    const key = `${this.flipped ? "m" : "n"}|${pose.sheet ?? ""}|${pose.row}|${pose.frame}`;
    if (key === this.lastKey) return;
    this.lastKey = key;

    const context = this.context;
    context.save();
    context.clearRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
    context.imageSmoothingEnabled = true;
    if (this.flipped) {
      context.translate(CANVAS_WIDTH, 0);
      context.scale(-1, 1);
    }
    context.drawImage(
      image.source,
      pose.frame * CELL_WIDTH,
      pose.row * CELL_HEIGHT,
      CELL_WIDTH,
      CELL_HEIGHT,
      0,
      0,
      CANVAS_WIDTH,
      CANVAS_HEIGHT,
    );
    context.restore();
    if (this.light) {
      context.save();
      context.globalCompositeOperation = "source-atop";
      this.light(context, CANVAS_WIDTH, CANVAS_HEIGHT);
      context.restore();
    }
  }
}
