// The pet window page: shows the active pet on the desktop and decides which
// animation plays. The page keeps what it reads of the library and puts
// together one module per neighbour of the pet: what it can play, its
// routine and pastimes, the hub's previews, the assistant's side, the
// pointer, the eyes, the context menu and the speech.
import "./page.css";
import { emit as hostEmit, invoke as hostInvoke, listen as hostListen } from "../bridge";
import { t } from "../i18n/language";
import type { SpeechContext } from "../voice/player";
import { normaliseBehavior, wornOutfit, type Behavior } from "./behavior";
import { companion, type Companion } from "./companion";
import { contextMenu, type ContextMenu } from "./contextMenu";
import { createDoze, dozePlacement, showDoze } from "./doze";
import { petEyes, type PetEyes } from "./eyes";
import { petFocus, type FocusBase, type PetFocus } from "./focus";
import { dragAnimation, type DragTracker } from "./interaction";
import { pastimes, type Pastimes } from "./pastimes";
import { petPointer, type PetPointer } from "./pointer";
import { previews, type Previews } from "./previews";
import { repertoire, type Repertoire } from "./repertoire";
import { routine, type Routine } from "./routine";
import type { MemoryStore, RuleEngine } from "./rules";
import { logFailure, type AssistantSettings, type Clock, type Listen, type PageHost, type PetScene, type Sequence } from "./scene";
import { cutSheets, type SheetCache } from "./sheetCache";
import type { Pet, StateSnapshot } from "./snapshot";
import { petPhone, type PetPhone } from "./phone";
import { petSpeech, type PetSpeech } from "./speech";
import { CELL_HEIGHT, CELL_WIDTH } from "./manifest";
import { watchPhoneArrivals } from "../files/arrivals";
import { mountFileScene, type Geometry } from "../files/scene";
import type { ClockRoom, PetClock } from "../focus/petClock";
import { SpritePlayer, type FrameTimers, type PetHoldDetail, type SpriteSurface } from "./spritePlayer";

export type { PageHost } from "./scene";
export type { StateSnapshot } from "./snapshot";

// ---- What the page needs from its surroundings ----

export interface PageOptions {
  host?: PageHost;
  clock?: Clock;
  frames?: FrameTimers;
  sheets?: SheetCache;
  storage?: MemoryStore | null;
  random?: () => number;
  surface?: SpriteSurface;
  reducedMotion?: () => boolean;
  // The audio output for speech, made when the first part arrives.
  audio?: () => SpeechContext;
  // The audio output of the focus timer's sounds, made at the first sound.
  focusAudio?: () => AudioContext;
  // The sheet's first cell drawn at a small size, for the clock's colours.
  firstCell?: (width: number, height: number) => Promise<ImageData | null>;
}

const bridgeHost: PageHost = { invoke: hostInvoke, listen: hostListen, emit: hostEmit };

const LOOKING_ACTIONS = new Set(["idle", "running", "waving"]);

export class PetPage implements PetScene {
  readonly sprite: HTMLElement;
  readonly player: SpritePlayer;
  readonly doze: HTMLElement;

  readonly host: PageHost;
  readonly clock: Clock;
  private readonly systemReduced: () => boolean;

  snapshot: StateSnapshot | null = null;
  pet: Pet | null = null;
  shown = false;
  behavior: Behavior = normaliseBehavior(null, null);
  flipped = false;
  transient: string | null = null;
  private generation = 0;
  // The assistant's motion as the last update saw it.
  private motionSeen: string | null = null;
  private readonly unlisten: (() => void)[] = [];

  private readonly companion: Companion;
  private readonly repertoire: Repertoire;
  private readonly routine: Routine;
  private readonly pastimes: Pastimes;
  private readonly previews: Previews;
  private readonly speech: PetSpeech;
  private readonly menu: ContextMenu;
  private readonly phone: PetPhone;
  private readonly eyes: PetEyes;
  private readonly pointer: PetPointer;
  private readonly focus: PetFocus;

