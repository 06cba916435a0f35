// What the hub reads out of a pet's taught layer and its drafts: the
// records as the snapshot carries them, labels, the plan a learned action
// has, rule sentences and the overlaps between drafts. Nothing here talks
// to the host; the host checks again whatever the page asks for.
import contract from "../../../../src/teaching/teaching-contract.json";
import { t } from "../../i18n/language";
import type { StateSnapshot } from "../../library/client";
import type { RuleWhen } from "../../pet/rules";

export type Step = { play?: string; repeat?: number; wait?: number };

export type Trigger = RuleWhen;

export interface Rule {
  id: string;
  label: string;
  enabled?: boolean;
  when: Trigger;
  do: Step[];
  chance?: number;
  cooldownMinutes?: number;
}

export interface CustomAction {
  label: string;
  image: string;
  durations: number[];
  loopFrames?: [number, number];
}

export interface Layer {
  actions: Record<string, CustomAction>;
  rules: Rule[];
}

export interface PetCustom {
  history: { current: number; versions: unknown[] };
  layer: Layer;
}

export interface TeachingDraft {
  id: string;
  petId: string;
  summary: string;
  receivedAt: number;
  addedActions: string[];
  addedRules: string[];
  removedActions: string[];
  removedRules: string[];
  preview: Layer;
}

// The nine drawings of every pet's own sheet.
export const BASE_ACTIONS = ["idle", "running-right", "running-left", "waving", "jumping", "failed", "waiting", "running", "review"] as const;

export function isBase(name: string): boolean {
  return (BASE_ACTIONS as readonly string[]).includes(name);
}

// A learned action is any taught name that redraws nothing the pet has.
export function isLearned(name: string): boolean {
  return !isBase(name) && name !== "sleep";
}

// The base actions an outside agent may be asked to redraw.
export function redrawable(name: string): boolean {
  if (name === "sleep") return false;
  if (isBase(name)) return (contract.redrawableBaseActions as string[]).includes(name);
  return true;
}

function layerOf(value: unknown): Layer {
  const raw = (value ?? {}) as Partial<Layer>;
  const actions = raw.actions && typeof raw.actions === "object" && !Array.isArray(raw.actions) ? raw.actions : {};
  return { actions, rules: Array.isArray(raw.rules) ? raw.rules : [] };
}

// A pet without an entry has an empty layer at version 0.
export function customOf(snapshot: StateSnapshot, petId: string): PetCustom {
  const entry = snapshot.custom[petId] as Partial<PetCustom> | undefined;
  const current = entry?.history?.current;
  return { history: { current: typeof current === "number" ? current : 0, versions: [] }, layer: layerOf(entry?.layer) };
}

export function draftsOf(snapshot: StateSnapshot, petId: string): TeachingDraft[] {
  return (snapshot.drafts as unknown as TeachingDraft[])
    .filter((d) => d && d.petId === petId && typeof d.id === "string")
    .map((d) => ({
      ...d,
      addedActions: d.addedActions ?? [],
      addedRules: d.addedRules ?? [],
      removedActions: d.removedActions ?? [],
      removedRules: d.removedRules ?? [],
      preview: layerOf(d.preview),
    }));
}

// The names of the built-in actions as the page shows them.
export function baseLabel(name: string): string {
  const labels: Record<string, () => string> = {
    idle: () => t("act.base.idle"),
    "running-right": () => t("act.base.running-right"),
    "running-left": () => t("act.base.running-left"),
    waving: () => t("act.base.waving"),
    jumping: () => t("act.base.jumping"),
    failed: () => t("act.base.failed"),
    waiting: () => t("act.base.waiting"),
    running: () => t("act.base.running"),
    review: () => t("act.base.review"),
    sleep: () => t("pet.sleep"),
  };
  return labels[name]?.() ?? name;
}

// The layer's label, else the base action's, else the bare name.
export function actionLabel(layer: Layer, name: string): string {
  const label = layer.actions[name]?.label;
  return label ? label : baseLabel(name);
}

export function ruleLabel(rule: Rule): string {
  return rule.label || rule.id;
}

// ---- plans ----

