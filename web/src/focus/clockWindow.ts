// The clock window's page: the clock widget filling a small transparent
// window above the pet. It expands while the pointer rests on the pet or on
// the clock, after a short delay so that a passing pointer does not make it
// jump, and takes its light colours from the pet when the settings allow.
import "./focus.css";
import { emit as hostEmit, invoke as hostInvoke, listen as hostListen } from "../bridge";
import { createFocusClock } from "./clock";
import { focusClient, localFocusClient, type FocusState, type Invoke, type Listen } from "./focus";
import { followSettings } from "../skin/skin";

const OPEN_DELAY_MS = 130;
const CLOSE_DELAY_MS = 240;
const NEAR_PX = 6;
const DEFAULT_UNIT = 38;

export interface ClockWindowHost {
  invoke: Invoke;
  listen: Listen;
  emit: (event: string, payload?: unknown) => Promise<void>;
  // The window's outer position in physical pixels and its scale factor.
  frame: () => { x: number; y: number; scale: number };
}

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

const browserFrame = () => {
  const scale = window.devicePixelRatio || 1;
  return { x: window.screenX * scale, y: window.screenY * scale, scale };
};

export async function mountClockWindow(root: HTMLElement, host?: ClockWindowHost): Promise<void> {
  const inApp = host !== undefined || insideHost();
  const io: ClockWindowHost = host ?? { invoke: hostInvoke, listen: hostListen, emit: hostEmit, frame: browserFrame };
  const doc = root.ownerDocument;
  doc.documentElement.dataset.window = "clock";
  void followSettings(doc, inApp ? { label: "clock", invoke: io.invoke, listen: io.listen } : {});
  const focus = inApp ? focusClient(io.invoke, io.listen) : localFocusClient();
  const clock = createFocusClock(doc, { home: "window", run: (op) => void focus.run(op).catch(() => {}) });
  root.replaceChildren(clock.element);

  const setUnit = (k: unknown) => {
    const unit = typeof k === "number" && Number.isFinite(k) && k > 0 ? k : DEFAULT_UNIT;
    doc.documentElement.style.setProperty("--clock-k", `${unit / 10}px`);
  };
  setUnit(DEFAULT_UNIT);

  let expanded = false;
  let petHover = false;
  let inside = false;
  let near = false;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let petTint = true;
  let tint: Record<string, string> | null = null;
  let applied: string[] = [];

  const apply = (open: boolean) => {
    if (open === expanded) return;
    expanded = open;
    if (inApp) io.invoke("focus_clock_peek", { open }).catch(() => {});
    clock.peek(open);
    clock.tools(open && inside);
  };
  // Every input restarts the delay towards what is wanted now.
  const follow = () => {
    const wanted = petHover || (expanded ? inside : near);
    clearTimeout(pending);
    pending = undefined;
    if (wanted === expanded) return;
    pending = setTimeout(() => apply(wanted), wanted ? OPEN_DELAY_MS : CLOSE_DELAY_MS);
  };
  const collapse = () => {
    clearTimeout(pending);
    pending = undefined;
    petHover = false;
    apply(false);
  };

  const applyTint = () => {
    for (const name of applied) doc.documentElement.style.removeProperty(name);
    applied = [];
    const on = petTint && tint !== null;
    doc.documentElement.toggleAttribute("data-pet-tint", on);
    if (!on) return;
    for (const [name, value] of Object.entries(tint!)) {
      doc.documentElement.style.setProperty(name, value);
      applied.push(name);
    }
  };

  const show = (state: FocusState, moment: string | null) => {
    clock.set(state, moment);
    if (state.settings.petTint !== petTint) {
      petTint = state.settings.petTint;
      applyTint();
    }
    if (state.phase === "idle") collapse();
  };

  if (inApp) {
    io.listen<unknown>("focus-clock-size", setUnit);
    io.listen<{ x?: number; y?: number }>("pet-cursor", (pointer) => {
      if (typeof pointer?.x !== "number" || typeof pointer?.y !== "number") return;
      const frame = io.frame();
      const x = (pointer.x - frame.x) / frame.scale;
      const y = (pointer.y - frame.y) / frame.scale;
      const width = doc.defaultView?.innerWidth ?? 0;
      const height = doc.defaultView?.innerHeight ?? 0;
      inside = x >= 0 && y >= 0 && x < width && y < height;
      near = x >= -NEAR_PX && y >= -NEAR_PX && x < width + NEAR_PX && y < height + NEAR_PX;
      clock.tools(expanded && inside);
      follow();
    });
    io.listen<unknown>("focus-clock-peek", (hovered) => {
      petHover = hovered === true;
      follow();
    });
    io.listen<unknown>("focus-clock-tint", (map) => {
      tint = typeof map === "object" && map !== null ? (map as Record<string, string>) : null;
      applyTint();
    });
    try {
      setUnit(await io.invoke<number>("focus_clock_full"));
    } catch {
      setUnit(DEFAULT_UNIT);
    }
  }
  focus.listen(({ state, moment }) => show(state, moment));
  show(await focus.load(), null);
  // Outside the host nothing hovers the clock, so it shows expanded.
  if (!inApp) apply(true);
  if (inApp) io.emit("focus-clock-hello").catch(() => {});
}
