// The speech bubble beside the pet: short chats with streamed answers, the
// pet's questions, tool approvals, memory receipts, failures, the earlier
// exchanges of the topic, and the cards of other features. The host opens it
// with an intent; the page sizes its own window and closes itself after a
// reading time. `mountBubble` builds the parts (web/src/README.md names each
// and the state it owns) and wires them; it keeps no state of its own.
import { invoke, listen } from "../bridge";
import { companionMotion } from "../chat/companionMotion";
import { failureText } from "../chat/errorText";
import { rawFailure } from "../chat/pageKit";
import { followSettings } from "../skin/skin";
import "../voice/speaking.css";
import "./bubble.css";
import { cardSlot } from "./cardSlot";
import { clipHost } from "./clipHost";
import { closingRule } from "./closing";
import { composer } from "./composer";
import { intentDispatch } from "./dispatch";
import { failureCard } from "./failure";
import { bubbleLayout } from "./layout";
import { petLook } from "./look";
import { messageArea, type FrameClock } from "./messageArea";
import { popIn } from "./popIn";
import { bubbleSizer } from "./sizer";
import { cardStage, type Frame, type Stage } from "./stage";
import { translateMode } from "./translateMode";
import { chatIntents, turn as runningTurn } from "./turn";
import { readingTime } from "./typewriter";

export type { FrameClock } from "./messageArea";

const browserClock: FrameClock = {
  frame: (callback) => void requestAnimationFrame(() => callback()),
  now: () => performance.now(),
};

// Returns the function that unhooks the page from the host and the document.
export function mountBubble(root: HTMLElement, clock: FrameClock = browserClock): () => void {
  const unhooks: (() => void)[] = [];
  const on = <T>(event: string, handler: (payload: T) => void) => unhooks.push(listen<T>(event, handler));
  const motion = companionMotion();
  const ui = bubbleLayout(root);
  void followSettings(document, { label: "bubble", invoke, listen: on });

  const stage: Stage = cardStage(ui.card, {
    refuses: (next) => cards.approving && next !== "authorization",
    changed: (state, mode) => {
      translation.showFor(state);
      turn.showFor(state);
      input.showFor(state, mode);
      failure.showFor(state);
      cards.showFor(state);
      sizer.resize();
    },
  });
  const report = (error: unknown) => {
    ui.note.textContent = failureText(error);
    ui.note.hidden = false;
    sizer.resize();
  };
  const frame: Frame = {
    stage,
    cancel: () => turn.cancel(),
    reset() {
      area.clear();
      turn.reset();
      failure.reset();
      cards.reset();
      closing.hold();
    },
    clear() {
      frame.reset();
      area.question = "";
      area.thread.reset();
      translation.clear();
    },
    close: () => closing.close(),
    armClose: () => closing.arm(),
    resize: () => sizer.resize(),
    report,
  };

  const area = messageArea(ui, clock, motion, {
    running: () => turn.running,
    painting: () => turn.running && look.atCard(),
    painted: () => sizer.resize(),
    drained: () => {
      if (stage.state === "error") return;
      const keepKeyboard = turn.end();
      stage.set("answer");
      if (keepKeyboard) input.giveKeyboardBack();
      closing.arm();
    },
  });
  const input = composer(ui, {
    mode: () => stage.mode,
    submit: (text) => (stage.mode === "translate" ? translation.typed(text) : turn.submit(text, stage.mode)),
    snip: (draftText) =>
      void invoke("start_chat_snip", { draftText }).catch((error: unknown) => failure.show(rawFailure(error).trim())),
    held: () => closing.hold(),
    released: () => closing.arm(),
    resized: () => sizer.resize(),
    failed: report,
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
  const translation = translateMode(ui, { frame, area, turn, clock, input, listen: on });
  const failure = failureCard(ui.action, { frame, area, turn });
  const cards = cardSlot(ui, {
    frame,
    area,
    readMs: motion.readMs,
    pointerOver: () => closing.pointerInside,
    pinned: () => closing.pinned,
    requestRuns: () => turn.running,
    focusInput: () => input.focus(),
    closeNow: (byUser) => closing.closeNow(byUser),
    lookNow: () => look.now(),
    listen: on,
  });
  const openWindow = () =>
    void invoke(stage.mode === "translate" ? "open_translations" : "open_chat_window").catch(report);
  const closing = closingRule(ui, () => root.inert, {
    facts: () => ({ answering: stage.state === "answer", cardHolds: cards.holding, overflowing: area.overflowing() }),
    inputHolds: () => input.holding,
    readingMs: () => readingTime(area.shown, motion.readMs),
    refusesUser: () => cards.waiting,
    keyTaken: (event) => cards.key(event),
    instead: (byUser) => cards.instead(byUser),
    closing: (byUser) => {
      look.clear();
      turn.closing();
      cards.closing(byUser);
    },
    expand: openWindow,
    fadeMs: motion.fadeMs,
  });
  ui.history.addEventListener("click", openWindow);
  const look = petLook(ui.card, root, clock, () => closing.fading);
  const sizer = bubbleSizer(root, ui, area, { mode: () => stage.mode, state: () => stage.state, failed: report, listen: on });
  const clip = clipHost(root, { closing, sizer, listen: on });
  const pop = popIn(ui.card, clock, motion);

  const intents = intentDispatch(
    { ...chatIntents(turn, frame, area, input), ...translation.intents, ...failure.intents, ...cards.intents },
    {
      opening: () => {
        closing.stopFade();
        closing.hold();
        root.hidden = false;
      },
      popIn: () => pop.play(),
      clipGivesWay: () => clip.giveWay(),
      missing: () => closing.close(),
      openForChat: () => turn.openForChat(),
      resize: () => sizer.resize(),
      listen: on,
    },
  );
  on("bubble-panel-open", () => {
    look.clear();
    if (cards.approving) return;
    turn.forget();
    frame.reset();
    stage.set("input");
    root.hidden = true;
  });
  on("bubble-pet-click", () => closing.petClicked());

  clip.start();
  stage.set("input");
  void intents.start().then(() => cards.start());

  return () => {
    for (const unhook of unhooks.splice(0)) unhook();
    for (const part of [closing, turn, cards, translation, input, clip, pop, area, sizer]) part.dispose();
  };
}
