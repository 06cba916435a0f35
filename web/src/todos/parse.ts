// Reading a day, a time and a repeat out of a one-line to-do. Our own rules
// for Chinese, Japanese, Korean and English come first; a date parser
// library (loaded on demand) reads what they leave.

export type Repeat = "daily" | "weekdays" | "weekly";

export interface ParsedTodo {
  title: string;
  spans: [number, number][]; // recognised stretches, [start, end) in UTF-16 units
  day?: string; // YYYY-MM-DD
  time?: string; // HH:MM
  repeat?: Repeat;
}

// The little of a date parser's result that the second stage reads.
export interface ChronoComponents {
  get(component: "year" | "month" | "day" | "hour" | "minute"): number | null;
  isCertain(component: "day" | "weekday" | "hour" | "meridiem"): boolean;
}
export interface ChronoResult {
  index: number;
  text: string;
  start: ChronoComponents;
}
export type ChronoParser = (text: string, reference: Date, options: { forwardDate: boolean }) => ChronoResult[];

let chronoParsers: ChronoParser[] = [];

// Installs the parsers of the second stage (none until they are loaded).
export function useChronoParsers(parsers: ChronoParser[]): void {
  chronoParsers = parsers;
}

const pad = (n: number) => String(n).padStart(2, "0");
export const dateText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const timeText = (hour: number, minute: number) => `${pad(hour)}:${pad(minute)}`;
const plusDays = (now: Date, days: number) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
// 1 = Monday ... 7 = Sunday.
const weekdayOf = (d: Date) => ((d.getDay() + 6) % 7) + 1;

// A date of the calendar, or null when it does not exist (31 February).
function existing(year: number, month: number, day: number): Date | null {
  const d = new Date(year, month - 1, day);
  return d.getFullYear() === year && d.getMonth() === month - 1 && d.getDate() === day ? d : null;
}

const DIGIT: Readonly<Record<string, number>> = {
  零: 0, 〇: 0, 一: 1, 二: 2, 两: 2, 兩: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9,
};

// The value of a number written in ASCII digits or Chinese numerals; null
// when it has none (一二).
export function numberValue(text: string | undefined): number | null {
  if (text === undefined) return null;
  if (/^\d{1,2}$/.test(text)) return Number(text);
  if (text === "十") return 10;
  const ten = text.indexOf("十");
  if (ten >= 0) {
    if (text.indexOf("十", ten + 1) >= 0 || ten > 1 || text.length - ten > 2) return null;
    const high = ten === 0 ? 1 : DIGIT[text[0]];
    const low = ten === text.length - 1 ? 0 : DIGIT[text[ten + 1]];
    return high === undefined || low === undefined ? null : high * 10 + low;
  }
  return text.length === 1 && text in DIGIT ? DIGIT[text] : null;
}

const WEEKDAY: Readonly<Record<string, number>> = {
  一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6, 日: 7, 天: 7,
  月: 1, 火: 2, 水: 3, 木: 4, 金: 5, 土: 6,
  월: 1, 화: 2, 수: 3, 목: 4, 금: 5, 토: 6, 일: 7,
  mon: 1, tue: 2, wed: 3, thu: 4, fri: 5, sat: 6, sun: 7,
};

// The first date from today on with weekday W.
const comingWeekday = (now: Date, w: number) => plusDays(now, (w - weekdayOf(now) + 7) % 7);
// Weekday W of the week after this one (weeks run Monday to Sunday).
const nextWeekWeekday = (now: Date, w: number) => plusDays(now, 7 - weekdayOf(now) + w);

const MORNING = new Set(["午前", "朝", "深夜", "오전", "아침"]);
const EVENING = new Set(["午後", "昼", "夕方", "夜", "今夜", "오후", "낮", "저녁", "밤"]);

