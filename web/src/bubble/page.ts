// The speech bubble beside the pet: short chats with streamed answers, the
// pet's questions, tool approvals, memory receipts, failures, and the
// earlier exchanges of the topic. The host opens it with an intent
// (`bubble-open`, or `bubble_intent` for one made before the page loaded);
// the page sizes its own window and closes itself after a reading time.
import { invoke, listen } from "../bridge";
import { companionMotion, type CompanionMotion } from "../chat/companionMotion";
import { failureText } from "../chat/errorText";
import { rawFailure } from "../chat/pageKit";
import { cardSlot } from "./cardSlot";
import { clipHost } from "./clipHost";
import { closingRule } from "./closing";
import { composer } from "./composer";
import { failureCard } from "./failure";
import { bubbleLayout } from "./layout";
import { messageArea, type FrameClock } from "./messageArea";
import { petLook } from "./look";
import { popIn } from "./popIn";
import { bubbleSizer } from "./sizer";
import { translateMode } from "./translateMode";
import { cardStage, type CardState, type Frame } from "./stage";
import { chatIntents, turn as runningTurn } from "./turn";
import { readingTime } from "./typewriter";
import "./bubble.css";
import "../voice/speaking.css";
import { followSettings } from "../skin/skin";

type Intent = Record<string, unknown> & { mode?: unknown; at?: unknown };

// What the page remembers between payloads.
interface View {
  seenOpen: string;
}

export type { FrameClock } from "./messageArea";

const browserClock: FrameClock = {
  frame: (callback) => void requestAnimationFrame(() => callback()),
  now: () => performance.now(),
};

// Intents that carry the answer of what the user just asked for (a snip's
// translation or question, a selection's translation).
const ANSWERS_ASKED_FOR: readonly string[] = ["selecting", "translate", "snip-ask"];

