// The feature demonstrations: short captioned loops on a miniature desk,
// mounted into the skill book's cards, the getting-started guide and the
// demonstration page. With reduced motion they show three still frames.
import "./demo.css";
import { t } from "../i18n/language";
import { sampleSheet } from "../library/client";
import { SpritePlayer } from "../pet/spritePlayer";
import { prefersReducedMotion } from "../skin/spring";
import { DEFAULT_SHORTCUTS } from "../shortcuts/defaults";
import { displayAccelerator } from "../shortcuts/recorder";
import { buildScene, SCENE_IDS, type Shortcuts } from "./scenes";
import { applyUntil, captionAt, h, ordered, type Desk, type Scene } from "./stage";

export { SCENE_IDS };

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

export interface DemoOptions {
  invoke?: Invoke;
  listen?: Listen;
  inApp?: boolean;
  // "mac" draws the key caps as on a Mac.
  platform?: "mac" | "win";
  // The sprite sheet to use; by default the active pet's (the sample's
  // outside the program or for the scene that makes a new pet).
  sheet?: (examplePet: boolean) => Promise<string>;
  // The shortcuts to show; by default the settings' (or their defaults).
  shortcuts?: Partial<Record<ShortcutField, string>>;
}

export interface Demo {
  destroy(): void;
}

type ShortcutField = "chatShortcut" | "visionShortcut" | "panelShortcut" | "clipboardShortcut";
const SHORTCUT_FIELDS: readonly ShortcutField[] = ["chatShortcut", "visionShortcut", "panelShortcut", "clipboardShortcut"];
const MAC_MODIFIERS: Readonly<Record<string, string>> = { Control: "⌃", Alt: "⌥", Shift: "⇧", Super: "⌘", Meta: "⌘" };
const FADE_MS = 600;
const MAX_STEP_MS = 100;

// The caps of an accelerator and the label the captions use.
export function shortcutCaps(accelerator: string, mac: boolean): { caps: string[]; label: string } {
  const text = accelerator.trim();
  if (text === "") return { caps: [], label: "" };
  const caps = mac
    ? text.split("+").map((part) => MAC_MODIFIERS[part] ?? displayAccelerator(part))
    : displayAccelerator(text).split("+");
  return { caps, label: caps.join(mac ? "" : "+") };
}

export function sceneShortcuts(values: Partial<Record<ShortcutField, string>>, mac: boolean): Shortcuts {
  const read = (field: ShortcutField) => shortcutCaps(values[field] ?? "", mac);
  return {
    chat: read("chatShortcut"),
    vision: read("visionShortcut"),
    panel: read("panelShortcut"),
    clipboard: read("clipboardShortcut"),
    copy: mac ? { caps: ["⌘", "C"], label: "⌘C" } : { caps: ["Ctrl", "C"], label: "Ctrl+C" },
    mac,
  };
}

function pickShortcuts(record: unknown): Partial<Record<ShortcutField, string>> {
  const source = (record && typeof record === "object" ? record : {}) as Record<string, unknown>;
  const picked: Partial<Record<ShortcutField, string>> = {};
  for (const field of SHORTCUT_FIELDS) {
    const value = source[field];
    picked[field] = typeof value === "string" ? value : DEFAULT_SHORTCUTS[field] ?? "";
  }
  // The host takes the snip key only while the assistant and its snips are
  // on; until then a scene must not teach a key that does nothing.
  if (source.enabled === false || source.vision === false) picked.visionShortcut = "";
  return picked;
}

interface StateSnapshot {
  pets?: { id: string }[];
  settings?: { activeId?: string | null };
}

// The active pet's sheet, else the first pet's, else the sample's.
async function hostSheet(invoke: Invoke): Promise<string> {
  try {
    const state = await invoke<StateSnapshot>("get_state");
    const pets = state?.pets ?? [];
    const pet = pets.find((candidate) => candidate.id === state?.settings?.activeId) ?? pets[0];
    if (!pet) return sampleSheet;
    return await invoke<string>("read_sprite", { id: pet.id });
  } catch {
    return sampleSheet;
  }
}

// The pet's player on the host's sheet, or on the sample sheet when the host
// has none to give.
function spritePlayer(element: HTMLElement, sheet: Promise<string>): SpritePlayer {
  const sprite = new SpritePlayer(element);
  void sheet
    .then((address) => sprite.load(address))
    .catch(() => sprite.load(sampleSheet))
    .catch(() => {});
  return sprite;
}

