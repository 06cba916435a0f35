import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { languageReady, plural, t } from "../i18n/language";
import { minutesText, mountFocusBlock, tileAmount } from "./block";
import { defaultState, type DayRow, type FocusState } from "./focus";

beforeAll(async () => {
  await languageReady;
});

const NOW = new Date(2026, 2, 10, 10, 0);
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const at = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute).getTime();
// Day rows ending today, oldest first.
const rows = (minutes: number[]): DayRow[] =>
  minutes.map((m, i) => {
    const date = new Date(2026, 2, 10 - (minutes.length - 1 - i));
    const day = `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
    return { day, count: m ? 1 : 0, minutes: m };
  });

function state(extra: Partial<FocusState> = {}): FocusState {
  return { ...defaultState(), now: NOW.getTime(), ...extra };
}

class FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  answers: Record<string, unknown> = {};
  failing = new Set<string>();
  private handlers = new Map<string, ((payload: unknown) => void)[]>();
  invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args: structuredClone(args) });
    if (this.failing.has(cmd)) throw "failed";
    const answer = this.answers[cmd];
    return (typeof answer === "function" ? answer(args) : answer ?? null) as T;
  };
  listen = <T>(event: string, handler: (payload: T) => void) => {
    const list = this.handlers.get(event) ?? [];
    list.push(handler as (payload: unknown) => void);
    this.handlers.set(event, list);
    return () => {};
  };
  send(event: string, payload: unknown) {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }
  commands() {
    return this.calls.map((c) => c.cmd);
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the focus block", () => {
  let host: FakeHost;
  let panel: HTMLElement;
  beforeEach(() => {
    host = new FakeHost();
    panel = document.createElement("section");
    document.body.append(panel);
  });
  const mount = () => mountFocusBlock({ doc: document, panel, invoke: host.invoke, listen: host.listen, inApp: true });
  const text = (selector: string) => panel.querySelector(selector)?.textContent ?? "";

  it("loads only once the panel is shown", async () => {
    panel.hidden = true;
    host.answers.focus_state = state();
    mount();
    await settle();
    expect(host.commands()).toEqual([]);
    panel.hidden = false;
    await settle();
    await settle();
    expect(host.commands()).toEqual(["focus_state"]);
  });

  it("writes the tiles from the state", async () => {
    host.answers.focus_state = state({
      today: 2,
      todayMinutes: 50,
      week: rows([0, 0, 0, 0, 25, 70, 50]),
      weekCount: 5,
      weekMinutes: 145,
      streak: 3,
      longest: 7,
    });
    mount();
    await settle();
    expect(text("[data-tile=today] .focus-tile-note")).toBe(`${plural("focus.times", 2)} · ${t("focus.vsLess", { m: 20 })}`);
    expect(text("[data-tile=week] .focus-tile-value")).toBe(`2.4${t("focus.unitHours")}`);
    expect(text("[data-tile=week] .focus-tile-note")).toContain(t("focus.avgDay", { m: 21 }));
    expect(text("[data-tile=streak] .focus-tile-note")).toBe(t("focus.longest", { days: plural("focus.days", 7) }));

    host.send("focus-changed", { state: state({ week: rows([0, 0, 0, 0, 0, 0, 0]) }), moment: null, ended: null });
    expect(text("[data-tile=today] .focus-tile-note")).toBe(t("focus.notYet"));
  });

  it("scales the bars to at least 30 minutes and marks empty days and today", async () => {
    host.answers.focus_state = state({
      week: rows([0, 15, 0, 0, 0, 0, 10]),
      month: rows([...Array(29).fill(0), 60]),
    });
    mount();
    await settle();
    const bars = () => [...panel.querySelectorAll<HTMLElement>(".focus-bar")];
    expect(bars().map((b) => b.querySelector<HTMLElement>(".focus-bar-fill")!.style.height)).toEqual([
      "0%", "50%", "0%", "0%", "0%", "0%", `${(10 / 30) * 100}%`,
    ]);
    expect(bars().map((b) => "empty" in b.dataset)).toEqual([true, false, true, true, true, true, false]);
    expect("today" in bars()[6].dataset).toBe(true);

    panel.querySelector<HTMLButtonElement>("[data-range=month]")!.click();
    expect(bars().length).toBe(30);
    expect(bars()[29].title).toContain(t("focus.hours", { h: 1, m: 0 }));
    const labels = bars().map((b) => b.querySelector(".focus-bar-label")!.textContent);
    expect(labels.filter((l) => l !== "")).toEqual(["13", "18", "23", "28", "5", "10"]);
  });

  it("lists today's sessions newest first with their to-dos, and groups the week by to-do", async () => {
    host.answers.focus_state = state({
      sessions: [
        { at: at(10, 8, 0), minutes: 25, done: true },
        { at: at(10, 9, 5), minutes: 12, done: false },
      ],
      weekSessions: [
        { at: at(8, 14), minutes: 25 },
        { at: at(9, 14), minutes: 40 },
        { at: at(10, 8, 0), minutes: 25 },
        { at: at(10, 9, 5), minutes: 12 },
      ],
    });
    host.answers.todo_spent = [
      { at: at(8, 14), title: "Report" },
      { at: at(10, 8, 0), title: "Report" },
      { at: at(10, 9, 5), title: "Slides" },
    ];
    mount();
    await settle();
    await settle();
    expect(host.calls.find((c) => c.cmd === "todo_spent")!.args).toEqual({ from: at(8, 14) });
    const sessions = [...panel.querySelectorAll<HTMLElement>(".focus-session")];
    expect(sessions.map((s) => s.querySelector(".focus-span")!.textContent)).toEqual(["09:05–09:17", "08:00–08:25"]);
    expect(sessions.map((s) => s.querySelector(".focus-what")!.textContent)).toEqual(["Slides", "Report"]);
    expect("gaveUp" in sessions[0].dataset).toBe(true);
    const spent = [...panel.querySelectorAll(".focus-spent-row")].map((r) => [
      r.querySelector(".focus-what")!.textContent,
      r.querySelector(".focus-minutes")!.textContent,
    ]);
    // Titled groups first, then by minutes; the untitled 40 minutes come last.
    expect(spent).toEqual([
      ["Report", minutesText(50)],
      ["Slides", minutesText(12)],
      [t("focus.justTimer"), minutesText(40)],
    ]);

    // A failing lookup counts as no titles.
    host.failing.add("todo_spent");
    host.send("todos-changed", null);
    await settle();
    expect(text(".focus-session .focus-what")).toBe(t("focus.justTimer"));
  });

  it("shows the empty texts", async () => {
    host.answers.focus_state = state();
    mount();
    await settle();
    expect(text(".focus-today")).toContain(t("focus.todayEmpty"));
    expect(text(".focus-spent")).toBe(t("focus.spentEmpty"));
  });

  it("sends the whole settings on any change and redraws from the answer", async () => {
    host.answers.focus_state = state();
    host.answers.focus_settings = (args: { settings: Record<string, unknown> }) =>
      state({ settings: { ...defaultState().settings, ...args.settings, focusMinutes: 1 } });
    mount();
    await settle();
    const minutes = panel.querySelector<HTMLInputElement>("input[name=focusMinutes]")!;
    expect(minutes.value).toBe("25");
    minutes.value = "0";
    panel.querySelector<HTMLInputElement>("input[name=autoBreak]")!.checked = true;
    minutes.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(host.calls.at(-1)!.args).toEqual({
      settings: { ...defaultState().settings, focusMinutes: 0, autoBreak: true },
    });
    expect(minutes.value).toBe("1");
    const options = [...panel.querySelectorAll<HTMLOptionElement>("select[name=ambient] option")].map((o) => o.value);
    expect(options).toEqual(["off", "noise", "rain", "pages"]);
  });

  it("keeps the field being typed into when a state arrives", async () => {
    host.answers.focus_state = state();
    mount();
    await settle();
    const minutes = panel.querySelector<HTMLInputElement>("input[name=breakMinutes]")!;
    minutes.focus();
    minutes.value = "1";
    const next = state();
    next.settings = { ...next.settings, breakMinutes: 9, longEvery: 6 };
    host.send("focus-changed", { state: next, moment: null, ended: null });
    expect(minutes.value).toBe("1");
    expect(panel.querySelector<HTMLInputElement>("input[name=longEvery]")!.value).toBe("6");
  });
});

describe("amounts", () => {
  it("writes minutes below 90 and hours from there", () => {
    expect([0, 89, 90, 145].map((m) => tileAmount(m).value)).toEqual(["0", "89", "1.5", "2.4"]);
    expect(minutesText(59)).toBe(t("focus.minutes", { m: 59 }));
    expect(minutesText(125)).toBe(t("focus.hours", { h: 2, m: 5 }));
  });
});
