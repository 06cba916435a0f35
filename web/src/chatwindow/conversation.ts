// The open topic's conversation and the turn that runs in it: the log of
// stored turns, the question sent with its streamed answer, the assistant's
// questions during the turn, and switching to another topic. It owns the
// running turn's token, whether the log was loaded, the load in progress and
// the quiet time after a turn, when the host's own reload would only redraw
// what the turn drew.
import { errorText, failureText } from "../chat/errorText";
import { element as node, isInteger, rawFailure, removeQuestion } from "../chat/pageKit";
import { questionForm, type Question, type Source, type Step } from "../chat/renderReply";
import { t } from "../i18n/language";
import type { FileChip, Picture } from "./attachments";
import { chatLog, turnsToMessages, type ChatTurn } from "./log";
import type { StatusLine } from "./status";

const QUIET_AFTER_TURN_MS = 1500;

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

interface CurrentTopic {
  id: number | null;
  turns: ChatTurn[];
}

export interface BrainEvent {
  method?: unknown;
  params?: Record<string, unknown> | null;
}

export interface Outgoing {
  text: string;
  picture: Picture | null;
  forceSearch: boolean;
  files: FileChip[];
}

export interface ConversationHooks {
  invoke: Invoke;
  status: StatusLine;
  // Where the assistant's questions go while its turn runs.
  questions: HTMLElement;
  viewImage(image: string, turn: number | undefined): void;
  // The topic list's marks: which topic is open, or read it all again.
  markTopic(id: number | null): Promise<void>;
  refreshTopics(): Promise<void>;
  // A turn began (true) or ended (false).
  busy(on: boolean): void;
  // Another topic is open now.
  switched(): void;
}

export interface Conversation {
  readonly element: HTMLElement;
  readonly running: boolean;
  readonly loaded: boolean;
  // The user's last question in the log, for the field to recall.
  lastAsked(): string | undefined;
  questionOpen(): boolean;
  reload(): Promise<void>;
  ensureLoaded(): Promise<void>;
  // Runs `call` (a new topic, a reopened one) unless a turn runs; resolves
  // with whether the topic changed.
  switchTopic(call: () => Promise<unknown>): Promise<boolean>;
  send(turn: Outgoing): Promise<void>;
  stop(): void;
  scrollToTurn(id: number): void;
  brainEvent(event: BrainEvent | null): void;
  chatUpdated(): void;
}

export function conversation(hooks: ConversationHooks): Conversation {
  const { invoke, status } = hooks;
  const element = node("div", "chat-log", { role: "log" });
  const log = chatLog(element, { viewImage: hooks.viewImage });
  let running = "";
  let quietUntil = 0;
  let loaded = false;
  let loading: Promise<void> | null = null;

  function reload(): Promise<void> {
    if (running) return Promise.resolve();
    if (loading) return loading;
    loading = (async () => {
      try {
        const current = await invoke<CurrentTopic>("current_chat_topic");
        // A turn started while the topic loaded owns the log now.
        if (running) return;
        log.set(turnsToMessages(current?.turns ?? []));
        loaded = true;
        void hooks.markTopic(current?.id ?? null);
      } catch (error) {
        status.show(failureText(error));
      } finally {
        loading = null;
      }
    })();
    return loading;
  }

  async function switchTopic(call: () => Promise<unknown>): Promise<boolean> {
    if (running) {
      status.show(t("chat.stopFirst"));
      return false;
    }
    try {
      await call();
    } catch (error) {
      status.show(failureText(error));
      return false;
    }
    await reload();
    hooks.switched();
    return true;
  }

  const lastText = () => log.messages[log.messages.length - 1]?.text ?? "";

  async function send({ text, picture, forceSearch, files }: Outgoing): Promise<void> {
    const token = crypto.randomUUID();
    running = token;
    hooks.busy(true);
    status.show("");
    const at = Date.now();
    log.add(
      { role: "user", text, at, ...(picture ? { image: picture.preview } : {}), ...(files.length ? { files: files.map((file) => file.name) } : {}) },
      { role: "pet", text: "", at, streaming: true },
    );
    const args: Record<string, unknown> = { token, text, at, forceSearch };
    if (picture) args.image = picture.data;
    if (files.length) args.files = files.map((file) => ({ name: file.name, text: file.text }));
    // The topic the turn went into, so the list marks it without waiting
    // for the next reload of the log.
    let topic: number | null = null;
    try {
      const reply = await invoke<{ text?: unknown; topicId?: unknown } | null>("send_chat", args);
      if (running !== token) return;
      log.patch({ text: typeof reply?.text === "string" ? reply.text : lastText(), streaming: false });
      if (isInteger(reply?.topicId)) topic = reply.topicId;
    } catch (error) {
      if (running !== token) return;
      const code = rawFailure(error).trim();
      const streamed = lastText();
      if (code === "stopped") {
        log.patch({ text: streamed || errorText.stopped, streaming: false });
      } else {
        if (streamed === "") log.removeLast();
        else log.patch({ streaming: false });
        log.add({ role: "note", text: failureText(code), at: Date.now(), error: true });
      }
    } finally {
      if (running === token) {
        running = "";
        quietUntil = Date.now() + QUIET_AFTER_TURN_MS;
        hooks.busy(false);
        status.show("");
        void (topic === null ? hooks.refreshTopics() : hooks.markTopic(topic));
      }
    }
  }

  // Only the running turn's own notifications count.
  function brainEvent(event: BrainEvent | null): void {
    const params = event?.params ?? {};
    if (!running || params.token !== running) return;
    switch (event?.method) {
      case "chat.question":
        questionForm(hooks.questions, running, {
          id: params.id as Question["id"],
          question: String(params.question ?? ""),
          options: Array.isArray(params.options) ? params.options.map(String) : [],
        });
        break;
      case "chat.questionClosed":
        removeQuestion(hooks.questions, params.id);
        break;
      case "chat.sources":
        if (Array.isArray(params.sources)) log.patch({ sources: params.sources as Source[] });
        break;
      case "chat.delta":
        if (typeof params.delta !== "string") break;
        status.show("");
        log.patch({ text: lastText() + params.delta });
        break;
      case "chat.rewind":
        log.patch({ text: typeof params.text === "string" ? params.text : "" });
        break;
      case "chat.steps":
        if (Array.isArray(params.steps)) log.patch({ steps: params.steps as Step[] });
        break;
      case "chat.remembered":
        status.show(t("chat.remembered"));
        break;
    }
  }

  return {
    element,
    get running() {
      return running !== "";
    },
    get loaded() {
      return loaded;
    },
    lastAsked: () => [...log.messages].reverse().find((message) => message.role === "user")?.text,
    questionOpen: () => hooks.questions.querySelector("[data-question-id]") !== null,
    reload,
    ensureLoaded: () => (loaded ? Promise.resolve() : reload()),
    switchTopic,
    send,
    stop() {
      if (running) invoke("cancel_chat", { token: running }).catch((error: unknown) => status.show(failureText(error)));
    },
    scrollToTurn: (id) => log.scrollToTurn(id),
    brainEvent,
    chatUpdated() {
      if (!loaded) return;
      void hooks.refreshTopics();
      if (Date.now() > quietUntil) void reload();
    },
  };
}