// The hour on the 24-hour clock for an hour with its period word, or null.
function periodHour(hour: number, period: string | undefined): number | null {
  if (hour < 0 || hour > 23) return null;
  if (period !== undefined && MORNING.has(period)) return hour === 12 ? 0 : hour;
  if (period !== undefined && (EVENING.has(period) || /^오늘\s*밤$/.test(period))) {
    return hour >= 1 && hour <= 11 ? hour + 12 : hour;
  }
  return hour >= 1 && hour <= 6 ? hour + 12 : hour;
}

interface Found {
  day?: string;
  time?: string;
  repeat?: Repeat;
}
// A rule's effect: what it sets, or null when it does not apply.
type Effect = (m: RegExpExecArray, found: Found, now: Date) => Found | null;

const N = "(\\d{1,2}|[零〇一二两兩三四五六七八九十]{1,3})";
const AFTER_ZH = "(?:以后|之后|后|以後|之後|後)";

const dayIfFree = (found: Found, day: Date | null): Found | null =>
  found.day !== undefined || day === null ? null : { day: dateText(day) };

const inDays = (factor: number): Effect => (m, found, now) => {
  const n = numberValue(m[1] ?? m[2]);
  return n === null ? null : dayIfFree(found, plusDays(now, factor * n));
};

const inMinutes = (factor: number): Effect => (m, found, now) => {
  if (found.day !== undefined && found.time !== undefined) return null;
  const n = numberValue(m[1] ?? m[2]);
  if (n === null) return null;
  const at = new Date(now.getTime() + factor * n * 60000);
  return {
    ...(found.day === undefined ? { day: dateText(at) } : {}),
    ...(found.time === undefined ? { time: timeText(at.getHours(), at.getMinutes()) } : {}),
  };
};

// Rules 11 and 16: an hour with an optional period word, minutes or half.
const clock =
  (half: string, tonight: (period: string) => boolean): Effect =>
  (m, found, now) => {
    if (found.time !== undefined) return null;
    const hour = periodHour(Number(m[2]), m[1]);
    const minute = m[4] === half ? 30 : m[3] !== undefined ? Number(m[3]) : 0;
    if (hour === null || minute > 59) return null;
    const set: Found = { time: timeText(hour, minute) };
    if (m[1] !== undefined && tonight(m[1]) && found.day === undefined) set.day = dateText(now);
    return set;
  };

