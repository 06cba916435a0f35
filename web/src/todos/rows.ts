// The pieces of a to-do list that every to-do page shares: the row, the edit
// form, the row menu, and dragging rows between places.
import { clockOfDay, plural, t } from "../i18n/language";
import { timeField } from "../i18n/timeField";
import { failureText } from "../i18n/failures";
import { REPEAT_CHOICES, carriedLabel, dayLabel, repeatLabel, type TodoFields, type TodoItem } from "./api";
import { TITLE_LIMIT } from "./quick";

export const COMPLETE_DELAY_MS = 1200;
export const UNDO_MS = 4000;
const TOMATO_MARKS = 6;
const MENU_MARGIN = 8;
export const DRAG_START_PX = 4;

export function make<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className: string, text?: string) {
  const element = doc.createElement(tag);
  element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function textButton(doc: Document, className: string, text: string, action: (event: MouseEvent) => void) {
  const button = make(doc, "button", className, text);
  button.type = "button";
  button.addEventListener("click", action);
  return button;
}

// The meta line: in focus, then where a carried to-do came from or the day
// (outside today's group), then the time and the repeat.
export function metaText(item: TodoItem, focusing: boolean, now = new Date()): string {
  const parts: string[] = [];
  if (focusing) parts.push(t("todo.focusing"));
  if (item.carried && item.day) parts.push(carriedLabel(item.day, now));
  else if (item.day && (item.group !== "today" || item.doneAt !== null)) parts.push(dayLabel(item.day, now));
  if (item.time) parts.push(clockOfDay(item.time));
  const repeat = repeatLabel(item.repeat);
  if (repeat) parts.push(repeat);
  return parts.join(" · ");
}

export function tomatoMarks(doc: Document, count: number): HTMLElement | null {
  if (count <= 0) return null;
  const marks = make(doc, "span", "todo-tomatoes", "●".repeat(Math.min(count, TOMATO_MARKS)));
  if (count > TOMATO_MARKS) marks.append(make(doc, "small", "todo-tomatoes-more", `+${count - TOMATO_MARKS}`));
  marks.setAttribute("aria-label", plural("todo.tomatoes", count));
  return marks;
}

export interface RowActions {
  toggle(item: TodoItem, row: HTMLElement): void;
  startFocus(item: TodoItem): void;
  edit(item: TodoItem, row: HTMLElement): void;
  menu(item: TodoItem, row: HTMLElement, at: { x: number; y: number; below?: HTMLElement }): void;
  remove(item: TodoItem, row: HTMLElement): void;
  grip(item: TodoItem, row: HTMLElement, event: PointerEvent): void;
}

// A card row (the bubble's) shows only where a carried to-do came from, or
// else its time, and offers no start of a focus session.
export function cardMeta(item: TodoItem, now = new Date()): string {
  if (item.carried && item.day) return carriedLabel(item.day, now);
  return item.time ? clockOfDay(item.time) : "";
}

// One to-do as a list row, or as a card row.
export function todoRow(
  doc: Document,
  item: TodoItem,
  focusing: boolean,
  actions: RowActions,
  card = false,
): HTMLElement {
  const open = item.group !== "done";
  const row = make(doc, "div", "todo-row");
  row.dataset.id = String(item.id);
  row.dataset.group = item.group;
  row.dataset.state = open ? "open" : "done";
  if (item.due) row.dataset.due = "";
  if (focusing) row.dataset.focusing = "";

  const check = textButton(doc, "todo-check", "", () => actions.toggle(item, row));
  check.setAttribute("aria-label", t(open ? "todo.complete" : "todo.reopen"));
  const body = make(doc, "div", "todo-body");
  const title = make(doc, "span", "todo-row-title", item.title);
  if (open) title.addEventListener("dblclick", () => actions.edit(item, row));
  body.append(title);
  const meta = card ? cardMeta(item) : metaText(item, focusing);
  if (meta) body.append(make(doc, "small", "todo-meta", meta));
  const marks = tomatoMarks(doc, item.tomatoes);
  if (marks) body.append(marks);

  const keys = make(doc, "div", "todo-keys");
  if (open && item.group === "today" && !focusing && !card) {
    keys.append(textButton(doc, "todo-key todo-start", t("todo.startFocus"), () => actions.startFocus(item)));
  }
  if (open) {
    keys.append(textButton(doc, "todo-key todo-edit", t("common.editLong"), () => actions.edit(item, row)));
    const more = textButton(doc, "todo-key todo-more", t("todo.more"), () => {
      const box = more.getBoundingClientRect();
      actions.menu(item, row, { x: box.left, y: box.bottom, below: more });
    });
    keys.append(more);
  }
  keys.append(textButton(doc, "todo-key todo-delete", t("common.delete"), () => actions.remove(item, row)));

  if (open) {
    const grip = make(doc, "span", "todo-grip", "⋮⋮");
    grip.setAttribute("role", "button");
    grip.setAttribute("aria-label", t("todo.drag"));
    grip.addEventListener("pointerdown", (event) => actions.grip(item, row, event));
    row.append(grip);
  }
  row.append(check, body, keys);
  row.addEventListener("contextmenu", (event) => {
    if (row.dataset.state === "editing") return;
    event.preventDefault();
    actions.menu(item, row, { x: event.clientX, y: event.clientY });
  });
  return row;
}

// The edit form in place of a row's content. `save` answers null or the
// failure; `close` runs after a successful save, a cancel or Escape.
export function editForm(
  doc: Document,
  item: TodoItem,
  save: (fields: TodoFields) => Promise<unknown>,
  close: () => void,
): HTMLElement {
  const form = make(doc, "form", "todo-edit");
  const title = make(doc, "input", "todo-edit-title");
  title.maxLength = TITLE_LIMIT;
  title.value = item.title;
  title.setAttribute("aria-label", t("todo.new"));
  const day = make(doc, "input", "todo-edit-day");
  day.type = "date";
  day.value = item.day ?? "";
  day.setAttribute("aria-label", t("todo.date"));
  const time = timeField(doc, t("todo.time"), "todo-edit-time");
  time.value = item.time ?? "";
  const repeat = make(doc, "select", "todo-edit-repeat");
  repeat.setAttribute("aria-label", t("todo.repeat"));
  for (const choice of REPEAT_CHOICES) {
    const option = make(doc, "option", "", t(choice.key));
    option.value = choice.value;
    repeat.append(option);
  }
  repeat.value = item.repeat ?? "";
  const error = make(doc, "p", "todo-edit-error");
  const saveKey = make(doc, "button", "todo-edit-save", t("common.save"));
  saveKey.type = "submit";
  const cancel = textButton(doc, "todo-edit-cancel", t("common.cancel"), () => close());
  form.append(title, day, time.element, repeat, saveKey, cancel, error);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    error.textContent = "";
    save({ title: title.value, day: day.value, time: time.value, repeat: repeat.value }).then(
      () => close(),
      (failure) => (error.textContent = failureText(failure)),
    );
  });
  form.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    close();
  });
  return form;
}