  constructor(
    readonly container: HTMLElement,
    options: PageOptions = {},
  ) {
    this.host = options.host ?? bridgeHost;
    this.clock = options.clock ?? {
      now: () => Date.now(),
      after: (ms, run) => {
        const id = window.setTimeout(run, ms);
        return () => window.clearTimeout(id);
      },
    };
    const storage = options.storage === undefined ? safeLocalStorage() : options.storage;
    const random = options.random ?? Math.random;
    this.systemReduced =
      options.reducedMotion ?? (() => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false);

    this.sprite = document.createElement("div");
    this.sprite.className = "pet-sprite";
    this.sprite.setAttribute("role", "img");
    this.sprite.setAttribute("aria-label", t("pet.label"));
    this.companion = companion(this, {
      runSequence: (steps, source) => this.routine.runSequence(steps, source),
      holdActivities: () => this.pastimes.holdActivities(),
      scheduleActivity: () => this.pastimes.scheduleActivity(),
    });
    this.doze = createDoze();
    container.append(this.sprite, this.companion.glasses, this.doze);
    this.player = new SpritePlayer(this.sprite, {
      sheets: options.sheets ?? cutSheets,
      timers: options.frames,
      surface: options.surface,
    });
    this.player.onComplete = () => this.routine.completed();
    this.repertoire = repertoire(this, storage, random);
    this.routine = routine(this, {
      stopPastimes: () => this.pastimes.stop(),
      resumePastimes: () => this.pastimes.resume(),
      lastInputAt: () => Math.max(this.pointer.lastInputAt, this.eyes.pointerMovedAt),
      previewEnded: () => this.previews.ended(),
    });
    this.pastimes = pastimes(this, random, {
      runSequence: (steps, source) => this.routine.runSequence(steps, source),
      loadedActivities: () => this.repertoire.activityNames,
    });
    this.previews = previews(this, {
      runSequence: (steps, source) => this.routine.runSequence(steps, source),
      stopSequence: () => this.routine.stopSequence(),
      playAction: (name) => this.routine.playAction(name),
      activityAnimation: (a) => this.repertoire.activityAnimation(a),
      reloadOwn: () => this.repertoire.reloadOwn(),
    });
    this.speech = petSpeech(this.sprite, this.host, options.audio ?? (() => new AudioContext()));
    this.phone = petPhone(this, (name) => this.routine.react(name));
    this.focus = petFocus(
      this,
      {
        busy: () => this.busy(false, false),
        // A pet asleep in a taught hold lets the timer's moments pass.
        fireEvent: (event, fallback) => {
          if (!this.clickOnly) this.routine.fireEvent(event, fallback);
        },
        react: (name) => this.routine.react(name),
        baseChanged: () => this.focusBaseChanged(),
        firstCell: options.firstCell ?? ((width, height) => drawnFirstCell(this.player.sheetImage, width, height)),
      },
      { audio: options.focusAudio },
    );
    container.prepend(this.focus.light);
    this.menu = contextMenu(
      this,
      () => this.routine.touched(),
      () => this.focus.state,
      () => this.phone.running(),
    );
    this.eyes = petEyes(
      this,
      () => this.pastimes.catchUpActivity(),
      (point) => this.pointer.hoverAt(point),
    );
    this.pointer = petPointer(this, {
      hush: () => this.speech.hush(),
      touched: () => this.routine.touched(),
      stopSequence: () => this.routine.stopSequence(),
      stopPastimes: () => this.pastimes.stop(),
      resumePastimes: () => this.pastimes.resume(),
      fireEvent: (event, fallback) => this.routine.fireEvent(event, fallback),
      hoverChanged: (over) => this.routine.hoverChanged(over),
      react: (name) => this.routine.react(name),
      pointerAt: (point) => this.eyes.pointerAt(point),
      doubleClicked: () => this.eyes.doubleClicked(),
      openMenu: () => void this.menu.open(),
    });
    this.sprite.addEventListener("pet-hold", (e) =>
      showDoze(this.doze, dozePlacement((e as CustomEvent<PetHoldDetail>).detail)),
    );
    // The first start's greeting points at the pet, so the host holds it
    // until the pet's first picture has been painted. A pointer already
    // resting there hovers the pet from then on.
    this.sprite.addEventListener(
      "pet-drawn",
      () => {
        this.eyes.readPointer();
        requestAnimationFrame(() =>
          requestAnimationFrame(() => void this.host.invoke("tips_pet_drawn").catch((e) => logFailure("tips_pet_drawn", e))),
        );
      },
      { once: true },
    );
  }

