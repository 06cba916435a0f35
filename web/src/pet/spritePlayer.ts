// Shows the pet in its element: runs the frames of an animation or clip, holds
// sustained clips until asked to end, looks in a direction from the gaze
// poses of a version-2 sheet, and answers whether a point is on the pet.
//
// The frame is shown by moving the sheet's picture inside a clipping element
// rather than drawn on a canvas: every canvas draw keeps WebKit's display
// refresh running for a few dozen frames, which is most of what an idle pet
// costs, while moving a picture only repaints once.
import { gazePose, type GazeVector } from "./gaze";
import { CELL_HEIGHT, CELL_WIDTH, PLAYBACK, SHEET_HEIGHT_V2, SPRITE_MANIFEST, isAnimation } from "./manifest";
import { actionPlan, clipPlan, stepsPlan, type AnimationPlan, type PlanFrame } from "./plan";
import { pageSheets, type SheetCache } from "./sheetCache";
import { PetShape, buildShape, headPoint, opaqueAt, type HeadPoint } from "./shape";
import type { DecodedImage, RowCell, SheetRows } from "./sheetRows";

// The part of a 2D context a cell is copied with.
export type PaintContext = Pick<
  CanvasRenderingContext2D,
  "save" | "restore" | "clearRect" | "translate" | "scale" | "drawImage" | "imageSmoothingEnabled"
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

// The cell shown now: which picture, where in it, and whether mirrored.
export interface ShownCell {
  address: string;
  image: DecodedImage;
  row: number;
  frame: number;
  mirrored: boolean;
}

// Where the player puts the cell it shows. `light` is a CSS background laid
// over the pet, only where the pet is, or null.
export interface SpriteSurface {
  show(cell: ShownCell, light: string | null): void;
}

export interface ClipSource {
  address: string;
  durations: readonly number[];
  // First and last frame (from 1) of the part that repeats while sustained.
  loopFrames?: readonly [number, number] | null;
  // Decoded when it starts playing and given back when another clip plays:
  // for a long strip that may not play all day, such as the sleep strip,
  // whose pixels alone are 2.5 MB.
  whilePlaying?: boolean;
}

export interface PetHoldDetail {
  action: string;
  on: boolean;
  top: HeadPoint | null;
}

export interface PlayerOptions {
  surface?: SpriteSurface;
  sheets?: SheetCache;
  timers?: FrameTimers;
}

interface Clip {
  address: string;
  // Null for a clip decoded while playing, when it does not play.
  image: DecodedImage | null;
  durations: readonly number[];
  loopFrames: readonly [number, number] | null;
  whilePlaying: boolean;
  decoding: boolean;
}

interface Sheet {
  address: string;
  rows: SheetRows;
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

// How long a picture that has had its time waits for a beat before it
// changes without one: longer than the slowest beat (every other second).
const BEAT_WAIT_MS = 2500;

// How long, on average, each picture of the idle animation stays.
const IDLE_MEAN_MS = (() => {
  const { durations } = SPRITE_MANIFEST.animations.idle;
  return (durations.reduce((sum, ms) => sum + ms, 0) * PLAYBACK.idleDurationMultiplier) / durations.length;
})();

// How much longer the last frame of a held loop stays at the end of each
// pass, so that the loop changes the picture no more often than the idle
// animation does. A hold can go on for hours (a pet asleep), and each change
// of the picture costs the compositor about as much as the next, however
// little of the picture changes; so the pet keeps its own pace inside a pass
// and rests between passes.
function holdRest(durations: readonly number[], loop: readonly [number, number]): number {
  const held = durations.slice(loop[0] - 1, loop[1]);
  if (held.length < 2) return 0;
  const pass = held.reduce((sum, ms) => sum + ms, 0);
  return Math.max(0, Math.round(held.length * IDLE_MEAN_MS - pass));
}

export class SpritePlayer {
  // Runs when a play with a finite end has completed.
  onComplete: (() => void) | null = null;

  private readonly surface: SpriteSurface;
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
  // How much longer the hold's last frame stays at the end of each pass.
  private rest = 0;
  private ending = false;
  private holding = false;
  private light: string | null = null;
  private shown: ShownCell | null = null;
  // The action whose pictures change on the page's beat, and whether the
  // picture shown has had its time and waits for the next beat.
  private beatAction: string | null = null;
  private due = false;

