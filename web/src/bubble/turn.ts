// The request the bubble follows: a chat turn (or a question about a snip)
// or a translation, known by its token. Only the answers and notifications
// of that token count; a newer request, or content that takes over, forgets
// it. The turn's own lines are here too: the pet's questions, the backup and
// budget marks, the steps summary, the memory receipt and the stop button.
import { emit, invoke } from "../bridge";
import { errorText } from "../chat/errorText";
import { isInteger, rawFailure, removeQuestion } from "../chat/pageKit";
import { questionForm, toolLine, type Question, type Step } from "../chat/renderReply";
import { t } from "../i18n/language";
import type { Composer } from "./composer";
import type { MessageArea } from "./messageArea";
import { receiptLine } from "./receipt";
import { RUNNING, type CardState, type Frame, type IntentHandlers, type Mode } from "./stage";

interface ChatAnswer {
  text?: unknown;
  steps?: unknown;
  turnId?: unknown;
  topicId?: unknown;
}

export interface TurnElements {
  questions: HTMLElement;
  backup: HTMLElement;
  budget: HTMLElement;
  webSource: HTMLElement;
  remembered: HTMLElement;
  note: HTMLElement;
  stop: HTMLButtonElement;
}

export interface TurnHooks {
  frame: Frame;
  area: MessageArea;
  showError(code: string): void;
  // A translate request (the retry of one comes back through `submit`).
  translate(text: string): void;
  approvalClosed(id: unknown): void;
  // A selection is being captured: thinking, without a stop button.
  capturing(): boolean;
  input: Pick<Composer, "hasKeyboard" | "clear" | "focus">;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

export interface Turn {
  readonly token: string;
  readonly running: boolean;
  // The text of the last request, for a retry.
  readonly last: string;
  submit(text: string, mode: Mode): void;
  // A question about the snip of `generation`, in the topic the user chose.
  askAboutSnip(generation: number, topic: number | null, question: string): void;
  // The chat input, with the earlier exchanges of the open topic; while a
  // chat request runs the bubble only shows and keeps streaming.
  openForChat(): void;
  // A new request's token; `text` is what a retry sends again.
  start(text: string): string;
  // Follows the answer of the request `token` until it is no longer the
  // running one; "stopped" ends the answer, other failures show.
  follow<T>(token: string, request: Promise<T>, answered: (reply: T) => void, failed?: () => void): void;
  cancel(): void;
  // Forgets the request without cancelling it.
  forget(): void;
  // The answer is shown in full: forgets the token and tells whether the
  // input had the keyboard when the request began.
  end(): boolean;
  // The bubble goes: the receipt with it, and a question about a snip.
  closing(): void;
  showFor(state: CardState): void;
  reset(): void;
  dispose(): void;
}

export function turn(parts: TurnElements, hooks: TurnHooks): Turn {
  const { frame, area } = hooks;
  const { stage } = frame;
  let token = "";
  let last = "";
  // Whether the running request asks about a screenshot, which one, and in
  // which topic the user chose to ask it.
  let visionRunning = false;
  let visionGeneration = 0;
  let screenshotTopic: number | null = null;
  let keyboard = false;
  const receipt = receiptLine(parts.remembered);

  function start(text: string): string {
    last = text;
    keyboard = hooks.input.hasKeyboard();
    token = crypto.randomUUID();
    return token;
  }

  function cancel(): void {
    const running = token;
    token = "";
    if (running) invoke("cancel_chat", { token: running }).catch(() => {});
  }

  function follow<T>(mine: string, request: Promise<T>, answered: (reply: T) => void, failed?: () => void): void {
    request.then(
      (reply) => {
        if (token === mine) answered(reply);
      },
      (error: unknown) => {
        if (token !== mine) return;
        const failure = rawFailure(error);
        if (failure === "stopped") return area.stop(errorText.stopped);
        failed?.();
        hooks.showError(failure);
      },
    );
  }

  function submit(given: string, mode: Mode): void {
    const vision = mode === "vision";
    const text = vision && given.trim() === "" ? t("chat.whatIsThis") : given;
    if (token || text.trim() === "") return;
    if (mode === "translate") return hooks.translate(text);
    if (mode === "chat" && stage.state === "answer" && area.question && area.shown) {
      area.thread.append(area.question, area.shown);
    }
    frame.reset();
    area.question = text;
    stage.mode = "chat";
    hooks.input.clear();
    const mine = start(text);
    visionRunning = vision;
    stage.set("thinking");

    const args: Record<string, unknown> = { token: mine, text, at: Date.now() };
    const chosenTopic = screenshotTopic;
    if (vision) {
      args.screenshot = visionGeneration;
      if (chosenTopic !== null) args.screenshotTopic = chosenTopic;
    }
    follow(
      mine,
      invoke<ChatAnswer>("send_chat", args),
      (reply) => answered(reply ?? {}, vision, chosenTopic),
      () => {
        if (vision) stage.mode = "vision";
      },
    );
  }

  function answered(reply: ChatAnswer, vision: boolean, chosenTopic: number | null): void {
    const topic = isInteger(reply.topicId) ? reply.topicId : null;
    const turnId = isInteger(reply.turnId) ? reply.turnId : null;
    if (vision && topic !== null) emit("snip-topic", { generation: visionGeneration, topic }).catch(() => {});
    if (vision && chosenTopic !== null && topic !== null && turnId !== null) area.thread.open(topic, turnId);
    else if (!vision && topic !== null) area.thread.continued(topic);
    const steps = Array.isArray(reply.steps) ? (reply.steps as Step[]) : [];
    if (steps.length > 0 && topic !== null && turnId !== null) {
      parts.webSource.replaceChildren(
        toolLine(steps, () => invoke("open_chat_turn", { topic, turn: turnId }).catch(frame.report)),
      );
      parts.webSource.hidden = false;
    }
    area.finish(typeof reply.text === "string" ? reply.text : area.whole);
  }

  hooks.listen<{ method?: unknown; params?: Record<string, unknown> | null }>("brain-event", (event) => {
    const method = event?.method;
    const params = event?.params ?? {};
    if (method === "approval.closed") return hooks.approvalClosed(params.id);
    if (!token || params.token !== token) return;
    if (notified({ parts, area, stage, receipt, token }, String(method), params)) frame.resize();
  });

  parts.stop.addEventListener("click", () => {
    if (token) invoke("cancel_chat", { token }).catch(frame.report);
  });

  function openForChat(): void {
    if (stage.mode !== "chat") cancel();
    if (token) return;
    frame.reset();
    area.question = "";
    stage.mode = "chat";
    stage.set("input");
    hooks.input.focus();
    area.thread.open(null, null);
  }

  return {
    get token() {
      return token;
    },
    get running() {
      return token !== "";
    },
    get last() {
      return last;
    },
    submit,
    askAboutSnip(generation, topic, question) {
      visionGeneration = generation;
      screenshotTopic = topic;
      stage.mode = "vision";
      submit(question, "vision");
    },
    openForChat,
    start,
    follow,
    cancel,
    forget() {
      token = "";
    },
    end() {
      const keep = keyboard;
      token = "";
      keyboard = false;
      return keep;
    },
    closing() {
      receipt.hide();
      if (token && visionRunning) cancel();
    },
    showFor(state) {
      parts.stop.hidden = !RUNNING.includes(state) || hooks.capturing();
      parts.note.hidden = state !== "tool" && state !== "authorization";
      if (state === "tool") parts.note.textContent = t("bubble.usingTool");
    },
    reset() {
      parts.questions.replaceChildren();
      receipt.hide();
      parts.webSource.replaceChildren();
      parts.webSource.hidden = true;
      parts.backup.hidden = true;
      parts.budget.hidden = true;
    },
    dispose: () => receipt.hide(),
  };
}

interface Notified {
  parts: TurnElements;
  area: MessageArea;
  stage: Frame["stage"];
  receipt: ReturnType<typeof receiptLine>;
  token: string;
}

// One notification of the running request; false when it is none of the
// bubble's.
function notified(on: Notified, method: string, params: Record<string, unknown>): boolean {
  const { parts, area, stage } = on;
  switch (method) {
    case "chat.question":
      questionForm(parts.questions, on.token, {
        id: params.id as Question["id"],
        question: String(params.question ?? ""),
        options: Array.isArray(params.options) ? params.options.map(String) : [],
      });
      return true;
    case "chat.questionClosed":
      removeQuestion(parts.questions, params.id);
      return true;
    case "model.fallback":
      parts.backup.hidden = false;
      parts.backup.title = String(params.model ?? "");
      return true;
    case "usage.limit":
      parts.budget.hidden = false;
      return true;
    case "chat.steps":
      if (Array.isArray(params.steps)) {
        parts.webSource.replaceChildren(toolLine(params.steps as Step[]));
        parts.webSource.hidden = false;
      }
      return true;
    case "chat.rewind":
      area.rewind(typeof params.text === "string" ? params.text : "");
      return true;
    case "chat.delta":
      stage.set("streaming");
      area.push(typeof params.delta === "string" ? params.delta : "");
      return true;
    case "chat.remembered":
      on.receipt.show(params.receipt);
      return true;
    case "chat.toolStart":
      stage.set("tool");
      if (params.name === "web_read" && stage.state === "tool") parts.note.textContent = t("bubble.reading");
      return true;
    case "chat.toolsUnavailable": {
      stage.set("tool");
      const services = Array.isArray(params.services) ? params.services.map(String) : [];
      if (stage.state === "tool") {
        parts.note.textContent = t("bubble.unreachable", { services: services.join(t("reminders.dayJoiner")) });
      }
      return true;
    }
    default:
      return false;
  }
}

// The chat's own intents: the opening of the input, a greeting, a note of
// the host's, and a question about a snip.
export function chatIntents(turn: Turn, frame: Frame, area: MessageArea, input: Pick<Composer, "clear" | "focus">): IntentHandlers {
  const { stage } = frame;
  const shown = (show: () => void) => {
    turn.cancel();
    frame.clear();
    stage.mode = "chat";
    show();
    stage.set("answer");
  };
  return {
    // The chat input itself.
    input: () => false,
    "return-input": () => {
      turn.forget();
      input.clear();
      return false;
    },
    greeting: (intent) => {
      if (typeof intent.text !== "string") return false;
      shown(() => area.showReply(intent.text as string));
      input.focus();
      return true;
    },
    // A sentence of the host's, in the interface language already.
    note: (intent) => {
      if (typeof intent.text !== "string") return false;
      shown(() => area.showText(intent.text as string));
      return true;
    },
    "snip-ask": (intent) => {
      turn.cancel();
      frame.clear();
      const question = typeof intent.question === "string" ? intent.question : "";
      turn.askAboutSnip(isInteger(intent.generation) ? intent.generation : 0, isInteger(intent.topic) ? intent.topic : null, question);
      return true;
    },
  };
}