  // ---- Start and stop ----

  async start(): Promise<void> {
    const reading = this.host.invoke<StateSnapshot>("get_state");
    await this.companion.read();
    const listen: Listen = (event, handler) => void this.unlisten.push(this.host.listen(event, handler));
    listen<StateSnapshot>("library-changed", (s) => void this.apply(s));
    this.companion.listen(listen);
    this.routine.listen(listen);
    this.previews.listen(listen);
    this.eyes.listen(listen);
    this.menu.listen(listen);
    this.speech.listen(listen);
    this.phone.listen(listen);
    this.focus.listen(listen);
    this.pointer.attach();
    document.addEventListener("visibilitychange", () => this.visibilityChanged());
    this.syncTicks();
    this.eyes.readPointer();
    try {
      await this.apply(await reading);
    } catch (error) {
      logFailure("reading the pet library", error);
    }
    // After the pet is drawn, so that a server already running gets its picture.
    await this.phone.read();
    await this.focus.start();
  }

  destroy(): void {
    this.unlisten.splice(0).forEach((off) => off());
    this.routine.stopTicks();
    this.pastimes.stop();
    this.eyes.stop();
    this.player.destroy();
    this.speech.stop();
    this.focus.stop();
  }

  // ---- Snapshots ----

  get paused(): boolean {
    return this.snapshot?.settings.paused === true || this.systemReduced();
  }

  async apply(snapshot: StateSnapshot): Promise<void> {
    const generation = ++this.generation;
    const previous = this.pet;
    const settings = snapshot.settings ?? {};
    this.snapshot = snapshot;
    const pet = snapshot.pets?.find((p) => p.id === settings.activeId) ?? null;
    const samePet = !!previous && !!pet && previous.id === pet.id;
    if (!samePet) this.pastimes.forget();
    this.pet = pet;
    this.behavior = normaliseBehavior(pet ? settings.behaviors?.[pet.id] : null, pet?.behavior);
    this.flipped = pet ? settings.petHorizontalFlip?.[pet.id] === true : false;
    this.player.setFlipped(this.flipped);
    const shownNow = !!pet && settings.visible === true;
    const appearing = shownNow && !this.shown;
    this.shown = shownNow;
    this.pastimes.stop();
    if (!pet) {
      showDoze(this.doze, null);
      this.player.unload();
      this.repertoire.forget();
      this.player.setActive(false);
      return;
    }
    const worn = wornOutfit(pet.wardrobe, settings.petWardrobePreferences?.[pet.id]);
    if (appearing || !samePet || previous?.fingerprint !== pet.fingerprint) this.routine.touched();
    const sheetChanged =
      !samePet || previous?.fingerprint !== pet.fingerprint || previous?.revision !== pet.revision || worn !== this.repertoire.worn;
    if (sheetChanged) {
      this.routine.stopSequence();
      this.transient = null;
      showDoze(this.doze, null);
      await this.repertoire.wear(pet, worn);
      if (generation !== this.generation) return;
      this.repertoire.forget();
    }
    await this.repertoire.load(snapshot, pet, samePet);
    if (generation !== this.generation) return;

    this.player.setReducedMotion(this.paused);
    this.player.setActive(this.shown && !document.hidden);
    this.syncTicks();
    this.update();
    this.pastimes.resume();
    if (appearing && !this.sequence) this.routine.fireEvent("appear", () => {});
  }

  // ---- Choosing the animation ----

  get clickOnly(): boolean {
    return this.sequence?.source === "pet-idle" && this.player.sustaining();
  }

  private dragAction(): string | null {
    if (!this.drag) return null;
    const rule = this.engine?.eventRule("drag");
    const first = rule?.do.find((s): s is { play: string } => "play" in s);
    if (first) return first.play;
    return dragAnimation(this.drag.direction, this.flipped);
  }

