// The to-do card in the bubble, in one of three kinds: today's to-dos with a
// line to write one (todoToday.ts), the to-do a focus session is started
// on, and the due to-dos with their answers.
import { invoke, listen } from "../bridge";
import { failureText } from "../chat/errorText";
import { clockOfDay, clockText, t } from "../i18n/language";
import { snoozeChoices, todoApi, type TodoApi, type TodoItem } from "../todos/api";
import { cardMeta, make, textButton } from "../todos/rows";
import { todayCard } from "./todoToday";
import "../todos/todos.css";

export type TodoKind = "today" | "pick" | "due";

export const PICK_CLOSE_MS = 60_000;
export const DUE_DONE_CLOSE_MS = 2400;

export interface TodoCardHooks {
  // Whether the bubble shows the to-do card as its own state.
  inTodoState(): boolean;
  closeBubble(): void;
  resize(): void;
  // The active pet's face, for the assistant's drafts.
  face?: () => string;
}

export interface TodoCard {
  readonly kind: TodoKind | null;
  show(kind: unknown): void;
  hide(): void;
  dispose(): void;
}

export function isTodoKind(kind: unknown): kind is TodoKind {
  return kind === "today" || kind === "pick" || kind === "due";
}

export function todoCard(slot: HTMLElement, hooks: TodoCardHooks, api: TodoApi = todoApi(invoke, listen)): TodoCard {
  const doc = slot.ownerDocument;
  let kind: TodoKind | null = null;
  // Each show counts: what arrives for an older one is dropped.
  let shown = 0;
  let closeTimer: ReturnType<typeof setTimeout> | undefined;
  const ownTimers = new Set<ReturnType<typeof setTimeout>>();
  // The today card shown now follows every change of the list.
  let reloadToday: (() => void) | null = null;
  api.onChanged(() => reloadToday?.());
  const shell = () => slot.closest<HTMLElement>(".bubble-shell");

  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      ownTimers.delete(timer);
      run();
    }, ms);
    ownTimers.add(timer);
    return timer;
  };

  function hide(): void {
    shown += 1;
    kind = null;
    reloadToday = null;
    clearTimeout(closeTimer);
    for (const timer of ownTimers) clearTimeout(timer);
    ownTimers.clear();
    slot.hidden = true;
    slot.replaceChildren();
    delete slot.dataset.kind;
    delete shell()?.dataset.todo;
  }

  function close(): void {
    const closes = hooks.inTodoState();
    hide();
    hooks.resize();
    if (closes) hooks.closeBubble();
  }

  function begin(next: TodoKind): number {
    hide();
    kind = next;
    slot.dataset.kind = next;
    const frame = shell();
    if (frame) frame.dataset.todo = next;
    slot.hidden = false;
    return shown;
  }

  const note = () => slot.querySelector<HTMLElement>(".bubble-todo-note");
  const say = (text: string) => {
    const line = note();
    if (line) line.textContent = text;
    hooks.resize();
  };

  // ---- today ----

  function showToday(): void {
    const run = begin("today");
    reloadToday = todayCard({
      slot,
      api,
      face: hooks.face,
      resize: () => hooks.resize(),
      current: () => run === shown,
      later,
      forget: (timer) => {
        clearTimeout(timer);
        ownTimers.delete(timer);
      },
      say,
      close,
    });
  }

  // ---- pick ----

  async function showPick(): Promise<void> {
    const run = begin("pick");
    closeTimer = setTimeout(close, PICK_CLOSE_MS);
    const length = make(doc, "p", "bubble-todo-length");
    const plain = textButton(doc, "bubble-todo-plain", t("focus.justTimer"), () => start(null));
    const lead = make(doc, "p", "bubble-todo-lead", t("todo.startFromTask"));
    const choices = make(doc, "div", "bubble-todo-candidates");
    const block = make(doc, "div", "bubble-todo-pick");
    block.append(lead, choices);
    block.hidden = true;
    slot.replaceChildren(length, plain, block);
    hooks.resize();

    function start(id: number | null): void {
      close();
      api.focus(id).catch(() => {});
    }

    const [state, focusTodos] = await Promise.all([
      invoke<{ settings?: { focusMinutes?: number } }>("focus_state").catch(() => null),
      api.focusState().catch(() => null),
    ]);
    if (run !== shown) return;
    length.textContent = `${state?.settings?.focusMinutes ?? 25} ${t("focus.unitMinutes")}`;
    const candidates = focusTodos?.candidates ?? [];
    choices.replaceChildren(
      ...candidates.map((item) => {
        const button = textButton(doc, "bubble-todo-candidate", item.title, () => start(item.id));
        const meta = cardMeta(item);
        if (meta) button.append(make(doc, "small", "todo-meta", meta));
        return button;
      }),
    );
    block.hidden = candidates.length === 0;
    hooks.resize();
  }

  // ---- due ----

  async function showDue(): Promise<void> {
    const run = begin("due");
    let due: TodoItem[];
    try {
      due = await api.pending();
    } catch {
      due = [];
    }
    if (run !== shown) return;
    if (!Array.isArray(due) || due.length === 0) return close();
    const ids = due.map((item) => item.id);
    let answered = false;
    // Every shown to-do gets the one answer; a second answer is not sent.
    const answer = async (action: string) => {
      if (answered) return;
      answered = true;
      for (const button of slot.querySelectorAll("button")) button.disabled = true;
      try {
        await api.answer(ids, action);
      } catch (failure) {
        if (run !== shown) return;
        answered = false;
        for (const button of slot.querySelectorAll("button")) button.disabled = false;
        return say(failureText(failure));
      }
      if (run !== shown) return;
      if (action !== "done") return close();
      for (const row of slot.querySelectorAll(".bubble-todo-answers, .bubble-todo-snoozes")) row.replaceChildren();
      say(t("todo.completed"));
      closeTimer = setTimeout(close, DUE_DONE_CLOSE_MS);
    };
    slot.replaceChildren(...dueList(doc, due, answer, () => hooks.resize()));
    hooks.resize();
  }

  return {
    get kind() {
      return kind;
    },
    show(next) {
      if (next === "today") showToday();
      else if (next === "pick") void showPick();
      else if (next === "due") void showDue();
      hooks.resize();
    },
    hide,
    dispose: hide,
  };
}