  constructor(
    readonly element: HTMLElement,
    options: PlayerOptions = {},
  ) {
    this.surface = options.surface ?? cssSpriteSurface(element);
    this.sheets = options.sheets ?? pageSheets;
    this.timers = options.timers ?? windowTimers;
  }

  // ---- Sheets and clips ----

  // Makes the image at the address the pet's sheet. A newer load wins over
  // one still decoding. Rejects when the image cannot be decoded; the
  // previous sheet then stays.
  async load(address: string): Promise<void> {
    const generation = ++this.loadGeneration;
    let rows: SheetRows;
    let first: RowCell | null;
    try {
      rows = await this.sheets.openRows(address);
      try {
        await rows.want(0);
      } catch (error) {
        rows.close();
        throw error;
      }
      first = rows.cell(0);
    } catch (error) {
      if (generation !== this.loadGeneration) return;
      throw error;
    }
    if (generation !== this.loadGeneration || !first) {
      rows.close();
      return;
    }
    this.sheet?.rows.close();
    this.sheet = { address, rows };
    this.baseShape = buildShape(first.image);
    this.currentShape = this.flipped ? (this.baseShape?.mirrored() ?? null) : this.baseShape;
    this.lastKey = null;
    this.element.dispatchEvent(new CustomEvent("pet-shape", { bubbles: true, detail: this.currentShape }));
    this.dropClips(() => true);
    this.play("idle");
  }

