// The machinery of the feature demonstrations: a miniature desk built from
// a scene's markup, cues that change its named parts as a clock runs, and
// the helpers that scenes build their cues from.
//
// A cue's `apply` is called on every frame from its moment on with the time
// since that moment, and sets its parts from that alone; so the desk at any
// moment is the fresh markup with every cue up to then applied in order,
// which is also how the still frames of reduced motion are drawn. `fire`
// runs once per loop, for what cannot be drawn from a moment (the pet's
// actions).

import type { GazeVector } from "../pet/gaze";

export type { GazeVector };

export interface PetControl {
  play(action: string): void;
  gaze(vector: GazeVector | null): void;
}

export interface Desk {
  readonly root: HTMLElement;
  part(name: string): HTMLElement | null;
  readonly pet: PetControl;
}

export interface Cue {
  at: number;
  apply?(desk: Desk, elapsed: number): void;
  fire?(desk: Desk): void;
}

export interface Caption {
  at: number;
  text: string;
}

export interface Scene {
  id: string;
  length: number;
  captions: readonly Caption[];
  stills: readonly number[];
  markup(doc: Document): HTMLElement;
  cues: readonly Cue[];
  examplePet?: boolean;
}

// ---- building the desk ----

type Child = Node | string | null | undefined | false;

// An element with a class, an optional part name and children; "part:name"
// in the class list names the part.
export function h(doc: Document, spec: string, ...children: Child[]): HTMLElement {
  const [tag, ...classes] = spec.split(".");
  const element = doc.createElement(tag || "div");
  for (const name of classes) {
    if (name.startsWith("part:")) element.dataset.part = name.slice(5);
    else if (name) element.classList.add(name);
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child);
  }
  return element;
}

// Words of a sample line as spans, so that a selection can light them.
export function words(doc: Document, text: string, part: string): HTMLElement {
  const line = h(doc, `span.demo-words.part:${part}`);
  const pieces = /\s/.test(text.trim()) ? text.split(/(\s+)/) : Array.from(text);
  for (const piece of pieces) {
    if (/^\s+$/.test(piece)) line.append(piece);
    else line.append(h(doc, "span.demo-word", piece));
  }
  return line;
}

// ---- cues ----

const each = (desk: Desk, name: string, run: (element: HTMLElement) => void) => {
  const element = desk.part(name);
  if (element) run(element);
};

export function show(at: number, ...parts: string[]): Cue {
  return { at, apply: (desk) => parts.forEach((part) => each(desk, part, (e) => (e.hidden = false))) };
}

export function hide(at: number, ...parts: string[]): Cue {
  return { at, apply: (desk) => parts.forEach((part) => each(desk, part, (e) => (e.hidden = true))) };
}

// Sets (or clears) a data-<flag> mark that the style sheet draws.
export function mark(at: number, part: string, flag: string, on = true, value = ""): Cue {
  return {
    at,
    apply: (desk) =>
      each(desk, part, (e) => {
        if (on) e.setAttribute(`data-${flag}`, value);
        else e.removeAttribute(`data-${flag}`);
      }),
  };
}

// A mark that lasts `ms`, such as a click ring or a hop.
export function pulse(at: number, part: string, flag: string, ms: number): Cue {
  return { at, apply: (desk, elapsed) => each(desk, part, (e) => e.toggleAttribute(`data-${flag}`, elapsed < ms)) };
}

export function text(at: number, part: string, value: string): Cue {
  return { at, apply: (desk) => each(desk, part, (e) => (e.textContent = value)) };
}

// Typing at a fixed rate, in characters per second.
export function type(at: number, part: string, value: string, perSecond = 12): Cue {
  const chars = Array.from(value);
  return {
    at,
    apply: (desk, elapsed) =>
      each(desk, part, (e) => {
        e.textContent = chars.slice(0, Math.min(chars.length, Math.floor((elapsed / 1000) * perSecond))).join("");
      }),
  };
}

// A reply streaming in, in even steps over `ms`.
export function stream(at: number, part: string, value: string, ms = 1200): Cue {
  const chars = Array.from(value);
  return {
    at,
    apply: (desk, elapsed) =>
      each(desk, part, (e) => {
        e.textContent = chars.slice(0, Math.ceil(Math.min(1, elapsed / ms) * chars.length)).join("");
      }),
  };
}