// Returns the function that unhooks the page from the host and the document.
export function mountBubble(root: HTMLElement, clock: FrameClock = browserClock): () => void {
  const unhooks: (() => void)[] = [];
  const on = <T>(event: string, handler: (payload: T) => void) => unhooks.push(listen<T>(event, handler));
  const motion: CompanionMotion = companionMotion();
  const view: View = {
    seenOpen: "",
  };

  // ---- layout ----
  const ui = bubbleLayout(root);
  void followSettings(document, { label: "bubble", invoke, listen: on });
  const { card, note, action, history } = ui;
  // Every state goes through the stage; a pending approval keeps the card on it.
  const stage = cardStage(card, {
    refuses: (next) => cards.approving && next !== "authorization",
    changed: (next) => {
      translation.showFor(next);
      turn.showFor(next);
      input.showFor(next, stage.mode);
      failure.showFor(next);
      cards.showFor(next);
      resize();
    },
  });
  const frame: Frame = {
    stage,
    cancel: () => cancel(),
    reset: () => reset(),
    clear: () => clear(),
    close: () => close(),
    armClose: () => armClose(),
    resize: () => resize(),
    report: (error) => reportFailure(error),
  };

  // ---- the message area ----
  const area = messageArea(ui, clock, motion, {
    running: () => turn.running,
    painting: () => {
      if (turn.running) look.atCard();
    },
    painted: () => resize(),
    drained: () => {
      if (stage.state === "error") return;
      turn.end();
      setState("answer");
      armClose();
    },
  });
  const thread = area.thread;
  const input = composer(ui, {
    mode: () => stage.mode,
    submit: (text) => (stage.mode === "translate" ? translation.typed(text) : turn.submit(text, stage.mode)),
    snip: (draftText) =>
      void invoke("start_chat_snip", { draftText }).catch((error: unknown) => failure.show(rawFailure(error).trim())),
    held: () => holdClose(),
    released: () => armClose(),
    resized: () => resize(),
    failed: (error) => reportFailure(error),
    listen: on,
    frame: (callback) => clock.frame(callback),
  });
  const turn = runningTurn(ui, {
    frame,
    area,
    input,
    showError: (code) => failure.show(code),
    translate: (text) => translation.translate(text),
    approvalClosed: (id) => cards.approvalClosed(id),
    capturing: () => translation.capturing,
    listen: on,
  });
  const cards = cardSlot(ui, {
    frame,
    area,
    readMs: motion.readMs,
    pointerOver: () => closing.pointerInside,
    pinned: () => closing.pinned,
    requestRuns: () => turn.running,
    focusInput: () => input.focus(),
    lookNow: () => look.now(),
    listen: on,
  });

  // ---- sizing ----
  const sizer = bubbleSizer(root, ui, area, {
    mode: () => stage.mode,
    state: () => stage.state,
    failed: (error) => reportFailure(error),
    listen: on,
  });
  function resize(): void {
    sizer.resize();
  }
  const overflowing = () => area.overflowing();

  function setState(next: CardState): void {
    stage.set(next);
  }

  // ---- the closing rule ----
  const closing = closingRule(ui, () => root.inert, {
    facts: () => ({
      answering: stage.state === "answer",
      cardHolds: cards.holding,
      overflowing: overflowing(),
    }),
    inputHolds: () => input.holding,
    readingMs: () => readingTime(area.shown, motion.readMs),
    // The timer waits for an answer: only a choice ends the card.
    refusesUser: () => cards.waiting,
    keyTaken: (event) => cards.key(event),
    closing: () => {
      look.clear();
      turn.closing();
    },
    expand: () => openWindow(),
    fadeMs: motion.fadeMs,
  });
  function holdClose(): void {
    closing.hold();
  }
  function armClose(): void {
    closing.arm();
  }
  function close(): void {
    closing.close();
  }
  function stopFade(): boolean {
    return closing.stopFade();
  }

  // ---- the pet looks at the bubble ----
  const look = petLook(card, root, clock, () => closing.fading);

  // ---- reset, clear, cancel ----
  function reset(): void {
    area.clear();
    turn.reset();
    failure.reset();
    cards.reset();
    holdClose();
  }

  function clear(): void {
    reset();
    area.question = "";
    thread.reset();
    translation.clear();
  }

  function cancel(): void {
    turn.cancel();
  }

  // ---- failures ----
  const failure = failureCard(action, { frame, area, turn });

  // A failure of a command the user asked for shows in the note line.
  const reportFailure = (error: unknown) => {
    note.textContent = failureText(error);
    note.hidden = false;
    resize();
  };

  // ---- translate mode ----
  const translation = translateMode(ui, { frame, area, turn, clock, input, listen: on });

  // ---- opening ----
  // Each handler takes its payload; false means "open for chat instead".
  const handlers: Record<string, (intent: Intent) => boolean> = {
    ...chatIntents(turn, frame, area, input),
    ...failure.intents,
    ...translation.intents,
    ...cards.intents,
  };

  function dispatch(intent: unknown): void {
    if (!intent || typeof intent !== "object") return;
    const payload = intent as Intent;
    stopFade();
    holdClose();
    root.hidden = false;
    const key = JSON.stringify([payload.mode, payload.at, payload.generation]);
    if (key === view.seenOpen && payload.at !== undefined) return;
    view.seenOpen = key;
    pop.play();
    // The answer the user just asked for shows at once: an open clipboard
    // panel gives way to it (other content waits behind the panel).
    if (typeof payload.mode === "string" && ANSWERS_ASKED_FOR.includes(payload.mode)) clip.giveWay();
    const handler = typeof payload.mode === "string" ? handlers[payload.mode] : undefined;
    if (!handler) close();
    else if (!handler(payload)) turn.openForChat();
    resize();
  }

  // ---- pop-in ----
  const pop = popIn(card, clock, motion);

  // ---- controls ----
  const openWindow = () =>
    invoke(stage.mode === "translate" ? "open_translations" : "open_chat_window").catch(reportFailure);
  history.addEventListener("click", openWindow);

  // ---- host events ----
  // The host sends every intent it sets as an event too: once one has come,
  // the answer to the question asked below adds nothing and may be older.
  let hostOpened = false;
  on<Intent>("bubble-open", (intent) => {
    hostOpened = true;
    dispatch(intent);
  });
  on("bubble-panel-open", () => {
    look.clear();
    if (cards.approving) return;
    turn.forget();
    reset();
    setState("input");
    root.hidden = true;
  });
  on("bubble-pet-click", () => closing.petClicked());

  // ---- the clipboard panel ----
  const clip = clipHost(root, { closing: { stopFade, hold: holdClose, arm: armClose }, sizer, listen: on });
  clip.start();

  setState("input");
  void invoke<unknown>("bubble_intent")
    .then((intent) => {
      if (!hostOpened) dispatch(intent);
    }, () => {})
    .then(() => cards.start());

  return () => {
    for (const unhook of unhooks.splice(0)) unhook();
    closing.dispose();
    turn.dispose();
    cards.dispose();
    translation.dispose();
    input.dispose();
    clip.dispose();
    pop.dispose();
    area.dispose();
    sizer.dispose();
  };
}
