// The memory reply as the pages hold it, read defensively from the host's
// answer, and the fixed sample a page shows when it runs outside the program.
import { pageLanguage } from "../../i18n/language";

export type BookName = "user" | "notes";

export interface BookView {
  entries: string[];
  used: number;
  limit: number;
}

export interface ProfileMove {
  undone: boolean;
  canUndo: boolean;
  entries: string[];
}

export interface ProfileView {
  text: string;
  used: number;
  limit: number;
  migration: ProfileMove | null;
}

// The data-layout marker; the page only uses these two members.
export interface LayoutMarker {
  overflow?: unknown;
  backup?: unknown;
}

export interface MemoryView {
  profile: ProfileView;
  user: BookView;
  notes: BookView;
  petId: string;
  migration: LayoutMarker | null;
}

export const BOOK_KEYS: Readonly<Record<BookName, string>> = {
  user: "memory.yourSituation",
  notes: "memory.notes",
};

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => () => void;

const record = (value: unknown): Record<string, unknown> =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item) => typeof item === "string") : []);
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function readBook(value: unknown): BookView {
  const book = record(value);
  return { entries: texts(book.entries), used: count(book.used), limit: count(book.limit) };
}

function readMove(value: unknown): ProfileMove | null {
  if (!value || typeof value !== "object") return null;
  const move = record(value);
  return { undone: move.undone === true, canUndo: move.canUndo === true, entries: texts(move.entries) };
}

// The `memory_view` reply; anything that is not an object with the three
// sections is refused, so the page shows a read failure instead of blanks.
export function readView(answer: unknown): MemoryView {
  const reply = record(answer);
  if (!reply.profile || !reply.user || !reply.notes) throw "malformed memory reply";
  const profile = record(reply.profile);
  const marker = reply.migration;
  return {
    profile: {
      text: typeof profile.text === "string" ? profile.text : "",
      used: count(profile.used),
      limit: count(profile.limit),
      migration: readMove(profile.migration),
    },
    user: readBook(reply.user),
    notes: readBook(reply.notes),
    petId: typeof reply.petId === "string" ? reply.petId : "",
    migration: marker && typeof marker === "object" ? (marker as LayoutMarker) : null,
  };
}

export const codePoints = (text: string): number => [...text].length;

// Entries joined with the book separator, as the host counts a book.
const bookLength = (entries: string[]): number =>
  entries.length === 0 ? 0 : entries.reduce((sum, entry) => sum + codePoints(entry), 0) + 3 * (entries.length - 1);

const SAMPLES: Readonly<Record<string, { profile: string; user: [string, string]; note: string }>> = {
  zh: {
    profile: "我叫小林，在杭州做设计，喜欢安静的咖啡馆。",
    user: ["喜欢不加糖的拿铁", "周末常去爬山"],
    note: "提醒时先说时间，再说要做的事",
  },
  en: {
    profile: "I'm Lin, a designer in Hangzhou. I like quiet cafés.",
    user: ["Likes lattes without sugar", "Often goes hiking at weekends"],
    note: "When reminding, say the time first, then the task",
  },
  "zh-TW": {
    profile: "我叫小林，在杭州做設計，喜歡安靜的咖啡館。",
    user: ["喜歡不加糖的拿鐵", "週末常去爬山"],
    note: "提醒時先說時間，再說要做的事",
  },
  ja: {
    profile: "林です。杭州でデザイナーをしています。静かなカフェが好きです。",
    user: ["砂糖なしのラテが好き", "週末はよく山登りに行く"],
    note: "リマインドするときは、先に時間、次にやることを言う",
  },
  ko: {
    profile: "저는 린이고 항저우에서 디자이너로 일해요. 조용한 카페를 좋아해요.",
    user: ["설탕 없는 라테를 좋아함", "주말에 자주 등산을 감"],
    note: "알림은 시간을 먼저, 할 일을 나중에 말하기",
  },
};

// What a preview outside the program shows in place of `memory_view`.
export function sampleView(): MemoryView {
  const sample = SAMPLES[pageLanguage()] ?? SAMPLES.en;
  const user = [...sample.user];
  const notes = [sample.note];
  return {
    profile: { text: sample.profile, used: codePoints(sample.profile), limit: 2000, migration: null },
    user: { entries: user, used: bookLength(user), limit: 2000 },
    notes: { entries: notes, used: bookLength(notes), limit: 2200 },
    petId: "fixture",
    migration: null,
  };
}

// One `memory_view`, or the sample outside the program.
export async function fetchView(invoke: Invoke, inApp: boolean): Promise<MemoryView> {
  return inApp ? readView(await invoke("memory_view")) : sampleView();
}
