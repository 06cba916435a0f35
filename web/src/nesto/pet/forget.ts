// Taking taught things away again: what each confirmation says, what it
// asks the host to forget, and what the status line says afterwards.
import { t } from "../../i18n/language";
import type { LibraryClient } from "../../library/client";
import type { Popups } from "./popup";
import { actionLabel, isBase, redrawnBase, ruleLabel, ruleSentence, rulesPlaying, type Layer, type Rule } from "./teaching";

export interface ForgetRequest {
  heading: string;
  notes: string[];
  button: string;
  actions: string[];
  rules: string[];
  done: string;
}

// Forgetting an action: a redrawn base action gets its own drawing back,
// a learned one goes with nothing else.
export function forgetAction(layer: Layer, name: string): ForgetRequest {
  const label = actionLabel(layer, name);
  if (isBase(name)) {
    return {
      heading: t("nesto.restoreAction", { label }),
      notes: [t("nesto.restoreActionNote"), t("nesto.keepNote")],
      button: t("nesto.restoreActionButton"),
      actions: [name],
      rules: [],
      done: t("nesto.actionRestored", { label }),
    };
  }
  const playing = rulesPlaying(layer, name).map((rule) => `「${ruleLabel(rule)}」`);
  return {
    heading: t("nesto.dropActionAsk", { label }),
    notes: [playing.length ? t("nesto.dropActionRules", { rules: playing.join("、") }) : t("nesto.dropActionNote"), t("nesto.keepNote")],
    button: t("nesto.drop"),
    actions: [name],
    rules: [],
    done: t("nesto.dropped", { label }),
  };
}

export function forgetRule(layer: Layer, rule: Rule): ForgetRequest {
  const label = ruleLabel(rule);
  return {
    heading: t("nesto.dropRuleAsk", { label }),
    notes: [t("nesto.dropRuleNote", { rule: ruleSentence(rule, layer) }), t("nesto.keepNote")],
    button: t("nesto.drop"),
    actions: [],
    rules: [rule.id],
    done: t("nesto.dropped", { label }),
  };
}

// Every redrawn base action at once, from the pet menu; null without any.
export function restoreBase(layer: Layer): ForgetRequest | null {
  const names = redrawnBase(layer);
  if (!names.length) return null;
  const labels = names.map((name) => actionLabel(layer, name)).join(t("reminders.dayJoiner"));
  return {
    heading: t("nesto.restoreBase"),
    notes: [t("nesto.restoreBaseLead", { list: labels }), t("nesto.keepNote")],
    button: t("nesto.restoreActionButton"),
    actions: names,
    rules: [],
    done: t("nesto.actionRestored", { label: labels }),
  };
}

export interface ConfirmDeps {
  doc: Document;
  client: LibraryClient;
  popups: Popups;
  notify: (text: string) => void;
  attempt: (work: () => Promise<unknown>) => Promise<void>;
}

// Asks first; the host forgets only after the danger key.
export function confirmForget(deps: ConfirmDeps, anchor: HTMLElement, petId: string, request: ForgetRequest): void {
  const { doc } = deps;
  const box = doc.createElement("div");
  box.className = "pet-confirm";
  box.setAttribute("role", "alertdialog");
  const heading = doc.createElement("h3");
  heading.textContent = request.heading;
  box.append(heading);
  for (const note of request.notes) {
    const line = doc.createElement("p");
    line.textContent = note;
    box.append(line);
  }
  const confirm = doc.createElement("button");
  confirm.type = "button";
  confirm.className = "pet-danger";
  confirm.textContent = request.button;
  const cancel = doc.createElement("button");
  cancel.type = "button";
  cancel.textContent = t("common.cancel");
  box.append(confirm, cancel);
  cancel.addEventListener("click", () => deps.popups.close());
  confirm.addEventListener("click", () => {
    deps.popups.close();
    void deps.attempt(async () => {
      await deps.client.forgetCustom(petId, request.actions, request.rules);
      deps.notify(request.done);
    });
  });
  deps.popups.show(box, anchor);
  confirm.focus();
}