  // The focus timer's base as the page plays it: its sleep is the taught
  // sleep, else the sleep strip, else nothing.
  get focusBase(): string | null {
    const base: FocusBase | null = this.focus.base;
    if (base !== "sleep") return base;
    if (this.player.has("sleep")) return "sleep";
    return this.player.has("@sleep") ? "@sleep" : null;
  }

  get focusHolds(): boolean {
    return this.focus.base !== null;
  }

  // The focus clock, drawn above the pet in the room the host's layout keeps.
  get focusClock(): PetClock {
    return this.focus.clock;
  }

  // The animation the page state asks for right now.
  chooseAnimation(): { name: string; loop: boolean; multiplier: number } | null {
    if (this.clickOnly) return null;
    const base = this.focusBase;
    if (this.player.sustaining()) {
      const sleeping = base === "sleep" || base === "@sleep";
      const keeps =
        this.motion === null && (this.transient !== null || this.drag !== null || this.sequence !== null || sleeping);
      if (!keeps) this.player.endSustained();
      return null;
    }
    const drag = this.dragAction();
    const hoverMode =
      !this.glassesShown && this.motion === null && base === null && this.hovered && !this.engine?.eventRule("hover");
    const chosen =
      drag ??
      (hoverMode ? "waiting" : null) ??
      (this.glassesShown && this.motion !== "jumping" ? "idle" : null) ??
      this.motion ??
      this.transient ??
      base ??
      "idle";
    const taughtDrag = !!this.drag && !!this.engine?.eventRule("drag");
    return { name: chosen, loop: taughtDrag || chosen === base, multiplier: hoverMode && chosen === "waiting" ? 2 : 1 };
  }

  // A new base is a touch; it ends an idle hold, holds back what the pet
  // does by itself, and gives it back once it goes.
  private focusBaseChanged(): void {
    this.routine.touched();
    if (this.sequence?.source === "pet-idle" && !this.player.endSustained()) this.routine.stopSequence();
    if (this.focus.base !== null) this.pastimes.stop();
    else this.pastimes.resume();
    this.update();
  }

  update(): void {
    this.player.followBeat(this.focusBase);
    const motionBegan = this.motion !== null && this.motionSeen === null;
    this.motionSeen = this.motion;
    if (this.sequence && !this.drag) {
      // The assistant setting to work ends a loop the sequence holds; a pet
      // asleep in a taught hold sleeps on.
      if (motionBegan && !this.clickOnly) this.player.endSustained();
      return;
    }
    const choice = this.chooseAnimation();
    if (!choice) return;
    this.player.setState(choice.name, choice.loop, undefined, choice.multiplier);
    this.player.setGaze(LOOKING_ACTIONS.has(choice.name) ? this.eyes.vector() : null);
    const dragging = this.drag?.moved ? t("pet.dragging") : "";
    this.sprite.setAttribute("aria-label", `${t("pet.label")} · ${dragging}${choice.name}`);
  }

  // The focus timer's base holds the pet too, except from reacting to the
  // timer's own moments.
  busy(forActivities = false, countingFocus = true): boolean {
    const base =
      !this.shown ||
      this.paused ||
      this.drag !== null ||
      this.hovered ||
      this.glassesShown ||
      this.motion !== null ||
      this.transient !== null ||
      this.sequence !== null ||
      (countingFocus && this.focus.base !== null);
    if (base || !forActivities) return base;
    const looking = this.eyes.onBubble();
    return document.hidden || this.player.sustaining() || this.companion.streaming || looking;
  }

  // ---- Visibility ----

  private visibilityChanged(): void {
    this.player.setActive(this.shown && !document.hidden);
    this.syncTicks();
    if (document.hidden) this.pastimes.stop();
    else {
      this.pastimes.resume();
      this.eyes.readPointer();
    }
  }

  // The rule ticks run only while the document is visible and the user has
  // not paused the pet: a paused pet does nothing by itself, so nothing
  // needs to wake the page.
  private syncTicks(): void {
    if (document.hidden || this.snapshot?.settings.paused === true) this.routine.stopTicks();
    else this.routine.startTicks();
  }

  // ---- What the modules keep ----

  get assistant(): AssistantSettings {
    return this.companion.assistant;
  }

  get glassesShown(): boolean {
    return this.companion.glassesShown;
  }

