// The pet during the focus timer: what it plays while a phase lasts, how it
// reacts when one ends, the light at its feet, the chimes and the background
// sound, and the clock above its head with what it takes from the pet (where
// its head is, its colour, and whether the pointer rests on it).
import { breath } from "../focus/beat";
import { focusClient, type FocusClient, type FocusState } from "../focus/focus";
import { createPetClock, type PetClock, type Point } from "../focus/petClock";
import { CELL_HEIGHT, CELL_WIDTH } from "./manifest";
import { confetti } from "./confetti";
import { focusSound, type FocusSound } from "./focusSound";
import { logFailure, type Listen, type PetScene } from "./scene";

export type FocusBase = "running" | "sleep" | "waiting";

export interface HeadAnchor {
  top: number;
  middle: number;
}

const DEFAULT_HEAD: HeadAnchor = { top: 0.3, middle: 0.5 };
const CHEER_MS = 1400;
const CONFETTI_MS = 1800;
const TINT_WIDTH = 48;
const TINT_HEIGHT = 52;

// What the pet plays while the phase lasts; none gives it back its own life.
export function focusBase(state: FocusState | null): FocusBase | null {
  if (!state) return null;
  const running = state.pausedLeft === null;
  if (state.phase === "focus" && running) return "running";
  if (state.phase === "break" && running) return "sleep";
  if (state.phase === "rested") return "waiting";
  return null;
}

// Where the head is, from a hit test on fractions of the cell: its top is
// the first row with anything on it; its middle lies between the outermost
// columns of the top fifth of that first block of rows.
export function headAnchor(hit: (fx: number, fy: number) => boolean): HeadAnchor {
  const at = (x: number, y: number) => hit((x + 0.5) / CELL_WIDTH, (y + 0.5) / CELL_HEIGHT);
  const filled = (y: number) => {
    for (let x = 0; x < CELL_WIDTH; x++) if (at(x, y)) return true;
    return false;
  };
  let top = 0;
  while (top < CELL_HEIGHT && !filled(top)) top++;
  if (top === CELL_HEIGHT) return DEFAULT_HEAD;
  let bottom = top;
  while (bottom + 1 < CELL_HEIGHT && filled(bottom + 1)) bottom++;
  const rows = Math.max(1, Math.floor((bottom - top + 1) / 5));
  let left = CELL_WIDTH;
  let right = -1;
  for (let y = top; y < top + rows; y++) {
    for (let x = 0; x < CELL_WIDTH; x++) {
      if (!at(x, y)) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
    }
  }
  return { top: top / CELL_HEIGHT, middle: (left + right + 1) / 2 / CELL_WIDTH };
}

function hsl(r: number, g: number, b: number): [number, number, number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s, l];
}

// The clock's light colours from the pet's first cell drawn small: the
// heaviest of 24 hue buckets over the opaque, coloured pixels. None for a
// grey or an empty pet.
export function petTint(rgba: ArrayLike<number>, width: number, height: number): Record<string, string> | null {
  const buckets = Array.from({ length: 24 }, () => ({ w: 0, cos: 0, sin: 0, sw: 0 }));
  let opaque = 0;
  let total = 0;
  for (let i = 0; i < width * height; i++) {
    if (rgba[i * 4 + 3] < 200) continue;
    opaque++;
    const [h, s, l] = hsl(rgba[i * 4] / 255, rgba[i * 4 + 1] / 255, rgba[i * 4 + 2] / 255);
    if (s < 0.22 || l < 0.14 || l > 0.9) continue;
    const w = s * (1 - Math.abs(l - 0.5) * 1.6);
    const bucket = buckets[Math.min(23, Math.floor(h / 15))];
    const radians = (h * Math.PI) / 180;
    bucket.w += w;
    bucket.cos += w * Math.cos(radians);
    bucket.sin += w * Math.sin(radians);
    bucket.sw += s * w;
    total += w;
  }
  if (opaque === 0 || total / opaque < 0.08) return null;
  const heaviest = buckets.reduce((best, b) => (b.w > best.w ? b : best));
  const hue = ((Math.atan2(heaviest.sin, heaviest.cos) * 180) / Math.PI + 360) % 360;
  const t = Math.round(Math.min(0.85, Math.max(0.55, heaviest.sw / heaviest.w)) * 100);
  const colour = (shift: number, light: number) => `hsl(${Math.round((((hue + shift) % 360) + 360) % 360)}, ${t}%, ${light}%)`;
  return {
    "--pet-tint": colour(0, 52),
    "--pet-tint-2": colour(18, 58),
    "--pet-tint-3": colour(-20, 56),
    "--pet-tint-4": colour(8, 74),
    "--pet-tint-night": colour(0, 66),
    "--pet-tint-2-night": colour(18, 70),
    "--pet-tint-3-night": colour(-20, 68),
    "--pet-tint-4-night": colour(8, 80),
  };
}

