// The reminders and scheduled tasks of the hub's to-do block: a folded part
// of the block that lists them by when they come next and lets the user
// edit, run, pause, resume or delete one. The list is read when the part
// comes into view and again on `reminders-changed` while it is in view.
import "./reminders.css";
import { clockText, t } from "../i18n/language";
import { failureText } from "../i18n/failures";
import { createEditForm, type EditForm } from "./form";
import {
  GROUPS,
  rowGroup,
  rowState,
  rowTime,
  ruleSummary,
  statusText,
  type Group,
  type ReminderRow,
} from "./rows";

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

export interface RemindersPageOptions {
  doc: Document;
  container: HTMLElement; // the hub's reminders panel
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
}

export interface RemindersPage {
  refresh(): Promise<void>;
}

type Action = "run" | "pause" | "resume" | "delete";

const GROUP_KEYS: Readonly<Record<Group, string>> = {
  today: "reminders.today",
  later: "reminders.later",
  paused: "reminders.paused",
};

// What the page shows outside the program: one daily reminder at 15:00.
function sampleRow(): ReminderRow {
  const at = new Date();
  at.setHours(15, 0, 0, 0);
  return {
    id: 1,
    name: "喝水",
    message: "喝水",
    rule: { kind: "daily", hour: 15, minute: 0, zone: null },
    nextAt: at.getTime(),
    snoozeAt: null,
    paused: false,
    pending: false,
  };
}

export function mountRemindersPage(options: RemindersPageOptions): RemindersPage {
  const { doc, container, invoke, listen, inApp } = options;
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) => {
    const element = doc.createElement(tag);
    element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };

  const page = make("div", "todo-page");
  const part = make("details", "todo-tasks");
  const summary = make("summary", "todo-tasks-summary");
  summary.append(make("span", "todo-tasks-title", t("todo.tasks")), make("small", "todo-tasks-note", t("todo.tasksNote")));
  const section = make("section", "companion-reminders");
  part.append(summary, section);
  page.append(part);
  container.append(page);

  let counter = 0;
  let editing = false;
  let petId = inApp ? "" : "fixture";

  const displayed = () => part.open && container.closest("[hidden]") === null;

  const showOnly = (key: string) => section.replaceChildren(make("p", "reminders-note", t(key)));

  const act = async (row: ReminderRow, action: Action, line: HTMLElement) => {
    try {
      await invoke("manage_reminder", { petId, id: row.id, action });
    } catch (error) {
      line.textContent = failureText(error);
      return;
    }
    await refresh();
  };

  const openForm = (row: ReminderRow, element: HTMLElement) => {
    if (editing) return;
    editing = true;
    // A refresh still under way must not draw over the form.
    counter++;
    const close = () => {
      form.element.remove();
      editing = false;
      void refresh();
    };
    const save = async () => {
      let values;
      try {
        values = form.values();
      } catch (error) {
        form.showError(failureText(error));
        return;
      }
      form.setBusy(true);
      try {
        await invoke("edit_reminder", { id: row.id, ...values });
      } catch (error) {
        form.setBusy(false);
        form.showError(failureText(error));
        return;
      }
      close();
    };
    const form: EditForm = createEditForm(doc, row, () => void save(), close);
    element.append(form.element);
    form.focus();
  };

  const drawRow = (row: ReminderRow): HTMLElement => {
    const element = make("div", "companion-entry reminder-row");
    element.dataset.id = String(row.id);
    element.dataset.state = rowState(row);
    const time = rowTime(row);
    const body = make("div", "reminder-body");
    const line = make("small", "reminder-summary", `${ruleSummary(row.rule)} · ${statusText(row)}`);
    body.append(make("strong", "reminder-name", row.name), line);

    const buttons = make("div", "reminder-actions");
    const link = (key: string, action: () => void) => {
      const button = make("button", "reminder-link", t(key));
      button.type = "button";
      button.addEventListener("click", action);
      return button;
    };
    const actionLink = (key: string, action: Action) => link(key, () => void act(row, action, line));
    const links = [link("common.editLong", () => openForm(row, element))];
    if (!row.paused) links.push(actionLink("reminders.runNow", "run"));
    if (row.paused) links.push(actionLink("reminders.resume", "resume"));
    else if (row.pending || time !== null) links.push(actionLink("reminders.pause", "pause"));
    links.push(
      link("common.delete", () =>
        buttons.replaceChildren(actionLink("common.confirmDelete", "delete"), link("common.cancel", () => void refresh())),
      ),
    );
    buttons.append(...links);

    element.append(make("span", "reminder-time", time === null ? "—" : clockText(time)), body, buttons);
    return element;
  };

  const draw = (rows: ReminderRow[]) => {
    if (rows.length === 0) {
      showOnly("reminders.empty");
      return;
    }
    const now = new Date();
    const groups = new Map<Group, HTMLElement[]>(GROUPS.map((group) => [group, []]));
    for (const row of rows) groups.get(rowGroup(row, now))!.push(drawRow(row));
    const parts: HTMLElement[] = [];
    for (const group of GROUPS) {
      const drawn = groups.get(group)!;
      if (drawn.length === 0) continue;
      const box = make("div", "reminders-group");
      box.dataset.group = group;
      box.append(make("h4", "reminders-group-title", t(GROUP_KEYS[group])), ...drawn);
      parts.push(box);
    }
    section.replaceChildren(...parts);
  };

  // Only the refresh that took the latest ticket draws.
  const refresh = async (): Promise<void> => {
    if (editing) return;
    const ticket = ++counter;
    let rows: ReminderRow[];
    try {
      if (inApp) {
        const state = await invoke<{ settings?: { activeId?: unknown } }>("get_state");
        const active = state?.settings?.activeId;
        petId = typeof active === "string" ? active : "";
        rows = await invoke<ReminderRow[]>("list_reminders");
      } else {
        rows = [sampleRow()];
      }
    } catch {
      if (ticket === counter) showOnly("reminders.pickPet");
      return;
    }
    if (ticket !== counter) return;
    try {
      draw(rows);
    } catch {
      showOnly("reminders.pickPet");
    }
  };

  // Coming into view (the block shown with the part open) reads the list.
  let wasDisplayed = false;
  const follow = () => {
    const now = displayed();
    if (now && !wasDisplayed) void refresh();
    wasDisplayed = now;
  };
  part.addEventListener("toggle", follow);
  new MutationObserver(follow).observe(container, { attributes: true, attributeFilter: ["hidden"] });

  if (inApp) {
    listen("reminders-changed", () => {
      if (displayed()) void refresh();
    });
  }
  return { refresh };
}
