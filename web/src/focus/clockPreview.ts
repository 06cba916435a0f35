// A page for looking at the clock's design without the host: a stand-in pet
// with the clock above its head, in the phase and look that the address
// asks for, expanding on hover with the same delays as in the pet window.
import "./focus.css";
import { createFocusClock } from "./clock";
import { defaultState, type FocusState, type Phase } from "./focus";

const PHASES: readonly Phase[] = ["idle", "focus", "done", "break", "rested"];
const OPEN_DELAY_MS = 130;
const CLOSE_DELAY_MS = 240;
const HEAD_TOP = 0.3;
// A warm sample of the light colours the pet page would send.
const SAMPLE_TINT: Readonly<Record<string, string>> = {
  "--pet-tint": "hsl(32, 70%, 52%)",
  "--pet-tint-2": "hsl(50, 70%, 58%)",
  "--pet-tint-3": "hsl(12, 70%, 56%)",
  "--pet-tint-4": "hsl(40, 70%, 74%)",
};

// The state the query describes, at `now`.
export function previewState(query: URLSearchParams, now: number): FocusState {
  const asked = query.get("clock-preview") as Phase;
  const phase = PHASES.includes(asked) ? asked : "focus";
  const round = Number(query.get("round") ?? "1");
  const left = query.has("paused") ? 9 * 60000 : query.has("last") ? 42000 : 17 * 60000 + 42000;
  const length = (phase === "break" || phase === "rested" ? 5 : 25) * 60000;
  const state = defaultState();
  state.settings.petTint = query.get("tint") !== "0";
  return {
    ...state,
    phase,
    round: Number.isFinite(round) ? round : 1,
    length,
    endsAt: now + left,
    pausedLeft: query.has("paused") ? left : null,
    now,
  };
}

export function mountClockPreview(root: HTMLElement, query: URLSearchParams): void {
  const doc = root.ownerDocument;
  const html = doc.documentElement;
  html.dataset.theme = query.get("theme") === "night" ? "night" : "day";
  for (const key of ["platform", "skin"]) {
    const value = query.get(key);
    if (value) html.dataset[key] = value;
  }
  const size = Number(query.get("size") ?? "160") || 160;
  const k = Math.round(Math.min(46, Math.max(30, size * 0.2)));
  html.style.setProperty("--clock-k", `${k / 10}px`);

  const stage = doc.createElement("div");
  stage.className = "focus-preview";
  const pet = doc.createElement("div");
  pet.className = "focus-preview-pet";
  pet.style.cssText = `position:absolute;left:50%;top:${k * 2}px;width:${size}px;height:${(size * 208) / 192}px;transform:translateX(-50%);border-radius:40%;background:rgba(127,127,127,.25)`;
  const clock = createFocusClock(doc, { run: () => {} });
  // The room the pet window keeps for the full clock, the bar centred in it.
  const holder = doc.createElement("div");
  holder.className = "focus-clock-room";
  holder.style.cssText = `left:50%;transform:translate(-50%,-100%);top:${k * 2 + (size * 208 * HEAD_TOP) / 192 - 4}px;width:${Math.round(3.4 * k)}px;height:${k}px`;
  holder.append(clock.element);
  stage.append(pet, holder);
  root.replaceChildren(stage);

  const state = previewState(query, Date.now());
  clock.set(state, query.has("cheer") ? "Finished" : null);
  if (state.settings.petTint) {
    for (const [name, value] of Object.entries(SAMPLE_TINT)) html.style.setProperty(name, value);
    html.toggleAttribute("data-pet-tint", true);
  }
  const pinned = query.has("peek") || query.has("open");
  clock.peek(pinned);
  if (query.has("open")) {
    clock.tools(true);
    clock.element.dataset.open = "";
  }
  if (pinned) return;

  let expanded = false;
  let pending: ReturnType<typeof setTimeout> | undefined;
  const want = (open: boolean) => {
    clearTimeout(pending);
    if (open === expanded) return;
    pending = setTimeout(
      () => {
        expanded = open;
        clock.peek(open);
        clock.tools(open);
      },
      open ? OPEN_DELAY_MS : CLOSE_DELAY_MS,
    );
  };
  for (const element of [pet, holder]) {
    element.addEventListener("pointerenter", () => want(true));
    element.addEventListener("pointerleave", () => want(false));
  }
}
