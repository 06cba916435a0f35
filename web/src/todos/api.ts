// The to-do commands of the host, and the words every to-do page uses for
// days, repeats and carried to-dos.
import { dateLocale, t } from "../i18n/language";
import { dateText, type Repeat } from "./parse";

export type Group = "today" | "later" | "done";

export interface TodoItem {
  id: number;
  title: string;
  day: string | null;
  time: string | null;
  repeat: Repeat | null;
  doneAt: number | null;
  tomatoes: number;
  due: boolean;
  group: Group;
  carried: boolean;
}

// What the add and update commands take; an empty string clears a value.
export interface TodoFields {
  title?: string;
  day?: string;
  time?: string;
  repeat?: string;
}

export interface FocusTodos {
  current: TodoItem | null;
  candidates: TodoItem[];
}

export interface Draft {
  title: string;
  note?: string | null;
  day?: string | null;
  time?: string | null;
}

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

export interface TodoApi {
  list(): Promise<TodoItem[]>;
  add(fields: TodoFields, source?: string): Promise<TodoItem>;
  update(id: number, fields: TodoFields): Promise<TodoItem>;
  complete(id: number): Promise<TodoItem>;
  reopen(id: number): Promise<TodoItem>;
  remove(id: number): Promise<void>;
  aiReady(): Promise<boolean>;
  plan(text: string, mode: "split" | "break"): Promise<Draft[]>;
  move(id: number, today: boolean, before?: number | null): Promise<TodoItem>;
  pending(): Promise<TodoItem[]>;
  answer(ids: number[], action: string): Promise<TodoItem[]>;
  focusState(): Promise<FocusTodos>;
  focus(id: number | null): Promise<unknown>;
  focusOn(id: number | null): Promise<unknown>;
  spent(from: number): Promise<unknown[]>;
  // Calls back on every `todos-changed`.
  onChanged(handler: () => void): void;
}

export function todoApi(invoke: Invoke, listen: Listen): TodoApi {
  return {
    list: async () => {
      const items = await invoke<unknown>("todo_list");
      if (!Array.isArray(items)) throw new Error("the to-do list is not a list");
      return items as TodoItem[];
    },
    add: (fields, source = "app") => invoke("todo_add", { fields, source }),
    update: (id, fields) => invoke("todo_update", { id, fields }),
    complete: (id) => invoke("todo_complete", { id }),
    reopen: (id) => invoke("todo_reopen", { id }),
    remove: async (id) => {
      await invoke("todo_remove", { id });
    },
    aiReady: () => invoke<boolean>("todo_ai_ready").then((ready) => ready === true, () => false),
    plan: async (text, mode) => {
      const drafts = await invoke<unknown>("todo_plan", { text, mode });
      return Array.isArray(drafts) ? (drafts as Draft[]) : [];
    },
    move: (id, today, before = null) => invoke("todo_move", { id, today, before }),
    pending: () => invoke("todo_pending"),
    answer: (ids, action) => invoke("todo_answer", { ids, action }),
    focusState: () => invoke("todo_focus_state"),
    focus: (id) => invoke("todo_focus", { id }),
    focusOn: (id) => invoke("todo_focus_set", { id }),
    spent: (from) => invoke("todo_spent", { from }),
    onChanged: (handler) => {
      listen("todos-changed", () => handler());
    },
  };
}

export const REPEAT_CHOICES: readonly { value: Repeat | ""; key: string }[] = [
  { value: "", key: "todo.repeatNone" },
  { value: "daily", key: "todo.daily" },
  { value: "weekdays", key: "todo.weekdays" },
  { value: "weekly", key: "todo.weekly" },
];

// The label of a repeat value; empty for none or an unknown one.
export function repeatLabel(repeat: string | null | undefined): string {
  const choice = REPEAT_CHOICES.find((c) => c.value !== "" && c.value === repeat);
  return choice ? t(choice.key) : "";
}

// The local date of today plus some days, "YYYY-MM-DD".
export function dayFromToday(days: number, now = new Date()): string {
  return dateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
}