const RULES: [RegExp, Effect][] = [
  [/每(?:[个個])?(?:天|日)|毎日|まいにち|매일|every\s*day|daily/gi, () => ({ repeat: "daily" })],
  [
    /(?:每[个個])?工作日|(?:周|週)一(?:到|至)(?:周|週)五|(?:毎週)?平日|月曜(?:日)?(?:から|〜|~|-)金曜(?:日)?|(?:매주\s*)?(?:평일|주중)|월(?:요일)?\s*[-~～]\s*금(?:요일)?|weekdays|every\s*weekday/gi,
    () => ({ repeat: "weekdays" }),
  ],
  [
    /每(?:[个個])?(?:周|週|星期|礼拜|禮拜)([一二三四五六日天])?|毎週(?:([月火水木金土日])曜(?:日)?)?|매주(?:\s*([월화수목금토일])(?:요일)?)?|every\s*(mon|tue|wed|thu|fri|sat|sun)[a-z]*|weekly|every\s*week/gi,
    (m, found, now) => {
      const name = m[1] ?? m[2] ?? m[3] ?? m[4]?.toLowerCase();
      const set: Found = { repeat: "weekly" };
      if (name !== undefined && found.day === undefined) set.day = dateText(comingWeekday(now, WEEKDAY[name]));
      return set;
    },
  ],
  [new RegExp(`${N}\\s*[个個]?(?:周|週|星期|礼拜|禮拜)${AFTER_ZH}|${N}\\s*週間(?:後|あと)|(\\d{1,2})\\s*주일?\\s*(?:후|뒤)`, "g"),
    (m, found, now) => {
      const n = numberValue(m[1] ?? m[2] ?? m[3]);
      return n === null ? null : dayIfFree(found, plusDays(now, 7 * n));
    }],
  [new RegExp(`${N}\\s*日(?:後|あと)|(\\d{1,2})\\s*일\\s*(?:후|뒤)`, "g"), inDays(1)],
  [new RegExp(`${N}\\s*時間(?:後|あと)|(\\d{1,2})\\s*시간\\s*(?:후|뒤)`, "g"), inMinutes(60)],
  [new RegExp(`${N}\\s*分(?:後|あと)|(\\d{1,2})\\s*분\\s*(?:후|뒤)`, "g"), inMinutes(1)],
  [
    new RegExp(`下[个個]?月\\s*${N}\\s*(?:号|號|日)|来月\\s*${N}\\s*日|다음\\s*달\\s*(\\d{1,2})\\s*일`, "g"),
    (m, found, now) => {
      const n = numberValue(m[1] ?? m[2] ?? m[3]);
      if (n === null) return null;
      const next = new Date(now.getFullYear(), now.getMonth() + 1, 1);
      return dayIfFree(found, existing(next.getFullYear(), next.getMonth() + 1, n));
    },
  ],
  [/明後日|あさって|明日|あした|今日|きょう/g, (m, found, now) => {
    const offset = m[0] === "明後日" || m[0] === "あさって" ? 2 : m[0] === "明日" || m[0] === "あした" ? 1 : 0;
    return dayIfFree(found, plusDays(now, offset));
  }],
  [/(来週|今週)?([月火水木金土日])曜(?:日)?/g, (m, found, now) =>
    dayIfFree(found, m[1] === "来週" ? nextWeekWeekday(now, WEEKDAY[m[2]]) : comingWeekday(now, WEEKDAY[m[2]]))],
  [/(午前|午後|朝|昼|夕方|夜|今夜|深夜)?\s*(\d{1,2})\s*時(?:\s*(\d{1,2})\s*分|\s*(半))?/g, clock("半", (p) => p === "今夜")],
  [/글피|모레|내일|오늘/g, (m, found, now) =>
    dayIfFree(found, plusDays(now, { 글피: 3, 모레: 2, 내일: 1, 오늘: 0 }[m[0]] ?? 0))],
  [/(\d{1,2})\s*월\s*(\d{1,2})\s*일/g, (m, found, now) => {
    const month = Number(m[1]);
    const day = Number(m[2]);
    if (month < 1 || month > 12 || day < 1 || day > 31) return null;
    const thisYear = existing(now.getFullYear(), month, day);
    if (thisYear === null) return null;
    return dayIfFree(found, thisYear < plusDays(now, 0) ? existing(now.getFullYear() + 1, month, day) : thisYear);
  }],
  [/(다음\s*주|이번\s*주)?\s*([월화수목금토일])요일/g, (m, found, now) =>
    dayIfFree(found, m[1]?.startsWith("다음") ? nextWeekWeekday(now, WEEKDAY[m[2]]) : comingWeekday(now, WEEKDAY[m[2]]))],
  [/(오전|오후|아침|낮|저녁|밤)\s*(\d{1,2}):(\d{2})/g, (m, found) => {
    if (found.time !== undefined) return null;
    const hour = periodHour(Number(m[2]), m[1]);
    const minute = Number(m[3]);
    return hour === null || minute > 59 ? null : { time: timeText(hour, minute) };
  }],
  [/(오늘\s*밤|오전|오후|아침|낮|저녁|밤)?\s*(\d{1,2})\s*시(?:\s*(\d{1,2})\s*분|\s*(반))?/g, clock("반", (p) => p.startsWith("오늘"))],
];

// The [start, end) of a stretch without its surrounding white space.
function trimmed(text: string, start: number, end: number): [number, number] {
  while (start < end && /\s/.test(text[start])) start++;
  while (end > start && /\s/.test(text[end - 1])) end--;
  return [start, end];
}

