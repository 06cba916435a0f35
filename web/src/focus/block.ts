// The hub's focus block: today's and this week's focus, the streak, a chart
// of the last week or month, today's sessions, where the week's time went,
// and the timer settings. It loads the first time the panel is shown and
// then follows `focus-changed`.
import "./block.css";
import { clockText, dateLocale, plural, t } from "../i18n/language";
import {
  DEFAULT_SETTINGS,
  focusClient,
  localFocusClient,
  type DayRow,
  type FocusSettings,
  type FocusState,
  type Invoke,
  type Listen,
} from "./focus";

export interface FocusBlockOptions {
  doc: Document;
  panel: HTMLElement;
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
}

export interface FocusBlock {
  // The state drawn last, for tests and for other blocks.
  state(): FocusState | null;
}

type NumberKey = "focusMinutes" | "breakMinutes" | "longBreakMinutes" | "longEvery";
type SwitchKey = "autoBreak" | "autoNext" | "holdReminders" | "chime" | "petTint";

const NUMBER_FIELDS: readonly [NumberKey, number, number][] = [
  ["focusMinutes", 1, 180],
  ["breakMinutes", 1, 60],
  ["longBreakMinutes", 1, 90],
  ["longEvery", 2, 12],
];
const AMBIENTS = ["off", "noise", "rain", "pages"] as const;
const MAX_SPENT_ROWS = 6;

// Minutes as the tiles show them: minutes below 90, else hours with one decimal.
export function tileAmount(minutes: number): { value: string; unit: string } {
  if (minutes < 90) return { value: String(minutes), unit: t("focus.unitMinutes") };
  return { value: String(Math.round(minutes / 6) / 10), unit: t("focus.unitHours") };
}

// Minutes as the chart and the lists write them.
export function minutesText(minutes: number): string {
  if (minutes >= 60) return t("focus.hours", { h: Math.floor(minutes / 60), m: minutes % 60 });
  return t("focus.minutes", { m: minutes });
}

// "2026-03-10" as a local date.
const localDate = (day: string) => {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d);
};

