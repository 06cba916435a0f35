// The action strip: the built-in actions and the pet's activities as tiles
// that play on the stage and on the desktop pet, with the activities' and
// the sleep tile's settings.
import { dateLocale, t } from "../../i18n/language";
import type { Activity, LibraryClient, Pet, Settings, StateSnapshot } from "../../library/client";
import { normaliseBehavior } from "../../pet/behavior";
import { createSwitch } from "./controls";
import type { Popups } from "./popup";
import type { SkillEntry } from "./skill";
import { activityStrip, hasSleep, learnedSleep, type Stage } from "./stage";
import { openActionSettings, openEarlierRules, type LearnedDeps } from "./learned";
import { actionLabel, baseLabel, customOf, isLearned, planAction, planNote, type Layer, type Step } from "./teaching";
import { wordBreaks } from "./text";
import { showRow } from "./tiles";
import type { FrameTimers } from "../../pet/spritePlayer";

export const BASE_ORDER = ["idle", "waving", "jumping", "running", "review", "waiting", "failed", "running-right", "running-left"] as const;
const UNAVAILABLE_MS = 4000;
const SAVED_MS = 2500;

export interface ActionDeps {
  doc: Document;
  client: LibraryClient;
  stage: Stage;
  popups: Popups;
  attempt: (work: () => Promise<unknown>) => Promise<void>;
  notify: (text: string, ms?: number) => void;
  save: (change: Partial<Settings> | ((current: Settings) => Settings)) => Promise<boolean>;
  openSkill: (anchor: HTMLElement, entry: SkillEntry) => void;
  timers: FrameTimers;
}

