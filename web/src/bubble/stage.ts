// The card's state and mode: what the bubble shows now. Every state goes
// through `set`, which writes both on the card for the style sheet and tells
// the parts, each of which shows or hides its own elements for it.

export type CardState =
  | "input" | "thinking" | "streaming" | "tool" | "answer" | "error" | "authorization"
  | "reminder" | "tip" | "focus" | "todo" | "phone" | "waiting" | "closing";
export type Mode = "chat" | "vision" | "translate";

// The states in which a request runs and can be stopped.
export const RUNNING: readonly CardState[] = ["thinking", "streaming", "tool"];

export interface Stage {
  readonly state: CardState;
  // Written on the card with the next state.
  mode: Mode;
  set(next: CardState): void;
}

export interface StageHooks {
  // A state the card may not take now (a pending approval keeps it).
  refuses(next: CardState): boolean;
  changed(state: CardState, mode: Mode): void;
}

export function cardStage(card: HTMLElement, hooks: StageHooks): Stage {
  let state: CardState = "input";
  const stage: Stage = {
    get state() {
      return state;
    },
    mode: "chat",
    set(next) {
      if (hooks.refuses(next)) return;
      state = next;
      card.dataset.state = next;
      card.dataset.mode = stage.mode;
      hooks.changed(next, stage.mode);
    },
  };
  return stage;
}

// What the parts ask of the whole bubble: the frame's own operations, which
// reach every part. "cancel" stops the running request, "reset" empties what
// the bubble shows (a focus card that waits for its answer stays), "clear"
// also forgets the exchange on screen and the thread above it.
export interface Frame {
  readonly stage: Stage;
  cancel(): void;
  reset(): void;
  clear(): void;
  close(): void;
  armClose(): void;
  resize(): void;
  // A failure of a command the user asked for, shown in the note line.
  report(error: unknown): void;
}

// A mode's handler of an intent: false means "open for chat instead".
export type Intent = Record<string, unknown> & { mode?: unknown; at?: unknown };
export type IntentHandlers = Record<string, (intent: Intent) => boolean>;
