// The bubble's translate mode: the translation (or another reworking) of
// text selected in another window or typed here, with the selection tabs,
// the source block, the partner language and tone, and the answer's copy and
// replace buttons.
import { invoke } from "../bridge";
import { isInteger } from "../chat/pageKit";
import { intoLabel, translateBar } from "../chat/translateBar";
import { t } from "../i18n/language";
import type { Composer } from "./composer";
import type { FrameClock, MessageArea } from "./messageArea";
import type { CardState, Frame, IntentHandlers, Stage } from "./stage";
import type { Turn } from "./turn";

type SelectionAction = "translate" | "explain" | "polish" | "summarize";
const SELECTION_ACTIONS: readonly SelectionAction[] = ["translate", "explain", "polish", "summarize"];
// A source up to this many characters shows open.
const SOURCE_OPEN_MAX = 72;
const FLASH_MS = 1400;

export interface TranslateElements {
  tabs: HTMLElement;
  source: HTMLDetailsElement;
  sourceText: HTMLElement;
  barRow: HTMLElement;
  intoLine: HTMLElement;
  replace: HTMLButtonElement;
  copy: HTMLButtonElement;
}

export interface TranslateHooks {
  frame: Frame;
  area: MessageArea;
  turn: Turn;
  clock: FrameClock;
  input: Pick<Composer, "clear" | "focus">;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

export interface TranslateMode {
  intents: IntentHandlers;
  // A selection is being captured: thinking, without a stop button.
  readonly capturing: boolean;
  translate(text: string): void;
  // Text the user typed or pasted into the bubble.
  typed(text: string): void;
  showFor(state: CardState): void;
  // Forgets the source shown.
  clear(): void;
  dispose(): void;
}

export function translateMode(parts: TranslateElements, hooks: TranslateHooks): TranslateMode {
  const { frame, area, turn } = hooks;
  const { stage } = frame;
  const { tabs, source, sourceText, copy, replace } = parts;
  const view: TranslateView = {
    action: "translate", typedHere: false, replaceTarget: 0, into: "", lastGeneration: -1, replaceFailed: false,
  };
  let capturing = false;
  for (const name of SELECTION_ACTIONS) tabs.append(tabButton(name));
  const bar = translateBar(() => barChanged(), (error) => frame.report(error));
  parts.barRow.append(bar.languages, bar.tone);
  const controls = () => showControls(parts, view, stage);

  function enter(chosen: SelectionAction, target: number, typed: boolean): void {
    stage.mode = "translate";
    Object.assign(view, { action: chosen, replaceTarget: target, typedHere: typed, into: "", replaceFailed: false });
  }

  function showSource(text: string): void {
    sourceText.textContent = text;
    source.hidden = false;
    source.open = Array.from(text).length <= SOURCE_OPEN_MAX;
  }

  const copyLabel = () => (view.action === "translate" ? t("translations.copy") : t("common.copy"));

  // Asks for the translation (or the chosen reworking) of `text`.
  function translate(text: string): void {
    if (turn.running || text.trim() === "") return;
    frame.reset();
    view.into = "";
    view.replaceFailed = false;
    copy.textContent = copyLabel();
    hooks.input.clear();
    const token = turn.start(text);
    capturing = false;
    stage.set("thinking");
    turn.follow(
      token,
      invoke<{ text?: unknown; into?: unknown } | null>("translate_selection", {
        token, text, at: Date.now(), action: view.action, tone: bar.toneValue,
      }),
      (reply) => {
        view.into = typeof reply?.into === "string" ? reply.into : "";
        area.finish(typeof reply?.text === "string" ? reply.text : area.whole);
      },
    );
  }

  function typed(given: string): void {
    if (turn.running || given.trim() === "") return;
    enter("translate", 0, true);
    showSource(given.trim());
    translate(given);
  }

  function barChanged(): void {
    if (stage.mode !== "translate" || !["thinking", "streaming", "answer"].includes(stage.state)) return;
    turn.cancel();
    translate(turn.last);
  }

  const flash = (node: HTMLButtonElement, label: string) => {
    node.textContent = label;
    setTimeout(() => {
      node.textContent = copyLabel();
    }, FLASH_MS);
  };

  tabs.addEventListener("click", (event) => {
    const tab = (event.target as HTMLElement).closest<HTMLButtonElement>("[data-tab]");
    const chosen = tab?.dataset.tab as SelectionAction | undefined;
    if (!chosen || !SELECTION_ACTIONS.includes(chosen)) return;
    if (chosen === view.action && (turn.running || stage.state === "answer")) return;
    turn.cancel();
    view.action = chosen;
    translate(turn.last);
  });
  copy.addEventListener("click", () => {
    if (stage.mode !== "translate") return;
    invoke("copy_translation", { text: area.shown }).then(
      () => flash(copy, t("common.copied")),
      () => flash(copy, t("common.retry")),
    );
  });
  replace.addEventListener("click", () => {
    const text = area.shown;
    invoke("replace_with_translation", { text, target: view.replaceTarget }).then(
      () => frame.close(),
      () => {
        invoke("copy_translation", { text }).catch(() => {});
        view.replaceFailed = true;
        controls();
        copy.textContent = t("translate.copiedInstead");
      },
    );
  });

  hooks.listen<{ enabled?: unknown; translation?: unknown } | null>("companion-settings", (settings) => {
    if (stage.mode !== "translate" || !(settings?.enabled === false || settings?.translation === false)) return;
    if (settings.enabled !== false) turn.cancel();
    else turn.forget();
    frame.clear();
    stage.mode = "chat";
    stage.set("input");
    frame.close();
  });

  const mode: TranslateMode = {
    intents: {},
    get capturing() {
      return capturing;
    },
    translate,
    typed,
    showFor(state) {
      if (state !== "thinking") capturing = false;
      controls();
    },
    clear() {
      source.hidden = true;
      sourceText.textContent = "";
    },
    dispose: () => bar.dispose(),
  };
  mode.intents = translateIntents(frame, turn, hooks.clock, {
    view,
    enter,
    showSource,
    translate,
    capture: () => (capturing = true),
    focusInput: () => hooks.input.focus(),
  });
  return mode;
}

// The translate mode's state: the chosen tab, whether the source was typed
// here, the window to paste a replacement into, the last answer's language,
// the generation of the last translated payload, and whether the
// replacement failed and the translation was copied instead.
interface TranslateView {
  action: SelectionAction;
  typedHere: boolean;
  replaceTarget: number;
  into: string;
  lastGeneration: number;
  replaceFailed: boolean;
}

function tabButton(name: SelectionAction): HTMLButtonElement {
  const tab = document.createElement("button");
  tab.type = "button";
  tab.setAttribute("role", "tab");
  tab.dataset.tab = name;
  tab.textContent = t(`selection.${name}`);
  return tab;
}

// The tabs, the bar and the answer's buttons for the state the card is in.
function showControls(parts: TranslateElements, view: TranslateView, stage: Stage): void {
  const { tabs, copy, replace, intoLine } = parts;
  const state = stage.state;
  const translating = stage.mode === "translate";
  tabs.hidden = !(translating && !parts.source.hidden && !view.typedHere);
  for (const tab of tabs.querySelectorAll<HTMLButtonElement>("[data-tab]")) {
    tab.setAttribute("aria-selected", String(tab.dataset.tab === view.action));
  }
  parts.barRow.hidden = !(
    translating && view.action === "translate" && ["input", "thinking", "streaming", "answer", "error"].includes(state)
  );
  const copyable = translating && state === "answer" && (view.action === "translate" || view.action === "polish");
  copy.hidden = !copyable;
  replace.hidden = !copyable || view.replaceTarget === 0 || view.typedHere || view.replaceFailed;
  intoLine.hidden = !(translating && state === "answer" && view.action === "translate" && view.into !== "");
  intoLine.textContent = view.into ? t("translate.into", { lang: intoLabel(view.into) }) : "";
}

interface TranslateSteps {
  view: TranslateView;
  enter(chosen: SelectionAction, target: number, typed: boolean): void;
  showSource(text: string): void;
  translate(text: string): void;
  capture(): void;
  focusInput(): void;
}

// The intents of the translate mode: a selection being captured, a text to
// translate, and the input for typed text.
function translateIntents(frame: Frame, turn: Turn, clock: FrameClock, steps: TranslateSteps): IntentHandlers {
  const { stage } = frame;
  return {
    selecting: (intent) => {
      turn.cancel();
      frame.clear();
      steps.enter("translate", 0, false);
      steps.capture();
      stage.set("thinking");
      const at = intent.at;
      if (isInteger(at)) {
        clock.frame(() => clock.frame(() => {
          invoke("companion_timing", { kind: "translate-visible", at }).catch(frame.report);
        }));
      }
      return true;
    },
    translate: (intent) => {
      const generation = isInteger(intent.generation) ? intent.generation : null;
      if (typeof intent.source !== "string" || generation === steps.view.lastGeneration) {
        turn.cancel();
        return false;
      }
      steps.view.lastGeneration = generation ?? -1;
      turn.cancel();
      frame.clear();
      steps.enter("translate", isInteger(intent.target) ? intent.target : 0, false);
      steps.showSource(intent.source);
      steps.translate(intent.source);
      return true;
    },
    "translate-input": () => {
      turn.cancel();
      frame.clear();
      steps.enter("translate", 0, true);
      stage.set("input");
      steps.focusInput();
      return true;
    },
  };
}
