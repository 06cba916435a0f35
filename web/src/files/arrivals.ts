// Files and texts sent from the phone: each joins a pile like a drop, and a
// small card flies in from above the pet into that pile, which gulps it.
import { extensionOf } from "./items";

export interface ArrivalHost {
  listen<T>(event: string, handler: (payload: T) => void): () => void;
}

export interface Point {
  x: number;
  y: number;
}

export type Receive = (paths: string[], x: number, y: number, snippet: boolean) => string | null;

export interface ArrivalOptions {
  reducedMotion?: () => boolean;
}

const CARD_WIDTH = 40;
const CARD_HEIGHT = 48;
const QUEUE_GAP_MS = 140;
const FLIGHT_MS = 760;
const GULP_MS = 700;
const FLIGHT_EASING = "cubic-bezier(0.33, 0.8, 0.4, 1)";

// The card's flight from `start` to `end` (its centre, container pixels):
// it grows on the way up over an arc above both ends and shrinks into the pile.
export function flightFrames(start: Point, end: Point): Keyframe[] {
  const mid = { x: (start.x + end.x) / 2, y: Math.min(start.y, end.y) - 34 };
  const at = (p: Point, scale: number, turn: number) =>
    `translate(${p.x - CARD_WIDTH / 2}px, ${p.y - CARD_HEIGHT / 2}px) scale(${scale}) rotate(${turn}deg)`;
  return [
    { offset: 0, transform: at(start, 0.4, -14), opacity: 0 },
    { offset: 0.45, transform: at(mid, 1.05, 8), opacity: 1 },
    { offset: 1, transform: at(end, 0.32, 0), opacity: 0.4 },
  ];
}

function systemReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function watchPhoneArrivals(
  container: HTMLElement,
  flyFrom: HTMLElement,
  receive: Receive,
  host: ArrivalHost,
  options: ArrivalOptions = {},
): () => void {
  const reduced = options.reducedMotion ?? systemReducedMotion;
  // When the last queued flight may start; arrivals in a burst go 140 ms apart.
  let queueEnd = 0;

  function pileOf(id: string): HTMLElement | null {
    for (const pile of container.querySelectorAll<HTMLElement>(".pile")) if (pile.dataset.id === id) return pile;
    return null;
  }

  function fly(id: string, path: string, text: boolean): void {
    const target = pileOf(id)?.querySelector<HTMLElement>(".pile-top");
    if (!target) return;
    const box = container.getBoundingClientRect();
    const from = flyFrom.getBoundingClientRect();
    const to = target.getBoundingClientRect();
    const start = { x: from.left + from.width / 2 - box.left, y: from.top - 56 - box.top };
    const end = { x: to.left + to.width / 2 - box.left, y: to.top + to.height / 2 - box.top };
    const card = document.createElement("div");
    card.className = "phone-fly";
    card.setAttribute("aria-hidden", "true");
    if (text) card.dataset.text = "true";
    else card.textContent = extensionOf(path).slice(0, 4).toUpperCase();
    container.append(card);
    const frames = flightFrames(start, end);
    if (typeof card.animate === "function") {
      card.animate(frames, { duration: FLIGHT_MS, easing: FLIGHT_EASING, fill: "forwards" });
    } else {
      card.style.transform = String(frames[0].transform);
    }
    setTimeout(() => {
      card.remove();
      gulp(id);
    }, FLIGHT_MS);
  }

  function gulp(id: string): void {
    const pile = pileOf(id);
    if (!pile) return;
    pile.dataset.gulp = "true";
    setTimeout(() => delete pile.dataset.gulp, GULP_MS);
  }

  return host.listen<{ path?: unknown; text?: unknown } | null>("phone-arrived", (arrival) => {
    if (typeof arrival?.path !== "string" || !arrival.path) return;
    const path = arrival.path;
    const box = container.getBoundingClientRect();
    const id = receive([path], box.right, box.top, true);
    if (!id || reduced()) return;
    const text = typeof arrival.text === "string" && arrival.text !== "";
    const now = Date.now();
    const wait = Math.max(0, queueEnd - now);
    queueEnd = now + wait + QUEUE_GAP_MS;
    setTimeout(() => fly(id, path, text), wait);
  });
}
