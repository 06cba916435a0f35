// The speech bubble beside the pet: short chats with streamed answers, the
// pet's questions, tool approvals, memory receipts, failures, and the
// earlier exchanges of the topic. The host opens it with an intent
// (`bubble-open`, or `bubble_intent` for one made before the page loaded);
// the page sizes its own window and closes itself after a reading time.
import { invoke, listen } from "../bridge";
import { companionMotion, type CompanionMotion } from "../chat/companionMotion";
import { failureText } from "../chat/errorText";
import { rawFailure } from "../chat/pageKit";
import { approvalPanel, type Approval } from "./approval";
import { clipHost } from "./clipHost";
import { closingRule } from "./closing";
import { composer } from "./composer";
import { failureCard } from "./failure";
import { phoneCard, type PhoneOffer, type PhoneStatus } from "./phone";
import { focusCard, isFocusKind } from "./focusCard";
import { noticeCard } from "./noticeCard";
import { tipCard } from "./tipCard";
import { isTodoKind, todoCard } from "./todoCard";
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

// What the page remembers between payloads. The translate and card fields
// belong to the hosted cards, which keep their own.
interface View {
  seenOpen: string;
  approval: Approval | null;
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
    approval: null,
  };

  // ---- layout ----
  const ui = bubbleLayout(root);
  void followSettings(document, { label: "bubble", invoke, listen: on });
  const { card, note, notice, choices, action, history } = ui;
  const slots = [ui.slots.focus, ui.slots.phone, ui.slots.todo, ui.slots.tip];
  // Every state goes through the stage; a pending approval keeps the card on it.
  const stage = cardStage(card, {
    refuses: (next) => view.approval !== null && next !== "authorization",
    changed: (next) => {
      translation.showFor(next);
      turn.showFor(next);
      input.showFor(next, stage.mode);
      failure.showFor(next);
      choices.hidden = next !== "authorization";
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
    approvalClosed: (id) => approvalClosed(id),
    capturing: () => translation.capturing,
    listen: on,
  });
  const resizeShowing = (target: HTMLElement) => () => {
    resize();
    area.reveal(target);
  };
  const approval = approvalPanel(note, choices, () => view.approval, resizeShowing(note));
  const slot = (name: string) => slots.find((s) => s.hasAttribute(name))!;
  const tips = tipCard(slot("data-tip"), {
    inTipState: () => stage.state === "tip",
    closeBubble: () => close(),
    pointerOver: () => closing.pointerInside,
    resize: resizeShowing(slot("data-tip")),
    readMs: motion.readMs,
  });
  const phone = phoneCard(slot("data-phone"), {
    inPhoneState: () => stage.state === "phone",
    closeBubble: () => close(),
    resize: resizeShowing(slot("data-phone")),
  });
  const notices = noticeCard(notice, {
    inReminderState: () => stage.state === "reminder",
    pinned: () => closing.pinned,
    toInput: () => {
      setState("input");
      input.focus();
    },
    closeBubble: () => {
      setState("closing");
      close();
    },
    armClose: () => armClose(),
    resize: () => resize(),
    inApp: true,
  });
  const focusing = focusCard(slot("data-focus"), {
    inFocusState: () => stage.state === "focus",
    closeBubble: () => close(),
    armClose: () => armClose(),
    resize: resizeShowing(slot("data-focus")),
  });
  const todos = todoCard(slot("data-todo"), {
    inTodoState: () => stage.state === "todo",
    closeBubble: () => close(),
    resize: resizeShowing(slot("data-todo")),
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
      cardHolds: notices.holding || focusing.shown,
      overflowing: overflowing(),
    }),
    inputHolds: () => input.holding,
    readingMs: () => readingTime(area.shown, motion.readMs),
    // The timer waits for an answer: only a choice ends the card.
    refusesUser: () => focusing.waiting,
    keyTaken: (event) => view.approval !== null && stage.state === "authorization" && approval.key(event),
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
    // Any other content ends a tip, the phone card and a to-do card; a
    // focus card that waits for its answer stays.
    tips.hide();
    phone.clear();
    todos.hide();
    if (!focusing.waiting) focusing.hide();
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

  // ---- approvals ----
  function approvalClosed(id: unknown): void {
    if (!view.approval || id !== view.approval.id) return;
    view.approval = null;
    approval.stop();
    setState("tool");
  }

  // ---- opening ----
  // An intent this bubble has no card for goes away again, rather than
  // showing up as an empty chat.
  function cardMissing(): true {
    close();
    return true;
  }

  // Each handler takes its payload; false means "open for chat instead".
  const handlers: Record<string, (intent: Intent) => boolean> = {
    ...chatIntents(turn, frame, area, input),
    ...failure.intents,
    ...translation.intents,
    authorization: (intent) => {
      const request = intent.request as Approval | undefined;
      if (!request || typeof request !== "object" || typeof request.id !== "string") return false;
      view.approval = request;
      setState("authorization");
      approval.show(request);
      return true;
    },
    tip: (intent) => {
      if (typeof intent.tip !== "string") return false;
      cancel();
      clear();
      stage.mode = "chat";
      setState("tip");
      tips.show(intent.tip, true);
      return true;
    },
    phone: (intent) => openPhone(intent, () => phone.status(intent.phone as PhoneStatus), typeof intent.phone === "object"),
    "phone-offer": (intent) =>
      openPhone(intent, () => phone.offer(intent.offer as PhoneOffer), typeof intent.offer === "object"),
    "phone-text": (intent) =>
      openPhone(intent, () => phone.text(String(intent.text ?? ""), typeof intent.link === "string" ? intent.link : null),
        typeof intent.text === "string"),
    focus: (intent) => {
      if (!isFocusKind(intent.focus)) return cardMissing();
      cancel();
      clear();
      stage.mode = "chat";
      setState("focus");
      void focusing.ask(intent.focus);
      return true;
    },
    todo: (intent) => {
      if (!isTodoKind(intent.todo)) return cardMissing();
      cancel();
      clear();
      stage.mode = "chat";
      setState("todo");
      todos.show(intent.todo);
      return true;
    },
    reminder: () => {
      if (!turn.running) {
        reset();
        setState("reminder");
      }
      void notices.reload();
      return true;
    },
  };

  function openPhone(intent: Intent, show: () => void, usable: boolean): boolean {
    if (!usable || intent === null) return false;
    cancel();
    clear();
    stage.mode = "chat";
    setState("phone");
    show();
    return true;
  }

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
    if (!handler) cardMissing();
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
  // A tip for the bubble that is already open shows inside what it shows.
  on<unknown>("bubble-tip", (id) => {
    if (typeof id === "string") tips.show(id, false);
  });
  on<PhoneStatus>("phone-changed", (status) => phone.changed(status ?? {}));
  on<{ device?: unknown }>("phone-connected", (payload) =>
    phone.connected(typeof payload?.device === "string" ? payload.device : ""));
  // An offer for a bubble that is already open shows inside what it shows.
  on<PhoneOffer>("phone-offer", (offer) => {
    if (!offer || typeof offer !== "object") return;
    look.now();
    phone.offer(offer);
  });
  on("bubble-panel-open", () => {
    look.clear();
    if (view.approval) return;
    turn.forget();
    reset();
    setState("input");
    root.hidden = true;
  });
  on("bubble-pet-click", () => closing.petClicked());
  on<{ reminders?: unknown } | null>("companion-settings", (settings) => {
    if (settings?.reminders === false) notices.draw([]);
  });
  on<unknown>("reminders-due", (list) => notices.draw(list));
  on<unknown>("bubble-focus", (kind) => {
    if (isFocusKind(kind)) void focusing.ask(kind);
  });
  on("todo-due", () => todos.show("due"));

  // ---- the clipboard panel ----
  const clip = clipHost(root, { closing: { stopFade, hold: holdClose, arm: armClose }, sizer, listen: on });
  clip.start();

  setState("input");
  void invoke<unknown>("bubble_intent")
    .then((intent) => {
      if (!hostOpened) dispatch(intent);
    }, () => {})
    .then(() => Promise.all([notices.reload(), focusing.sync()]));

  return () => {
    for (const unhook of unhooks.splice(0)) unhook();
    closing.dispose();
    turn.dispose();
    approval.stop();
    tips.dispose();
    phone.dispose();
    focusing.dispose();
    todos.dispose();
    translation.dispose();
    input.dispose();
    clip.dispose();
    pop.dispose();
    area.dispose();
    sizer.dispose();
  };
}