export interface Plan {
  double: boolean;
  random: number | null;
  clock: { at: string; weekdays: boolean } | null;
}

export const RATES = { rare: 6, some: 20, often: 40 } as const;
export type Rate = keyof typeof RATES;

export function rateOf(weight: number): Rate {
  return weight >= 30 ? "often" : weight >= 12 ? "some" : "rare";
}

const WORKDAYS = [1, 2, 3, 4, 5];

// The learned action a rule plays when the hub's plan switches can say
// everything about it, else null. Mirrors the host's own test, so that
// what the switches show is what the host will rewrite.
export function planAction(rule: Rule, layer: Layer): string | null {
  if (rule.enabled === false || rule.chance != null || rule.cooldownMinutes != null) return null;
  if (!Array.isArray(rule.do) || rule.do.length !== 1) return null;
  const [step] = rule.do;
  if (step.play == null || step.wait != null || (step.repeat != null && step.repeat !== 1)) return null;
  if (!isLearned(step.play) || !Object.hasOwn(layer.actions, step.play)) return null;
  const when = rule.when;
  if (when.type === "event" && when.event === "double-click") return step.play;
  if (when.type === "random") return step.play;
  if (when.type === "clock" && !when.at.startsWith("*") && when.windowMinutes == null) {
    const days = when.days;
    if (days == null || (days.length === WORKDAYS.length && days.every((d, i) => d === WORKDAYS[i]))) return step.play;
  }
  return null;
}

export function planOf(layer: Layer, action: string): Plan {
  const plan: Plan = { double: false, random: null, clock: null };
  for (const rule of layer.rules) {
    if (planAction(rule, layer) !== action) continue;
    const when = rule.when;
    if (when.type === "event") plan.double = true;
    else if (when.type === "random") plan.random = when.weight;
    else if (when.type === "clock") plan.clock = { at: when.at, weekdays: when.days != null };
  }
  return plan;
}

function plays(rule: Rule, action: string): boolean {
  return Array.isArray(rule.do) && rule.do.some((step) => step.play === action);
}

// The rules that play an action but that the switches cannot describe.
export function earlierRules(layer: Layer, action: string): Rule[] {
  return layer.rules.filter((rule) => plays(rule, action) && planAction(rule, layer) === null);
}

export function rulesPlaying(layer: Layer, action: string): Rule[] {
  return layer.rules.filter((rule) => plays(rule, action));
}

// The caption's note on when a learned action plays.
export function planNote(layer: Layer, action: string): string {
  const plan = planOf(layer, action);
  const parts: string[] = [];
  if (plan.double) parts.push(t("act.planDouble"));
  if (plan.random !== null) parts.push(t("act.planRandom", { rate: t(`act.rate.${rateOf(plan.random)}`) }));
  if (plan.clock) parts.push(plan.clock.weekdays ? t("act.planWeekdays", { at: plan.clock.at }) : t("act.planDaily", { at: plan.clock.at }));
  if (earlierRules(layer, action).length) parts.push(t("act.planOld"));
  return parts.length ? parts.join(t("act.joiner")) : t("act.planNone");
}

// Which other action holds the double-click: a plan-shaped rule names its
// action's label, any other rule on it only counts as an older rule.
export function doubleHolder(layer: Layer, action: string): { label: string } | "old" | null {
  for (const rule of layer.rules) {
    if (rule.enabled === false || rule.when.type !== "event" || rule.when.event !== "double-click") continue;
    const played = planAction(rule, layer);
    if (played === action) continue;
    return played ? { label: actionLabel(layer, played) } : "old";
  }
  return null;
}

// ---- rule sentences ----

const EVENT_KEYS: Record<string, string> = {
  click: "rule.click",
  "double-click": "rule.doubleClick",
  hover: "rule.hover",
  drag: "rule.drag",
  drop: "rule.drop",
  appear: "rule.appear",
  "focus-start": "rule.focusStart",
  "focus-done": "rule.focusDone",
  "break-start": "rule.breakStart",
};

