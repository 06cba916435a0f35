// The edit form of one reminder. It judges nothing itself: every value goes
// to the host as entered, and the host's refusal is what the user reads.
import { t } from "../i18n/language";
import { timeField } from "../i18n/timeField";
import { ruleClock, type ReminderRow, type Rule } from "./rows";

export type Kind = "once" | "interval" | "daily" | "weekly";

export interface EditValues {
  name: string;
  message: string;
  mode: string;
  // Present only when the user touched the rule's fields.
  schedule?: Rule;
}

export interface EditForm {
  readonly element: HTMLFieldSetElement;
  focus(): void;
  // The values to send; throws with a text to show when the rule can't be built.
  values(): EditValues;
  setBusy(busy: boolean): void;
  showError(text: string): void;
}

const INSTRUCTION_MAX = 1000;
const pad2 = (value: number) => String(value).padStart(2, "0");

// The date "YYYY-MM-DD" and the time "HH:MM" of a moment, in this
// computer's local time.
function localDayAndTime(ms: number): [string, string] {
  const d = new Date(ms);
  return [`${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`, `${pad2(d.getHours())}:${pad2(d.getMinutes())}`];
}

// A local date and time as UTC text with milliseconds; null when either
// field is empty.
function utcFromLocal(day: string, time: string): string | null {
  const match = /^(\d{4,})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/.exec(`${day} ${time}`);
  if (!match) return null;
  const [year, month, date, hour, minute] = match.slice(1).map(Number);
  const moment = new Date(year, month - 1, date, hour, minute);
  return Number.isNaN(moment.getTime()) ? null : moment.toISOString();
}

export function createEditForm(doc: Document, row: ReminderRow, onSave: () => void, onCancel: () => void): EditForm {
  const rule: Rule = row.rule ?? {};
  const fieldset = doc.createElement("fieldset");
  fieldset.className = "reminder-form";
  const legend = doc.createElement("legend");
  legend.textContent = t("reminders.editTask");
  fieldset.append(legend);

  let ruleChanged = false;
  const kindFields: { label: HTMLLabelElement; kinds: readonly Kind[] }[] = [];
  const field = <E extends HTMLElement>(key: string, control: E, name: string, kinds?: readonly Kind[]) => {
    const label = doc.createElement("label");
    label.className = "reminder-field";
    label.dataset.field = name;
    const text = doc.createElement("span");
    text.textContent = t(key);
    label.append(text, control);
    fieldset.append(label);
    if (kinds) kindFields.push({ label, kinds });
    return control;
  };
  const input = (type: string, value: string) => {
    const element = doc.createElement("input");
    element.type = type;
    element.value = value;
    return element;
  };
  const select = (options: readonly [string, string][], value: string) => {
    const element = doc.createElement("select");
    for (const [optionValue, key] of options) {
      const option = doc.createElement("option");
      option.value = optionValue;
      option.textContent = t(key);
      element.append(option);
    }
    element.value = value;
    return element;
  };

  const name = field("reminders.taskName", input("text", row.name), "name");
  const instruction = field("reminders.instruction", doc.createElement("textarea"), "instruction");
  instruction.maxLength = INSTRUCTION_MAX;
  instruction.value = row.message;
  const mode = field(
    "reminders.mode",
    select([["notify", "reminders.notify"], ["agent", "reminders.agent"]], row.mode ?? "notify"),
    "mode",
  );
  const kind = field(
    "reminders.repeat",
    select(
      [
        ["once", "reminders.kindOnce"],
        ["interval", "reminders.kindInterval"],
        ["daily", "reminders.daily"],
        ["weekly", "reminders.kindWeekly"],
      ],
      rule.kind ?? "",
    ),
    "kind",
  );
  const clock = timeField(doc, t("reminders.time"));
  clock.value = ruleClock(rule.hour ?? 12, rule.minute ?? 0);
  const time = field("reminders.time", clock.element, "time", ["daily", "weekly"]);
  const zone = field("reminders.zone", input("text", rule.zone ?? "local"), "zone", ["daily", "weekly"]);
  const weekdays = field("reminders.weekdays", input("text", rule.weekdays?.join(",") ?? "1"), "weekdays", ["weekly"]);
  const seconds = field("reminders.seconds", input("number", String(rule.seconds ?? 3600)), "seconds", ["interval"]);
  seconds.min = "1";
  // The moment of a one-time reminder: a date and a time of day side by side.
  const [nextDay, nextTime] = row.nextAt === null ? ["", ""] : localDayAndTime(row.nextAt);
  const localDay = input("date", nextDay);
  const localClock = timeField(doc, t("reminders.localTime"));
  localClock.value = nextTime;
  const moment = doc.createElement("span");
  moment.className = "reminder-moment";
  moment.append(localDay, localClock.element);
  const local = field("reminders.localTime", moment, "localTime", ["once"]);

  const showKindFields = () => {
    for (const { label, kinds } of kindFields) label.hidden = !kinds.includes(kind.value as Kind);
  };
  showKindFields();
  for (const control of [kind, time, zone, weekdays, seconds, local]) {
    for (const type of ["input", "change"]) {
      control.addEventListener(type, () => {
        ruleChanged = true;
        showKindFields();
      });
    }
  }

  const status = doc.createElement("p");
  status.className = "reminder-form-status";
  const actions = doc.createElement("div");
  actions.className = "reminder-form-actions";
  const save = doc.createElement("button");
  save.type = "button";
  save.className = "reminder-save";
  save.textContent = t("common.save");
  save.addEventListener("click", onSave);
  const cancel = doc.createElement("button");
  cancel.type = "button";
  cancel.className = "reminder-cancel";
  cancel.textContent = t("common.cancel");
  cancel.addEventListener("click", onCancel);
  actions.append(save, cancel);
  fieldset.append(status, actions);

  // Built from what the fields hold, as the user left them: an emptied time
  // gives hour 0 and no minute, and the host refuses it.
  const buildRule = (): Rule => {
    switch (kind.value as Kind) {
      case "once": {
        const at = utcFromLocal(localDay.value, localClock.value);
        if (at === null) throw new Error(t("host.onceNeeds"));
        return { kind: "once", at };
      }
      case "interval":
        return { kind: "interval", seconds: Number(seconds.value) };
      case "daily":
      case "weekly": {
        const [hour, minute] = clock.value.split(":");
        const built: Rule = { kind: kind.value, hour: Number(hour) };
        if (minute !== undefined) built.minute = Number(minute);
        built.zone = zone.value.trim() || "local";
        if (kind.value === "weekly") built.weekdays = weekdays.value.split(/[,，\s]+/).map(Number);
        return built;
      }
    }
    throw new Error(t("host.ruleBad"));
  };

  return {
    element: fieldset,
    focus: () => instruction.focus(),
    values: () => {
      const values: EditValues = { name: name.value.trim(), message: instruction.value.trim(), mode: mode.value };
      if (ruleChanged) values.schedule = buildRule();
      return values;
    },
    setBusy: (busy) => {
      fieldset.disabled = busy;
    },
    showError: (text) => {
      status.textContent = text;
    },
  };
}