// Lights the words of a sample line one after the other.
export function select(at: number, part: string, perWord = 160): Cue {
  return {
    at,
    apply: (desk, elapsed) =>
      each(desk, part, (e) => {
        const list = e.querySelectorAll<HTMLElement>(".demo-word");
        const lit = Math.min(list.length, Math.floor(elapsed / perWord) + 1);
        list.forEach((word, index) => word.toggleAttribute("data-selected", index < lit));
      }),
  };
}

// Shows key caps, presses them `gap` ms apart and lets them go together
// 350 ms after the last press; the caps go away 500 ms later.
export function keys(at: number, caps: readonly string[], gap = 180, part = "keys"): Cue {
  const released = (caps.length - 1) * gap + 350;
  return {
    at,
    apply: (desk, elapsed) =>
      each(desk, part, (e) => {
        if (e.childElementCount !== caps.length || e.dataset.caps !== caps.join("+")) {
          e.dataset.caps = caps.join("+");
          e.replaceChildren(...caps.map((cap) => h(e.ownerDocument, "kbd.demo-cap", cap)));
        }
        e.hidden = elapsed > released + 500;
        e.querySelectorAll<HTMLElement>(".demo-cap").forEach((cap, index) => {
          cap.toggleAttribute("data-down", elapsed >= index * gap && elapsed < released);
        });
      }),
  };
}

// The same key twice, as for copying twice.
export function keysTwice(at: number, hold: string, key: string, apart = 350, part = "keys"): Cue {
  return {
    at,
    apply: (desk, elapsed) =>
      each(desk, part, (e) => {
        if (e.dataset.caps !== `${hold}+${key}`) {
          e.dataset.caps = `${hold}+${key}`;
          e.replaceChildren(h(e.ownerDocument, "kbd.demo-cap", hold), h(e.ownerDocument, "kbd.demo-cap", key));
        }
        const end = 180 + apart + 350;
        e.hidden = elapsed > end + 500;
        const [first, second] = e.querySelectorAll<HTMLElement>(".demo-cap");
        first.toggleAttribute("data-down", elapsed < end);
        const tap = (from: number) => elapsed >= from && elapsed < from + 160;
        second.toggleAttribute("data-down", tap(180) || tap(180 + apart));
      }),
  };
}

// The pointer glides to a place of the desk (percentages of its size) over
// `ms`, from where the cue before it left it.
export function pointerPath(points: readonly { at: number; x: number; y: number; ms?: number }[]): Cue[] {
  let from = { x: 80, y: 90 };
  return points.map(({ at, x, y, ms = 500 }) => {
    const start = from;
    from = { x, y };
    return {
      at,
      apply: (desk, elapsed) =>
        each(desk, "pointer", (e) => {
          const p = Math.min(1, elapsed / ms);
          const ease = p < 0.5 ? 2 * p * p : 1 - (-2 * p + 2) ** 2 / 2;
          e.hidden = false;
          e.style.left = `${start.x + (x - start.x) * ease}%`;
          e.style.top = `${start.y + (y - start.y) * ease}%`;
        }),
    };
  });
}

export function click(at: number): Cue {
  return pulse(at, "pointer", "click", 320);
}

export function hop(at: number): Cue {
  return pulse(at, "pet-box", "hop", 420);
}

export function pet(at: number, action: string): Cue {
  return { at, fire: (desk) => desk.pet.play(action) };
}

export function gaze(at: number, vector: GazeVector | null): Cue {
  return { at, fire: (desk) => desk.pet.gaze(vector) };
}

// A text that changes through `values`, one every `step` ms.
export function countdown(at: number, part: string, values: readonly string[], step: number): Cue {
  return {
    at,
    apply: (desk, elapsed) =>
      each(desk, part, (e) => {
        e.textContent = values[Math.min(values.length - 1, Math.floor(elapsed / step))];
      }),
  };
}

// A set of cues in moment order, as the loop runs them.
export function ordered(cues: readonly (Cue | readonly Cue[])[]): Cue[] {
  return cues.flat().sort((a, b) => a.at - b.at);
}

// The desk at `moment`: every cue up to then applied in order.
export function applyUntil(desk: Desk, cues: readonly Cue[], moment: number): void {
  for (const cue of cues) {
    if (cue.at > moment) break;
    cue.apply?.(desk, moment - cue.at);
  }
}

// The caption in force at a moment: the last one whose moment has come.
export function captionAt(captions: readonly Caption[], moment: number): number {
  let index = 0;
  captions.forEach((caption, i) => {
    if (caption.at <= moment) index = i;
  });
  return index;
}
