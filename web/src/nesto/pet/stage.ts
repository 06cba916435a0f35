// The stage: the selected pet in the hub, drawn by the pages' sprite player
// in its worn outfit, with its activities and its sleep clip.
import type { Activity, LibraryClient, Pet, StateSnapshot } from "../../library/client";
import { SAMPLE_PET_ID } from "../../library/client";
import { anchorFraction } from "../../pet/look";
import { CELL_HEIGHT, CELL_WIDTH, animation } from "../../pet/manifest";
import type { AlphaImage } from "../../pet/shape";
import { cutSheets, type SheetCache } from "../../pet/sheetCache";
import type { RowCell } from "../../pet/sheetRows";
import { SpritePlayer, type ClipSource, type FrameTimers, type SpriteSurface } from "../../pet/spritePlayer";
import { draftClip, type Layer, type Step, type TeachingDraft } from "./teaching";

// What the stage shows of a pet's teaching: its layer's actions and the
// actions its drafts add, each under its own clip name.
export interface TaughtClips {
  layer: Layer;
  current: number;
  drafts: TeachingDraft[];
}

const NO_TEACHING: TaughtClips = { layer: { actions: {}, rules: [] }, current: 0, drafts: [] };

// The built-in sleep action of the pages: fall asleep, breathe (5-12), wake.
export const SLEEP_DURATIONS = [160, 220, 300, 180, 175, 175, 175, 175, 175, 175, 175, 175, 140, 320, 290, 220];
export const SLEEP_LOOP: [number, number] = [5, 12];
const ARRIVAL_WAVE_MS = 650;
const LOOK_REACH_PX = 24;
const LOOK_HOLD_MS = 1500;
const PEDESTAL_ALPHA = 40;

export interface Pedestal {
  bottom: number; // fractions of the cell
  centre: number;
  width: number;
}

// Where the pet stands in the first cell: the bottom line, the horizontal
// centre and the width of its opaque pixels, mirrored with the pet.
export function pedestalOf(image: AlphaImage, flipped: boolean): Pedestal | null {
  let left = CELL_WIDTH;
  let right = -1;
  let bottom = -1;
  const height = Math.min(CELL_HEIGHT, image.height);
  const width = Math.min(CELL_WIDTH, image.width);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (image.alpha[y * image.width + x] <= PEDESTAL_ALPHA) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      bottom = y;
    }
  }
  if (right < 0) return null;
  const centre = (left + right + 1) / 2 / CELL_WIDTH;
  return { bottom: (bottom + 1) / CELL_HEIGHT, centre: flipped ? 1 - centre : centre, width: (right - left + 1) / CELL_WIDTH };
}

export function frameMs(fps: number): number {
  return Math.max(1, Math.round(1000 / fps));
}

// The strip an activity plays in an outfit, or null when it has none for it.
// Its own strip is drawn for one look too, not always the default one.
export function activityStrip(activity: Activity, outfit: string): { path: string; frames: number; fps: number } | null {
  if ((activity.outfitId ?? "default") === outfit)
    return { path: activity.spritesheetPath, frames: activity.frameCount, fps: activity.fps };
  const variant = activity.outfitVariants?.find((v) => v.outfitId === outfit);
  return variant ? { path: variant.spritesheetPath, frames: variant.frameCount, fps: variant.fps } : null;
}

// Whether the stage has a sleep clip for the pet in that outfit.
export function hasSleep(pet: Pet, outfit: string, learnedSleep: boolean): boolean {
  if (learnedSleep) return true;
  const worn = outfit === "default" ? null : pet.wardrobe?.outfits.find((o) => o.id === outfit);
  return !!worn?.sleepStrip || !!pet.sleepStrip || pet.id === SAMPLE_PET_ID;
}

// The decoded picture of an action's row, as a tile draws it; its address
// loads the picture again.
export interface RowPicture extends RowCell {
  durations: readonly number[];
}

export interface StageOptions {
  surface?: SpriteSurface;
  sheets?: SheetCache;
  timers?: FrameTimers;
}

export class Stage {
  readonly sprite: HTMLElement;
  readonly player: SpritePlayer;
  private sheetKey: string | null = null;
  private clipKey: string | null = null;
  private shownPet: string | null = null;
  private pendingArrival: string | null = null;
  private loading = false;
  private anchor = { x: 0.5, y: 0.45 };
  private lookTimer: (() => void) | null = null;
  private readonly sheets: SheetCache;
  private standing: Pedestal | null = null; // of the unmirrored sheet
  private sheetAddress: string | null = null;
  private clipSources = new Map<string, ClipSource>();
  private stepRun = 0;
  private stepEnded: (() => void) | null = null;
  private pictures: Promise<void> = Promise.resolve();
  readonly pedestal: HTMLElement;

  constructor(
    doc: Document,
    private readonly client: LibraryClient,
    private readonly timers: FrameTimers,
    options: StageOptions = {},
  ) {
    this.sprite = doc.createElement("div");
    this.sprite.className = "pet-stage-sprite";
    this.pedestal = doc.createElement("div");
    this.pedestal.className = "pet-pedestal";
    this.pedestal.hidden = true;
    this.sheets = options.sheets ?? cutSheets;
    this.player = new SpritePlayer(this.sprite, { ...options, sheets: this.sheets, timers });
    this.sprite.addEventListener("click", (event) => this.clicked(event));
  }