export interface MenuEntry {
  label: string;
  action: () => void;
  face?: string;
}

// A row menu of groups of entries, at a point, kept inside `bounds`. It
// closes on a click outside, Escape, or when the window loses the focus.
export function todoRowMenu(
  doc: Document,
  groups: MenuEntry[][],
  at: { x: number; y: number; below?: HTMLElement },
  bounds: { left: number; top: number; right: number; bottom: number },
): () => void {
  const menu = make(doc, "div", "todo-menu");
  menu.setAttribute("role", "menu");
  const win = doc.defaultView!;
  const detach = new AbortController();
  const close = () => {
    detach.abort();
    menu.remove();
  };
  groups
    .filter((group) => group.length > 0)
    .forEach((group, index) => {
      if (index > 0) menu.append(make(doc, "hr", "todo-menu-rule"));
      for (const entry of group) {
        const item = textButton(doc, "todo-menu-item", entry.label, () => {
          close();
          entry.action();
        });
        item.setAttribute("role", "menuitem");
        if (entry.face) item.style.backgroundImage = `url("${entry.face}")`;
        menu.append(item);
      }
    });
  menu.style.position = "fixed";
  doc.body.append(menu);
  const size = menu.getBoundingClientRect();
  let x = Math.min(Math.max(at.x, bounds.left + MENU_MARGIN), bounds.right - MENU_MARGIN - size.width);
  x = Math.max(x, bounds.left + MENU_MARGIN);
  let y = at.y;
  if (y + size.height > bounds.bottom - MENU_MARGIN) {
    y = at.below ? at.below.getBoundingClientRect().top - size.height : bounds.bottom - MENU_MARGIN - size.height;
  }
  y = Math.max(y, bounds.top + MENU_MARGIN);
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  // Armed after this event, so the click that opened the menu does not close it.
  win.setTimeout(() => {
    doc.addEventListener("pointerdown", (event) => {
      if (!menu.contains(event.target as Node)) close();
    }, { signal: detach.signal });
  }, 0);
  doc.addEventListener("keydown", (event) => {
    if (event.key === "Escape") close();
  }, { signal: detach.signal });
  win.addEventListener("blur", close, { signal: detach.signal });
  return close;
}

