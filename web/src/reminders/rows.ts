// What the reminders list shows of one row of `list_reminders`: its time,
// its group, the words for its time rule and its status.
import { clockFormat, clockOfDay, dateLocale, plural, t } from "../i18n/language";

// A time rule as the host stores it: a JSON object tagged by `kind`.
export interface Rule {
  kind?: string;
  at?: string | null;
  after_seconds?: number | null;
  seconds?: number;
  hour?: number;
  minute?: number;
  zone?: string | null;
  weekdays?: number[];
}

export interface ReminderRow {
  id: number;
  name: string;
  message: string;
  rule: Rule | null;
  nextAt: number | null;
  snoozeAt: number | null;
  paused: boolean;
  pending: boolean;
  mode?: string;
}

export type Group = "today" | "later" | "paused";
export const GROUPS: readonly Group[] = ["today", "later", "paused"];

// A snoozed occurrence stands in for the next one.
export function rowTime(row: ReminderRow): number | null {
  return row.snoozeAt ?? row.nextAt ?? null;
}

export function rowState(row: ReminderRow): "paused" | "pending" | "on" {
  if (row.paused) return "paused";
  return row.pending ? "pending" : "on";
}

// Overdue times count as today, so nothing due is pushed out of sight.
export function rowGroup(row: ReminderRow, now: Date): Group {
  if (row.paused) return "paused";
  const endOfToday = new Date(now);
  endOfToday.setHours(23, 59, 59, 999);
  const time = rowTime(row);
  if (row.pending || (time !== null && time <= endOfToday.getTime())) return "today";
  return "later";
}

const pad2 = (value: number) => String(value).padStart(2, "0");

// A rule's time of day as stored, "HH:MM".
export function ruleClock(hour: number | undefined, minute: number | undefined): string {
  return `${pad2(hour ?? 0)}:${pad2(minute ?? 0)}`;
}

function zoneLabel(zone: string | null | undefined): string {
  return zone === undefined || zone === null || zone === "local" ? t("reminders.localZone") : zone;
}

export function ruleSummary(rule: Rule | null): string {
  switch (rule?.kind) {
    case "once":
      return t("reminders.once");
    case "interval":
      return plural("reminders.everySeconds", rule.seconds ?? 0);
    case "daily":
      return `${t("reminders.daily")} ${clockOfDay(ruleClock(rule.hour, rule.minute))} · ${zoneLabel(rule.zone)}`;
    case "weekly": {
      const names = t("reminders.dayNames").split(",");
      const days = (rule.weekdays ?? []).map((day) => names[day - 1] ?? String(day)).join(t("reminders.dayJoiner"));
      return `${t("reminders.weekly", { days })} ${clockOfDay(ruleClock(rule.hour, rule.minute))} · ${zoneLabel(rule.zone)}`;
    }
    default:
      return "";
  }
}

function dayAndTime(ms: number): string {
  return new Intl.DateTimeFormat(dateLocale(), {
    month: "numeric",
    day: "numeric",
    ...clockFormat(),
  }).format(ms);
}

export function statusText(row: ReminderRow): string {
  if (row.paused) return t("reminders.paused");
  if (row.pending) return t("reminders.pending");
  const time = rowTime(row);
  return time === null ? t("reminders.done") : t("reminders.next") + dayAndTime(time);
}
