import { beforeAll, describe, expect, it, vi } from "vitest";
import { languageReady } from "../i18n/language";
import { carriedLabel, dayLabel, sampleTodoApi, snoozeChoices, todoApi } from "./api";

vi.hoisted(() => history.replaceState(null, "", "?lang=en"));

beforeAll(async () => {
  await languageReady;
});

const NOW = new Date(2026, 2, 11, 10, 0);

describe("to-do words", () => {
  it.each([
    ["2026-03-11", "Today"],
    ["2026-03-12", "Tomorrow"],
    ["2026-03-13", "Fri, Mar 13"],
    ["2026-03-01", "Sun, Mar 1"],
  ])("names the day %s", (day, label) => {
    expect(dayLabel(day, NOW)).toBe(label);
  });

  it("says where a carried to-do came from", () => {
    expect(carriedLabel("2026-03-10", NOW)).toBe("From yesterday");
    expect(carriedLabel("2026-03-01", NOW)).toBe("From Sun, Mar 1");
  });

  it("offers Tonight only before 19:30", () => {
    const actions = (hour: number, minute: number) => snoozeChoices(new Date(2026, 2, 11, hour, minute)).map((c) => c.action);
    expect(actions(19, 29)).toEqual(["snooze10", "snooze60", "tonight", "tomorrow"]);
    expect(actions(19, 30)).toEqual(["snooze10", "snooze60", "tomorrow"]);
    const [, , tonight, tomorrow] = snoozeChoices(new Date(2026, 2, 11, 8, 0));
    expect([tonight.at, tomorrow.at]).toEqual([new Date(2026, 2, 11, 20, 0), new Date(2026, 2, 12, 9, 0)]);
  });
});

describe("the command module", () => {
  it("sends each command its arguments, and counts a failed readiness check as no planning", async () => {
    const calls: unknown[] = [];
    const api = todoApi(async <T>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === "todo_ai_ready") throw "disabled";
      return null as T;
    }, () => {});
    await api.add({ title: "x" });
    await api.move(3, false);
    await api.focus(null);
    expect(await api.aiReady()).toBe(false);
    expect(calls).toEqual([
      ["todo_add", { fields: { title: "x" }, source: "app" }],
      ["todo_move", { id: 3, today: false, before: null }],
      ["todo_focus", { id: null }],
      ["todo_ai_ready", undefined],
    ]);
  });

  it("answers from the sample outside the host and tells the page of changes", async () => {
    const api = sampleTodoApi("zh");
    let changes = 0;
    api.onChanged(() => changes++);
    expect((await api.list()).map((item) => item.title)).toContain("写周报");
    expect(await api.plan("买菜。做饭！洗碗", "split")).toEqual([{ title: "买菜" }, { title: "做饭" }, { title: "洗碗" }]);
    expect(await api.plan("搬家", "break")).toEqual([{ title: "搬家 · 1" }, { title: "搬家 · 2" }, { title: "搬家 · 3" }]);
    expect(changes).toBe(0);
    await api.complete(2);
    await api.remove(2);
    expect(changes).toBe(2);
  });
});

describe("reading the list", () => {
  it("refuses an answer that is not a list", async () => {
    const api = todoApi(async <T>() => null as T, () => {});
    await expect(api.list()).rejects.toThrow();
  });
});