// Plays one scene in `host` until destroyed.
class Player {
  private readonly stage: HTMLElement;
  private readonly captions: HTMLElement;
  private readonly toggle: HTMLButtonElement;
  private readonly pet: HTMLElement;
  private readonly sprite: SpritePlayer;
  private readonly cues;
  private desk!: Desk;
  private clock = 0;
  private fired = new Set<number>();
  private last: number | null = null;
  private frame = 0;
  private paused = false;
  private onScreen = true;
  private alive = true;
  private observer: IntersectionObserver | null = null;

  constructor(
    private readonly host: HTMLElement,
    private readonly scene: Scene,
    sheet: Promise<string>,
  ) {
    const doc = host.ownerDocument;
    this.cues = ordered(scene.cues);
    this.stage = h(doc, "div.demo-stage");
    this.stage.dataset.scene = scene.id;
    this.pet = h(doc, "div.demo-pet");
    this.sprite = spritePlayer(this.pet, sheet);
    this.captions = h(doc, "ol.demo-captions");
    for (const caption of scene.captions) {
      const item = h(doc, "li.demo-caption", caption.text);
      item.dataset.at = String(caption.at);
      this.captions.append(item);
    }
    this.toggle = h(doc, "button.demo-toggle") as HTMLButtonElement;
    this.toggle.type = "button";
    this.toggle.addEventListener("click", () => this.setPaused(!this.paused));
    const wrap = h(doc, "div.demo");
    wrap.append(this.stage, this.captions, this.toggle);
    host.replaceChildren(wrap);
    this.drawToggle();
    this.startLoop();
    if (typeof IntersectionObserver === "function") {
      this.observer = new IntersectionObserver((entries) => {
        this.onScreen = entries.some((entry) => entry.isIntersecting);
        this.sync();
      });
      this.observer.observe(this.stage);
    }
    this.sync();
  }

  private drawToggle(): void {
    const label = t(this.paused ? "demo.play" : "demo.pause");
    this.toggle.setAttribute("aria-label", label);
    this.toggle.title = label;
    this.toggle.dataset.paused = String(this.paused);
  }

  private setPaused(paused: boolean): void {
    this.paused = paused;
    this.drawToggle();
    this.sync();
  }

  // A fresh desk: the markup drawn again, the pet back to neutral.
  private startLoop(): void {
    const doc = this.host.ownerDocument;
    const root = this.scene.markup(doc);
    root.classList.add("demo-desk");
    const slot = root.querySelector<HTMLElement>('[data-part="pet"]');
    slot?.replaceChildren(this.pet);
    this.stage.replaceChildren(root);
    delete this.stage.dataset.fading;
    this.desk = {
      root,
      part: (name) => root.querySelector<HTMLElement>(`[data-part="${name}"]`),
      pet: {
        play: (action) => this.sprite.play(action),
        gaze: (vector) => this.sprite.setGaze(vector),
      },
    };
    this.sprite.setGaze(null);
    this.sprite.setState("idle", true);
    this.clock = 0;
    this.fired.clear();
    this.advance(0);
  }

  private advance(ms: number): void {
    this.clock += ms;
    if (this.clock >= this.scene.length) {
      this.startLoop();
      return;
    }
    this.cues.forEach((cue, index) => {
      if (cue.at > this.clock) return;
      if (!this.fired.has(index)) {
        this.fired.add(index);
        cue.fire?.(this.desk);
      }
      cue.apply?.(this.desk, this.clock - cue.at);
    });
    const lit = captionAt(this.scene.captions, this.clock);
    this.captions.querySelectorAll<HTMLElement>(".demo-caption").forEach((item, index) => {
      item.toggleAttribute("data-lit", this.scene.captions[index].at <= this.clock);
      item.toggleAttribute("data-current", index === lit);
    });
    this.stage.toggleAttribute("data-fading", this.clock >= this.scene.length - FADE_MS);
  }

  // Runs the frame loop and the pet only while alive, playing and seen.
  private sync(): void {
    const run = this.alive && !this.paused && this.onScreen;
    this.sprite.setActive(run);
    const win = this.host.ownerDocument.defaultView;
    if (!run || !win || typeof win.requestAnimationFrame !== "function") {
      if (this.frame) win?.cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.last = null;
      return;
    }
    if (this.frame) return;
    const tick = (now: number) => {
      this.frame = 0;
      // The first frame after a pause adds nothing; a long gap adds little.
      const step = this.last === null ? 0 : Math.min(MAX_STEP_MS, Math.max(0, now - this.last));
      this.last = now;
      this.advance(step);
      if (this.alive && !this.paused && this.onScreen) this.frame = win.requestAnimationFrame(tick);
      else this.last = null;
    };
    this.frame = win.requestAnimationFrame(tick);
  }

