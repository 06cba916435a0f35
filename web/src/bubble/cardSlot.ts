// The bubble's card slot: the cards other features show in the bubble (the
// reminder notices, the to-do card, the focus card, the phone card, the tip
// card) and the approval of a tool the assistant wants to use. Each card is
// opened by an intent or by its feature's event and closes the bubble when
// it is done and still the bubble's state; due reminders that other content
// pushed away come back when it closes.
import { approvalPanel, type Approval } from "./approval";
import { focusCard, isFocusKind } from "./focusCard";
import type { MessageArea } from "./messageArea";
import { noticeCard } from "./noticeCard";
import { phoneCard, type PhoneOffer, type PhoneStatus } from "./phone";
import { reminderReturn } from "./reminderReturn";
import type { CardState, Frame, IntentHandlers } from "./stage";
import { tipCard } from "./tipCard";
import { isTodoKind, todoCard, type TodoKind } from "./todoCard";

export interface CardElements {
  slots: { focus: HTMLElement; phone: HTMLElement; todo: HTMLElement; tip: HTMLElement };
  notice: HTMLElement;
  note: HTMLElement;
  choices: HTMLElement;
}

export interface CardHooks {
  frame: Frame;
  area: MessageArea;
  readMs: number;
  pointerOver(): boolean;
  pinned(): boolean;
  requestRuns(): boolean;
  focusInput(): void;
  // Closes with nothing shown instead; `byUser` as the close that asked.
  closeNow(byUser: boolean): void;
  // The pet looks at the bubble now.
  lookNow(): void;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

export interface CardSlot {
  readonly intents: IntentHandlers;
  // An approval waits: the card keeps its state until it closes.
  readonly approving: boolean;
  // Notices or a focus card hold the bubble open.
  readonly holding: boolean;
  // The focus card waits for its answer: Escape and pet clicks leave it.
  readonly waiting: boolean;
  // Arrow keys and Enter of an approval; true when the key was its.
  key(event: KeyboardEvent): boolean;
  approvalClosed(id: unknown): void;
  // The bubble is about to close: true when a reminder shows instead.
  instead(byUser: boolean): boolean;
  // The bubble goes.
  closing(byUser: boolean): void;
  showFor(state: CardState): void;
  // Other content comes: the cards end, but a focus card that waits stays.
  reset(): void;
  // At the page's start: the notices pending, and a focus card that waits.
  start(): Promise<unknown>;
  dispose(): void;
}

export function cardSlot(parts: CardElements, hooks: CardHooks): CardSlot {
  const { frame } = hooks;
  const { stage } = frame;
  let pending: Approval | null = null;

  const { approval, tips, phone, notices, focusing, todos } = hostedCards(parts, hooks, () => pending);
  const close = () => frame.close();

  const returning = reminderReturn({
    dueShowing: () => todos.kind === "due",
    noticesShowing: () => notices.holding,
    requestRuns: hooks.requestRuns,
    showDue: () => open("todo", () => showTodo("due")),
    showNotices: () => {
      frame.reset();
      stage.set("reminder");
    },
    closeNow: hooks.closeNow,
  });
  function showTodo(kind: TodoKind): void {
    if (kind === "due") returning.dueShown();
    todos.show(kind);
  }
  const drawNotices = (list: unknown) => {
    returning.noticesDrawn();
    notices.draw(list);
  };
  const reloadNotices = () => {
    returning.noticesDrawn();
    return notices.reload();
  };

  // Opens a card as the bubble's own state, in place of what it showed.
  function open(state: CardState, show: () => void): true {
    frame.cancel();
    frame.clear();
    stage.mode = "chat";
    stage.set(state);
    show();
    return true;
  }
  const openPhone = (show: () => void, usable: boolean) => usable && open("phone", show);
  // An intent this bubble has no card for goes away again, rather than
  // showing up as an empty chat.
  function cardMissing(): true {
    close();
    return true;
  }

  const intents: IntentHandlers = {
    authorization: (intent) => {
      const request = intent.request as Approval | undefined;
      if (!request || typeof request !== "object" || typeof request.id !== "string") return false;
      pending = request;
      stage.set("authorization");
      approval.show(request);
      return true;
    },
    tip: (intent) => typeof intent.tip === "string" && open("tip", () => tips.show(intent.tip as string, true)),
    phone: (intent) => openPhone(() => phone.status(intent.phone as PhoneStatus), typeof intent.phone === "object"),
    "phone-offer": (intent) => openPhone(() => phone.offer(intent.offer as PhoneOffer), typeof intent.offer === "object"),
    "phone-text": (intent) =>
      openPhone(() => phone.text(String(intent.text ?? ""), typeof intent.link === "string" ? intent.link : null),
        typeof intent.text === "string"),
    focus: (intent) => (isFocusKind(intent.focus) ? open("focus", () => void focusing.ask(intent.focus)) : cardMissing()),
    todo: (intent) => {
      const kind = intent.todo;
      return isTodoKind(kind) ? open("todo", () => showTodo(kind)) : cardMissing();
    },
    reminder: () => {
      if (!hooks.requestRuns()) {
        frame.reset();
        stage.set("reminder");
      }
      void reloadNotices();
      return true;
    },
  };

  // A tip for the bubble that is already open shows inside what it shows.
  hooks.listen<unknown>("bubble-tip", (id) => {
    if (typeof id === "string") tips.show(id, false);
  });
  hooks.listen<PhoneStatus>("phone-changed", (status) => phone.changed(status ?? {}));
  hooks.listen<{ device?: unknown }>("phone-connected", (payload) =>
    phone.connected(typeof payload?.device === "string" ? payload.device : ""));
  // An offer for a bubble that is already open shows inside what it shows.
  hooks.listen<PhoneOffer>("phone-offer", (offer) => {
    if (!offer || typeof offer !== "object") return;
    hooks.lookNow();
    phone.offer(offer);
  });
  hooks.listen<{ reminders?: unknown } | null>("companion-settings", (settings) => {
    if (settings?.reminders === false) drawNotices([]);
  });
  hooks.listen<unknown>("reminders-due", (list) => drawNotices(list));
  hooks.listen<unknown>("bubble-focus", (kind) => {
    if (isFocusKind(kind)) void focusing.ask(kind);
  });
  hooks.listen("todo-due", () => showTodo("due"));

  return {
    intents,
    get approving() {
      return pending !== null;
    },
    get holding() {
      return notices.holding || focusing.shown;
    },
    get waiting() {
      return focusing.waiting;
    },
    key: (event) => pending !== null && stage.state === "authorization" && approval.key(event),
    approvalClosed(id) {
      if (!pending || id !== pending.id) return;
      pending = null;
      approval.stop();
      stage.set("tool");
    },
    instead: (byUser) => returning.instead(byUser),
    closing: (byUser) => returning.closing(byUser),
    showFor(state) {
      parts.choices.hidden = state !== "authorization";
    },
    reset() {
      returning.replaced();
      tips.hide();
      phone.clear();
      todos.hide();
      if (!focusing.waiting) focusing.hide();
    },
    start: () => Promise.all([reloadNotices(), focusing.sync()]),
    dispose() {
      approval.stop();
      tips.dispose();
      phone.dispose();
      focusing.dispose();
      todos.dispose();
    },
  };
}

// The cards, each told what the bubble shows and how it closes.
function hostedCards(parts: CardElements, hooks: CardHooks, pending: () => Approval | null) {
  const { frame, area } = hooks;
  const { stage } = frame;
  const { slots } = parts;
  const resizeShowing = (target: HTMLElement) => () => {
    frame.resize();
    area.reveal(target);
  };
  const close = () => frame.close();
  const approval = approvalPanel(parts.note, parts.choices, pending, resizeShowing(parts.note));
  const tips = tipCard(slots.tip, {
    inTipState: () => stage.state === "tip",
    closeBubble: close,
    pointerOver: hooks.pointerOver,
    resize: resizeShowing(slots.tip),
    readMs: hooks.readMs,
  });
  const phone = phoneCard(slots.phone, {
    inPhoneState: () => stage.state === "phone",
    closeBubble: close,
    resize: resizeShowing(slots.phone),
  });
  const notices = noticeCard(parts.notice, {
    inReminderState: () => stage.state === "reminder",
    pinned: hooks.pinned,
    toInput: () => {
      stage.set("input");
      hooks.focusInput();
    },
    closeBubble: () => {
      stage.set("closing");
      close();
    },
    armClose: () => frame.armClose(),
    resize: () => frame.resize(),
    inApp: true,
  });
  const focusing = focusCard(slots.focus, {
    inFocusState: () => stage.state === "focus",
    closeBubble: close,
    armClose: () => frame.armClose(),
    resize: resizeShowing(slots.focus),
  });
  const todos = todoCard(slots.todo, {
    inTodoState: () => stage.state === "todo",
    closeBubble: close,
    resize: resizeShowing(slots.todo),
  });

  return { approval, tips, phone, notices, focusing, todos };
}
