// The to-do page of the hub's "reminders" block: a line to write a new
// to-do, the assistant's drafts, today's, later and completed to-dos, and
// above the block's scheduled tasks. It reads the list the first time the
// block is shown, then on every change.
import "./todos.css";
import { pageLanguage, plural, t } from "../i18n/language";
import { failureText } from "../i18n/failures";
import type { FocusClient } from "../focus/focus";
import { sampleTodoApi, todoApi, type Invoke, type Listen, type TodoApi, type TodoItem } from "./api";
import { draftsPanel } from "./drafts";
import { todoQuickField } from "./quick";
import {
  COMPLETE_DELAY_MS,
  UNDO_MS,
  editForm,
  make as makeIn,
  textButton,
  todoDrag,
  todoRow,
  todoRowMenu,
  type MenuEntry,
  type RowActions,
} from "./rows";

export interface TodoPageOptions {
  doc: Document;
  panel: HTMLElement; // the hub's reminders panel
  tab: HTMLElement | null; // the block's tab, which shows today's count
  invoke: Invoke;
  listen: Listen;
  focus: FocusClient;
  face?: () => Promise<string>; // the active pet's face, or ""
  inApp?: boolean; // false: the sample list of the pages' preview
}

export interface TodoPage {
  refresh(): Promise<void>;
}

const HINT_KEY = "todo-drag-hint-seen";

// Milliseconds until the next 00:00:01 local time.
function untilAfterMidnight(now = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 1).getTime() - now.getTime();
}

