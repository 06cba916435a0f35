// What every card of the hub's home offers the home's frame.
import type { HomeCardId } from "./choice";
import { make } from "../memory/dom";

export { make, button as action } from "../memory/dom";

// The parts of the assistant's settings that decide which cards are offered.
export interface CardSettings {
  enabled?: boolean;
  memory?: boolean;
}

export interface HomeCard {
  readonly id: HomeCardId;
  readonly element: HTMLElement;
  // Whether the card may show with these assistant settings.
  offered(settings: CardSettings): boolean;
  // Reads the card's data again; the home calls it when the card is shown.
  reload(): Promise<void>;
  // The home stopped showing the card: its timers stop.
  hidden?(): void;
}

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

// A card's frame: its article, a heading with the title and a slot beside
// it, and the body.
export function cardFrame(doc: Document, id: HomeCardId, title: string): { element: HTMLElement; side: HTMLElement; body: HTMLElement } {
  const element = make(doc, "article", "home-card");
  element.dataset.card = id;
  const head = make(doc, "header", "home-card-head");
  const side = make(doc, "span", "home-card-side");
  head.append(make(doc, "h3", "", title), side);
  const body = make(doc, "div", "home-card-body");
  element.append(head, body);
  return { element, side, body };
}

// Asks the hub to show a block (the shell listens on the page's root).
export function showBlock(element: HTMLElement, block: string): void {
  element.dispatchEvent(new CustomEvent("show-block", { detail: block, bubbles: true }));
}

// Milliseconds from `now` to 00:00:01 of the next day.
export function msToNextDay(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 1);
  return Math.max(1000, next.getTime() - now.getTime());
}
