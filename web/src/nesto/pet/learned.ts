// The settings pop of a taught action: when it plays (double-click, now
// and then, daily), the rules the switches cannot describe, redrawing and
// forgetting it; and the list of those earlier rules for the whole pet.
import { t } from "../../i18n/language";
import { timeField } from "../../i18n/timeField";
import type { LibraryClient, Pet } from "../../library/client";
import { createSwitch } from "./controls";
import { confirmForget, forgetAction, forgetRule } from "./forget";
import type { Popups } from "./popup";
import { ruleRow } from "./ruleRow";
import type { SkillEntry } from "./skill";
import type { Stage } from "./stage";
import {
  RATES,
  actionLabel,
  doubleHolder,
  earlierRules,
  isBase,
  planAction,
  planOf,
  rateOf,
  redrawable,
  type Layer,
  type Plan,
  type Rate,
  type Rule,
  type Step,
} from "./teaching";

const SAVED_MS = 2500;
const DEFAULT_TIME = "09:00";

export interface LearnedDeps {
  doc: Document;
  client: LibraryClient;
  stage: Stage;
  popups: Popups;
  notify: (text: string, ms?: number) => void;
  attempt: (work: () => Promise<unknown>) => Promise<void>;
  openSkill: (anchor: HTMLElement, entry: SkillEntry) => void;
  caption: (step: Step | null, layer: Layer) => void;
}

// A rule that can be tried here and on the desktop, and forgotten (after asking).
function ruleItem(deps: LearnedDeps, pet: Pet, layer: Layer, rule: Rule, anchor: () => HTMLElement): HTMLElement {
  const drop = deps.doc.createElement("button");
  drop.type = "button";
  drop.className = "pet-rule-drop";
  drop.textContent = "×";
  drop.title = t("nesto.drop");
  drop.addEventListener("click", () => confirmForget(deps, anchor(), pet.id, forgetRule(layer, rule)));
  const row = ruleRow(
    deps.doc,
    rule,
    layer,
    () => {
      void deps.stage.runSteps(rule.do, (name) => name, (step) => deps.caption(step, layer));
      void deps.attempt(() => deps.client.previewOnDesktop({ petId: pet.id, steps: rule.do }));
    },
  );
  row.append(drop);
  return row;
}

// Every rule of the pet that the plan switches cannot describe.
export function openEarlierRules(deps: LearnedDeps, anchor: HTMLElement, pet: Pet, layer: Layer): void {
  const box = deps.doc.createElement("div");
  box.className = "pet-earlier-rules";
  const title = deps.doc.createElement("h3");
  title.textContent = t("act.oldCount", { n: layer.rules.filter((r) => planAction(r, layer) === null).length });
  box.append(title, ...layer.rules.filter((r) => planAction(r, layer) === null).map((r) => ruleItem(deps, pet, layer, r, () => anchor)));
  deps.popups.show(box, anchor);
}

export function openActionSettings(deps: LearnedDeps, anchor: HTMLElement, pet: Pet, layer: Layer, name: string): void {
  const { doc } = deps;
  const label = actionLabel(layer, name);
  const box = doc.createElement("div");
  box.className = "pet-learned-settings";
  box.dataset.action = name;
  const title = doc.createElement("h3");
  title.textContent = label;
  box.append(title);

  if (!isBase(name)) {
    const lead = doc.createElement("p");
    lead.textContent = t("act.ask");
    box.append(lead, ...planControls(deps, pet, layer, name, label));
    const older = earlierRules(layer, name);
    if (older.length) box.append(...older.map((rule) => ruleItem(deps, pet, layer, rule, () => anchor)));
  }

  const keys = doc.createElement("div");
  keys.className = "pet-learned-keys";
  if (redrawable(name)) {
    const redraw = doc.createElement("button");
    redraw.type = "button";
    redraw.className = "pet-redraw";
    redraw.textContent = t("act.redraw");
    redraw.addEventListener("click", () =>
      deps.openSkill(anchor, {
        skill: "teach-desktop-pet",
        title: t("nesto.editTitle", { name: pet.displayName, label }),
        lead: t("nesto.editHint"),
        ask: t("nesto.editAsk", { name: pet.displayName, id: pet.id, action: name, label }),
      }),
    );
    keys.append(redraw);
  }
  const remove = doc.createElement("button");
  remove.type = "button";
  remove.className = "pet-danger pet-forget";
  remove.textContent = t("act.delete");
  remove.addEventListener("click", () => confirmForget(deps, anchor, pet.id, forgetAction(layer, name)));
  keys.append(remove);
  box.append(keys);
  deps.popups.show(box, anchor);
}

