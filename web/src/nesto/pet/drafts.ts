// The draft reader: the teachings that wait for the user, one card at a
// time, each with its actions to look at, its rules to try, and the keys
// that accept it or set it aside.
import { clockFormat, dateLocale, t } from "../../i18n/language";
import type { LibraryClient, Pet } from "../../library/client";
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";
import type { FrameTimers } from "../../pet/spritePlayer";
import type { Stage } from "./stage";
import { ruleRow } from "./ruleRow";
import { errorText } from "./text";
import {
  actionLabel,
  draftClip,
  isBase,
  overlapLabels,
  removalLabels,
  replaces,
  type Layer,
  type Rule,
  type Step,
  type TeachingDraft,
} from "./teaching";

const REVIEW_AFTER_MS = 200;
const DRAW_IN_MS = 420;
const SLIDE_OUT_MS = 260;
const CLIP_CHECK_MS = 50;
const CLIP_CHECKS = 40;
const FAILURE_MS = 9000;
const TILE_WIDTH = 64;
const TILE_HEIGHT = 69;

export interface DraftDeps {
  doc: Document;
  client: LibraryClient;
  stage: Stage;
  timers: FrameTimers;
  notify: (text: string, ms?: number) => void;
  // The stage's caption for a step being played (null: the steps ended).
  caption: (step: Step | null, layer: Layer) => void;
  // The shown draft changed (the dial shows its pending timers).
  shownChanged: () => void;
}

// The moment a draft arrived, in the interface language's date format.
export function stampOf(receivedAt: number): string {
  return new Date(receivedAt * 1000).toLocaleString(dateLocale(), {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    ...clockFormat(),
  });
}

// What plays once a draft is accepted: the steps of the first rule it
// added, else its first added action once.
export function stepsAfterAccept(draft: TeachingDraft): Step[] | null {
  const rule = draft.addedRules.map((id) => draft.preview.rules.find((r) => r.id === id)).find((r) => r !== undefined);
  if (rule) return rule.do;
  return draft.addedActions.length ? [{ play: draft.addedActions[0] }] : null;
}

export class DraftReader {
  readonly element: HTMLElement;
  private readonly heading: HTMLElement;
  private readonly screen: HTMLElement;
  private readonly light: HTMLElement;
  private readonly previous: HTMLButtonElement;
  private readonly next: HTMLButtonElement;
  private readonly slot: HTMLElement;
  private readonly seen = new Set<string>();
  private shownId: string | null = null;
  private pet: Pet | null = null;
  private drafts: TeachingDraft[] = [];
  private layer: Layer = { actions: {}, rules: [] };
  private busy = false;

  constructor(private readonly deps: DraftDeps) {
    const { doc } = deps;
    this.element = doc.createElement("section");
    this.element.className = "pet-drafts";
    this.heading = doc.createElement("h3");
    this.heading.className = "pet-drafts-title";
    this.heading.textContent = t("nesto.tricks");
    const bar = doc.createElement("div");
    bar.className = "pet-drafts-bar";
    this.light = doc.createElement("span");
    this.light.className = "pet-drafts-light";
    this.screen = doc.createElement("span");
    this.screen.className = "pet-drafts-screen";
    this.previous = this.key("‹", () => this.step(-1));
    this.next = this.key("›", () => this.step(1));
    bar.append(this.light, this.screen, this.previous, this.next);
    this.slot = doc.createElement("div");
    this.slot.className = "pet-drafts-slot";
    this.element.append(this.heading, bar, this.slot);
    this.element.hidden = true;
  }

  private key(text: string, run: () => void): HTMLButtonElement {
    const key = this.deps.doc.createElement("button");
    key.type = "button";
    key.className = "pet-drafts-step";
    key.textContent = text;
    key.addEventListener("click", run);
    return key;
  }

  // The draft whose pending timers the dial shows.
  shown(): TeachingDraft | null {
    return this.drafts.find((d) => d.id === this.shownId) ?? this.drafts[0] ?? null;
  }

