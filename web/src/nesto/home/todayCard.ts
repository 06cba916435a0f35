// The home's card of today's to-dos: the first few open ones with a check
// and a delete key, a quick-add field, and the way to the to-do page.
import { clockOfDay, plural, t } from "../../i18n/language";
import { carriedLabel, type TodoApi, type TodoItem } from "../../todos/api";
import { todoQuickField } from "../../todos/quick";
import { COMPLETE_DELAY_MS, UNDO_MS } from "../../todos/rows";
import { action, cardFrame, make, msToNextDay, showBlock, type HomeCard } from "./card";

const LINES = 5;

export interface TodayCardOptions {
  doc: Document;
  api: TodoApi;
  now?: () => Date;
}

function localDay(at: number): string {
  const date = new Date(at);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export function mountTodayCard({ doc, api, now = () => new Date() }: TodayCardOptions): HomeCard {
  const { element, side, body } = cardFrame(doc, "today", t("home.w.today"));
  const count = make(doc, "span", "home-count");
  const addKey = action(doc, "home-add", "+", () => showField(true));
  addKey.setAttribute("aria-label", t("home.todoAdd"));
  addKey.title = t("home.todoAdd");
  side.append(count, addKey);
  const lines = make(doc, "ul", "home-todo-lines");
  const note = make(doc, "p", "home-note");
  const field = todoQuickField(doc, { addKey: true, placeholder: t("todo.notePlaceholder"), source: "nesto" });
  field.element.classList.add("home-todo-field");
  const more = action(doc, "home-link", "", () => showBlock(element, "reminders"));
  body.append(lines, note, field.element, more);

  let items: TodoItem[] = [];
  let asked = false; // the add key was pressed
  let holds = 0;
  let generation = 0;
  let midnight: ReturnType<typeof setTimeout> | undefined;

  const today = () => items.filter((item) => item.group === "today" && item.doneAt === null);
  const showField = (wanted: boolean) => {
    asked = wanted;
    field.element.hidden = !(wanted || today().length === 0);
    if (wanted) field.input.focus();
  };

  // Ticking waits a moment so a slip can be taken back with a second click.
  const pending = new Map<number, ReturnType<typeof setTimeout>>();
  const tick = (item: TodoItem, line: HTMLElement) => {
    const waiting = pending.get(item.id);
    if (waiting !== undefined) {
      clearTimeout(waiting);
      pending.delete(item.id);
      delete line.dataset.leaving;
      holds -= 1;
      return;
    }
    line.dataset.leaving = "";
    holds += 1;
    pending.set(
      item.id,
      setTimeout(() => {
        pending.delete(item.id);
        holds -= 1;
        void api.complete(item.id).catch(() => {}).finally(reload);
      }, COMPLETE_DELAY_MS),
    );
  };
  const remove = (item: TodoItem, line: HTMLElement) => {
    const content = [...line.childNodes];
    holds += 1;
    const timer = setTimeout(() => {
      holds -= 1;
      void api.remove(item.id).catch(() => {}).finally(reload);
    }, UNDO_MS);
    line.replaceChildren(
      make(doc, "span", "home-todo-deleted", t("todo.deleted")),
      action(doc, "home-undo", t("common.undo"), () => {
        clearTimeout(timer);
        holds -= 1;
        line.replaceChildren(...content);
      }),
    );
  };

  const draw = () => {
    const open = today();
    count.textContent = plural("home.todoCount", open.length);
    count.setAttribute("aria-label", plural("todo.leftToday", open.length));
    lines.replaceChildren(
      ...open.slice(0, LINES).map((item) => {
        const line = make(doc, "li", "home-todo");
        line.dataset.id = String(item.id);
        const check = action(doc, "home-check", "", () => tick(item, line));
        check.setAttribute("aria-label", t("todo.complete"));
        const when = item.carried && item.day ? carriedLabel(item.day, now()) : item.time ? clockOfDay(item.time) : "";
        const remover = action(doc, "home-delete", "×", () => remove(item, line));
        remover.setAttribute("aria-label", t("common.delete"));
        line.append(check, make(doc, "span", "home-todo-title", item.title), make(doc, "small", "home-todo-when", when), remover);
        return line;
      }),
    );
    const doneToday = items.filter((item) => item.doneAt !== null && localDay(item.doneAt) === localDay(now().getTime())).length;
    note.hidden = open.length > 0;
    note.textContent = doneToday > 0 ? plural("todo.allDone", doneToday) : t("todo.noteEmpty");
    more.textContent = open.length > LINES ? plural("todo.moreOnPage", open.length - LINES) : t("todo.openPage");
    field.element.hidden = !(asked || open.length === 0);
  };

  async function reload(): Promise<void> {
    if (holds > 0) return;
    const mine = ++generation;
    let list: TodoItem[];
    try {
      list = await api.list();
    } catch {
      list = [];
    }
    if (mine !== generation) return;
    items = list;
    draw();
  }

  field.onSubmit((fields) => {
    if (fields.title.trim() === "") return;
    const day = fields.day ?? localDay(now().getTime());
    // A failed add keeps the text in the field and says nothing.
    void api.add({ ...fields, day }, "app").then(() => {
      field.clear();
      void reload();
    }, () => {});
  });
  field.input.addEventListener("keydown", (event) => {
    if (event.key === "Escape") showField(false);
  });
  field.input.addEventListener("blur", () => {
    if (field.input.value.trim() === "") showField(false);
  });

  const armMidnight = () => {
    clearTimeout(midnight);
    midnight = setTimeout(() => {
      void reload();
      armMidnight();
    }, msToNextDay(now()));
  };
  api.onChanged(() => void reload());
  draw();

  return {
    id: "today",
    element,
    offered: () => true,
    reload: () => {
      armMidnight();
      return reload();
    },
    hidden: () => clearTimeout(midnight),
  };
}