function localDate(day: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

// "Today", "Tomorrow", or the date with short month, day and weekday.
export function dayLabel(day: string, now = new Date()): string {
  if (day === dayFromToday(0, now)) return t("todo.today");
  if (day === dayFromToday(1, now)) return t("todo.tomorrow");
  const date = localDate(day);
  if (date === null) return day;
  return new Intl.DateTimeFormat(dateLocale(), { month: "short", day: "numeric", weekday: "short" }).format(date);
}

// Where a carried to-do came from.
export function carriedLabel(day: string, now = new Date()): string {
  if (day === dayFromToday(-1, now)) return t("todo.carriedYesterday");
  return t("todo.carriedFrom", { day: dayLabel(day, now) });
}

export interface SnoozeChoice {
  action: "snooze10" | "snooze60" | "tonight" | "tomorrow";
  key: string;
  at: Date;
}

// The due card's snooze choices at this moment; "tonight" only before 19:30.
export function snoozeChoices(now = new Date()): SnoozeChoice[] {
  const at = (days: number, hour: number) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, hour, 0);
  const choices: SnoozeChoice[] = [
    { action: "snooze10", key: "todo.in10", at: new Date(now.getTime() + 10 * 60000) },
    { action: "snooze60", key: "todo.in60", at: new Date(now.getTime() + 60 * 60000) },
  ];
  if (now.getHours() * 60 + now.getMinutes() < 19 * 60 + 30) choices.push({ action: "tonight", key: "todo.tonight", at: at(0, 20) });
  choices.push({ action: "tomorrow", key: "todo.tomorrowMorning", at: at(1, 9) });
  return choices;
}


const SAMPLE_TITLES: Readonly<Record<string, readonly string[]>> = {
  en: ["Reply to design feedback", "Write weekly report", "Team meeting", "Drink water", "Send project report", "Sort photos", "Book flights"],
  zh: ["回复设计反馈", "写周报", "团队会议", "喝水", "发送项目报告", "整理照片", "订机票"],
  "zh-TW": ["回覆設計回饋", "寫週報", "團隊會議", "喝水", "寄出專案報告", "整理照片", "訂機票"],
  ja: ["デザインのフィードバックに返信", "週報を書く", "チーム会議", "水を飲む", "プロジェクト報告を送る", "写真を整理する", "航空券を予約する"],
  ko: ["디자인 피드백에 답장", "주간 보고서 쓰기", "팀 회의", "물 마시기", "프로젝트 보고서 보내기", "사진 정리", "항공권 예약"],
};

// The to-dos a page shows outside the program (the pages' preview).
export function sampleTodos(language: string, now = new Date()): TodoItem[] {
  const titles = SAMPLE_TITLES[language] ?? SAMPLE_TITLES.en;
  const today = dayFromToday(0, now);
  const base = { time: null, repeat: null, doneAt: null, tomatoes: 0, due: false, carried: false } as const;
  return [
    { ...base, id: 1, title: titles[0], day: dayFromToday(-1, now), group: "today", carried: true },
    { ...base, id: 2, title: titles[1], day: today, group: "today", tomatoes: 2 },
    { ...base, id: 3, title: titles[2], day: today, time: "15:00", group: "today" },
    { ...base, id: 4, title: titles[3], day: today, time: "16:30", repeat: "daily", group: "today" },
    { ...base, id: 5, title: titles[4], day: dayFromToday(2, now), group: "later" },
    { ...base, id: 6, title: titles[5], day: null, group: "later" },
    { ...base, id: 7, title: titles[6], day: today, doneAt: now.getTime(), group: "done" },
  ];
}

// The command module outside the host: answers from the sample list, and
// every change tells the page's own listeners.
export function sampleTodoApi(language: string): TodoApi {
  const handlers: (() => void)[] = [];
  const find = (id: number) => sampleTodos(language).find((item) => item.id === id) ?? sampleTodos(language)[0];
  const changed = async <T>(value: T): Promise<T> => {
    for (const handler of handlers) handler();
    return value;
  };
  return {
    list: async () => sampleTodos(language),
    add: (fields) => changed({ ...find(6), id: 8, title: fields.title ?? "" }),
    update: (id) => changed(find(id)),
    complete: (id) => changed(find(id)),
    reopen: (id) => changed(find(id)),
    remove: () => changed(undefined),
    aiReady: async () => true,
    plan: async (text, mode) =>
      mode === "split"
        ? text.split(/[。！？；;!?]/).map((part) => part.trim()).filter(Boolean).map((title) => ({ title }))
        : [1, 2, 3].map((n) => ({ title: `${text} · ${n}` })),
    move: (id) => changed(find(id)),
    pending: () => changed([]),
    answer: () => changed([]),
    focusState: async () => ({ current: null, candidates: sampleTodos(language).filter((item) => item.group === "today").slice(0, 3) }),
    focus: () => changed(null),
    focusOn: () => changed(null),
    spent: async () => [],
    onChanged: (handler) => void handlers.push(handler),
  };
}
