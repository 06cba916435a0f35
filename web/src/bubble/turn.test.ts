// The request the bubble follows, on its own: only its token's answers and
// notifications count, a stop is no failure, and the end of an answer tells
// whether the input had the keyboard when the request began.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { MessageArea } from "./messageArea";
import type { Frame } from "./stage";
import type { Turn } from "./turn";
import { englishTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./turn");
let Stage: typeof import("./stage");
let bridge: typeof import("../bridge");

beforeAll(async () => {
  host = await englishTestHost();
  [M, Stage, bridge] = await Promise.all([import("./turn"), import("./stage"), import("../bridge")]);
});

afterAll(() => {
  delete window.webkit;
});

let turn: Turn;
let keyboard = false;
const seen: string[] = [];
const unhooks: (() => void)[] = [];
const element = <K extends keyof HTMLElementTagNameMap>(tag: K) => document.createElement(tag);

beforeEach(() => {
  for (const unhook of unhooks.splice(0)) unhook();
  host.calls.length = 0;
  seen.length = 0;
  keyboard = false;
  const stage = Stage.cardStage(element("div"), { refuses: () => false, changed: (state) => seen.push(state) });
  const frame = { stage, cancel() {}, reset() {}, clear() {}, close() {}, armClose() {}, resize() {}, report() {} } as unknown as Frame;
  const area = {
    question: "",
    shown: "",
    whole: "streamed so far",
    thread: { append() {}, open() {}, continued: (topic: number) => seen.push(`topic:${topic}`) },
    push: (delta: string) => seen.push(`push:${delta}`),
    finish: (text: string) => seen.push(`finish:${text}`),
    stop: (text: string) => seen.push(`stop:${text}`),
  } as unknown as MessageArea;
  const parts = {
    questions: element("div"), backup: element("span"), budget: element("p"), webSource: element("div"),
    remembered: element("div"), note: element("div"), stop: element("button"),
  };
  turn = M.turn(parts, {
    frame,
    area,
    showError: (code) => seen.push(`error:${code}`),
    translate: (text) => seen.push(`translate:${text}`),
    approvalClosed: (id) => seen.push(`approval:${String(id)}`),
    capturing: () => false,
    input: { hasKeyboard: () => keyboard, clear: () => {}, focus: () => {} },
    listen: (event, handler) => unhooks.push(bridge.listen(event, handler)),
  });
});

const delta = (token: string, text: string) => host.event("brain-event", { method: "chat.delta", params: { token, delta: text } });

describe("the bubble's running request", () => {
  it("follows only its own token, and forgets it with the end of the answer", async () => {
    keyboard = true;
    host.answers.send_chat = () => ({ ok: true, value: { text: "Hello", topicId: 3, turnId: 8 } });
    turn.submit("Hi", "chat");
    const token = turn.token;
    delta("another", "nope");
    delta(token, "Hel");
    host.event("brain-event", { method: "approval.closed", params: { id: "ap1", token: "any" } });
    await flush();
    expect(seen).toEqual(["thinking", "streaming", "push:Hel", "approval:ap1", "topic:3", "finish:Hello"]);
    expect([turn.end(), turn.running, turn.end()]).toEqual([true, false, false]);
  });

  it("ends a stopped answer as stopped, shows other failures, and drops the answer of a request it forgot", async () => {
    host.answers.send_chat = () => ({ ok: false, value: "stopped" });
    turn.submit("one", "chat");
    await flush();
    // The stopped answer is shown: the message area ends it.
    turn.end();
    host.answers.send_chat = () => ({ ok: false, value: "timeout" });
    turn.submit("two", "vision");
    await flush();
    host.answers.send_chat = () => ({ ok: true, value: { text: "late" } });
    turn.forget();
    turn.submit("three", "chat");
    turn.forget();
    await flush();
    expect(seen.filter((step) => step.includes(":"))).toEqual(["stop:Stopped", "error:timeout"]);
    // A question about a snip names the snip.
    expect(host.called("send_chat").map((args) => [(args as { text: string }).text, "screenshot" in (args as object)]))
      .toEqual([["one", false], ["two", true], ["three", false]]);
  });

  it("sends a translate request's retry to the translate mode, and nothing blank", () => {
    turn.submit("   ", "chat");
    turn.submit("Bonjour", "translate");
    expect([host.called("send_chat"), seen]).toEqual([[], ["translate:Bonjour"]]);
  });
});