  // Moves the timeline on by hand (tests, with no display frames).
  step(ms: number): void {
    this.advance(ms);
  }

  position(): number {
    return this.clock;
  }

  destroy(): void {
    this.alive = false;
    this.sync();
    this.observer?.disconnect();
    this.sprite.destroy();
    this.host.replaceChildren();
  }
}

// The three still frames shown instead when motion is reduced.
function drawStills(host: HTMLElement, scene: Scene, sheet: Promise<string>): Demo {
  const doc = host.ownerDocument;
  const cues = ordered(scene.cues);
  const players: SpritePlayer[] = [];
  const list = h(doc, "ol.demo-stills");
  scene.stills.forEach((moment, index) => {
    const root = scene.markup(doc);
    root.classList.add("demo-desk");
    const pet = h(doc, "div.demo-pet");
    const sprite = spritePlayer(pet, sheet);
    sprite.setReducedMotion(true);
    players.push(sprite);
    root.querySelector<HTMLElement>('[data-part="pet"]')?.replaceChildren(pet);
    const desk: Desk = {
      root,
      part: (name) => root.querySelector<HTMLElement>(`[data-part="${name}"]`),
      pet: { play: () => {}, gaze: () => {} },
    };
    applyUntil(desk, cues, moment);
    const caption = scene.captions[captionAt(scene.captions, moment)];
    const stage = h(doc, "div.demo-stage", root);
    stage.dataset.scene = scene.id;
    list.append(h(doc, "li.demo-still", stage, h(doc, "p.demo-caption", `${index + 1}. ${caption.text}`)));
  });
  host.replaceChildren(h(doc, "div.demo", list));
  return {
    destroy() {
      for (const sprite of players) sprite.destroy();
      host.replaceChildren();
    },
  };
}

export interface MountedDemo extends Demo {
  // Moves a playing demonstration's timeline on by hand; for tests.
  step?(ms: number): void;
  position?(): number;
}

// Mounts the demonstration of `feature` into `host`. A feature without a
// scene mounts nothing. Inside the program it follows the shortcuts of the
// settings and builds itself again when one of them changes.
export function mountDemo(host: HTMLElement, feature: string, options: DemoOptions = {}): MountedDemo {
  if (!(SCENE_IDS as readonly string[]).includes(feature)) {
    return { destroy: () => host.replaceChildren() };
  }
  const doc = host.ownerDocument;
  const mac = (options.platform ?? doc.documentElement.dataset.platform) === "mac";
  const invoke = options.inApp ? options.invoke : undefined;
  let shortcuts = options.shortcuts ?? pickShortcuts({});
  let current: MountedDemo | null = null;
  let destroyed = false;

  const sheet = (examplePet: boolean) =>
    options.sheet?.(examplePet) ?? (examplePet || !invoke ? Promise.resolve(sampleSheet) : hostSheet(invoke));

  const build = () => {
    current?.destroy();
    const scene = buildScene(feature, sceneShortcuts(shortcuts, mac));
    const address = sheet(scene.examplePet === true);
    if (prefersReducedMotion(doc.defaultView)) {
      current = drawStills(host, scene, address);
      return;
    }
    const player = new Player(host, scene, address);
    current = { destroy: () => player.destroy(), step: (ms) => player.step(ms), position: () => player.position() };
  };

  build();
  let unlisten: unknown = null;
  if (invoke && !options.shortcuts) {
    const follow = (record: unknown) => {
      if (destroyed) return;
      const next = pickShortcuts(record);
      if (SHORTCUT_FIELDS.every((field) => next[field] === shortcuts[field])) return;
      shortcuts = next;
      build();
    };
    void invoke<unknown>("companion_settings").then(follow, () => {});
    unlisten = options.listen?.("companion-settings", follow);
  }

  return {
    destroy() {
      destroyed = true;
      if (typeof unlisten === "function") unlisten();
      current?.destroy();
      current = null;
    },
    step: (ms) => current?.step?.(ms),
    position: () => current?.position?.() ?? 0,
  };
}