// The due to-dos with their answers: done, or one of the snoozes, which
// unfold under their button with their clock times.
function dueList(doc: Document, due: TodoItem[], answer: (action: string) => void, resize: () => void): HTMLElement[] {
  const heading = make(doc, "h3", "bubble-todo-heading", t("todo.dueTitle"));
  const list = make(doc, "ul", "bubble-todo-due");
  for (const item of due) {
    const entry = make(doc, "li", "bubble-todo-due-item");
    entry.append(make(doc, "span", "todo-row-title", item.title));
    if (item.time) entry.append(make(doc, "small", "todo-meta", clockOfDay(item.time)));
    list.append(entry);
  }
  const line = make(doc, "p", "bubble-todo-note");
  const buttons = make(doc, "div", "bubble-todo-answers");
  const snoozes = make(doc, "div", "bubble-todo-snoozes");
  snoozes.hidden = true;
  const done = textButton(doc, "bubble-todo-done", t("todo.complete"), () => answer("done"));
  const snooze = textButton(doc, "bubble-todo-snooze", t("todo.snooze"), () => {
    snoozes.replaceChildren(
      ...snoozeChoices().map((choice) => {
        const button = textButton(doc, "bubble-todo-snooze-choice", t(choice.key), () => answer(choice.action));
        button.dataset.action = choice.action;
        button.append(make(doc, "small", "todo-meta", clockText(choice.at)));
        return button;
      }),
    );
    snoozes.hidden = false;
    resize();
  });
  buttons.append(done, snooze);
  return [heading, list, buttons, snoozes, line];
}
