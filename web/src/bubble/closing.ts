// The bubble's closing rule: when an answer closes the bubble by itself
// after its reading time, when the user's presence or the bubble's content
// holds it open, and how it closes (a short fade, then the host hides the
// window). The header's buttons are the user's part in it: the pin keeps
// the bubble up, the close button puts it away, and the expand button hands
// it over to the chat window.
import { invoke } from "../bridge";
import { reducedMotion } from "../chat/pageKit";

// What decides whether a shown answer may close by itself.
export interface CloseFacts {
  // The card shows a finished answer (no other state closes by itself).
  answering: boolean;
  // The clipboard panel borrows the window.
  borrowed: boolean;
  pinned: boolean;
  // Reminder notices or a focus card hold the bubble while they show.
  cardHolds: boolean;
  // The pointer over the card, or the input in use.
  userHolds: boolean;
  // A reader of an answer taller than its area scrolls it.
  overflowing: boolean;
}

export function closesByItself(facts: CloseFacts): boolean {
  if (!facts.answering || facts.borrowed || facts.pinned) return false;
  return !facts.cardHolds && !facts.userHolds && !facts.overflowing;
}

export interface ClosingElements {
  shell: HTMLElement;
  card: HTMLElement;
  pin: HTMLButtonElement;
  closer: HTMLButtonElement;
  expand: HTMLButtonElement;
}

export interface ClosingHooks {
  // The facts of the bubble's content.
  facts(): Omit<CloseFacts, "borrowed" | "pinned" | "userHolds">;
  // The input holds the bubble (focused by the user, or with text in it).
  inputHolds(): boolean;
  readingMs(): number;
  // Escape and pet clicks leave the bubble alone (a card waits for its answer).
  refusesUser(): boolean;
  // A key the bubble's content took before Escape is looked at.
  keyTaken(event: KeyboardEvent): boolean;
  // Something to show instead of closing; `byUser` when the user put the
  // bubble away. True when it takes the bubble over.
  instead(byUser: boolean): boolean;
  // The bubble starts to go (the pet stops looking, a receipt goes).
  closing(byUser: boolean): void;
  expand(): void;
  fadeMs: number;
}

export interface ClosingRule {
  readonly pinned: boolean;
  readonly pointerInside: boolean;
  readonly fading: boolean;
  // Holds the timer until the next `arm`.
  hold(): void;
  // Starts the reading time when nothing holds the bubble.
  arm(): void;
  close(byUser?: boolean): void;
  // Closes now, with nothing shown instead.
  closeNow(byUser?: boolean): void;
  // Cancels a fade-out; true when one ran.
  stopFade(): boolean;
  // A click on the pet: closes, or keeps a bubble that fades out.
  petClicked(): void;
  dispose(): void;
}

export function closingRule(parts: ClosingElements, borrowed: () => boolean, hooks: ClosingHooks): ClosingRule {
  const { shell, card, pin } = parts;
  let closeTimer: ReturnType<typeof setTimeout> | undefined;
  let fadeTimer: ReturnType<typeof setTimeout> | undefined;
  let pointerInside = false;
  const pinned = () => pin.getAttribute("aria-pressed") === "true";
  const userHolds = () => pointerInside || hooks.inputHolds();

  function hold(): void {
    clearTimeout(closeTimer);
    closeTimer = undefined;
  }

  function arm(): void {
    hold();
    const facts = { ...hooks.facts(), borrowed: borrowed(), pinned: pinned(), userHolds: userHolds() };
    if (!closesByItself(facts)) return;
    closeTimer = setTimeout(() => {
      closeTimer = undefined;
      // Leaving the card or the input arms the timer again.
      if (!userHolds()) close();
    }, hooks.readingMs());
  }

  function closeNow(byUser = false): void {
    if (borrowed()) return;
    hold();
    hooks.closing(byUser);
    shell.dataset.closing = "";
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => {
      fadeTimer = undefined;
      invoke("hide_bubble").catch(() => {});
    }, reducedMotion() ? 0 : hooks.fadeMs);
  }

  function close(byUser = false): void {
    if (borrowed()) return;
    if (hooks.instead(byUser)) return hold();
    closeNow(byUser);
  }

  function stopFade(): boolean {
    const fading = fadeTimer !== undefined;
    clearTimeout(fadeTimer);
    fadeTimer = undefined;
    delete shell.dataset.closing;
    return fading;
  }

  const detach = new AbortController();
  const signal = detach.signal;
  pin.addEventListener("click", () => {
    pin.setAttribute("aria-pressed", String(!pinned()));
    arm();
  }, { signal });
  parts.closer.addEventListener("click", () => close(true), { signal });
  parts.expand.addEventListener("click", () => hooks.expand(), { signal });
  const enter = () => {
    pointerInside = true;
    hold();
  };
  card.addEventListener("pointerenter", enter, { signal });
  // A card that grows under a pointer at rest hears no entry; the next move
  // over it counts as one.
  card.addEventListener("pointermove", () => {
    if (!pointerInside) enter();
  }, { signal });
  card.addEventListener("pointerleave", () => {
    pointerInside = false;
    arm();
  }, { signal });
  document.addEventListener("keydown", (event) => {
    if (hooks.keyTaken(event)) return;
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
    if (hooks.refusesUser()) return;
    event.preventDefault();
    close(true);
  }, { signal });

  return {
    get pinned() {
      return pinned();
    },
    get pointerInside() {
      return pointerInside;
    },
    get fading() {
      return fadeTimer !== undefined;
    },
    hold,
    arm,
    close,
    closeNow,
    stopFade,
    petClicked() {
      if (hooks.refusesUser()) return;
      if (stopFade()) arm();
      else close(true);
    },
    dispose() {
      detach.abort();
      hold();
      clearTimeout(fadeTimer);
    },
  };
}
