import { afterEach, describe, expect, it } from "vitest";
import { parseTodoText, useChronoParsers, type ChronoComponents, type ChronoParser } from "./parse";
import { chronoParsers } from "./quick";

// Wednesday 11 March 2026, 10:00 local time.
const NOW = new Date(2026, 2, 11, 10, 0);

afterEach(() => useChronoParsers([]));

describe("parseTodoText, own rules", () => {
  it.each([
    ["两周后交报告", { day: "2026-03-25", title: "交报告" }],
    ["下个月5号交房租", { day: "2026-04-05", title: "交房租" }],
    ["明日15時に会議", { day: "2026-03-12", time: "15:00", title: "会議" }],
    ["3時 会議", { day: "2026-03-11", time: "15:00", title: "会議" }],
    ["午前12時 起きる", { day: "2026-03-11", time: "00:00", title: "起きる" }],
    ["今夜9時 映画", { day: "2026-03-11", time: "21:00", title: "映画" }],
    ["내일 오후 3시 보고서 제출", { day: "2026-03-12", time: "15:00", title: "보고서 제출" }],
    ["2시간 후 회의", { day: "2026-03-11", time: "12:00", title: "회의" }],
    ["5월 3일 엄마 생일", { day: "2026-05-03", title: "엄마 생일" }],
    ["每周三开会", { day: "2026-03-11", repeat: "weekly", title: "开会" }],
    ["每周五开会", { day: "2026-03-13", repeat: "weekly", title: "开会" }],
    ["every weekday standup", { repeat: "weekdays", title: "standup" }],
    ["dailyreport", { repeat: "daily", title: "report" }],
    ["来週月曜日までに提出", { day: "2026-03-16", title: "提出" }],
    ["三天后 看医生", { title: "三天后 看医生" }],
    ["十五日後 旅行", { day: "2026-03-26", title: "旅行" }],
    ["一二日後 旅行", { title: "一二日後 旅行" }],
    ["저녁 7:30 운동", { day: "2026-03-11", time: "19:30", title: "운동" }],
    ["밤 9시 반 영화", { day: "2026-03-11", time: "21:30", title: "영화" }],
    ["3時半 お茶", { day: "2026-03-11", time: "15:30", title: "お茶" }],
    ["25時 会議", { title: "25時 会議" }],
    ["明日", { day: "2026-03-12", title: "明日" }],
    ["Call mom weekly on", { repeat: "weekly", title: "Call mom" }],
  ])("%s", (text, expected) => {
    const { title, day, time, repeat } = parseTodoText(text, NOW);
    expect({ title, day, time, repeat }).toEqual({ day: undefined, time: undefined, repeat: undefined, ...expected });
  });

  it("reads the 31st of next month only when that month has one", () => {
    expect(parseTodoText("下个月31号", new Date(2026, 0, 31)).day).toBeUndefined();
    expect(parseTodoText("下个月31号 交房租", new Date(2026, 11, 15)).day).toBe("2027-01-31");
  });

  it("takes next year's date for a Korean date already past", () => {
    expect(parseTodoText("5월 3일 엄마 생일", new Date(2026, 4, 4)).day).toBe("2027-05-03");
    expect(parseTodoText("2월 29일 생일", new Date(2027, 5, 1)).day).toBeUndefined();
  });

  it("gives the recognised stretches in text order, without connecting words", () => {
    const text = "明日15時に会議";
    const { spans } = parseTodoText(text, NOW);
    expect(spans.map(([s, e]) => text.slice(s, e))).toEqual(["明日", "15時"]);
  });

  it("lets a rule take only text no earlier rule took", () => {
    // Rule 6 reads "2시간 후" before the clock rule could read "2시" as 14:00.
    expect(parseTodoText("2시간 후", NOW).time).toBe("12:00");
  });
});

// A stand-in for the library: one result at a fixed place of the text.
function fakeParser(match: string, parts: Partial<Record<string, number>>, certain: string[]): ChronoParser {
  return (text) => {
    const index = text.indexOf(match);
    if (index < 0) return [];
    const start: ChronoComponents = {
      get: (c) => parts[c] ?? null,
      isCertain: (c) => certain.includes(c),
    };
    return [{ index, text: match, start }];
  };
}

describe("parseTodoText, library stage", () => {
  it("reads day and hour of a result and drops its words", () => {
    useChronoParsers([fakeParser("明天下午3点", { year: 2026, month: 3, day: 12, hour: 15, minute: 0 }, ["day", "hour", "meridiem"])]);
    expect(parseTodoText("明天下午3点交报告", NOW)).toMatchObject({ day: "2026-03-12", time: "15:00", title: "交报告" });
  });

  it("moves an uncertain afternoon hour of 1 to 6 past noon, but not a relative one", () => {
    useChronoParsers([fakeParser("at 3", { year: 2026, month: 3, day: 11, hour: 3 }, ["hour"])]);
    expect(parseTodoText("call at 3", NOW)).toMatchObject({ time: "15:00", title: "call" });
    useChronoParsers([fakeParser("in 3 hours", { year: 2026, month: 3, day: 11, hour: 13 }, ["hour"])]);
    expect(parseTodoText("call in 3 hours", NOW)).toMatchObject({ day: "2026-03-11", time: "13:00" });
  });

  it("sees our own findings blanked and skips results that are empty or touch them", () => {
    const seen: string[] = [];
    const always = { get: () => 1, isCertain: () => true };
    useChronoParsers([
      (text) => {
        seen.push(text);
        return [
          { index: 2, text: "   ", start: always },
          { index: 0, text: text.slice(0, 6), start: always },
        ];
      },
    ]);
    const parsed = parseTodoText("a 明日 b", NOW);
    expect(seen).toEqual(["a    b"]);
    expect(parsed).toMatchObject({ day: "2026-03-12", title: "a b" });
    expect(parsed.time).toBeUndefined();
  });
});

// The library the quick field loads, on what the program's own rules leave.
describe("the date library's stage", () => {
  afterEach(() => useChronoParsers([]));

  it.each([
    ["明天下午3点交报告", { day: "2026-03-12", time: "15:00", title: "交报告" }],
    ["call mom next friday at 7pm", { day: "2026-03-20", time: "19:00", title: "call mom" }],
  ])("reads %s", async (text, expected) => {
    useChronoParsers(await chronoParsers());
    expect(parseTodoText(text, NOW)).toMatchObject(expected);
  });
});
