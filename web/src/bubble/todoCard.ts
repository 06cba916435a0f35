// The to-do card in the bubble, in one of three kinds: today's to-dos with a
// line to write one, the to-do a focus session is started on, and the
// due to-dos with their answers.
import { emit, invoke, listen } from "../bridge";
import { failureText } from "../chat/errorText";
import { clockOfDay, clockText, dateLocale, plural, t } from "../i18n/language";
import { snoozeChoices, todoApi, type TodoApi, type TodoItem } from "../todos/api";
import { draftsPanel } from "../todos/drafts";
import { todoQuickField } from "../todos/quick";
import {
  COMPLETE_DELAY_MS,
  UNDO_MS,
  cardMeta,
  editForm,
  make,
  textButton,
  todoDrag,
  todoRow,
  todoRowMenu,
  type MenuEntry,
  type RowActions,
} from "../todos/rows";
import "../todos/todos.css";

export type TodoKind = "today" | "pick" | "due";

export const TODAY_ROWS = 6;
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
  let held = false;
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
    held = false;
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
    const heading = make(doc, "h3", "bubble-todo-heading");
    const date = new Intl.DateTimeFormat(dateLocale(), { month: "short", day: "numeric", weekday: "short" }).format(new Date());
    heading.textContent = `${t("todo.today")} · ${date}`;
    let planning = false;
    const field = todoQuickField(doc, { controls: true, tidy: () => planning, face: hooks.face, source: "bubble" });
    const line = make(doc, "p", "bubble-todo-note");
    const drafts = make(doc, "div", "todo-drafts");
    drafts.hidden = true;
    const list = make(doc, "section", "todo-group bubble-todo-rows");
    list.dataset.group = "today";
    const footer = make(doc, "footer", "bubble-todo-footer");
    slot.replaceChildren(heading, field.element, line, drafts, list, footer);

    const drafting = draftsPanel({
      doc,
      panel: drafts,
      api,
      face: () => hooks.face?.() ?? "",
      hold: () => (held = true),
      release: () => (held = false),
      failed: (failure) => say(failureText(failure)),
    });
    let items: TodoItem[] = [];

    const reload = async () => {
      if (held || run !== shown) return;
      let all: TodoItem[];
      try {
        all = await api.list();
      } catch (failure) {
        say(failureText(failure));
        return;
      }
      planning = await api.aiReady();
      if (held || run !== shown) return;
      items = all;
      draw();
    };

    const pending = new Map<number, ReturnType<typeof setTimeout>>();
    const actions: RowActions = {
      toggle: (item, row) => {
        const waiting = pending.get(item.id);
        if (waiting !== undefined) {
          clearTimeout(waiting);
          pending.delete(item.id);
          row.dataset.state = "open";
          return;
        }
        row.dataset.state = "leaving";
        pending.set(
          item.id,
          later(COMPLETE_DELAY_MS, () => {
            pending.delete(item.id);
            void api.complete(item.id).catch(() => {}).finally(reload);
          }),
        );
      },
      startFocus: (item) => void api.focus(item.id).catch(() => {}).finally(reload),
      edit: (item, row) => {
        if (row.dataset.state === "editing") return;
        held = true;
        const content = [...row.childNodes];
        row.dataset.state = "editing";
        const form = editForm(doc, item, (fields) => api.update(item.id, fields), () => {
          row.replaceChildren(...content);
          row.dataset.state = "open";
          held = false;
          void reload();
        });
        row.replaceChildren(form);
        form.querySelector("input")?.focus();
        hooks.resize();
      },
      menu: (item, row, at) => {
        const groups: MenuEntry[][] = [];
        if (item.group !== "done") {
          const move: MenuEntry[] = [
            { label: t("todo.moveLater"), action: () => void api.move(item.id, false).catch(() => {}).finally(reload) },
          ];
          if (planning) {
            move.push({
              label: t("todo.aiBreak"),
              face: hooks.face?.(),
              action: () => void drafting.breakDown(item, () => actions.remove(item, row)).then(reload),
            });
          }
          const edit: MenuEntry[] = [{ label: t("common.editLong"), action: () => actions.edit(item, row) }];
          if (item.group === "today") edit.push({ label: t("todo.startFocus"), action: () => actions.startFocus(item) });
          groups.push(move, edit);
        }
        groups.push([{ label: t("todo.remove"), action: () => actions.remove(item, row) }]);
        const box = slot.getBoundingClientRect();
        todoRowMenu(doc, groups, at, { left: box.left, top: box.top, right: box.right, bottom: box.bottom });
      },
      remove: (item, row) => {
        const content = [...row.childNodes];
        const before = row.dataset.state ?? "open";
        row.dataset.state = "removed";
        held = true;
        const timer = later(UNDO_MS, () => {
          held = false;
          void api
            .remove(item.id)
            .catch((failure: unknown) => say(failureText(failure)))
            .finally(reload);
        });
        const undo = textButton(doc, "todo-undo", t("common.undo"), () => {
          clearTimeout(timer);
          ownTimers.delete(timer);
          row.replaceChildren(...content);
          row.dataset.state = before;
          held = false;
        });
        row.replaceChildren(make(doc, "span", "todo-deleted", t("todo.deleted")), undo);
      },
      grip: (item, row, event) => {
        if (event.button !== 0) return;
        held = true;
        todoDrag(row, event, () => [list], (place) => {
          held = false;
          if (place === null) return;
          // Dropped at the end of the rows shown: before the first one not
          // shown, so that it stays in view.
          const today = items.filter((i) => i.group === "today");
          const before = place.before ?? today[TODAY_ROWS]?.id ?? null;
          void api.move(item.id, true, before).catch(() => {}).finally(reload);
        });
      },
    };

    const draw = () => {
      const today = items.filter((item) => item.group === "today");
      const laterCount = items.filter((item) => item.group === "later").length;
      const rows = today.slice(0, TODAY_ROWS).map((item) => todoRow(doc, item, false, actions, true));
      list.replaceChildren(...(rows.length > 0 ? rows : [make(doc, "p", "todo-empty", t("todo.empty"))]));
      const link = textButton(
        doc,
        "bubble-todo-link",
        today.length > TODAY_ROWS ? plural("todo.moreOnPage", today.length - TODAY_ROWS) : t("todo.openPage"),
        () => {
          close();
          invoke("open_nesto").catch(() => {});
          emit("nesto-block", "reminders").catch(() => {});
        },
      );
      footer.replaceChildren(
        ...(laterCount > 0 ? [make(doc, "span", "bubble-todo-later", plural("todo.laterCount", laterCount))] : []),
        link,
      );
      hooks.resize();
    };

    field.onSubmit(async (fields) => {
      say("");
      try {
        const added = await api.add(fields, "bubble");
        field.clear();
        say(t("todo.added", { title: added.title }));
        field.input.focus();
      } catch (failure) {
        say(failureText(failure));
        return;
      }
      void reload();
    });
    field.onTidy(async (text) => {
      const added = await drafting.tidy(text, "bubble");
      if (added > 0) {
        field.clear();
        say(t("todo.aiAdded", { n: added }));
      }
      void reload();
    });
    reloadToday = () => {
      if (run === shown) void reload();
    };
    void reload();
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
      buttons.replaceChildren();
      snoozes.replaceChildren();
      say(t("todo.completed"));
      closeTimer = setTimeout(close, DUE_DONE_CLOSE_MS);
    };

    const done = textButton(doc, "bubble-todo-done", t("todo.complete"), () => void answer("done"));
    const snooze = textButton(doc, "bubble-todo-snooze", t("todo.snooze"), () => {
      snoozes.replaceChildren(
        ...snoozeChoices().map((choice) => {
          const button = textButton(doc, "bubble-todo-snooze-choice", t(choice.key), () => void answer(choice.action));
          button.dataset.action = choice.action;
          button.append(make(doc, "small", "todo-meta", clockText(choice.at)));
          return button;
        }),
      );
      snoozes.hidden = false;
      hooks.resize();
    });
    buttons.append(done, snooze);
    slot.replaceChildren(heading, list, buttons, snoozes, line);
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
