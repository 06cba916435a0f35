// The focus card in the bubble: when a focus phase or a break ends, it says
// so and asks what comes next; after a finished focus it shows the to-do the
// session went to. A note about an automatic change closes by itself.
import { invoke, listen } from "../bridge";
import { element, textElement } from "../chat/pageKit";
import { actions, focusClient, type FocusState, type Operation } from "../focus/focus";
import { plural, t } from "../i18n/language";
import type { TodoItem } from "../todos/api";
import { COMPLETE_DELAY_MS } from "../todos/rows";

export type FocusKind = "done" | "done-away" | "auto-break" | "auto-next" | "rested";

const NOTE_MS = 8000;
const KINDS: readonly string[] = ["done", "done-away", "auto-break", "auto-next", "rested"];

export interface FocusCardHooks {
  // Whether the bubble shows the focus card as its own state.
  inFocusState(): boolean;
  closeBubble(): void;
  armClose(): void;
  resize(): void;
  random?: () => number;
}

export interface FocusCard {
  // Shown (it holds the bubble open), and waiting for an answer.
  readonly shown: boolean;
  readonly waiting: boolean;
  ask(kind: unknown): Promise<void>;
  // At the page's start: asks for a phase that waits, or ends a stale card.
  sync(): Promise<void>;
  hide(): void;
  dispose(): void;
}

export function isFocusKind(kind: unknown): kind is FocusKind {
  return typeof kind === "string" && KINDS.includes(kind);
}

// The card's text for the kind and the state the timer is in.
export function focusText(kind: FocusKind, state: FocusState, random: () => number): string {
  const s = state.settings;
  const pick = (keys: string[]) => keys[Math.min(keys.length - 1, Math.floor(random() * keys.length))];
  switch (kind) {
    case "auto-break":
      return t("focus.autoBreakNote", { n: state.longBreak ? s.longBreakMinutes : s.breakMinutes });
    case "auto-next":
      return t("focus.autoNextNote");
    case "rested":
      return t(pick(["focus.rested", "focus.rested2", "focus.rested3", "focus.rested4"]));
    default: {
      if (state.round > 0 && state.round % Math.max(1, s.longEvery) === 0) {
        return t("focus.doneLong", { round: state.round, n: s.longBreakMinutes });
      }
      if (kind === "done-away") return t("focus.doneAway", { n: s.breakMinutes });
      return t(pick(["focus.done", "focus.done2", "focus.done3", "focus.done4"]), { n: s.breakMinutes });
    }
  }
}

export function focusCard(slot: HTMLElement, hooks: FocusCardHooks): FocusCard {
  const focus = focusClient(invoke, listen);
  const random = hooks.random ?? Math.random;
  const text = element("p", "bubble-focus-text", { "data-focus-text": "" });
  const choices = element("div", "bubble-focus-choices");
  const todoLine = element("div", "bubble-focus-todo", { "data-focus-todo": "" });
  slot.replaceChildren(text, choices, todoLine);
  slot.hidden = true;

  let waitingFor: "done" | "rested" | null = null;
  let noteTimer: ReturnType<typeof setTimeout> | undefined;
  let doneTimer: ReturnType<typeof setTimeout> | undefined;
  // Each ask counts, so what arrives for an older one is dropped.
  let asked = 0;

  function hide(): void {
    asked += 1;
    clearTimeout(noteTimer);
    clearTimeout(doneTimer);
    waitingFor = null;
    delete slot.dataset.focusWaiting;
    slot.hidden = true;
    choices.replaceChildren();
    todoLine.replaceChildren();
  }

  // The card's own end: the bubble goes with it when it shows the card alone.
  function close(): void {
    const closes = hooks.inFocusState();
    hide();
    hooks.resize();
    if (closes) hooks.closeBubble();
    else hooks.armClose();
  }

  function choice(op: Operation, key: string): HTMLButtonElement {
    const button = element("button", "bubble-focus-choice", { type: "button", "data-op": op });
    button.textContent = t(key);
    button.addEventListener("click", () => {
      close();
      focus.run(op).catch(() => {});
    });
    return button;
  }

  // The to-do the finished session went to, ticked to complete it.
  async function showTodo(run: number): Promise<void> {
    let current: TodoItem | null = null;
    try {
      current = (await invoke<{ current?: TodoItem | null }>("todo_focus_state"))?.current ?? null;
    } catch {
      current = null;
    }
    if (run !== asked || !current || current.group === "done") return;
    const row = element("div", "bubble-focus-todo-row");
    const check = element("button", "todo-check", { type: "button", "aria-label": t("todo.complete") });
    const title = element("span", "todo-row-title");
    title.textContent = current.title;
    row.append(check, title);
    if (current.tomatoes > 0) {
      const marks = element("small", "todo-meta");
      marks.textContent = plural("todo.tomatoes", current.tomatoes);
      row.append(marks);
    }
    const item = current;
    check.addEventListener("click", () => {
      if (doneTimer !== undefined) {
        clearTimeout(doneTimer);
        doneTimer = undefined;
        delete row.dataset.state;
        return;
      }
      row.dataset.state = "leaving";
      doneTimer = setTimeout(() => {
        doneTimer = undefined;
        invoke("todo_complete", { id: item.id }).then(
          () => todoLine.replaceChildren(textElement("p", "bubble-focus-completed", t("todo.completed"))),
          () => delete row.dataset.state,
        ).finally(() => hooks.resize());
      }, COMPLETE_DELAY_MS);
    });
    const lead = element("p", "bubble-focus-todo-lead");
    lead.textContent = t("todo.focusOn");
    todoLine.replaceChildren(lead, row);
    hooks.resize();
  }

  async function ask(kind: unknown): Promise<void> {
    if (!isFocusKind(kind)) return;
    hide();
    const run = asked;
    const state = await focus.load();
    if (run !== asked) return;
    text.textContent = focusText(kind, state, random);
    slot.hidden = false;
    if (kind === "auto-break" || kind === "auto-next") {
      noteTimer = setTimeout(close, NOTE_MS);
    } else {
      waitingFor = kind === "rested" ? "rested" : "done";
      slot.dataset.focusWaiting = waitingFor;
      const phase = { phase: waitingFor, pausedLeft: null } as const;
      choices.replaceChildren(...actions(phase).map(({ op, key }) => choice(op, key)));
      if (waitingFor === "done") void showTodo(run);
    }
    hooks.resize();
  }

  const unlisten = focus.listen(({ state }) => {
    if (waitingFor && state.phase !== waitingFor) close();
  });

  return {
    get shown() {
      return !slot.hidden;
    },
    get waiting() {
      return waitingFor !== null && !slot.hidden;
    },
    ask,
    async sync() {
      const state = await focus.load();
      if (state.phase === "done" || state.phase === "rested") {
        if (waitingFor !== state.phase) await ask(state.phase === "done" ? "done" : "rested");
      } else if (waitingFor) {
        close();
      }
    },
    hide,
    dispose() {
      hide();
      unlisten();
    },
  };
}
