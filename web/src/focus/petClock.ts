// The focus clock in the pet window: the clock widget in the room that the
// host's layout keeps for it above the pet's head. It expands while the
// pointer rests on the pet or on the clock, after a short delay so that a
// passing pointer does not make it jump, and takes its light colours from
// the pet when the settings allow.
import "./focus.css";
import { windowTimers, type Timers } from "./beat";
import { createFocusClock } from "./clock";
import type { FocusState, Operation } from "./focus";

const OPEN_DELAY_MS = 130;
const CLOSE_DELAY_MS = 240;
const NEAR_PX = 6;

// Where the host's layout puts the full clock: logical pixels from the pet
// cell's top-left corner, and the size unit k.
export interface ClockRoom {
  x: number;
  y: number;
  width: number;
  height: number;
  unit: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface PetClockOptions {
  run(op: Operation): void;
  // Tells the host that the clock opened or closed: the open clock takes the
  // pointer, the bar lets it through.
  opened(open: boolean): void;
  // The window's top-left corner on the screen and its scale factor.
  frame(): Point & { scale: number };
  // The clock the delays and the beat go by.
  timers?: Timers;
  // Each beat of the clock, after its own steps: what else in the window
  // moves with it takes its step in the same frame.
  onBeat?(now: number): void;
}

export interface PetClock {
  // The room, to be placed in the window's scene.
  readonly element: HTMLElement;
  // The room from the host's layout, with the cell's place in the window;
  // none while the clock is hidden.
  place(room: ClockRoom | null, origin: Point): void;
  show(state: FocusState, moment: string | null): void;
  // Whether the pointer rests on the pet.
  petHovered(on: boolean): void;
  // The pointer on the screen, physical pixels.
  pointer(x: number, y: number): void;
  // The pet's light colours (CSS variables), or none.
  tint(map: Record<string, string> | null): void;
  destroy(): void;
}

const barSize = (k: number) => ({ width: Math.round(1.7 * k), height: Math.max(Math.round(0.29 * k), 8) });

export function createPetClock(doc: Document, options: PetClockOptions): PetClock {
  const roomElement = doc.createElement("div");
  roomElement.className = "focus-clock-room";
  roomElement.hidden = true;
  const timers = options.timers ?? windowTimers;
  const clock = createFocusClock(doc, { run: options.run, timers, onBeat: options.onBeat });
  roomElement.append(clock.element);

  let room: ClockRoom | null = null;
  let origin: Point = { x: 0, y: 0 };
  let state: FocusState | null = null;
  let expanded = false;
  let petHover = false;
  let inside = false;
  let near = false;
  let pending: (() => void) | null = null;
  let petTint = true;
  let colours: Record<string, string> | null = null;
  let applied: string[] = [];

  const shown = () => room !== null && state !== null && state.phase !== "idle";

  const apply = (open: boolean) => {
    if (open === expanded) return;
    expanded = open;
    options.opened(open);
    clock.peek(open);
    clock.tools(open && inside);
  };
  // Every input restarts the delay towards what is wanted now.
  const follow = () => {
    const wanted = shown() && (petHover || (expanded ? inside : near));
    pending?.();
    pending = null;
    if (wanted === expanded) return;
    pending = timers.after(wanted ? OPEN_DELAY_MS : CLOSE_DELAY_MS, () => {
      pending = null;
      apply(wanted);
    });
  };
  const collapse = () => {
    pending?.();
    pending = null;
    apply(false);
  };
  // A clock that comes while the pointer already rests on the pet opens.
  const reconsider = () => (shown() ? follow() : collapse());

  const applyTint = () => {
    for (const name of applied) roomElement.style.removeProperty(name);
    applied = [];
    const on = petTint && colours !== null;
    roomElement.toggleAttribute("data-pet-tint", on);
    if (!on) return;
    for (const [name, value] of Object.entries(colours!)) {
      roomElement.style.setProperty(name, value);
      applied.push(name);
    }
  };

  // The open clock takes the pointer, so the page hears it come and go
  // there itself, sooner than the host's next report.
  const pointerOnClock = (on: boolean) => {
    inside = near = on;
    clock.tools(expanded && inside);
    follow();
  };
  clock.element.addEventListener("pointerenter", () => pointerOnClock(true));
  clock.element.addEventListener("pointerleave", () => pointerOnClock(false));

  const layout = () => {
    roomElement.hidden = !shown();
    if (!room) return;
    roomElement.style.left = `${origin.x + room.x}px`;
    roomElement.style.top = `${origin.y + room.y}px`;
    roomElement.style.width = `${room.width}px`;
    roomElement.style.height = `${room.height}px`;
    roomElement.style.setProperty("--clock-k", `${room.unit / 10}px`);
  };

  return {
    element: roomElement,
    place(next, at) {
      room = next;
      origin = at;
      layout();
      reconsider();
    },
    show(next, moment) {
      state = next;
      clock.set(next, moment);
      if (next.settings.petTint !== petTint) {
        petTint = next.settings.petTint;
        applyTint();
      }
      layout();
      reconsider();
    },
    petHovered(on) {
      petHover = on;
      follow();
    },
    pointer(x, y) {
      if (!room) return;
      // The pointer in the window's logical pixels, against the clock as it
      // is drawn now: the full clock while open, else the bar centred in it.
      const frame = options.frame();
      const px = x / frame.scale - frame.x - origin.x - room.x;
      const py = y / frame.scale - frame.y - origin.y - room.y;
      const size = expanded ? room : barSize(room.unit);
      const left = (room.width - size.width) / 2;
      const top = (room.height - size.height) / 2;
      const within = (margin: number) =>
        px >= left - margin && py >= top - margin && px < left + size.width + margin && py < top + size.height + margin;
      inside = within(0);
      near = within(NEAR_PX);
      clock.tools(expanded && inside);
      follow();
    },
    tint(map) {
      colours = map;
      applyTint();
    },
    destroy() {
      pending?.();
      clock.destroy();
    },
  };
}