// Words that tie a recognised day or time to the rest ("by", "until"); they
// leave the title with it.
const CONNECTOR = /之前|以前|前(?![端面台后後途景])|までに|まで|に(?=\s|$|[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}])|까지|\s*전에(?=\s|$)|에(?=\s|$)/uy;
const RELATIVE_END = /(?:以后|之后|后|以後|之後|後|あと)\s*$/;

export function parseTodoText(text: string, now: Date = new Date()): ParsedTodo {
  const marked = new Array<boolean>(text.length).fill(false);
  const spans: [number, number][] = [];
  const found: Found = {};
  const free = (start: number, end: number) => start < end && !marked.slice(start, end).includes(true);
  const mark = (start: number, end: number, span = true) => {
    marked.fill(true, start, end);
    if (span) spans.push([start, end]);
  };

  for (const [pattern, effect] of RULES) {
    for (const m of text.matchAll(pattern)) {
      const [start, end] = trimmed(text, m.index, m.index + m[0].length);
      if (!free(start, end)) continue;
      const set = effect(m as RegExpExecArray, found, now);
      if (set === null) continue;
      Object.assign(found, set);
      mark(start, end);
      break;
    }
  }

  if (chronoParsers.length > 0 && (found.day === undefined || found.time === undefined)) {
    readWithChrono(text, now, found, free, mark);
  }

  spans.sort((a, b) => a[0] - b[0]);
  if (found.time !== undefined && found.day === undefined) found.day = dateText(now);
  for (const [, end] of spans) {
    CONNECTOR.lastIndex = end;
    const word = CONNECTOR.exec(text);
    if (word) mark(end, end + word[0].length, false);
  }

  let title = text.split("").filter((_, i) => !marked[i]).join("");
  title = title.replace(/\s+/g, " ").replace(/^[\s,，、。:：]+/, "").replace(/[\s,，、:：]+$/, "");
  while (/ (?:on|at|by|in)$/i.test(title)) title = title.replace(/ (?:on|at|by|in)$/i, "").replace(/\s+$/, "");
  title = title.trim();
  if (title === "") title = text.trim();
  return { title, spans, ...found };
}

// The second stage: the library's parsers over the text with our own
// findings blanked out, taken in text order until day and time are set.
function readWithChrono(
  text: string,
  now: Date,
  found: Found,
  free: (start: number, end: number) => boolean,
  mark: (start: number, end: number) => void,
): void {
  const blanked = text.split("").map((c, i) => (free(i, i + 1) ? c : " ")).join("");
  const results: { start: number; end: number; text: string; parts: ChronoComponents }[] = [];
  for (const parser of chronoParsers) {
    let parsed: ChronoResult[];
    try {
      parsed = parser(blanked, now, { forwardDate: true });
    } catch {
      continue;
    }
    for (const r of parsed) {
      const [start, end] = trimmed(blanked, r.index, r.index + r.text.length);
      results.push({ start, end, text: blanked.slice(start, end), parts: r.start });
    }
  }
  results.sort((a, b) => a.start - b.start || b.end - b.start - (a.end - a.start));
  for (const r of results) {
    if (found.day !== undefined && found.time !== undefined) break;
    if (!free(r.start, r.end)) continue;
    const relative = RELATIVE_END.test(r.text) || /^in /i.test(r.text) || /later|from now/i.test(r.text);
    const { parts } = r;
    let used = false;
    if (found.day === undefined && (parts.isCertain("day") || parts.isCertain("weekday") || relative)) {
      const y = parts.get("year");
      const mo = parts.get("month");
      const d = parts.get("day");
      if (y !== null && mo !== null && d !== null) {
        found.day = `${y}-${pad(mo)}-${pad(d)}`;
        used = true;
      }
    }
    if (found.time === undefined && parts.isCertain("hour")) {
      let hour = parts.get("hour") ?? 0;
      if (!relative && !parts.isCertain("meridiem") && hour >= 1 && hour <= 6) hour += 12;
      found.time = timeText(hour, parts.get("minute") ?? 0);
      used = true;
    }
    if (used) mark(r.start, r.end);
  }
}