// The three switches; every change sends the whole plan at once.
function planControls(deps: LearnedDeps, pet: Pet, layer: Layer, name: string, label: string): HTMLElement[] {
  const { doc } = deps;
  const plan: Plan = planOf(layer, name);
  let rate: Rate = plan.random !== null ? rateOf(plan.random) : "some";
  const send = () => {
    const sent: Plan = { double: plan.double, random: plan.random, clock: plan.clock && { ...plan.clock } };
    void deps.attempt(async () => {
      await deps.client.setActionPlan(pet.id, name, sent);
      deps.notify(t("act.saved", { label }), SAVED_MS);
    });
  };

  const double = createSwitch(doc, t("act.double"), (on) => {
    plan.double = on;
    double.set(on, true);
    send();
  });
  double.set(plan.double, true);
  const doubleBox = doc.createElement("div");
  doubleBox.className = "pet-plan-row";
  doubleBox.append(double.element);
  const holder = doubleHolder(layer, name);
  if (holder) {
    const hint = doc.createElement("p");
    hint.className = "pet-hint";
    hint.textContent = holder === "old" ? t("act.doubleOld") : t("act.doubleTaken", { label: holder.label });
    doubleBox.append(hint);
  }

  const randomBox = doc.createElement("div");
  randomBox.className = "pet-plan-row";
  const random = createSwitch(doc, t("act.random"), (on) => {
    plan.random = on ? RATES[rate] : null;
    random.set(on, true);
    send();
  });
  random.set(plan.random !== null, true);
  const rates = doc.createElement("div");
  rates.className = "pet-plan-rates";
  const rateHint = doc.createElement("p");
  rateHint.className = "pet-hint";
  const showRate = () => {
    rateHint.textContent = t(`act.rateHint.${rate}`);
    for (const key of rates.children) key.setAttribute("aria-pressed", String((key as HTMLElement).dataset.rate === rate));
  };
  for (const choice of Object.keys(RATES) as Rate[]) {
    const key = doc.createElement("button");
    key.type = "button";
    key.dataset.rate = choice;
    key.textContent = t(`act.rate.${choice}`);
    key.addEventListener("click", () => {
      rate = choice;
      showRate();
      if (plan.random === null) return;
      plan.random = RATES[choice];
      send();
    });
    rates.append(key);
  }
  showRate();
  randomBox.append(random.element, rates, rateHint);

  const dailyBox = doc.createElement("div");
  dailyBox.className = "pet-plan-row";
  const time = timeField(doc, t("act.daily"), "pet-plan-time");
  time.value = plan.clock?.at ?? DEFAULT_TIME;
  const weekdaysLabel = doc.createElement("label");
  const weekdays = doc.createElement("input");
  weekdays.type = "checkbox";
  weekdays.checked = plan.clock?.weekdays ?? false;
  weekdaysLabel.append(weekdays, doc.createTextNode(t("act.weekdaysOnly")));
  const clockNow = () => ({ at: time.value || DEFAULT_TIME, weekdays: weekdays.checked });
  const daily = createSwitch(doc, t("act.daily"), (on) => {
    plan.clock = on ? clockNow() : null;
    daily.set(on, true);
    send();
  });
  daily.set(plan.clock !== null, true);
  const clockChanged = () => {
    if (plan.clock === null) return;
    plan.clock = clockNow();
    send();
  };
  time.element.addEventListener("change", clockChanged);
  weekdays.addEventListener("change", clockChanged);
  dailyBox.append(daily.element, time.element, weekdaysLabel);
  return [doubleBox, randomBox, dailyBox];
}