export interface PetFocusHooks {
  // Whether something besides the timer holds the pet: then it does not react.
  busy(): boolean;
  // The pet's own rule for the event, else `fallback`.
  fireEvent(event: string, fallback: () => void): void;
  react(name: string): void;
  // The base changed: what the page plays, and what it does by itself.
  baseChanged(from: FocusBase | null, to: FocusBase | null): void;
  // The pixels of the sheet's first cell drawn at a small size, or null.
  firstCell(width: number, height: number): Promise<ImageData | null>;
}

export interface PetFocusOptions {
  audio?: () => AudioContext;
  focus?: FocusClient;
  // The window's top-left corner on the screen and its scale factor.
  frame?: () => Point & { scale: number };
}

const windowFrame = () => ({ x: window.screenX, y: window.screenY, scale: window.devicePixelRatio || 1 });

export interface PetFocus {
  readonly base: FocusBase | null;
  readonly state: FocusState | null;
  readonly light: HTMLElement;
  // The clock above the pet's head, for the scene to place.
  readonly clock: PetClock;
  start(): Promise<void>;
  listen(on: Listen): void;
  stop(): void;
}

export function petFocus(scene: PetScene, hooks: PetFocusHooks, options: PetFocusOptions = {}): PetFocus {
  const host = scene.host;
  const focus = options.focus ?? focusClient(host.invoke, host.listen);
  const sound: FocusSound = focusSound(options.audio ?? (() => new AudioContext()), scene.clock);
  let state: FocusState | null = null;
  let base: FocusBase | null = null;
  let head: HeadAnchor = DEFAULT_HEAD;
  let cheerTimer: (() => void) | null = null;
  let unlisten: (() => void) | null = null;

  const light = document.createElement("div");
  light.className = "focus-light";
  light.setAttribute("aria-hidden", "true");
  light.hidden = true;

  // At each of the clock's beats, in the frame in which the clock changes,
  // the pet takes the picture that waits for it and the light breathes a
  // step while a focus runs; the light keeps still for a pet that keeps
  // still.
  const breathe = (now: number) => {
    scene.player.beat();
    if (state?.phase !== "focus" || state.pausedLeft !== null || scene.paused) return;
    const value = breath(now).toFixed(2);
    if (light.style.getPropertyValue("--breath") !== value) light.style.setProperty("--breath", value);
  };
  const clock = createPetClock(document, {
    run: (op) => void focus.run(op).catch((e) => logFailure(`focus_${op}`, e)),
    opened: (open) => void host.invoke("focus_clock_peek", { open }).catch((e) => logFailure("focus_clock_peek", e)),
    frame: options.frame ?? windowFrame,
    timers: scene.clock,
    onBeat: breathe,
  });

  function react(moment: string | null): void {
    if (hooks.busy()) return;
    switch (moment) {
      case "Started":
        return hooks.fireEvent("focus-start", () => {});
      case "Finished":
        return hooks.fireEvent("focus-done", () => hooks.react("jumping"));
      case "GaveUp":
        return hooks.react("failed");
      case "Paused":
        return hooks.react("waiting");
      case "BreakStarted":
        return hooks.fireEvent("break-start", () => {});
      case "BreakOver":
        return hooks.react("waving");
    }
  }

  function drawLight(moment: string | null): void {
    const phase = state?.phase ?? "idle";
    const paused = state?.pausedLeft !== null;
    light.dataset.phase = phase;
    light.toggleAttribute("data-paused", paused);
    light.hidden = !((phase === "focus" || phase === "break") && !paused);
    if (moment === "Started") {
      // Set anew, so the flash plays again.
      delete light.dataset.lit;
      void light.offsetWidth;
      light.dataset.lit = "";
    }
    if (moment === "Finished") cheer();
  }

  function cheer(): void {
    light.dataset.cheer = "";
    cheerTimer?.();
    cheerTimer = scene.clock.after(CHEER_MS, () => {
      cheerTimer = null;
      delete light.dataset.cheer;
    });
    const cell = scene.sprite.parentElement;
    if (!cell) return;
    const burst = document.createElement("canvas");
    burst.className = "focus-confetti";
    cell.append(burst);
    confetti(burst, { x: 0.5, y: Math.max(0.12, head.top) });
    scene.clock.after(CONFETTI_MS, () => burst.remove());
  }

  function playSounds(moment: string | null): void {
    const settings = state?.settings;
    if (!settings) return;
    try {
      if (settings.chime && moment === "Finished") sound.chime("finished", settings.volume);
      if (settings.chime && moment === "BreakOver") sound.chime("break-over", settings.volume);
      const focusing = state?.phase === "focus" && state.pausedLeft === null;
      sound.ambient(focusing ? settings.ambient : null, settings.volume);
    } catch (error) {
      // A page without sound output still shows everything else.
      logFailure("focus sound", error);
    }
  }

  function changed(next: FocusState, moment: string | null): void {
    state = next;
    react(moment);
    const wanted = focusBase(next);
    if (wanted !== base) {
      const from = base;
      base = wanted;
      hooks.baseChanged(from, wanted);
    }
    drawLight(moment);
    breathe(scene.clock.now());
    clock.show(next, moment);
    playSounds(moment);
  }

  // ---- What the clock takes from the pet ----

  async function shapeChanged(): Promise<void> {
    head = scene.player.shape ? headAnchor((fx, fy) => scene.player.hit(fx, fy)) : DEFAULT_HEAD;
    host.invoke("focus_clock_head", { ...head }).catch((e) => logFailure("focus_clock_head", e));
    let tint: Record<string, string> | null = null;
    try {
      const pixels = await hooks.firstCell(TINT_WIDTH, TINT_HEIGHT);
      tint = pixels ? petTint(pixels.data, pixels.width, pixels.height) : null;
    } catch {
      tint = null;
    }
    clock.tint(tint);
  }

  scene.sprite.addEventListener("pet-shape", () => void shapeChanged());
  scene.sprite.addEventListener("pet-hover", (e) => clock.petHovered((e as CustomEvent<boolean>).detail === true));

  return {
    get base() {
      return base;
    },
    get state() {
      return state;
    },
    light,
    clock,
    async start() {
      changed(await focus.load(), null);
      void shapeChanged();
    },
    listen(on) {
      unlisten = focus.listen(({ state: next, moment }) => changed(next, moment));
      on<{ x?: number; y?: number }>("pet-cursor", (p) => {
        if (typeof p?.x === "number" && typeof p?.y === "number") clock.pointer(p.x, p.y);
      });
    },
    stop() {
      unlisten?.();
      clock.destroy();
      cheerTimer?.();
      try {
        sound.stop();
      } catch {
        // Nothing was playing.
      }
    },
  };
}
