// How an intent reaches the bubble's parts: the host sends each intent it
// sets as `bubble-open`, and the page asks for the current one as it loads
// (`bubble_intent`, for one made before the page was there). An intent
// shown already (the same mode, time and generation) only shows the bubble.
import { invoke } from "../bridge";
import type { Intent, IntentHandlers } from "./stage";

// Intents that carry the answer of what the user just asked for (a snip's
// translation or question, a selection's translation).
const ANSWERS_ASKED_FOR: readonly string[] = ["selecting", "translate", "snip-ask"];

export interface DispatchHooks {
  // The bubble shows again: a fade-out stops and the closing timer waits.
  opening(): void;
  popIn(): void;
  // The clipboard panel gives way to an answer the user asked for (other
  // content waits behind it).
  clipGivesWay(): void;
  // An intent the bubble has no card for.
  missing(): void;
  openForChat(): void;
  resize(): void;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

export interface IntentDispatch {
  // Asks for the intent made before the page loaded; resolves once it is in.
  start(): Promise<void>;
}

export function intentDispatch(handlers: IntentHandlers, hooks: DispatchHooks): IntentDispatch {
  let seenOpen = "";
  // Once an intent came as an event, the answer to the question asked at
  // the start adds nothing and may be older.
  let hostOpened = false;

  function dispatch(intent: unknown): void {
    if (!intent || typeof intent !== "object") return;
    const payload = intent as Intent;
    hooks.opening();
    const key = JSON.stringify([payload.mode, payload.at, payload.generation]);
    if (key === seenOpen && payload.at !== undefined) return;
    seenOpen = key;
    hooks.popIn();
    const mode = typeof payload.mode === "string" ? payload.mode : undefined;
    if (mode !== undefined && ANSWERS_ASKED_FOR.includes(mode)) hooks.clipGivesWay();
    const handler = mode !== undefined ? handlers[mode] : undefined;
    if (!handler) hooks.missing();
    else if (!handler(payload)) hooks.openForChat();
    hooks.resize();
  }

  hooks.listen<Intent>("bubble-open", (intent) => {
    hostOpened = true;
    dispatch(intent);
  });

  return {
    start: () =>
      invoke<unknown>("bubble_intent").then((intent) => {
        if (!hostOpened) dispatch(intent);
      }, () => {}),
  };
}