function reducedMotion(doc: Document): boolean {
  return doc.defaultView?.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

// The pet's auto-played activities: its entry filtered to existing ids, or
// every activity without an entry.
export function autoPlayed(pet: Pet, settings: Settings): string[] {
  const ids = (pet.activities ?? []).map((a) => a.id);
  const entry = settings.petActivityPreferences?.[pet.id];
  return Array.isArray(entry) ? entry.filter((id) => ids.includes(id)) : ids;
}

// The list to send when one activity is switched: null once it holds every
// activity again.
export function switchedList(pet: Pet, settings: Settings, id: string, on: boolean): string[] | null {
  const all = (pet.activities ?? []).map((a) => a.id);
  const current = autoPlayed(pet, settings).filter((x) => x !== id);
  const next = on ? [...current, id] : current;
  return all.every((x) => next.includes(x)) ? null : all.filter((x) => next.includes(x));
}

export class ActionStrip {
  readonly element: HTMLElement;
  private readonly tabs: HTMLElement;
  private readonly tiles: HTMLElement;
  private readonly caption: HTMLElement;
  private tab: "base" | "learned" = "base";
  private pet: Pet | null = null;
  private worn = "default";
  private snapshot: StateSnapshot | null = null;
  private layer: Layer = { actions: {}, rules: [] };
  private renders = 0;

  constructor(private readonly deps: ActionDeps) {
    const { doc } = deps;
    this.element = doc.createElement("section");
    this.element.className = "pet-actions";
    this.tabs = doc.createElement("div");
    this.tabs.className = "pet-actions-tabs";
    this.tabs.setAttribute("role", "tablist");
    this.tiles = doc.createElement("div");
    this.tiles.className = "pet-actions-tiles";
    this.caption = doc.createElement("div");
    this.caption.className = "pet-actions-caption";
    this.caption.hidden = true;
    this.element.append(this.tabs, this.tiles, this.caption);
  }

  render(pet: Pet | null, worn: string, snapshot: StateSnapshot): void {
    this.pet = pet;
    this.worn = worn;
    this.snapshot = snapshot;
    this.renders++;
    if (!pet) {
      this.tabs.replaceChildren();
      this.tiles.replaceChildren();
      this.caption.hidden = true;
      return;
    }
    this.layer = customOf(snapshot, pet.id).layer;
    const base = this.baseNames(pet);
    const activities = pet.activities ?? [];
    const learned = Object.keys(this.layer.actions).filter(isLearned);
    const tab = (id: "base" | "learned", label: string, count: number) => {
      const button = this.deps.doc.createElement("button");
      button.type = "button";
      button.setAttribute("role", "tab");
      button.dataset.tab = id;
      button.setAttribute("aria-selected", String(this.tab === id));
      button.textContent = `${label} ${count}`;
      button.addEventListener("click", () => {
        this.tab = id;
        this.render(this.pet, this.worn, this.snapshot!);
      });
      return button;
    };
    const teach = this.deps.doc.createElement("button");
    teach.type = "button";
    teach.className = "pet-teach-key";
    teach.textContent = "+";
    teach.title = t("nesto.teach");
    teach.addEventListener("click", () => this.teach(teach));
    const learnedCount = learned.length + activities.length;
    this.tabs.replaceChildren(tab("base", t("nesto.baseActions"), base.length), tab("learned", t("nesto.learnedActions"), learnedCount), teach);
    if (this.tab === "base") {
      this.tiles.replaceChildren(...base.map((name) => this.baseTile(pet, name)));
      return;
    }
    const tiles: HTMLElement[] = [...learned.map((name) => this.learnedTile(pet, name)), ...activities.map((a) => this.activityTile(pet, a))];
    if (!tiles.length) {
      const empty = this.deps.doc.createElement("p");
      empty.className = "pet-actions-empty";
      empty.textContent = t("act.learnedEmpty");
      tiles.push(empty);
    }
    const older = this.layer.rules.filter((rule) => planAction(rule, this.layer) === null).length;
    if (older) {
      const key = this.deps.doc.createElement("button");
      key.type = "button";
      key.className = "pet-old-rules";
      key.textContent = t("act.oldCount", { n: older });
      key.addEventListener("click", () => openEarlierRules(this.learnedDeps(), key, pet, this.layer));
      tiles.push(key);
    }
    this.tiles.replaceChildren(...tiles);
  }

  private learnedDeps(): LearnedDeps {
    const { doc, client, stage, popups, notify, attempt, openSkill } = this.deps;
    return { doc, client, stage, popups, notify, attempt, openSkill, caption: (step, layer) => this.stepCaption(step, layer) };
  }

  // The caption while steps play on the stage: the playing action's label.
  stepCaption(step: Step | null, layer: Layer): void {
    if (!step || step.play == null) {
      this.caption.hidden = true;
      return;
    }
    this.showCaption(step.play, actionLabel(layer, step.play));
  }

  private learnedTile(pet: Pet, name: string): HTMLElement {
    const layer = this.layer;
    const label = actionLabel(layer, name);
    const tile = this.tile(label, name);
    tile.dataset.learned = "true";
    this.picture(tile, name);
    tile.addEventListener("click", () => {
      this.deps.stage.play(name);
      this.showCaption(name, `${label} · ${planNote(layer, name)}`);
      void this.deps.attempt(() => this.deps.client.playAction(name));
    });
    const open = (event: Event) => {
      event.preventDefault();
      event.stopPropagation();
      openActionSettings(this.learnedDeps(), tile, pet, layer, name);
    };
    tile.append(this.settingsKey(label, open));
    tile.addEventListener("contextmenu", open);
    return tile;
  }

  private baseNames(pet: Pet): string[] {
    const names: string[] = [...BASE_ORDER];
    if (hasSleep(pet, this.worn, learnedSleep(this.snapshot!, pet.id))) names.splice(1, 0, "sleep");
    return names;
  }

  private tile(label: string, name: string): HTMLButtonElement {
    const tile = this.deps.doc.createElement("button");
    tile.type = "button";
    tile.className = "pet-action";
    tile.dataset.action = name;
    const canvas = this.deps.doc.createElement("canvas");
    canvas.width = 96;
    canvas.height = 104;
    const text = this.deps.doc.createElement("span");
    text.className = "pet-action-label";
    text.append(...wordBreaks(this.deps.doc, label, dateLocale()));
    tile.append(canvas, text);
    return tile;
  }

  // Draws the action's picture once the stage has its image; a picture for
  // an older render is dropped.
  private picture(tile: HTMLElement, name: string): void {
    const render = this.renders;
    const canvas = tile.querySelector("canvas")!;
    this.deps.stage
      .withPicture(name, (picture) => {
        if (render !== this.renders) return;
        showRow(tile, canvas, picture, this.deps.timers, () => reducedMotion(this.deps.doc));
      })
      .catch(() => {});
  }

  private baseTile(pet: Pet, name: string): HTMLElement {
    const label = name === "sleep" ? t("pet.sleep") : baseLabel(name);
    const tile = this.tile(label, name);
    this.picture(tile, name);
    tile.addEventListener("click", () => {
      this.deps.stage.play(name);
      this.showCaption(name, label);
      void this.deps.attempt(() => this.deps.client.playAction(name));
    });
    if (name === "sleep") {
      const open = (event: Event) => {
        event.preventDefault();
        event.stopPropagation();
        this.sleepSettings(tile, label);
      };
      tile.append(this.settingsKey(label, open));
      tile.addEventListener("contextmenu", open);
    } else if (Object.hasOwn(this.layer.actions, name)) {
      // A redrawn built-in action can be redrawn again or given its own drawing back.
      const layer = this.layer;
      const open = (event: Event) => {
        event.preventDefault();
        event.stopPropagation();
        openActionSettings(this.learnedDeps(), tile, pet, layer, name);
      };
      tile.dataset.redrawn = "true";
      tile.append(this.settingsKey(label, open));
      tile.addEventListener("contextmenu", open);
    }
    return tile;
  }

  private showCaption(name: string, label: string): void {
    if (name === "idle") {
      this.caption.hidden = true;
      return;
    }
    this.caption.hidden = false;
    this.caption.textContent = this.deps.stage.sustaining() ? `${label} · ${t("nesto.clickToEnd")}` : label;
  }

  private settingsKey(label: string, open: (event: Event) => void): HTMLElement {
    const key = this.deps.doc.createElement("span");
    key.className = "pet-action-settings";
    key.setAttribute("role", "button");
    key.title = t("act.settings", { label });
    key.textContent = "⋯";
    key.addEventListener("click", open);
    return key;
  }

  private activityTile(pet: Pet, activity: Activity): HTMLElement {
    const available = activityStrip(activity, this.worn) !== null;
    const muted = !autoPlayed(pet, this.snapshot!.settings).includes(activity.id);
    const tile = this.tile(activity.displayName, `activity:${activity.id}`);
    if (!available) tile.dataset.unavailable = "true";
    if (muted) tile.dataset.muted = "true";
    tile.addEventListener("click", () => this.playActivity(pet, activity, available));
    const open = (event: Event) => {
      event.preventDefault();
      event.stopPropagation();
      this.activitySettings(tile, pet, activity, available);
    };
    tile.append(this.settingsKey(activity.displayName, open));
    tile.addEventListener("contextmenu", open);
    if (available) this.picture(tile, `activity:${activity.id}`);
    else {
      const render = this.renders;
      const canvas = tile.querySelector("canvas")!;
      this.deps.client
        .readPetAsset(pet.id, activity.spritesheetPath)
        .then(async (address) => {
          if (render !== this.renders) return;
          const image = new Image();
          image.src = address;
          await image.decode();
          canvas.getContext("2d")?.drawImage(image, 0, 0, 192, 208, 0, 0, 96, 104);
        })
        .catch(() => {});
    }
    return tile;
  }

  private playActivity(pet: Pet, activity: Activity, available: boolean): void {
    if (!available) {
      this.deps.notify(t("activities.unavailableForOutfit"), UNAVAILABLE_MS);
      return;
    }
    this.deps.stage.play(`activity:${activity.id}`);
    this.showCaption(`activity:${activity.id}`, activity.displayName);
    void this.deps.attempt(() => this.deps.client.previewActivity(pet.id, activity.id));
  }

  private activitySettings(anchor: HTMLElement, pet: Pet, activity: Activity, available: boolean): void {
    const { doc } = this.deps;
    const box = doc.createElement("div");
    box.className = "pet-activity-settings";
    const title = doc.createElement("h3");
    title.textContent = activity.displayName;
    box.append(title);
    if (!available) {
      const note = doc.createElement("p");
      note.textContent = t("activities.unavailableForOutfit");
      box.append(note);
    }
    const on = autoPlayed(pet, this.snapshot!.settings).includes(activity.id);
    const toggle = createSwitch(doc, t("activities.autoPlay"), (next) => {
      toggle.set(next, true);
      const enabled = switchedList(pet, this.snapshot!.settings, activity.id, next);
      void this.deps.attempt(() => this.deps.client.setActivityPref(pet.id, enabled));
    });
    toggle.set(on, true);
    const hint = doc.createElement("p");
    hint.className = "pet-hint";
    hint.textContent = t("activities.autoPlayHint");
    const play = doc.createElement("button");
    play.type = "button";
    play.textContent = t("activities.play");
    play.disabled = !available;
    play.addEventListener("click", () => this.playActivity(pet, activity, available));
    box.append(toggle.element, hint, play);
    this.deps.popups.show(box, anchor);
  }

  private sleepSettings(anchor: HTMLElement, label: string): void {
    const pet = this.pet;
    if (!pet) return;
    const { doc } = this.deps;
    const box = doc.createElement("div");
    box.className = "pet-sleep-settings";
    const title = doc.createElement("h3");
    title.textContent = label;
    const lead = doc.createElement("p");
    lead.textContent = t("act.sleepLead");
    const field = doc.createElement("label");
    const name = doc.createElement("span");
    name.textContent = t("act.sleepAfter");
    const input = doc.createElement("input");
    input.type = "number";
    input.min = "1";
    input.max = "1440";
    input.step = "1";
    const override = this.snapshot?.settings.behaviors?.[pet.id];
    const current = () => normaliseBehavior(override, pet.behavior).napMinutes ?? 10;
    input.value = String(current());
    const unit = doc.createElement("span");
    unit.textContent = t("act.minutes");
    field.append(name, input, unit);
    input.addEventListener("change", () => {
      const value = Number(input.value);
      if (!Number.isInteger(value) || value < 1 || value > 1440) {
        input.value = String(current());
        return;
      }
      void this.deps
        .save((settings) => {
          const behaviors = { ...(settings.behaviors ?? {}) };
          const base = behaviors[pet.id] ?? pet.behavior ?? {};
          behaviors[pet.id] = { ...(base as object), napMinutes: value };
          return { ...settings, behaviors };
        })
        .then((ok) => {
          if (ok) this.deps.notify(t("act.saved", { label }), SAVED_MS);
        });
    });
    box.append(title, lead, field);
    this.deps.popups.show(box, anchor);
  }

  private teach(anchor: HTMLElement): void {
    const pet = this.pet;
    if (!pet) {
      this.deps.notify(t("nesto.importFirst"));
      return;
    }
    this.deps.openSkill(anchor, {
      skill: "teach-desktop-pet",
      title: t("nesto.teachTitle", { name: pet.displayName }),
      lead: t("nesto.teachHint"),
      ask: t("nesto.teachAsk", { name: pet.displayName, id: pet.id }),
    });
  }
}
