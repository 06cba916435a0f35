// The home's focus card: the running session with its time, or today's and
// this week's figures with a key that starts a session, for a to-do or
// just the timer.
import { clockOfDay, plural, t } from "../../i18n/language";
import { progress, sessionLine, timeLeft, timeText, type FocusClient, type FocusState } from "../../focus/focus";
import type { TodoApi, TodoItem } from "../../todos/api";
import { action, cardFrame, make, showBlock, type HomeCard } from "./card";

const CANDIDATES = 5;

export interface FocusCardOptions {
  doc: Document;
  focus: FocusClient;
  todos: TodoApi;
  // Whether the hub window shows; the clock only ticks then.
  visible?: () => boolean;
}

export function mountFocusCard({ doc, focus, todos, visible = () => !doc.hidden }: FocusCardOptions): HomeCard {
  const { element, side, body } = cardFrame(doc, "focus", t("home.w.focus"));
  let state: FocusState | null = null;
  let doing: TodoItem | null = null;
  let ticker: ReturnType<typeof setInterval> | undefined;
  let choosing = false;

  const running = () => state !== null && (state.phase === "focus" || state.phase === "break");

  const stopTicking = () => {
    clearInterval(ticker);
    ticker = undefined;
  };
  const tickIfRunning = () => {
    stopTicking();
    if (running() && state!.pausedLeft === null && visible()) ticker = setInterval(() => drawTime(), 1000);
  };

  let timeBox: HTMLElement | null = null;
  let bar: HTMLElement | null = null;
  const drawTime = () => {
    if (!state || !timeBox || !bar) return;
    const now = Date.now();
    timeBox.textContent = timeText(timeLeft(state, now));
    bar.style.width = `${Math.round(Math.min(1, Math.max(0, progress(state, now))) * 100)}%`;
  };

  const run = (op: "pause" | "resume" | "stop") => void focus.run(op).then(adopt, () => {});

  function drawRunning(s: FocusState): void {
    const inFocus = s.phase === "focus";
    side.textContent = sessionLine(s) ?? "";
    timeBox = make(doc, "div", "home-focus-time");
    const track = make(doc, "div", "home-focus-track");
    bar = make(doc, "div", "home-focus-bar");
    track.append(bar);
    const parts: HTMLElement[] = [timeBox, track];
    if (inFocus && doing) parts.push(make(doc, "p", "home-focus-doing", t("home.doing", { title: doing.title })));
    const keys = make(doc, "div", "home-keys");
    if (inFocus) {
      const paused = s.pausedLeft !== null;
      keys.append(action(doc, "home-focus-pause", t(paused ? "home.resume" : "home.pause"), () => run(paused ? "resume" : "pause")));
    }
    keys.append(action(doc, "home-focus-stop", t("focus.stop"), () => run("stop")));
    keys.append(action(doc, "home-link", t("home.openFocus"), () => showBlock(element, "focus")));
    parts.push(keys);
    body.replaceChildren(...parts);
    drawTime();
  }

  function drawResting(s: FocusState): void {
    timeBox = bar = null;
    side.textContent = s.streak > 0 ? plural("home.streak", s.streak) : "";
    const parts: HTMLElement[] = [];
    if (s.weekMinutes === 0) {
      parts.push(
        make(doc, "p", "home-focus-none", t("home.weekNone")),
        make(doc, "small", "home-note", t("home.weekNoneHint", { n: s.settings.focusMinutes })),
      );
    } else {
      const today = make(doc, "p", "home-focus-today");
      today.append(make(doc, "strong", "", String(s.todayMinutes)), " ", t("home.minutes"));
      parts.push(today, make(doc, "small", "home-note", t("home.weekHours", { h: (s.weekMinutes / 60).toFixed(1) })));
    }
    const week = s.week.slice(-7);
    const most = Math.max(30, ...week.map((row) => row.minutes));
    const bars = make(doc, "div", "home-focus-week");
    week.forEach((row, index) => {
      const day = make(doc, "span", "home-focus-day");
      day.style.height = `${Math.round((row.minutes / most) * 100)}%`;
      day.title = row.day;
      if (index === week.length - 1) day.dataset.today = "";
      bars.append(day);
    });
    parts.push(bars, action(doc, "home-focus-start", t("home.focusStart"), () => void start()));
    body.replaceChildren(...parts);
  }

  function draw(): void {
    if (!state || choosing) return;
    if (running()) drawRunning(state);
    else drawResting(state);
    tickIfRunning();
  }

  function adopt(next: FocusState): void {
    state = next;
    draw();
  }

  // Starting asks which to-do the session is for, when there are any.
  async function start(): Promise<void> {
    const offered = await todos.focusState().then((answer) => answer?.candidates ?? [], () => []);
    if (offered.length === 0) {
      await todos.focus(null).catch(() => {});
      return;
    }
    choosing = true;
    const pick = (id: number | null) => {
      choosing = false;
      void todos.focus(id).catch(() => {});
      draw();
    };
    const list = make(doc, "div", "home-focus-which");
    for (const item of offered.slice(0, CANDIDATES)) {
      const choice = action(doc, "home-focus-choice", item.title, () => pick(item.id));
      if (item.time) choice.append(make(doc, "small", "", clockOfDay(item.time)));
      list.append(choice);
    }
    list.append(action(doc, "home-focus-choice", t("focus.justTimer"), () => pick(null)));
    const cancel = action(doc, "home-link", t("common.cancel"), () => {
      choosing = false;
      draw();
    });
    body.replaceChildren(make(doc, "p", "", t("home.focusWhich")), list, cancel);
  }

  async function reload(): Promise<void> {
    const [next, current] = await Promise.all([
      focus.load(),
      todos.focusState().then((answer) => answer?.current ?? null, () => null),
    ]);
    doing = current;
    adopt(next);
  }

  focus.listen((change) => adopt(change.state));
  todos.onChanged(() => void todos.focusState().then((answer) => {
    doing = answer?.current ?? null;
    draw();
  }, () => {}));
  doc.addEventListener("visibilitychange", tickIfRunning);

  return { id: "focus", element, offered: () => true, reload, hidden: stopTicking };
}