export function mountTodoPage(options: TodoPageOptions): TodoPage {
  const { doc, panel, tab, focus } = options;
  const api: TodoApi = options.inApp === false ? sampleTodoApi(pageLanguage()) : todoApi(options.invoke, options.listen);
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) => makeIn(doc, tag, className, text);

  // The block's frame holds the scheduled tasks already; the to-dos go first.
  let frame = panel.querySelector<HTMLElement>(".todo-page");
  if (!frame) {
    frame = make("div", "todo-page");
    panel.append(frame);
  }
  const main = make("div", "todo-main");
  const header = make("header", "todo-header");
  header.append(make("h2", "todo-heading", t("todo.title")), make("p", "todo-note", t("todo.note")));
  const newLine = make("div", "todo-new");
  let planning = false;
  let face = "";
  const field = todoQuickField(doc, { controls: true, tidy: () => planning, face: () => face, source: "nesto" });
  const error = make("p", "todo-error");
  newLine.append(make("span", "todo-new-mark", "✓"), field.element);
  const drafts = make("div", "todo-drafts");
  drafts.hidden = true;
  const lists = make("div", "todo-lists");
  main.append(header, newLine, error, drafts, lists);
  frame.prepend(main);

  let holds = 0;
  let ticket = 0;
  let hintShown = false;
  const hold = () => holds++;
  const release = () => {
    holds = Math.max(0, holds - 1);
  };

  // -- rows -----------------------------------------------------------------
  const pendingDone = new Map<number, number>();
  const actions: RowActions = {
    toggle: (item, row) => {
      if (item.group === "done") {
        void api.reopen(item.id).catch(() => {}).finally(refresh);
        return;
      }
      const waiting = pendingDone.get(item.id);
      if (waiting !== undefined) {
        clearTimeout(waiting);
        pendingDone.delete(item.id);
        row.dataset.state = "open";
        release();
        return;
      }
      row.dataset.state = "leaving";
      hold();
      pendingDone.set(
        item.id,
        window.setTimeout(() => {
          pendingDone.delete(item.id);
          release();
          void api.complete(item.id).catch(() => {}).finally(refresh);
        }, COMPLETE_DELAY_MS),
      );
    },
    startFocus: (item) => void api.focus(item.id).catch(() => {}).finally(refresh),
    edit: (item, row) => {
      if (row.dataset.state === "editing") return;
      hold();
      const content = [...row.childNodes];
      row.dataset.state = "editing";
      const form = editForm(
        doc,
        item,
        (fields) => api.update(item.id, fields),
        () => {
          form.remove();
          row.replaceChildren(...content);
          row.dataset.state = "open";
          release();
          void refresh();
        },
      );
      row.replaceChildren(form);
      form.querySelector("input")?.focus();
    },
    menu: (item, row, at) => openMenu(item, row, at),
    remove: (item, row) => removeWithUndo(item, row),
    grip: (item, row, event) => {
      if (event.button !== 0) return;
      hold();
      todoDrag(row, event, () => [...lists.querySelectorAll<HTMLElement>('.todo-group[data-group="today"], .todo-group[data-group="later"]')], (place) => {
        release();
        if (place === null) return;
        void api.move(item.id, place.today, place.before).catch(() => {}).finally(refresh);
      });
    },
  };

  const removeWithUndo = (item: TodoItem, row: HTMLElement) => {
    const before = row.dataset.state ?? "open";
    const content = [...row.childNodes];
    row.dataset.state = "removed";
    hold();
    const timer = window.setTimeout(() => {
      release();
      void api
        .remove(item.id)
        .catch((failure: unknown) => (error.textContent = failureText(failure)))
        .finally(refresh);
    }, UNDO_MS);
    const undo = textButton(doc, "todo-undo", t("common.undo"), () => {
      clearTimeout(timer);
      row.replaceChildren(...content);
      row.dataset.state = before;
      release();
    });
    row.replaceChildren(make("span", "todo-deleted", t("todo.deleted")), undo);
  };

  const openMenu = (item: TodoItem, row: HTMLElement, at: { x: number; y: number; below?: HTMLElement }) => {
    const groups: MenuEntry[][] = [];
    if (item.group !== "done") {
      const move: MenuEntry[] = [
        item.group === "later"
          ? { label: t("todo.moveToday"), action: () => void api.move(item.id, true).catch(() => {}).finally(refresh) }
          : { label: t("todo.moveLater"), action: () => void api.move(item.id, false).catch(() => {}).finally(refresh) },
      ];
      if (planning) move.push({ label: t("todo.aiBreak"), face, action: () => void breakTodo(item, row) });
      groups.push(move);
      const edit: MenuEntry[] = [{ label: t("common.editLong"), action: () => actions.edit(item, row) }];
      if (item.group === "today") edit.push({ label: t("todo.startFocus"), action: () => actions.startFocus(item) });
      groups.push(edit);
    }
    groups.push([{ label: t("todo.remove"), action: () => removeWithUndo(item, row) }]);
    const view = doc.defaultView!;
    todoRowMenu(doc, groups, at, { left: 0, top: 0, right: view.innerWidth, bottom: view.innerHeight });
  };

  // -- drafts ---------------------------------------------------------------
  const drafting = draftsPanel({
    doc,
    panel: drafts,
    api,
    face: () => face,
    hold,
    release,
    failed: (failure) => (error.textContent = failureText(failure)),
  });

  const tidyIntoTodos = async (text: string) => {
    if ((await drafting.tidy(text, "app")) > 0) field.clear();
    void refresh();
  };

  const breakTodo = async (item: TodoItem, row: HTMLElement) => {
    await drafting.breakDown(item, () => removeWithUndo(item, row));
    void refresh();
  };

  // -- adding ---------------------------------------------------------------
  field.onSubmit(async (fields) => {
    error.textContent = "";
    try {
      await api.add(fields, "app");
    } catch (failure) {
      error.textContent = failureText(failure);
      return;
    }
    field.clear();
    void refresh();
  });
  field.onTidy((text) => void tidyIntoTodos(text));

  // -- the list -------------------------------------------------------------
  const section = (group: "today" | "later", items: TodoItem[], current: number | null) => {
    const box = make("section", "todo-group");
    box.dataset.group = group;
    const heading = make("h3", "todo-group-title", t(group === "today" ? "todo.today" : "todo.later"));
    if (items.length > 0) heading.append(make("span", "todo-count", String(items.length)));
    box.append(heading);
    if (items.length === 0) box.append(make("p", "todo-empty", t(group === "today" ? "todo.empty" : "todo.laterEmpty")));
    for (const item of items) box.append(todoRow(doc, item, item.id === current, actions));
    return box;
  };

  const draw = (items: TodoItem[], current: number | null) => {
    const today = items.filter((item) => item.group === "today");
    const later = items.filter((item) => item.group === "later");
    const done = items.filter((item) => item.group === "done");
    const parts: HTMLElement[] = [section("today", today, current)];
    if (!hintShown && today.length + later.length > 0) {
      try {
        if (localStorage.getItem(HINT_KEY) !== "1") {
          localStorage.setItem(HINT_KEY, "1");
          hintShown = true;
        }
      } catch {
        // Without storage the hint is never shown.
      }
    }
    if (hintShown) parts.push(make("p", "todo-drag-hint", t("todo.dragHint")));
    parts.push(section("later", later, current));
    if (done.length > 0) {
      const folded = make("details", "todo-group todo-done");
      folded.dataset.group = "done";
      const summary = make("summary", "todo-group-title", t("todo.done"));
      summary.append(make("span", "todo-count", String(done.length)));
      folded.append(summary, ...done.map((item) => todoRow(doc, item, false, actions)));
      parts.push(folded);
    }
    lists.replaceChildren(...parts);
    if (tab) {
      if (today.length > 0) tab.dataset.count = String(today.length);
      else delete tab.dataset.count;
      tab.setAttribute("aria-description", today.length > 0 ? plural("todo.leftToday", today.length) : "");
    }
  };

  // Only the newest refresh draws; none runs while something holds the list.
  const refresh = async (): Promise<void> => {
    if (holds > 0) return;
    const mine = ++ticket;
    let items: TodoItem[];
    try {
      items = await api.list();
    } catch {
      return;
    }
    const [inFocus, state, ready] = await Promise.all([
      api.focusState().catch(() => null),
      focus.load().catch(() => null),
      api.aiReady(),
    ]);
    if (mine !== ticket || holds > 0) return;
    planning = ready;
    const current = state?.phase === "focus" ? inFocus?.current?.id ?? null : null;
    draw(items, current);
  };

  // Tomorrow's "today" starts at midnight without any event.
  const atMidnight = () => {
    window.setTimeout(() => {
      void refresh();
      atMidnight();
    }, untilAfterMidnight());
  };

  let started = false;
  const start = () => {
    if (started || panel.hidden) return;
    started = true;
    api.onChanged(() => void refresh());
    focus.listen(() => void refresh());
    atMidnight();
    void options.face?.().then((image) => (face = image), () => {});
    void refresh();
  };
  new MutationObserver(start).observe(panel, { attributes: true, attributeFilter: ["hidden"] });
  start();
  return { refresh };
}