  unload(): void {
    this.stopFrame();
    this.loadGeneration++;
    this.dropClips(() => true);
    this.sheet?.rows.close();
    this.sheet = null;
    this.baseShape = null;
    this.currentShape = null;
    this.lastKey = null;
    this.shown = null;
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
    const now = entries.filter(([, source]) => !source.whilePlaying);
    const results = await Promise.allSettled(now.map(([, source]) => this.sheets.acquire(source.address)));
    const failure = results.find((result) => result.status === "rejected");
    if (failure || generation !== this.loadGeneration) {
      results.forEach((result, i) => {
        if (result.status === "fulfilled") this.sheets.release(now[i][1].address);
      });
      if (failure) throw failure.reason;
      return;
    }
    const decoded = new Map(now.map(([name], i) => [name, (results[i] as PromiseFulfilledResult<DecodedImage>).value]));
    for (const [name, source] of entries) {
      const replaced = this.clips.get(name);
      if (replaced?.image) this.sheets.release(replaced.address);
      this.clips.set(name, {
        address: source.address,
        image: decoded.get(name) ?? null,
        durations: [...source.durations],
        loopFrames: usableLoop(source.loopFrames, source.durations.length),
        whilePlaying: source.whilePlaying === true,
        decoding: false,
      });
    }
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

  // The decoded picture of the loaded sheet, or null before one loads.
  get sheetImage(): CanvasImageSource | null {
    return this.sheet?.rows.cell(0)?.image.source ?? null;
  }

  // The decoded picture holding a row of the loaded sheet, or null when no
  // sheet is loaded or another one came meanwhile. A cut sheet keeps only a
  // few rows decoded, so the picture is to be used at once, not kept.
  async sheetRow(row: number): Promise<RowCell | null> {
    const sheet = this.sheet;
    if (!sheet) return null;
    await sheet.rows.want(row);
    return this.sheet === sheet ? sheet.rows.cell(row) : null;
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
    const wasResting = this.resting();
    this.ending = true;
    this.setHolding(false);
    // A pet resting between two passes wakes now, not once its rest is over.
    if (wasResting && this.cancelFrame) this.scheduleFrame();
    return true;
  }

  // While `action` plays, a picture that has had its time changes at the
  // next `beat` rather than at once: each change of the window's picture
  // costs the compositor about a whole frame, and changes in one frame share
  // it, so the pet changes in the frames the focus clock steps in anyway.
  // Without a beat for a while it changes by itself. Null: its own pace.
  followBeat(action: string | null): void {
    if (action === this.beatAction) return;
    this.beatAction = action;
    if (this.due && !this.onBeat()) this.beat();
  }

  beat(): void {
    if (!this.due) return;
    this.stopFrame();
    this.advance();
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

  // Lays a CSS background (a colour or gradient) over the pet where it is
  // opaque, or takes it away with null.
  setLight(background: string | null): void {
    this.light = background;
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
    const cell = pose && this.cellOf(pose);
    if (!pose || !cell) return false;
    return opaqueAt(cell.image, cell.row, pose.frame, fx, fy, this.flipped);
  }

  // ---- Playback ----

  private restart(): void {
    this.planGeneration++;
    this.stopFrame();
    this.keepPlayingClipOnly();
    const clip = this.clips.get(this.requested);
    this.hold = clip && !this.reduced ? clip.loopFrames : null;
    this.rest = clip && this.hold ? holdRest(clip.durations, this.hold) : 0;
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
    const ms = this.resting() ? frame.ms + this.rest : frame.ms;
    this.cancelFrame = this.timers.after(ms, () => {
      this.cancelFrame = null;
      if (!this.onBeat()) {
        this.advance();
        return;
      }
      this.due = true;
      this.cancelFrame = this.timers.after(BEAT_WAIT_MS, () => {
        this.cancelFrame = null;
        this.beat();
      });
    });
  }

  private onBeat(): boolean {
    return this.beatAction !== null && this.beatAction === this.requested;
  }

  // Whether the frame shown ends a pass through the held loop, which then
  // starts again after a rest.
  private resting(): boolean {
    return this.hold !== null && this.holding && !this.ending && this.index === this.hold[1] - 1;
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
    const cell = pose && this.cellOf(pose);
    const top = pose && cell ? headPoint(cell.image, cell.row, pose.frame, this.flipped) : null;
    const detail: PetHoldDetail = { action: this.requested, on, top };
    this.element.dispatchEvent(new CustomEvent("pet-hold", { bubbles: true, detail }));
  }

  private stopFrame(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.due = false;
  }

  private dropClips(drop: (name: string) => boolean): void {
    for (const [name, clip] of [...this.clips]) {
      if (!drop(name)) continue;
      if (clip.image) this.sheets.release(clip.address);
      this.clips.delete(name);
    }
  }

  // Of the clips decoded while playing, only the one asked for holds its
  // picture; until it is decoded the picture shown stays.
  private keepPlayingClipOnly(): void {
    for (const [name, clip] of this.clips) {
      if (!clip.whilePlaying) continue;
      if (name === this.requested) this.decodeClip(name, clip);
      else if (clip.image) {
        clip.image = null;
        this.sheets.release(clip.address);
      }
    }
  }

  private decodeClip(name: string, clip: Clip): void {
    if (clip.image || clip.decoding) return;
    clip.decoding = true;
    this.sheets.acquire(clip.address).then(
      (image) => {
        clip.decoding = false;
        if (this.clips.get(name) !== clip || this.requested !== name) {
          this.sheets.release(clip.address);
          return;
        }
        clip.image = image;
        this.repaint();
      },
      (error) => {
        clip.decoding = false;
        if (this.clips.get(name) !== clip) return;
        // As a clip that failed to load: the pet goes on without it.
        console.warn(`the clip "${name}" failed to load:`, error);
        this.clips.delete(name);
        if (this.requested === name) this.play("idle");
      },
    );
  }

  // ---- Poses and painting ----

  private looking(): boolean {
    return (
      this.repeat === 0 &&
      this.gaze !== null &&
      !this.clips.has(this.requested) &&
      this.sheet?.rows.height === SHEET_HEIGHT_V2 &&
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

  // The picture holding the pose and the pose's row in it, or null while
  // the sheet's row is still being decoded: the picture shown stays until
  // the row is there.
  private cellOf(pose: Pose): RowCell | null {
    if (pose.sheet !== undefined) {
      const clip = this.clips.get(pose.sheet);
      return clip?.image ? { image: clip.image, address: clip.address, row: pose.row } : null;
    }
    const sheet = this.sheet;
    if (!sheet) return null;
    const cell = sheet.rows.cell(pose.row);
    if (!cell) {
      sheet.rows.want(pose.row).then(
        () => {
          if (this.sheet === sheet) this.repaint();
        },
        () => {},
      );
    }
    return cell;
  }

  private draw(): void {
    if (!this.active || !this.sheet) return;
    const pose = this.pose();
    const cell = pose && this.cellOf(pose);
    if (!pose || !cell) return;
    const key = `${this.flipped ? "m" : "n"}|${pose.sheet ?? ""}|${pose.row}|${pose.frame}`;
    if (key === this.lastKey) return;
    this.lastKey = key;
    const first = this.shown === null;
    this.shown = { address: cell.address, image: cell.image, row: cell.row, frame: pose.frame, mirrored: this.flipped };
    this.surface.show(this.shown, this.light);
    if (first) this.element.dispatchEvent(new CustomEvent("pet-drawn", { bubbles: true }));
  }

  // Copies the cell shown now into a 2D context of the given size, mirrored
  // as it is shown; false when nothing is shown yet.
  copyShown(context: PaintContext, width: number, height: number): boolean {
    const cell = this.shown;
    if (!cell) return false;
    context.save();
    context.clearRect(0, 0, width, height);
    context.imageSmoothingEnabled = true;
    if (cell.mirrored) {
      context.translate(width, 0);
      context.scale(-1, 1);
    }
    const { source } = cell.image;
    context.drawImage(source, cell.frame * CELL_WIDTH, cell.row * CELL_HEIGHT, CELL_WIDTH, CELL_HEIGHT, 0, 0, width, height);
    context.restore();
    return true;
  }
}

// A CSS string holding the address.
function cssUrl(address: string): string {
  return `url("${address.replace(/["\\\n]/g, (c) => (c === "\n" ? "\\a " : `\\${c}`))}")`;
}

// Where the whole picture goes so that the cell fills the box, stretched as
// the box is, in percentages of the box: the picture is `columns` boxes wide
// and `rows` boxes high, moved left and up by the cell's place in it.
export function cellPlacement(cell: ShownCell): { left: number; top: number; width: number; height: number } {
  const columns = Math.max(1, Math.round(cell.image.width / CELL_WIDTH));
  const rows = Math.max(1, Math.round(cell.image.height / CELL_HEIGHT));
  return { left: -cell.frame * 100 || 0, top: -cell.row * 100 || 0, width: columns * 100, height: rows * 100 };
}

function place(style: CSSStyleDeclaration, at: ReturnType<typeof cellPlacement>): void {
  style.setProperty("left", `${at.left}%`);
  style.setProperty("top", `${at.top}%`);
  style.setProperty("width", `${at.width}%`);
  style.setProperty("height", `${at.height}%`);
}

// Shows the cell as the picture itself inside the element, which clips it.
// The decoded image of the sheet cache is put in the page as it is, so the
// page holds the picture once; another player showing the same picture gets
// a copy of the element, which loads from the page's copy of the address.
// The light is laid over the picture and masked by it, so it only colours
// the pet.
export function cssSpriteSurface(element: HTMLElement): SpriteSurface {
  const doc = element.ownerDocument;
  // What an earlier player of the element showed goes.
  element.replaceChildren();
  element.style.setProperty("position", "relative");
  element.style.setProperty("overflow", "hidden");
  let picture: HTMLImageElement | null = null;
  let pictureOf: DecodedImage | null = null;
  let lightLayer: HTMLElement | null = null;

  const showPicture = (cell: ShownCell): HTMLImageElement => {
    if (picture && pictureOf === cell.image) return picture;
    picture?.remove();
    const source = cell.image.source;
    let shown: HTMLImageElement;
    if (source instanceof HTMLImageElement) shown = source.isConnected ? (source.cloneNode() as HTMLImageElement) : source;
    else {
      shown = doc.createElement("img");
      shown.src = cell.address;
    }
    shown.alt = "";
    shown.draggable = false;
    const own = shown.style;
    own.setProperty("position", "absolute");
    own.setProperty("display", "block");
    own.setProperty("max-width", "none");
    own.setProperty("max-height", "none");
    own.setProperty("pointer-events", "none");
    element.prepend(shown);
    picture = shown;
    pictureOf = cell.image;
    return shown;
  };

  return {
    show(cell, light) {
      const at = cellPlacement(cell);
      place(showPicture(cell).style, at);
      if (cell.mirrored) element.style.setProperty("scale", "-1 1");
      else element.style.removeProperty("scale");
      if (light === null) {
        lightLayer?.remove();
        lightLayer = null;
        return;
      }
      if (!lightLayer) {
        lightLayer = doc.createElement("div");
        lightLayer.className = "sprite-light";
        lightLayer.setAttribute("aria-hidden", "true");
        lightLayer.style.setProperty("position", "absolute");
        lightLayer.style.setProperty("pointer-events", "none");
        element.append(lightLayer);
      }
      const own = lightLayer.style;
      place(own, at);
      own.setProperty("background", light);
      for (const prefix of ["", "-webkit-"]) {
        own.setProperty(`${prefix}mask-image`, cssUrl(cell.address));
        own.setProperty(`${prefix}mask-size`, "100% 100%");
        own.setProperty(`${prefix}mask-repeat`, "no-repeat");
      }
    },
  };
}
