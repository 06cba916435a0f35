// The clock widget: a glowing bar that grows into a clock with the time
// left, the round dots and the tool buttons of the phase.
import { t } from "../i18n/language";
import { iconSvg, type IconName } from "../icons";
import { blinkDim, createBeat, reducedMotion, rimTurn, untilNextBeat, windowTimers, type Timers } from "./beat";
import { actions, progress, roundIndicator, timeLeft, timeText, type FocusState, type Operation } from "./focus";

export interface FocusClock {
  readonly element: HTMLElement;
  set(state: FocusState, moment: string | null): void;
  peek(open: boolean): void;
  tools(shown: boolean): void;
  // Redraws the digits and the glow for the time `now`.
  tick(now: number): void;
  destroy(): void;
}

export interface ClockOptions {
  run: (op: Operation) => void;
  timers?: Timers;
  // Each beat, after the clock's own steps.
  onBeat?: (now: number) => void;
}

const CHEER_MS = 900;
const KEEP_OPEN_MS = 4000;
// The sign each tool shows, by the text it stands for.
const TOOL_ICONS: Record<string, IconName> = {
  "focus.pause": "pause",
  "focus.resume": "play",
  "focus.again": "play",
  "focus.giveUp": "stop",
  "focus.stop": "stop",
  "focus.rest": "cup",
  "focus.skipBreak": "skip",
};

export function createFocusClock(doc: Document, { run, timers = windowTimers, onBeat }: ClockOptions): FocusClock {
  const make = (tag: string, className: string) => {
    const element = doc.createElement(tag);
    element.className = className;
    return element;
  };
  const root = make("div", "focus-clock");
  const rim = make("div", "focus-clock-rim");
  const lane = make("div", "focus-clock-lane");
  const orb = make("div", "focus-clock-orb");
  lane.append(orb);
  const face = make("div", "focus-clock-face");
  const badge = make("span", "focus-clock-badge");
  badge.textContent = t("focus.breakBadge");
  const digits = make("span", "focus-clock-digits");
  const line = make("div", "focus-clock-line");
  const dots = make("div", "focus-clock-dots");
  face.append(badge, digits, line, dots);
  const toolRow = make("div", "focus-clock-tools");
  root.append(rim, lane, face, toolRow);

  let state: FocusState | null = null;
  let peeked = false;
  let glow = -1;
  let cheer: ReturnType<typeof setTimeout> | undefined;
  let keepOpen: ReturnType<typeof setTimeout> | undefined;

  const setGlow = (value: number) => {
    glow = value;
    root.style.setProperty("--focus-progress", String(value));
  };

  // Each beat's steps land in the frame of the digits' change; with less
  // motion asked for, the rim keeps still and the paused digits do not blink.
  const step = (now: number) => {
    if (!state || reducedMotion()) return;
    const last = root.hasAttribute("data-last");
    const turn = String(rimTurn(now, last));
    if (root.style.getPropertyValue("--rim-turn") !== turn) root.style.setProperty("--rim-turn", turn);
    root.toggleAttribute("data-dim", state.pausedLeft !== null && blinkDim(now));
  };

  const tick = (now: number) => {
    if (!state || state.phase === "idle") return;
    const running = state.phase === "focus" || state.phase === "break";
    const value = running ? Math.min(1, Math.max(0, progress(state, now))) : 1;
    const left = timeLeft(state, now);
    root.toggleAttribute("data-last", running && state.pausedLeft === null && left < 60000);
    step(now);
    // Collapsed, only the glow shows, and it is touched only when it moved.
    const moved = Math.abs(value - glow) >= 0.01 || value < glow || (value === 1) !== (glow === 1);
    if (!peeked) {
      if (moved) setGlow(value);
      return;
    }
    const text = running ? timeText(left) : state.phase === "done" ? "✓" : "0:00";
    if (digits.textContent !== text) digits.textContent = text;
    line.style.setProperty("--focus-progress", String(value));
    setGlow(value);
  };

  const renderTools = (current: FocusState) => {
    const shown = actions(current).filter(({ op }) => {
      if (current.phase === "done") return op === "rest" || op === "stop";
      if (current.phase === "rested") return op === "start" || op === "stop";
      return op !== "start" && op !== "rest";
    });
    toolRow.replaceChildren(
      ...shown.map(({ op, key }) => {
        const button = doc.createElement("button");
        button.type = "button";
        button.dataset.op = op;
        // The clock is a few words wide: each tool shows its sign, and its
        // text is its label and tooltip.
        button.append(iconSvg(doc, TOOL_ICONS[key] ?? "play"));
        button.title = t(key);
        button.setAttribute("aria-label", t(key));
        return button;
      }),
    );
  };

  const renderDots = (current: FocusState) => {
    if (current.phase === "idle") {
      dots.replaceChildren();
      dots.removeAttribute("aria-label");
      return;
    }
    const { k, n } = roundIndicator(current);
    dots.setAttribute("aria-label", t("focus.round", { k, n }));
    dots.replaceChildren(
      ...Array.from({ length: n }, (_, i) => {
        const dot = make("span", "focus-clock-dot");
        if (current.phase === "focus") {
          if (i < k - 1) dot.dataset.done = "";
          if (i === k - 1) dot.dataset.current = "";
        } else if (i < k) {
          dot.dataset.done = "";
        }
        return dot;
      }),
    );
  };

  const beat = createBeat(timers, (now) => untilNextBeat(state, now, peeked), (now) => {
    tick(now);
    onBeat?.(now);
  });

  root.addEventListener("click", (event) => {
    const button = (event.target as Element).closest<HTMLButtonElement>("button[data-op]");
    if (button) {
      run(button.dataset.op as Operation);
      return;
    }
    root.dataset.open = "";
    clearTimeout(keepOpen);
    keepOpen = setTimeout(() => delete root.dataset.open, KEEP_OPEN_MS);
  });

  return {
    element: root,
    set(next, moment) {
      state = next;
      root.dataset.phase = next.phase;
      root.toggleAttribute("data-paused", next.pausedLeft !== null);
      renderDots(next);
      renderTools(next);
      if (moment === "Finished") {
        root.dataset.cheer = "";
        clearTimeout(cheer);
        cheer = setTimeout(() => delete root.dataset.cheer, CHEER_MS);
      }
      glow = -1;
      tick(next.now || timers.now());
      beat.restart();
    },
    peek(open) {
      peeked = open;
      root.toggleAttribute("data-peek", open);
      if (!open) root.removeAttribute("data-tools");
      glow = -1;
      if (state) tick(timers.now());
      beat.restart();
    },
    tools(shown) {
      root.toggleAttribute("data-tools", shown && peeked);
    },
    tick,
    destroy() {
      beat.stop();
      clearTimeout(cheer);
      clearTimeout(keepOpen);
    },
  };
}