function daysText(days: number[]): string {
  const sorted = [...new Set(days)].sort((a, b) => a - b);
  if (sorted.length >= 7) return "";
  if (sorted.length === 5 && sorted.every((d, i) => d === WORKDAYS[i])) return t("rule.weekdays");
  if (sorted.length === 2 && sorted[0] === 0 && sorted[1] === 6) return t("rule.weekend");
  const names = t("rule.dayNames").split(",");
  return t("rule.days", { days: sorted.map((d) => names[d] ?? String(d)).join(t("reminders.dayJoiner")) });
}

export function whenText(when: Trigger): string {
  switch (when.type) {
    case "clock":
      if (when.at === "*:00") return t("rule.everyHour");
      if (when.at.startsWith("*")) return t("rule.hourlyAt", { m: when.at.slice(when.at.indexOf(":") + 1) });
      return t("rule.dailyAt", { at: when.at }) + (when.days ? daysText(when.days) : "");
    case "every":
      return t("rule.everyMinutes", { n: when.minutes });
    case "random":
      return t("rule.random", { weight: when.weight });
    case "event":
      return EVENT_KEYS[when.event] ? t(EVENT_KEYS[when.event]) : when.event;
    case "pet-idle":
      return t("rule.afterPetIdle", { n: when.minutes });
    case "idle":
      return t("rule.afterIdle", { n: when.minutes });
    case "active":
      return t("rule.afterActive", { n: when.minutes });
  }
  return String((when as { type?: unknown }).type ?? "");
}

export function stepText(step: Step, layer: Layer): string {
  if (step.wait != null) return t("rule.wait", { n: step.wait / 1000 });
  const label = actionLabel(layer, step.play ?? "");
  return step.repeat != null && step.repeat > 1 ? `${label} ×${step.repeat}` : label;
}

export function ruleSentence(rule: Rule, layer: Layer): string {
  const chance = rule.chance != null && rule.chance < 1 ? t("rule.chance", { p: Math.round(rule.chance * 100) }) : "";
  const steps = (rule.do ?? []).map((step) => stepText(step, layer)).join(" → ");
  return t("rule.sentence", { when: whenText(rule.when), chance, steps });
}

// ---- drafts ----

// The names a draft touches: actions it adds or removes and rules it adds
// or removes, each kind apart since an action and a rule may share a name.
function touched(draft: TeachingDraft): { actions: Set<string>; rules: Set<string> } {
  return {
    actions: new Set([...draft.addedActions, ...draft.removedActions]),
    rules: new Set([...draft.addedRules, ...draft.removedRules]),
  };
}

// The labels of what another draft of the same pet changes too.
export function overlapLabels(draft: TeachingDraft, drafts: TeachingDraft[], layer: Layer): string[] {
  const mine = touched(draft);
  const actions = new Set<string>();
  const rules = new Set<string>();
  for (const other of drafts) {
    if (other.id === draft.id || other.petId !== draft.petId) continue;
    const theirs = touched(other);
    for (const name of mine.actions) if (theirs.actions.has(name)) actions.add(name);
    for (const id of mine.rules) if (theirs.rules.has(id)) rules.add(id);
  }
  const ruleName = (id: string) => {
    const rule = draft.preview.rules.find((r) => r.id === id) ?? layer.rules.find((r) => r.id === id);
    return rule ? ruleLabel(rule) : id;
  };
  const actionName = (name: string) => draft.preview.actions[name]?.label || actionLabel(layer, name);
  return [...[...actions].map(actionName), ...[...rules].map(ruleName)];
}

// Whether an added action takes the place of one the pet shows now.
export function replaces(name: string, layer: Layer): boolean {
  return isBase(name) || (isLearned(name) && Object.hasOwn(layer.actions, name));
}

// The labels of what a draft removes, from the current layer.
export function removalLabels(draft: TeachingDraft, layer: Layer): string[] {
  const rules = draft.removedRules.map((id) => {
    const rule = layer.rules.find((r) => r.id === id);
    return rule ? ruleLabel(rule) : id;
  });
  return [...draft.removedActions.map((name) => actionLabel(layer, name)), ...rules];
}

// The actions of the layer that redraw base actions.
export function redrawnBase(layer: Layer): string[] {
  return Object.keys(layer.actions).filter(isBase);
}

export function draftClip(draftId: string, name: string): string {
  return `draft:${draftId}:${name}`;
}