  render(pet: Pet | null, drafts: TeachingDraft[], layer: Layer): void {
    this.pet = pet;
    this.drafts = pet ? drafts : [];
    this.layer = layer;
    const before = this.shownId;
    const fresh = this.drafts.filter((d) => !this.seen.has(d.id));
    for (const draft of fresh) this.seen.add(draft.id);
    if (fresh.length) this.shownId = fresh[fresh.length - 1].id;
    else if (!this.drafts.some((d) => d.id === this.shownId)) this.shownId = this.drafts[0]?.id ?? null;
    this.element.hidden = this.drafts.length === 0;
    this.draw(fresh.length > 0);
    if (fresh.length) {
      this.blink();
      this.deps.timers.after(REVIEW_AFTER_MS, () => this.deps.stage.play("review"));
    }
    if (before !== this.shownId) this.deps.shownChanged();
  }

  private step(by: number): void {
    const count = this.drafts.length;
    if (count < 2) return;
    const index = this.drafts.findIndex((d) => d.id === this.shownId);
    this.shownId = this.drafts[(index + by + count) % count].id;
    this.draw(false);
    this.deps.shownChanged();
  }

  private blink(): void {
    this.light.classList.remove("blink");
    void this.light.offsetWidth;
    this.light.classList.add("blink");
  }

  private draw(slideIn: boolean): void {
    const count = this.drafts.length;
    const index = this.drafts.findIndex((d) => d.id === this.shownId);
    this.screen.textContent = count >= 2 ? t("nesto.draftOf", { i: index + 1, n: count }) : t("nesto.draftOne");
    this.previous.hidden = this.next.hidden = count < 2;
    const draft = this.drafts[index];
    if (!draft) {
      this.slot.replaceChildren();
      return;
    }
    const card = this.card(draft);
    if (slideIn) card.classList.add("sliding-in");
    this.slot.replaceChildren(card);
  }

  private card(draft: TeachingDraft): HTMLElement {
    const { doc } = this.deps;
    const card = doc.createElement("article");
    card.className = "pet-draft";
    card.dataset.draftId = draft.id;
    const stamp = doc.createElement("p");
    stamp.className = "pet-draft-stamp";
    stamp.textContent = t("nesto.draftAt", { stamp: stampOf(draft.receivedAt) });
    const title = doc.createElement("h4");
    title.textContent = draft.summary;
    card.append(stamp, title);

    let replacing: string | null = null;
    if (draft.addedActions.length) {
      const tiles = doc.createElement("div");
      tiles.className = "pet-draft-actions";
      for (const name of draft.addedActions) {
        const label = draft.preview.actions[name]?.label || actionLabel(this.layer, name);
        const replaced = replaces(name, this.layer);
        if (replaced) {
          replacing ??= actionLabel(this.layer, name);
          tiles.append(this.tile(name, t("nesto.currentAction"), t("nesto.currentAction")));
        }
        tiles.append(this.tile(draftClip(draft.id, name), label, replaced ? t("nesto.newActionPreview") : label));
      }
      card.append(tiles);
      if (replacing !== null) card.append(this.line("pet-draft-note", t("nesto.replacementNote", { label: replacing })));
    }
    for (const id of draft.addedRules) {
      const rule = draft.preview.rules.find((r) => r.id === id);
      if (rule) card.append(this.ruleRow(draft, rule));
    }
    const removed = removalLabels(draft, this.layer);
    if (removed.length) card.append(this.line("pet-draft-note", t("nesto.willRemove", { list: removed.join(t("reminders.dayJoiner")) })));
    const shared = overlapLabels(draft, this.drafts, this.layer);
    if (shared.length) card.append(this.line("pet-draft-note warn", t("nesto.draftOverlap", { names: shared.join(t("nesto.nameJoiner")) })));

    const keys = doc.createElement("div");
    keys.className = "pet-draft-keys";
    const accept = doc.createElement("button");
    accept.type = "button";
    accept.className = "pet-draft-accept";
    accept.textContent = draft.addedActions.some((name) => replaces(name, this.layer)) ? t("nesto.acceptReplacement") : t("nesto.accept");
    accept.addEventListener("click", () => void this.accept(card, draft));
    const later = doc.createElement("button");
    later.type = "button";
    later.className = "pet-draft-later";
    later.textContent = t("archive.later");
    later.addEventListener("click", () => void this.later(card, draft));
    keys.append(accept, later);
    card.append(keys);
    return card;
  }