export function mountFocusBlock({ doc, panel, invoke, listen, inApp }: FocusBlockOptions): FocusBlock {
  const focus = inApp ? focusClient(invoke, listen) : localFocusClient();
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text?: string) => {
    const element = doc.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };

  let current: FocusState | null = null;
  let range: "week" | "month" = "week";
  let titles = new Map<number, string>();
  let titleKey = "";
  let titleRequest = 0;

  const root = make("div", "focus-block");
  const heading = make("h2", "focus-title", t("focus.title"));
  const note = make("p", "focus-note", t("focus.statsNote", { item: t("focus.start") }));
  const tiles = make("div", "focus-tiles");
  const chartHead = make("div", "focus-chart-head");
  const weekButton = make("button", "focus-range", t("focus.week"));
  const monthButton = make("button", "focus-range", t("focus.month"));
  weekButton.dataset.range = "week";
  monthButton.dataset.range = "month";
  chartHead.append(make("h3", "", t("focus.chart")), weekButton, monthButton);
  const chart = make("div", "focus-chart");
  const todayList = make("ul", "focus-today");
  const spentList = make("ul", "focus-spent");
  const form = make("form", "focus-settings");
  root.append(
    heading,
    note,
    tiles,
    chartHead,
    chart,
    make("h3", "", t("focus.todayList")),
    todayList,
    make("h3", "", t("focus.spentTitle")),
    spentList,
    make("h3", "", t("focus.settings")),
    form,
  );
  panel.replaceChildren(root);

  // ---- Tiles ----
  const tile = (name: string, label: string, value: string, unit: string, noteText: string) => {
    const box = make("div", "focus-tile");
    box.dataset.tile = name;
    const figure = make("div", "focus-tile-value", value);
    figure.append(make("span", "focus-tile-unit", unit));
    box.append(make("div", "focus-tile-label", label), figure, make("div", "focus-tile-note", noteText));
    return box;
  };
  const drawTiles = (s: FocusState) => {
    let todayNote = t("focus.notYet");
    if (s.todayMinutes > 0 || s.today > 0) {
      const yesterday = s.week.length >= 2 ? s.week[s.week.length - 2].minutes : 0;
      const diff = s.todayMinutes - yesterday;
      const versus =
        diff > 0 ? t("focus.vsMore", { m: diff }) : diff < 0 ? t("focus.vsLess", { m: -diff }) : t("focus.vsSame");
      todayNote = `${plural("focus.times", s.today)} · ${versus}`;
    }
    const today = tileAmount(s.todayMinutes);
    const week = tileAmount(s.weekMinutes);
    const weekNote = `${plural("focus.times", s.weekCount)} · ${t("focus.avgDay", { m: Math.round(s.weekMinutes / 7) })}`;
    const longest = s.longest ?? s.streak;
    const streakNote = t("focus.longest", { days: plural("focus.days", longest) });
    tiles.replaceChildren(
      tile("today", t("focus.tileToday"), today.value, today.unit, todayNote),
      tile("week", t("focus.tileWeek"), week.value, week.unit, weekNote),
      tile("streak", t("focus.tileStreak"), String(s.streak), plural("focus.unitDays", s.streak), streakNote),
    );
  };

  // ---- Chart ----
  const drawChart = (s: FocusState) => {
    weekButton.toggleAttribute("data-selected", range === "week");
    monthButton.toggleAttribute("data-selected", range === "month");
    const rows: DayRow[] = (range === "month" ? s.month : s.week) ?? [];
    const top = Math.max(30, ...rows.map((r) => r.minutes));
    const locale = dateLocale();
    const tipDate = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", weekday: "short" });
    const narrow = new Intl.DateTimeFormat(locale, { weekday: "narrow" });
    chart.dataset.range = range;
    chart.replaceChildren(
      ...rows.map((row, i) => {
        const date = localDate(row.day);
        const column = make("div", "focus-bar");
        column.dataset.day = row.day;
        const bar = make("div", "focus-bar-fill");
        bar.style.height = `${(row.minutes / top) * 100}%`;
        if (row.minutes === 0) column.dataset.empty = "";
        if (i === rows.length - 1) column.dataset.today = "";
        column.title = `${tipDate.format(date)} · ${minutesText(row.minutes)}`;
        if (range === "week") {
          if (row.minutes > 0) column.append(make("span", "focus-bar-value", String(row.minutes)));
          column.append(bar, make("span", "focus-bar-label", narrow.format(date)));
        } else {
          const labelled = (i + 1) % 5 === 0 || i === rows.length - 1;
          column.append(bar, make("span", "focus-bar-label", labelled ? String(date.getDate()) : ""));
        }
        return column;
      }),
    );
  };
  for (const button of [weekButton, monthButton]) {
    button.type = "button";
    button.addEventListener("click", () => {
      range = button.dataset.range as "week" | "month";
      if (current) drawChart(current);
    });
  }

  // ---- Today's sessions and the week's to-dos ----
  const drawToday = (s: FocusState) => {
    const sessions = [...(s.sessions ?? [])].sort((a, b) => b.at - a.at);
    if (sessions.length === 0) {
      const empty = make("li", "focus-empty", t("focus.todayEmpty"));
      empty.append(make("div", "focus-hint", t("focus.howToStart", { item: t("focus.start") })));
      todayList.replaceChildren(empty);
      return;
    }
    todayList.replaceChildren(
      ...sessions.map((session) => {
        const item = make("li", "focus-session");
        if (!session.done) item.dataset.gaveUp = "";
        item.append(
          make("span", "focus-span", `${clockText(session.at)}–${clockText(session.at + session.minutes * 60000)}`),
          make("span", "focus-what", titles.get(session.at) ?? t("focus.justTimer")),
          make("span", "focus-minutes", t("focus.minutes", { m: session.minutes })),
        );
        return item;
      }),
    );
  };
  const drawSpent = (s: FocusState) => {
    const groups = new Map<string | null, number>();
    for (const session of s.weekSessions ?? []) {
      const title = titles.get(session.at) ?? null;
      groups.set(title, (groups.get(title) ?? 0) + session.minutes);
    }
    const rows = [...groups]
      .filter(([, minutes]) => minutes > 0)
      .sort(([a, x], [b, y]) => (a === null ? 1 : 0) - (b === null ? 1 : 0) || y - x)
      .slice(0, MAX_SPENT_ROWS);
    if (rows.length === 0) {
      spentList.replaceChildren(make("li", "focus-empty", t("focus.spentEmpty")));
      return;
    }
    const largest = Math.max(...rows.map(([, minutes]) => minutes));
    spentList.replaceChildren(
      ...rows.map(([title, minutes]) => {
        const item = make("li", "focus-spent-row");
        const bar = make("div", "focus-spent-bar");
        bar.style.width = `${(minutes / largest) * 100}%`;
        item.append(
          make("span", "focus-what", title ?? t("focus.justTimer")),
          make("span", "focus-minutes", minutesText(minutes)),
          bar,
        );
        return item;
      }),
    );
  };
  // The titles of the week's sessions; a failure counts as none.
  const fetchTitles = async (force: boolean) => {
    if (!current || !inApp) return;
    const starts = (current.weekSessions ?? []).map((s) => s.at);
    const key = starts.join(",");
    if (!force && key === titleKey) return;
    titleKey = key;
    const mine = ++titleRequest;
    let next = new Map<number, string>();
    if (starts.length > 0) {
      try {
        const spent = await invoke<{ at: number; title: string }[]>("todo_spent", { from: Math.min(...starts) });
        next = new Map(spent.map((row) => [row.at, row.title]));
      } catch {
        next = new Map();
      }
    }
    if (mine !== titleRequest) return;
    titles = next;
    if (current) {
      drawToday(current);
      drawSpent(current);
    }
  };

  // ---- Settings ----
  const numbers = new Map<NumberKey, HTMLInputElement>();
  const switches = new Map<SwitchKey, HTMLInputElement>();
  const field = (key: string, input: HTMLElement) => {
    const label = make("label", "focus-field");
    label.append(make("span", "", t(`focus.${key}`)), input);
    return label;
  };
  const group = (key: string, ...children: HTMLElement[]) => {
    const box = make("fieldset", "focus-group");
    box.append(make("legend", "", t(`focus.${key}`)), ...children);
    return box;
  };
  const numberInput = (key: NumberKey, min: number, max: number) => {
    const input = make("input");
    input.type = "number";
    input.min = String(min);
    input.max = String(max);
    input.name = key;
    numbers.set(key, input);
    return field(key, input);
  };
  const switchInput = (key: SwitchKey) => {
    const input = make("input");
    input.type = "checkbox";
    input.name = key;
    switches.set(key, input);
    return field(key, input);
  };
  const ambient = make("select");
  ambient.name = "ambient";
  for (const value of AMBIENTS) {
    const option = make("option", "", t(`focus.ambient.${value}`));
    option.value = value;
    ambient.append(option);
  }
  const volume = make("input");
  volume.type = "range";
  volume.name = "volume";
  volume.min = "0";
  volume.max = "100";
  volume.step = "5";
  form.append(
    ...NUMBER_FIELDS.map(([key, min, max]) => numberInput(key, min, max)),
    group("automation", switchInput("autoBreak"), switchInput("autoNext"), switchInput("holdReminders")),
    group("soundGroup", switchInput("chime"), field("ambient", ambient), field("volume", volume)),
    group("clockGroup", switchInput("petTint")),
  );
  form.addEventListener("submit", (event) => event.preventDefault());

  const fillSettings = (settings: FocusSettings) => {
    const active = doc.activeElement;
    for (const [key, input] of numbers) if (input !== active) input.value = String(settings[key]);
    for (const [key, input] of switches) if (input !== active) input.checked = settings[key];
    if (ambient !== active) ambient.value = settings.ambient;
    if (volume !== active) volume.value = String(settings.volume);
  };
  // The fields' values over the last known settings.
  const readSettings = (): FocusSettings => {
    const settings: FocusSettings = { ...(current?.settings ?? DEFAULT_SETTINGS) };
    for (const [key, input] of numbers) {
      const value = Number(input.value);
      if (input.value !== "" && Number.isFinite(value)) settings[key] = Math.trunc(value);
    }
    for (const [key, input] of switches) settings[key] = input.checked;
    settings.ambient = ambient.value;
    settings.volume = Number(volume.value);
    return settings;
  };
  form.addEventListener("change", () => {
    focus
      .saveSettings(readSettings())
      .then(draw)
      .catch(() => {});
  });

  function draw(s: FocusState): void {
    current = s;
    drawTiles(s);
    drawChart(s);
    drawToday(s);
    drawSpent(s);
    fillSettings(s.settings);
    void fetchTitles(false);
  }

  // Loads when the panel is first shown.
  let started = false;
  const start = () => {
    if (started || panel.hidden) return;
    started = true;
    focus.listen(({ state }) => draw(state));
    if (inApp) listen("todos-changed", () => void fetchTitles(true));
    void focus.load().then((s) => {
      if (!current) draw(s);
    });
  };
  new MutationObserver(start).observe(panel, { attributes: true, attributeFilter: ["hidden"] });
  start();

  return { state: () => current };
}
