import { afterEach, describe, expect, it, vi } from "vitest";
import type { TodoItem } from "./api";

// Wednesday 11 March 2026, 10:00.
const NOW = new Date(2026, 2, 11, 10, 0);
afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
  document.body.replaceChildren();
});

// The to-do page of a fresh program whose host answers the interface
// language and the system's clock (null: the system names none).
async function openPage(language: string, hour12: boolean | null, items: TodoItem[]) {
  vi.resetModules();
  const answer = (text: string) => {
    const { cmd } = JSON.parse(text) as { cmd: string };
    return JSON.stringify({ ok: true, value: cmd === "app_language" ? language : cmd === "app_hour12" ? hour12 : null });
  };
  window.webkit = { messageHandlers: { tovel: { postMessage: async (text: string) => answer(text) } } };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(NOW);
  const { setChronoSource } = await import("./quick");
  setChronoSource(async () => []);
  const { mountTodoPage } = await import("./page");
  const { shownTime } = await import("../i18n/testTime");
  const invoke = async <T,>(cmd: string): Promise<T> =>
    (cmd === "todo_list" ? structuredClone(items) : cmd === "todo_focus_state" ? { current: null, candidates: [] } : null) as T;
  const panel = document.createElement("section");
  const tab = document.createElement("button");
  document.body.append(tab, panel);
  const focus = { load: async () => ({ phase: "idle" }), run: async () => ({}), saveSettings: async () => ({}), listen: () => () => {} };
  mountTodoPage({ doc: document, panel, tab, invoke, listen: () => () => {}, focus: focus as never });
  await vi.advanceTimersByTimeAsync(0);
  return { panel, shownTime };
}

describe("the to-do page's one clock", () => {
  const tomorrow: TodoItem = {
    id: 1, title: "dentist", day: "2026-03-12", time: "15:00", repeat: null, doneAt: null, tomatoes: 0, due: false, group: "later", carried: false,
  };

  // The system's time locale decides the form (en_US gives 12 hours, en_GB,
  // zh_CN, ja_JP and ko_KR 24); where it names none, the language's own.
  it.each<[string, string, boolean | null, string, string]>([
    ["en_US", "en", true, "Tomorrow 3:00 PM", "3:00 PM"],
    ["en_GB", "en", false, "Tomorrow 15:00", "15:00"],
    ["zh_CN", "zh", false, "明天 15:00", "15:00"],
    ["ja_JP", "ja", false, "明日 15:00", "15:00"],
    ["ko_KR", "ko", false, "내일 15:00", "15:00"],
    ["en_US under a Chinese interface", "zh", true, "明天 下午3:00", "下午 3:00"],
    ["no time locale (C)", "en", null, "Tomorrow 3:00 PM", "3:00 PM"],
    ["no time locale (C)", "zh", null, "明天 15:00", "15:00"],
  ])("%s, in %s: the hint, the time box and the list agree", async (_system, language, hour12, hint, box) => {
    const { panel, shownTime } = await openPage(language, hour12, [tomorrow]);
    const input = panel.querySelector<HTMLInputElement>(".todo-quick-input")!;
    input.value = "明日15時に会議";
    input.dispatchEvent(new Event("input"));
    expect(panel.querySelector(".todo-quick-chip-text")!.textContent).toBe(hint);
    expect(shownTime(panel.querySelector(".todo-quick-time")!)).toBe(box);
    expect(panel.querySelector('.todo-row[data-id="1"] .todo-meta')!.textContent).toBe(`${hint.split(" ")[0]} · ${hint.slice(hint.indexOf(" ") + 1)}`);
  });
});