  private line(className: string, text: string): HTMLElement {
    const line = this.deps.doc.createElement("p");
    line.className = className;
    line.textContent = text;
    return line;
  }

  // A tile that plays a clip on the hub stage only.
  private tile(clip: string, label: string, tooltip: string): HTMLElement {
    const { doc, stage } = this.deps;
    const tile = doc.createElement("button");
    tile.type = "button";
    tile.className = "pet-draft-tile";
    tile.dataset.clip = clip;
    tile.title = tooltip;
    const canvas = doc.createElement("canvas");
    canvas.width = TILE_WIDTH;
    canvas.height = TILE_HEIGHT;
    const text = doc.createElement("span");
    text.textContent = label;
    tile.append(canvas, text);
    stage
      .withPicture(clip, ({ image, row }) => {
        canvas.getContext("2d")?.drawImage(image.source, 0, row * CELL_HEIGHT, CELL_WIDTH, CELL_HEIGHT, 0, 0, TILE_WIDTH, TILE_HEIGHT);
      })
      .catch(() => {});
    tile.addEventListener("click", () => stage.play(clip));
    return tile;
  }

  private ruleRow(draft: TeachingDraft, rule: Rule): HTMLElement {
    const mark = this.deps.doc.createElement("span");
    mark.className = "pet-draft-mark";
    mark.textContent = this.layer.rules.some((r) => r.id === rule.id) ? t("nesto.replaces") : t("nesto.new");
    return ruleRow(this.deps.doc, rule, draft.preview, () => this.tryRule(draft, rule), mark);
  }

  private tryRule(draft: TeachingDraft, rule: Rule): void {
    const { stage, client } = this.deps;
    const pet = this.pet;
    if (!pet) return;
    const clipOf = (name: string) => (!isBase(name) && stage.has(draftClip(draft.id, name)) ? draftClip(draft.id, name) : name);
    void stage.runSteps(rule.do, clipOf, (step) => this.deps.caption(step, draft.preview));
    client.previewOnDesktop({ petId: pet.id, draftId: draft.id, steps: rule.do }).catch((error) => this.failed(error));
  }

  private failed(error: unknown): void {
    this.deps.notify(errorText(error), FAILURE_MS);
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.after(ms, resolve));
  }

  async accept(card: HTMLElement, draft: TeachingDraft): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    card.classList.add("drawn-in");
    try {
      await this.wait(DRAW_IN_MS);
      await this.deps.client.acceptDraft(draft.id);
    } catch (error) {
      card.classList.remove("drawn-in");
      this.failed(error);
      return;
    } finally {
      this.busy = false;
    }
    this.blink();
    this.deps.notify(draft.addedActions.length ? t("archive.saved") : t("archive.changed"));
    const steps = stepsAfterAccept(draft);
    if (!steps) return;
    // The accepted actions become the layer's own clips with the next snapshot.
    const names = steps.flatMap((step) => (step.play != null ? [step.play] : []));
    for (let check = 0; check < CLIP_CHECKS && !names.every((name) => this.deps.stage.has(name)); check++) await this.wait(CLIP_CHECK_MS);
    void this.deps.stage.runSteps(steps, (name) => name, (step) => this.deps.caption(step, draft.preview));
  }

  async later(card: HTMLElement, draft: TeachingDraft): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    card.classList.add("sliding-out");
    try {
      await this.wait(SLIDE_OUT_MS);
      await this.deps.client.discardDraft(draft.id);
    } catch (error) {
      card.classList.remove("sliding-out");
      this.failed(error);
      return;
    } finally {
      this.busy = false;
    }
    this.deps.notify(t("archive.kept"));
  }
}