  // Lets the pet look towards the pointer moving over `area` (the stage).
  watchPointer(area: HTMLElement): void {
    const view = area.ownerDocument.defaultView;
    area.addEventListener("pointermove", (event) => this.look(event.clientX, event.clientY));
    area.addEventListener("pointerleave", () => this.stopLooking());
    area.ownerDocument.addEventListener("keydown", () => this.stopLooking());
    view?.addEventListener("blur", () => this.stopLooking());
  }

  private look(x: number, y: number): void {
    const player = this.player;
    const box = this.sprite.getBoundingClientRect();
    const dx = x - (box.left + this.anchor.x * box.width);
    const dy = y - (box.top + this.anchor.y * box.height);
    this.lookTimer?.();
    if (Math.hypot(dx, dy) <= LOOK_REACH_PX) {
      player.setGaze(null);
      return;
    }
    player.setGaze({ dx, dy });
    this.lookTimer = this.timers.after(LOOK_HOLD_MS, () => this.stopLooking());
  }

  private stopLooking(): void {
    this.lookTimer?.();
    this.lookTimer = null;
    this.player.setGaze(null);
  }

  // Shows a pet in an outfit; a new sheet is loaded only when the pet, its
  // files or the outfit changed. Rejects when the sheet cannot be loaded.
  async show(pet: Pet, outfit: string, flipped: boolean, learnedSleep: boolean, taught: TaughtClips = NO_TEACHING): Promise<void> {
    const player = this.player;
    player.setFlipped(flipped);
    this.placePedestal(flipped);
    const fraction = anchorFraction(pet.gazeAnchor, flipped);
    this.anchor = pet.gazeAnchor ? fraction : { x: 0.5, y: 0.45 };
    const key = `${pet.id}:${pet.fingerprint ?? ""}:${pet.revision ?? ""}:${outfit}`;
    if (key !== this.sheetKey) {
      this.sheetKey = key;
      this.clipKey = null;
      this.loading = true;
      try {
        let address: string;
        try {
          address = await this.client.readSheet(pet.id, outfit);
        } catch (error) {
          if (outfit === "default") throw error;
          address = await this.client.readSheet(pet.id);
        }
        if (this.sheetKey !== key) return;
        await player.load(address);
        if (this.sheetKey === key) {
          this.sheetAddress = address;
          await this.measurePedestal();
        }
      } catch (error) {
        // Forgotten, so the next render tries again.
        if (this.sheetKey === key) {
          this.sheetKey = null;
          this.loading = false;
        }
        throw error;
      }
      if (this.sheetKey !== key) return;
      this.loading = false;
      this.shownPet = pet.id;
      this.placePedestal(flipped);
      if (this.pendingArrival === pet.id) this.dropIn();
    }
    await this.loadClips(pet, outfit, learnedSleep, key, taught);
  }

  private async loadClips(pet: Pet, outfit: string, learnedSleep: boolean, sheetKey: string, taught: TaughtClips): Promise<void> {
    const player = this.player!;
    const draftIds = taught.drafts.map((d) => d.id);
    const clipKey = JSON.stringify([sheetKey, pet.sleepStrip, learnedSleep, pet.activities ?? null, taught.current, draftIds]);
    if (clipKey === this.clipKey) return;
    this.clipKey = clipKey;
    const clips: Record<string, ClipSource> = {};
    const taughtClip = async (clip: string, action: string, draftId: string | null, source: Layer) => {
      const taughtAction = source.actions[action];
      if (!taughtAction) return;
      try {
        const address = await this.client.readActionImage(pet.id, action, draftId);
        clips[clip] = { address, durations: taughtAction.durations, loopFrames: taughtAction.loopFrames ?? null };
      } catch (error) {
        console.warn(`the taught action ${action} cannot be shown:`, error);
      }
    };
    for (const name of Object.keys(taught.layer.actions)) await taughtClip(name, name, null, taught.layer);
    for (const draft of taught.drafts)
      for (const name of draft.addedActions) await taughtClip(draftClip(draft.id, name), name, draft.id, draft.preview);
    for (const activity of pet.activities ?? []) {
      const strip = activityStrip(activity, outfit);
      if (!strip || strip.frames < 1) continue;
      try {
        const address = await this.client.readPetAsset(pet.id, strip.path);
        clips[`activity:${activity.id}`] = { address, durations: Array(strip.frames).fill(frameMs(strip.fps)) };
      } catch (error) {
        console.warn(`the activity ${activity.id} cannot be shown:`, error);
      }
    }
    if (!learnedSleep && hasSleep(pet, outfit, false)) {
      try {
        const address = await this.client.readSleepStrip(pet, outfit);
        clips.sleep = { address, durations: SLEEP_DURATIONS, loopFrames: SLEEP_LOOP };
      } catch (error) {
        console.warn("the sleep strip cannot be shown:", error);
      }
    }
    if (this.clipKey !== clipKey) return;
    this.clipSources = new Map(Object.entries(clips));
    player.removeClipsExcept(Object.keys(clips));
    await player.addClips(clips).catch((error) => console.warn("the stage clips failed:", error));
  }

