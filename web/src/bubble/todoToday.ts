// The today card of the bubble's to-do slot: the heading with today's date,
// the quick-add field with the assistant's drafts, today's first rows with
// their own actions, and a link to the To-dos page.
import { emit, invoke } from "../bridge";
import { failureText } from "../chat/errorText";
import { dateLocale, plural, t } from "../i18n/language";
import type { TodoApi, TodoItem } from "../todos/api";
import { draftsPanel } from "../todos/drafts";
import { todoQuickField } from "../todos/quick";
import {
  COMPLETE_DELAY_MS,
  UNDO_MS,
  editForm,
  make,
  textButton,
  todoDrag,
  todoRow,
  todoRowMenu,
  type MenuEntry,
  type RowActions,
} from "../todos/rows";

export const TODAY_ROWS = 6;

type Timer = ReturnType<typeof setTimeout>;

export interface TodayContext {
  slot: HTMLElement;
  api: TodoApi;
  // The active pet's face, for the assistant's drafts.
  face?: () => string;
  resize(): void;
  // Whether this card is still the one the slot shows.
  current(): boolean;
  // Timers that end with the card.
  later(ms: number, run: () => void): Timer;
  forget(timer: Timer): void;
  say(text: string): void;
  close(): void;
}

// What the card and its rows share: the list shown, whether the assistant
// can plan, and whether an edit, a drag or a removal holds the list still.
interface TodayState {
  items: TodoItem[];
  planning: boolean;
  held: boolean;
}

// Shows the card; returns what reloads it when the list changed.
export function todayCard(ctx: TodayContext): () => void {
  const { slot, api } = ctx;
  const doc = slot.ownerDocument;
  const state: TodayState = { items: [], planning: false, held: false };
  const heading = make(doc, "h3", "bubble-todo-heading");
  const date = new Intl.DateTimeFormat(dateLocale(), { month: "short", day: "numeric", weekday: "short" }).format(new Date());
  heading.textContent = `${t("todo.today")} · ${date}`;
  const field = todoQuickField(doc, { controls: true, tidy: () => state.planning, face: ctx.face, source: "bubble" });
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
    face: () => ctx.face?.() ?? "",
    hold: () => (state.held = true),
    release: () => (state.held = false),
    failed: (failure) => ctx.say(failureText(failure)),
  });

  const reload = async () => {
    if (state.held || !ctx.current()) return;
    let all: TodoItem[];
    try {
      all = await api.list();
    } catch (failure) {
      ctx.say(failureText(failure));
      return;
    }
    state.planning = await api.aiReady();
    if (state.held || !ctx.current()) return;
    state.items = all;
    draw();
  };
  const actions = rowActions(ctx, state, list, drafting, reload);

  const draw = () => {
    const today = state.items.filter((item) => item.group === "today");
    const laterCount = state.items.filter((item) => item.group === "later").length;
    const rows = today.slice(0, TODAY_ROWS).map((item) => todoRow(doc, item, false, actions, true));
    list.replaceChildren(...(rows.length > 0 ? rows : [make(doc, "p", "todo-empty", t("todo.empty"))]));
    const link = textButton(
      doc,
      "bubble-todo-link",
      today.length > TODAY_ROWS ? plural("todo.moreOnPage", today.length - TODAY_ROWS) : t("todo.openPage"),
      () => {
        ctx.close();
        invoke("open_nesto").catch(() => {});
        emit("nesto-block", "reminders").catch(() => {});
      },
    );
    footer.replaceChildren(
      ...(laterCount > 0 ? [make(doc, "span", "bubble-todo-later", plural("todo.laterCount", laterCount))] : []),
      link,
    );
    ctx.resize();
  };

  field.onSubmit(async (fields) => {
    ctx.say("");
    try {
      const added = await api.add(fields, "bubble");
      field.clear();
      ctx.say(t("todo.added", { title: added.title }));
      field.input.focus();
    } catch (failure) {
      ctx.say(failureText(failure));
      return;
    }
    void reload();
  });
  field.onTidy(async (text) => {
    const added = await drafting.tidy(text, "bubble");
    if (added > 0) {
      field.clear();
      ctx.say(t("todo.aiAdded", { n: added }));
    }
    void reload();
  });
  void reload();
  return () => {
    if (ctx.current()) void reload();
  };
}

// The actions of today's rows: check, focus, edit, the context menu,
// removal with an undo, and reordering by the grip.
function rowActions(
  ctx: TodayContext,
  state: TodayState,
  list: HTMLElement,
  drafting: ReturnType<typeof draftsPanel>,
  reload: () => Promise<void>,
): RowActions {
  const { api, slot } = ctx;
  const doc = slot.ownerDocument;
  const pending = new Map<number, Timer>();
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
        ctx.later(COMPLETE_DELAY_MS, () => {
          pending.delete(item.id);
          void api.complete(item.id).catch(() => {}).finally(reload);
        }),
      );
    },
    startFocus: (item) => void api.focus(item.id).catch(() => {}).finally(reload),
    edit: (item, row) => {
      if (row.dataset.state === "editing") return;
      state.held = true;
      const content = [...row.childNodes];
      row.dataset.state = "editing";
      const form = editForm(doc, item, (fields) => api.update(item.id, fields), () => {
        row.replaceChildren(...content);
        row.dataset.state = "open";
        state.held = false;
        void reload();
      });
      row.replaceChildren(form);
      form.querySelector("input")?.focus();
      ctx.resize();
    },
    menu: (item, row, at) => {
      const groups: MenuEntry[][] = [];
      if (item.group !== "done") {
        const move: MenuEntry[] = [
          { label: t("todo.moveLater"), action: () => void api.move(item.id, false).catch(() => {}).finally(reload) },
        ];
        if (state.planning) {
          move.push({
            label: t("todo.aiBreak"),
            face: ctx.face?.(),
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
      state.held = true;
      const timer = ctx.later(UNDO_MS, () => {
        state.held = false;
        void api
          .remove(item.id)
          .catch((failure: unknown) => ctx.say(failureText(failure)))
          .finally(reload);
      });
      const undo = textButton(doc, "todo-undo", t("common.undo"), () => {
        ctx.forget(timer);
        row.replaceChildren(...content);
        row.dataset.state = before;
        state.held = false;
      });
      row.replaceChildren(make(doc, "span", "todo-deleted", t("todo.deleted")), undo);
    },
    grip: (item, row, event) => {
      if (event.button !== 0) return;
      state.held = true;
      todoDrag(row, event, () => [list], (place) => {
        state.held = false;
        if (place === null) return;
        // Dropped at the end of the rows shown: before the first one not
        // shown, so that it stays in view.
        const today = state.items.filter((i) => i.group === "today");
        const before = place.before ?? today[TODAY_ROWS]?.id ?? null;
        void api.move(item.id, true, before).catch(() => {}).finally(reload);
      });
    },
  };
  return actions;
}