  get motion(): string | null {
    return this.companion.motion;
  }

  get worn(): string {
    return this.repertoire.worn;
  }

  get engine(): RuleEngine | null {
    return this.repertoire.engine;
  }

  get sequence(): Sequence | null {
    return this.routine.sequence;
  }

  get drag(): DragTracker | null {
    return this.pointer.drag;
  }

  get hovered(): boolean {
    return this.pointer.hovered;
  }

  // ---- Pointer and menu ----

  // The pointer's and the menu's entry points, for those who drive the page.

  pointerDown(e: PointerEvent): void {
    this.pointer.down(e);
  }

  pointerMove(e: PointerEvent): void {
    this.pointer.move(e);
  }

  pointerUp(e: PointerEvent, cancelled: boolean): void {
    this.pointer.up(e, cancelled);
  }

  doubleClick(): void {
    this.pointer.doubleClick();
  }

  openMenu(): Promise<void> {
    return this.menu.open();
  }

  menuChosen(id: unknown): void {
    this.menu.chosen(id);
  }
}

// The first cell of the sheet the player already decoded, drawn at width by
// height; decoding the sheet again would hold a second copy of it.
async function drawnFirstCell(sheet: CanvasImageSource | null, width: number, height: number): Promise<ImageData | null> {
  if (!sheet) return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(sheet, 0, 0, CELL_WIDTH, CELL_HEIGHT, 0, 0, width, height);
  return context.getImageData(0, 0, width, height);
}

function safeLocalStorage(): MemoryStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Mounts the pet page on its container.
export async function mountPet(container: HTMLElement, options: PageOptions = {}): Promise<PetPage> {
  const page = new PetPage(container, options);
  await page.start();
  return page;
}

// The scene as the host lays it out, with the focus clock's room while the
// clock shows.
type SceneGeometry = Geometry & { clock?: ClockRoom | null };

// The pet window's scene: the pet's cell, placed where the host's layout
// puts it, above it the files the pet holds, and the focus clock over its
// head.
export async function mountPetScene(
  root: HTMLElement,
  mount: (container: HTMLElement) => Promise<unknown>,
  host: PageHost = { invoke: hostInvoke, listen: hostListen, emit: hostEmit },
): Promise<void> {
  document.documentElement.dataset.petScene = "true";
  const cell = document.createElement("div");
  cell.className = "pet-cell pet-surface";
  const files = document.createElement("div");
  files.className = "file-surface";
  root.replaceChildren(cell, files);
  let clock: PetClock | null = null;
  let last: SceneGeometry | null = null;
  const place = (geometry: SceneGeometry | null) => {
    if (!geometry) return;
    last = geometry;
    cell.style.position = "absolute";
    cell.style.left = `${geometry.origin.x}px`;
    cell.style.top = `${geometry.origin.y}px`;
    cell.style.width = `${geometry.pet.width}px`;
    cell.style.height = `${geometry.pet.height}px`;
    clock?.place(geometry.clock ?? null, geometry.origin);
  };
  host.listen<SceneGeometry>("lab-layout", place);
  host.listen<boolean>("file-transfer-drag", (on) => {
    document.documentElement.dataset.fileDragging = String(on);
  });
  place(await host.invoke<SceneGeometry | null>("lab_geometry").catch(() => null));
  // The pet page keeps the active pet; the menu names it when it is read.
  const petPage = (await mount(cell)) as { pet?: { displayName?: string } | null; focusClock?: PetClock } | undefined;
  if (petPage?.focusClock) {
    clock = petPage.focusClock;
    root.append(clock.element);
    place(last);
  }

  let chatEnabled = false;
  host
    .invoke<{ enabled?: boolean }>("companion_settings")
    .then((s) => (chatEnabled = s.enabled === true))
    .catch((e) => logFailure("companion_settings", e));
  host.listen<{ enabled?: boolean }>("companion-settings", (s) => (chatEnabled = s.enabled === true));
  const scene = await mountFileScene(files, {
    host,
    petChat: () => ({ enabled: chatEnabled, petName: petPage?.pet?.displayName ?? "" }),
  });
  watchPhoneArrivals(files, cell, scene.receive, host);
}
