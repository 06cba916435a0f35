// The conversation on its own: a turn's stream, what a late answer may not
// touch, the quiet time after a turn, and switching topics.
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./conversation";
import type { Conversation } from "./conversation";
import type { StatusLine } from "./status";

let M: typeof Module;
let S: typeof import("./status");
beforeAll(async () => {
  await settleEnglish();
  M = await import("./conversation");
  S = await import("./status");
});

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let status: StatusLine;
let questions: HTMLElement;
const events: string[] = [];

function pending(): { promise: Promise<unknown>; resolve(value: unknown): void; reject(error: unknown): void } {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<unknown>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

function make(): Conversation {
  status = S.statusLine();
  questions = document.createElement("section");
  const invoke: Invoke = async <T>(name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (!answer) throw new Error(`Command ${name} not found`);
    return (await answer(args)) as T;
  };
  const chat = M.conversation({
    invoke,
    status,
    questions,
    viewImage: () => {},
    markTopic: async (id) => void events.push(`mark:${id}`),
    refreshTopics: async () => void events.push("refresh"),
    busy: (on) => events.push(`busy:${on}`),
    switched: () => events.push("switched"),
  });
  questions.append(chat.element);
  return chat;
}

const turn = (id: number, question: string, answer: string) => ({ id, question, answer, at: Date.now() - 60_000, steps: null, sources: [], timeNote: "", pet: "p" });
const texts = (chat: Conversation) => [...chat.element.querySelectorAll(".chat-row, .chat-note")].map((row) => row.textContent);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  calls.length = 0;
  events.length = 0;
  answers = { current_chat_topic: () => ({ id: 3, turns: [turn(1, "hello", "hi")] }), cancel_chat: () => null };
});

describe("the conversation", () => {
  it("streams its own token's notifications, then marks the topic the answer went into", async () => {
    const chat = make();
    await chat.reload();
    const reply = pending();
    answers.send_chat = () => reply.promise;
    const sent = chat.send({ text: "how are you", picture: null, forceSearch: true, files: [] });
    const token = calls.find(([name]) => name === "send_chat")![1].token;
    chat.brainEvent({ method: "chat.delta", params: { token: "other", delta: "NO" } });
    chat.brainEvent({ method: "chat.delta", params: { token, delta: "fine" } });
    chat.brainEvent({ method: "chat.question", params: { token, id: 5, question: "Which?", options: ["a"] } });
    expect(texts(chat).at(-1)).toContain("fine");
    expect(chat.questionOpen()).toBe(true);
    expect(chat.running).toBe(true);
    reply.resolve({ text: "fine, thanks", topicId: 9 });
    await sent;
    expect(texts(chat).at(-1)).toContain("fine, thanks");
    expect(chat.lastAsked()).toBe("how are you");
    expect(events).toEqual(["mark:3", "busy:true", "busy:false", "mark:9"]);
  });

  it("keeps what streamed when stopped, and puts a note in place of an empty answer", async () => {
    const chat = make();
    await chat.reload();
    const reply = pending();
    answers.send_chat = () => reply.promise;
    const sent = chat.send({ text: "one", picture: null, forceSearch: false, files: [] });
    const token = calls.find(([name]) => name === "send_chat")![1].token;
    chat.brainEvent({ method: "chat.delta", params: { token, delta: "partial" } });
    reply.reject(new Error("stopped"));
    await sent;
    expect(texts(chat).at(-1)).toContain("partial");
    expect(chat.element.querySelector(".chat-note")).toBeNull();
    answers.send_chat = () => Promise.reject(new Error("timeout"));
    const before = texts(chat).length;
    await chat.send({ text: "two", picture: null, forceSearch: false, files: [] });
    // The user's row and a note, no empty answer between them.
    expect(texts(chat).length).toBe(before + 2);
    expect(chat.element.querySelector(".chat-note[data-error]")).not.toBeNull();
  });

  it("refuses to switch topics while a turn runs, and reloads after a switch", async () => {
    const chat = make();
    await chat.reload();
    const reply = pending();
    answers.send_chat = () => reply.promise;
    const sent = chat.send({ text: "q", picture: null, forceSearch: false, files: [] });
    const call = vi.fn(async () => null);
    expect(await chat.switchTopic(call)).toBe(false);
    expect(call).not.toHaveBeenCalled();
    expect(status.text).toBe("Stop the previous message first");
    reply.resolve({ text: "a" });
    await sent;
    answers.current_chat_topic = () => ({ id: 4, turns: [] });
    expect(await chat.switchTopic(call)).toBe(true);
    expect(events.at(-2)).toBe("mark:4");
    expect(events.at(-1)).toBe("switched");
  });

  it("reloads on the host's update only after the quiet time that follows its own turn", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const chat = make();
      chat.chatUpdated();
      expect(calls).toEqual([]); // nothing was loaded yet
      await chat.reload();
      answers.send_chat = () => ({ text: "a" });
      await chat.send({ text: "q", picture: null, forceSearch: false, files: [] });
      const loads = () => calls.filter(([name]) => name === "current_chat_topic").length;
      const before = loads();
      chat.chatUpdated();
      await flush();
      expect(loads()).toBe(before);
      vi.setSystemTime(Date.now() + 2000);
      chat.chatUpdated();
      await flush();
      expect(loads()).toBe(before + 1);
    } finally {
      vi.useRealTimers();
    }
  });
});