  // Hands the decoded picture of the action's row to `use`, which draws
  // with it at once. The sheet is cut and keeps only a few rows decoded, so
  // the tiles' pictures are handed out one at a time: a row decoded for one
  // tile is not let go for the next before it was drawn.
  withPicture(name: string, use: (picture: RowPicture) => void): Promise<void> {
    const turn = this.pictures.then(() => this.pictureNow(name, use));
    this.pictures = turn.catch(() => {});
    return turn;
  }

  private async pictureNow(name: string, use: (picture: RowPicture) => void): Promise<void> {
    const clip = this.clipSources.get(name);
    if (clip) {
      const image = await this.sheets.acquire(clip.address);
      try {
        use({ image, row: 0, address: clip.address, durations: clip.durations });
      } finally {
        this.sheets.release(clip.address);
      }
      return;
    }
    const base = animation(name);
    if (!base || !this.sheetAddress) return;
    const cell = await this.player.sheetRow(base.row);
    if (cell) use({ ...cell, durations: base.durations });
  }

  has(name: string): boolean {
    return this.player.has(name);
  }

  play(name: string): void {
    this.endSteps();
    if (this.player.has(name)) this.player.play(name);
  }

  // Plays steps in order: a wait idles for its time, a play step plays its
  // clip (named by `clipOf`) its number of times, then the pet idles. Ends
  // early when anything else is played on the stage.
  async runSteps(steps: readonly Step[], clipOf: (action: string) => string, shown: (step: Step | null) => void): Promise<void> {
    const player = this.player;
    this.endSteps();
    const run = ++this.stepRun;
    for (const step of steps) {
      if (run !== this.stepRun) return;
      const ended = new Promise<void>((resolve) => {
        this.stepEnded = resolve;
        if (step.wait != null) {
          player.play("idle", false);
          this.timers.after(step.wait, resolve);
        } else {
          player.onComplete = resolve;
          player.playSteps(clipOf(step.play ?? ""), step.repeat ?? 1);
        }
        shown(step);
      });
      await ended;
    }
    if (run !== this.stepRun) return;
    this.stepEnded = null;
    player.onComplete = null;
    player.play("idle", false);
    shown(null);
  }

  private endSteps(): void {
    this.stepRun++;
    if (this.player) this.player.onComplete = null;
    const ended = this.stepEnded;
    this.stepEnded = null;
    ended?.();
  }

  sustaining(): boolean {
    return this.player.sustaining();
  }

  private async measurePedestal(): Promise<void> {
    this.standing = null;
    try {
      const first = await this.player.sheetRow(0);
      this.standing = first && pedestalOf(first.image, false);
    } catch {
      // No pedestal for a sheet that cannot be read.
    }
  }

  private placePedestal(flipped: boolean): void {
    const standing = this.standing;
    this.pedestal.hidden = !standing;
    if (!standing) return;
    this.pedestal.style.setProperty("--pedestal-bottom", String(standing.bottom));
    this.pedestal.style.setProperty("--pedestal-centre", String(flipped ? 1 - standing.centre : standing.centre));
    this.pedestal.style.setProperty("--pedestal-width", String(standing.width));
  }

  // Forgets the shown pet (no pet selected).
  clear(): void {
    this.standing = null;
    this.sheetAddress = null;
    this.clipSources = new Map();
    this.pedestal.hidden = true;
    this.player.unload();
    this.sheetKey = null;
    this.clipKey = null;
    this.shownPet = null;
  }

  // A pet arrived: it drops in now when it is the one shown, else once its
  // sheet has loaded.
  arrive(petId: string): void {
    if (this.shownPet === petId && !this.loading) this.dropIn();
    else this.pendingArrival = petId;
  }

  private dropIn(): void {
    this.pendingArrival = null;
    this.sprite.classList.remove("dropping");
    void this.sprite.offsetWidth;
    this.sprite.classList.add("dropping");
    this.timers.after(ARRIVAL_WAVE_MS, () => this.play("waving"));
  }

  // A click on the pet ends a sustained action, else it waves.
  private clicked(event: MouseEvent): void {
    const player = this.player;
    const box = this.sprite.getBoundingClientRect();
    if (box.width > 0 && box.height > 0) {
      const fx = (event.clientX - box.left) / box.width;
      const fy = (event.clientY - box.top) / box.height;
      if (!player.hit(fx, fy)) return;
    }
    if (player.endSustained()) return;
    player.play("waving");
  }
}

// Whether the pet's learned layer has its own sleep action.
export function learnedSleep(snapshot: StateSnapshot, petId: string): boolean {
  const entry = snapshot.custom[petId] as { layer?: { actions?: Record<string, unknown> }; actions?: Record<string, unknown> } | undefined;
  const actions = entry?.layer?.actions ?? entry?.actions;
  return !!actions && typeof actions === "object" && Object.hasOwn(actions, "sleep");
}