export interface DropPlace {
  today: boolean;
  before: number | null;
}

// Where a row dropped at height y lands: the today or later group under the
// pointer (the first above them, the last below), before the first open row
// other than the dragged one whose middle lies below y, else at the end.
export function dropPlace(groups: HTMLElement[], dragged: HTMLElement, y: number): { group: HTMLElement; before: HTMLElement | null } {
  let group = groups[0];
  for (const candidate of groups) {
    if (y >= candidate.getBoundingClientRect().top) group = candidate;
  }
  const rows = [...group.querySelectorAll<HTMLElement>('.todo-row[data-state="open"]')].filter((row) => row !== dragged);
  const before = rows.find((row) => {
    const box = row.getBoundingClientRect();
    return box.top + box.height / 2 > y;
  });
  return { group, before: before ?? null };
}

// Follows one drag from a grip; `done` gets the new place, or null when the
// row stays where it was. `release` always runs when the pointer lets go.
export function todoDrag(
  row: HTMLElement,
  event: PointerEvent,
  groups: () => HTMLElement[],
  done: (place: DropPlace | null) => void,
): void {
  if (event.button !== 0) return;
  const grip = event.currentTarget as HTMLElement;
  grip.setPointerCapture?.(event.pointerId);
  const startY = event.clientY;
  const ownGroup = row.dataset.group;
  const next = () => {
    let sibling = row.nextElementSibling;
    while (sibling && !(sibling instanceof HTMLElement && sibling.matches('.todo-row[data-state="open"]'))) sibling = sibling.nextElementSibling;
    return (sibling as HTMLElement | null)?.dataset.id ?? null;
  };
  const ownNext = next();
  let dragging = false;
  let target: { group: HTMLElement; before: HTMLElement | null } | null = null;
  const clearMarks = () => {
    for (const g of groups()) {
      delete g.dataset.drop;
      delete g.dataset.dropInto;
      for (const r of g.querySelectorAll<HTMLElement>("[data-drop]")) delete r.dataset.drop;
    }
  };
  const move = (e: PointerEvent) => {
    if (!dragging && Math.abs(e.clientY - startY) < DRAG_START_PX) return;
    dragging = true;
    row.dataset.dragging = "";
    row.style.transform = `translateY(${e.clientY - startY}px)`;
    clearMarks();
    target = dropPlace(groups(), row, e.clientY);
    if (target.before) target.before.dataset.drop = "before";
    else target.group.dataset.drop = "end";
    if (target.group.dataset.group !== ownGroup) target.group.dataset.dropInto = "";
  };
  const up = () => {
    grip.removeEventListener("pointermove", move);
    grip.removeEventListener("pointerup", up);
    grip.removeEventListener("pointercancel", up);
    delete row.dataset.dragging;
    row.style.transform = "";
    clearMarks();
    if (!dragging || !target) return done(null);
    const group = target.group.dataset.group;
    const before = target.before?.dataset.id ?? null;
    if (group === ownGroup && before === ownNext) return done(null);
    done({ today: group === "today", before: before === null ? null : Number(before) });
  };
  grip.addEventListener("pointermove", move);
  grip.addEventListener("pointerup", up);
  grip.addEventListener("pointercancel", up);
}
