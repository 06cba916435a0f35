// The focus timer as the pages see it: the host's state, the operations the
// action buttons run, and the figures every focus surface derives from the
// state. Outside the host (a plain browser) the module keeps a timer of its
// own so that the pages can be looked at.
import { t } from "../i18n/language";

export type Phase = "idle" | "focus" | "done" | "break" | "rested";
export type Operation = "start" | "pause" | "resume" | "rest" | "stop";

export interface FocusSettings {
  focusMinutes: number;
  breakMinutes: number;
  longBreakMinutes: number;
  longEvery: number;
  chime: boolean;
  ambient: string;
  volume: number;
  autoBreak: boolean;
  autoNext: boolean;
  holdReminders: boolean;
  petTint: boolean;
}

export interface DayRow {
  day: string;
  count: number;
  minutes: number;
}

export interface FocusState {
  phase: Phase;
  endsAt: number;
  length: number;
  pausedLeft: number | null;
  round: number;
  longBreak: boolean;
  today: number;
  todayMinutes: number;
  weekCount: number;
  weekMinutes: number;
  streak: number;
  longest?: number;
  week: DayRow[];
  month?: DayRow[];
  sessions?: { at: number; minutes: number; done: boolean }[];
  weekSessions?: { at: number; minutes: number }[];
  settings: FocusSettings;
  now: number;
}

export interface FocusChange {
  state: FocusState;
  moment: string | null;
}

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => () => void;

export const DEFAULT_SETTINGS: FocusSettings = {
  focusMinutes: 25,
  breakMinutes: 5,
  longBreakMinutes: 15,
  longEvery: 4,
  chime: true,
  ambient: "off",
  volume: 40,
  autoBreak: false,
  autoNext: false,
  holdReminders: false,
  petTint: true,
};

export function defaultState(): FocusState {
  return {
    phase: "idle",
    endsAt: 0,
    length: 0,
    pausedLeft: null,
    round: 0,
    longBreak: false,
    today: 0,
    todayMinutes: 0,
    weekCount: 0,
    weekMinutes: 0,
    streak: 0,
    week: [],
    settings: { ...DEFAULT_SETTINGS },
    now: 0,
  };
}

// The host's answer with the page's own clock, over the defaults for
// anything it left out.
function adopt(value: unknown): FocusState {
  const base = defaultState();
  if (typeof value !== "object" || value === null) return base;
  const given = value as Partial<FocusState>;
  return { ...base, ...given, settings: { ...base.settings, ...(given.settings ?? {}) }, now: Date.now() };
}

export interface Action {
  op: Operation;
  key: string;
}

// The actions of the state's phase, in the order the surfaces show them.
export function actions(state: Pick<FocusState, "phase" | "pausedLeft">): Action[] {
  const pauseOrResume: Action =
    state.pausedLeft === null ? { op: "pause", key: "focus.pause" } : { op: "resume", key: "focus.resume" };
  switch (state.phase) {
    case "idle":
      return [{ op: "start", key: "focus.start" }];
    case "focus":
      return [pauseOrResume, { op: "stop", key: "focus.giveUp" }];
    case "done":
      return [
        { op: "rest", key: "focus.rest" },
        { op: "start", key: "focus.skipBreak" },
        { op: "stop", key: "focus.stop" },
      ];
    case "break":
      return [pauseOrResume, { op: "start", key: "focus.skipBreak" }, { op: "stop", key: "focus.stop" }];
    case "rested":
      return [
        { op: "start", key: "focus.again" },
        { op: "stop", key: "focus.stop" },
      ];
  }
}

// Which round of the set is on: k of n.
export function roundIndicator(state: FocusState): { k: number; n: number } {
  const n = Math.max(1, state.settings.longEvery);
  if (state.phase === "focus") return { k: (state.round % n) + 1, n };
  return { k: ((Math.max(1, state.round) - 1) % n) + 1, n };
}

// The number of the session a focus or break phase belongs to, counted
// from one: the timer's round counts the focus phases already finished, so
// a focus is the one after them and a break follows the last of them.
export function sessionNumber(state: Pick<FocusState, "phase" | "round">): number {
  return state.phase === "focus" ? state.round + 1 : Math.max(1, state.round);
}

// "Focusing · No. 1" or "On a break · No. 1" while a phase runs (paused or
// not); null between sessions.
export function sessionLine(state: Pick<FocusState, "phase" | "round">): string | null {
  if (state.phase !== "focus" && state.phase !== "break") return null;
  return `${t(state.phase === "focus" ? "home.focusing" : "home.resting")} · ${t("home.round", { n: sessionNumber(state) })}`;
}

export function timeLeft(state: FocusState, now = state.now): number {
  if (state.pausedLeft !== null) return state.pausedLeft;
  return Math.max(0, state.endsAt - now);
}

// Minutes and two-digit seconds of the time left, rounded up to a second.
export function timeText(leftMs: number): string {
  const seconds = Math.ceil(Math.max(0, leftMs) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function progress(state: FocusState, now = state.now): number {
  if (state.length === 0) return 0;
  return 1 - timeLeft(state, now) / state.length;
}

export interface FocusClient {
  load(): Promise<FocusState>;
  run(op: Operation, minutes?: number): Promise<FocusState>;
  saveSettings(settings: FocusSettings): Promise<FocusState>;
  // Calls back with the state and the moment of every change.
  listen(handler: (change: FocusChange) => void): () => void;
}

export function focusClient(invoke: Invoke, listen: Listen): FocusClient {
  return {
    load: async () => {
      try {
        return adopt(await invoke("focus_state"));
      } catch {
        return defaultState();
      }
    },
    run: async (op, minutes) => adopt(await invoke(`focus_${op}`, op === "start" && minutes !== undefined ? { minutes } : {})),
    saveSettings: async (settings) => adopt(await invoke("focus_settings", { settings })),
    listen: (handler) =>
      listen<{ state?: unknown; moment?: unknown }>("focus-changed", (payload) => {
        handler({ state: adopt(payload?.state), moment: typeof payload?.moment === "string" ? payload.moment : null });
      }),
  };
}

// A timer of the page's own, for the page outside the host.
export function localFocusClient(): FocusClient {
  let state = defaultState();
  const handlers = new Set<(change: FocusChange) => void>();
  const change = (next: Partial<FocusState>, moment: string | null): FocusState => {
    state = { ...state, ...next, now: Date.now() };
    for (const handler of handlers) handler({ state, moment });
    return state;
  };
  return {
    load: async () => ({ ...state, now: Date.now() }),
    run: async (op, minutes) => {
      const now = Date.now();
      switch (op) {
        case "start": {
          const length = (minutes ?? state.settings.focusMinutes) * 60000;
          return change({ phase: "focus", length, endsAt: now + length, pausedLeft: null }, "Started");
        }
        case "rest": {
          const length = state.settings.breakMinutes * 60000;
          return change({ phase: "break", length, endsAt: now + length, pausedLeft: null }, "BreakStarted");
        }
        case "pause":
          return change({ pausedLeft: Math.max(0, state.endsAt - now) }, "Paused");
        case "resume":
          return change({ endsAt: now + (state.pausedLeft ?? 0), pausedLeft: null }, "Resumed");
        case "stop":
          return change(
            { phase: "idle", endsAt: 0, length: 0, pausedLeft: null, round: 0 },
            state.phase === "focus" ? "GaveUp" : "Ended",
          );
      }
    },
    saveSettings: async (settings) => change({ settings: { ...settings } }, null),
    listen: (handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
}
