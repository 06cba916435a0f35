import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Page from "./page";
import { Frames } from "./testHost";

let P: typeof Page;

type Reply = { ok: boolean; value: unknown } | Promise<{ ok: boolean; value: unknown }>;
type Answer = (args: Record<string, unknown>) => Reply;
const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, Answer> = {};

// The host bridge of the bubble window: answers by command name (unknown
// commands fail as the host's dispatch does) and records every call.
function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text) as { cmd?: string; args?: Record<string, unknown>; emit?: string; payload?: unknown };
          if (message.emit !== undefined) {
            calls.push([`emit:${message.emit}`, { payload: message.payload }]);
            return JSON.stringify({ ok: true, value: null });
          }
          const cmd = message.cmd!;
          calls.push([cmd, message.args ?? {}]);
          const answer = (await answers[cmd]?.(message.args ?? {})) ?? { ok: false, value: `Command ${cmd} not found` };
          return JSON.stringify(answer);
        },
      },
    },
  };
}

const hostEvent = (name: string, payload: unknown) => window.__TOVEL__!.event(name, payload);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const called = (name: string) => calls.filter(([cmd]) => cmd === name).map(([, args]) => args);

// A command answer the test settles itself.
function deferred(): { answer: Answer; resolve(value: unknown): void; reject(value: unknown): void } {
  let settle!: (reply: { ok: boolean; value: unknown }) => void;
  const reply = new Promise<{ ok: boolean; value: unknown }>((resolve) => (settle = resolve));
  return {
    answer: () => reply,
    resolve: (value) => settle({ ok: true, value }),
    reject: (value) => settle({ ok: false, value }),
  };
}

let frames: Frames;
let unmount: (() => void) | undefined;
let root: HTMLElement;
let size = { width: 320, height: 140 };

beforeAll(async () => {
  answers = { app_language: () => ({ ok: true, value: "en" }) };
  enterShell();
  await (await import("../i18n/language")).languageReady;
  P = await import("./page");
  const style = document.createElement("style");
  style.textContent = `:root { --brain-stiffness: 270; --brain-damping: 25; --brain-fade-ms: 120;
    --brain-read-ms: 8000; --brain-cps: 30; --brain-cps-max: 60; --brain-backlog: 24; }`;
  document.head.append(style);
});

afterAll(() => {
  delete window.webkit;
});

beforeEach(() => {
  calls.length = 0;
  answers = {
    bubble_intent: () => ({ ok: true, value: { mode: "input", at: 1 } }),
    bubble_history_page: () => ({ ok: true, value: { topic: null, before: null, turns: [] } }),
    size_bubble: () => ({ ok: true, value: null }),
    hide_bubble: () => ({ ok: true, value: null }),
    cancel_chat: () => ({ ok: true, value: null }),
  };
  frames = new Frames();
  size = { width: 320, height: 140 };
});

afterEach(() => {
  unmount?.();
  unmount = undefined;
  vi.useRealTimers();
  document.body.replaceChildren();
});

// Mounts the page; jsdom has no layout, so the shell reports `size`.
async function mount(): Promise<HTMLElement> {
  root = document.createElement("div");
  root.id = "app";
  document.body.append(root);
  unmount = P.mountBubble(root, frames.clock);
  const shell = root.querySelector<HTMLElement>(".bubble-shell")!;
  Object.defineProperty(shell, "offsetWidth", { get: () => size.width });
  Object.defineProperty(shell, "offsetHeight", { get: () => size.height });
  await flush();
  return root;
}

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const shown = () => $(".bubble-text").textContent!.trim();
const cardState = () => $(".bubble-card").dataset.state;

// Types a message and sends it; returns the token the page sent.
async function say(text: string): Promise<string> {
  const area = $<HTMLTextAreaElement>(".bubble-compose textarea");
  area.value = text;
  $("[data-send]").click();
  await flush();
  const sent = called("send_chat").at(-1)!;
  expect(sent.text).toBe(text);
  return sent.token as string;
}

const delta = (token: string, text: string) =>
  hostEvent("brain-event", { method: "chat.delta", params: { token, delta: text } });

describe("the bubble: a chat turn", () => {
  it("streams the deltas of its own token and ignores other tokens", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    await mount();
    expect(cardState()).toBe("input");
    const token = await say("Hi there");
    expect(token).toMatch(/^[0-9a-f-]{36}$/);
    expect(cardState()).toBe("thinking");
    expect($("[data-stop]").hidden).toBe(false);

    delta(token, "Hello **friend**");
    delta("someone-else", " INTRUDER");
    expect(cardState()).toBe("streaming");
    frames.run(1);
    expect(shown()).toBe("Hello friend");
    expect($(".bubble-text strong")?.textContent).toBe("friend");

    turn.resolve({ text: "Hello **friend**, nice day.", turnId: 7, topicId: 3 });
    await flush();
    frames.run(1.3);
    expect(shown()).toBe("Hello friend, nice day.");
    expect(cardState()).toBe("answer");
    expect($("[data-stop]").hidden).toBe(true);
    expect($<HTMLTextAreaElement>(".bubble-compose textarea").placeholder).toBe("Keep talking…");
    // The token is forgotten: a late delta of it changes nothing.
    delta(token, " more");
    frames.run(1);
    expect(shown()).toBe("Hello friend, nice day.");
  });

  it("shows a failure through its sentence, below what had streamed, with a retry", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    await mount();
    const token = await say("Question");
    delta(token, "Part of it");
    frames.run(1);
    turn.reject("timeout");
    await flush();
    expect(cardState()).toBe("error");
    expect(shown()).toBe("Part of it\n\nThat took too long. Want to try again?");
    const action = $("[data-action]");
    expect([action.hidden, action.textContent]).toEqual([false, "Try again"]);

    // The retry sends the same text again under a new token.
    answers.send_chat = deferred().answer;
    action.click();
    await flush();
    const sent = called("send_chat");
    expect(sent.map((args) => args.text)).toEqual(["Question", "Question"]);
    expect(sent[1].token).not.toBe(token);
  });

  it("leads to the settings for a failure the user must fix there, and shows host texts unchanged", async () => {
    answers.send_chat = () => ({ ok: false, value: "disabled" });
    await mount();
    await say("Hi");
    expect(shown()).toBe("Duvaziviv IV is off");
    expect($("[data-action]").textContent).toBe("Open Settings");
    $("[data-action]").click();
    await flush();
    expect(called("open_companion_page")).toEqual([{ history: false }]);
    expect(called("send_chat")).toHaveLength(1);

    hostEvent("bubble-open", { mode: "input", at: 3 });
    await flush();
    answers.send_chat = () => ({ ok: false, value: "Stop the previous message first" });
    await say("Again");
    expect(shown()).toBe("Stop the previous message first");
    expect($("[data-action]").textContent).toBe("Try again");
  });

  it("stops with the running token; a stop before any text shows Stopped", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    await mount();
    const token = await say("Long story please");
    $("[data-stop]").click();
    await flush();
    expect(called("cancel_chat")).toEqual([{ token }]);
    turn.reject("stopped");
    await flush();
    frames.run(0.1);
    expect(shown()).toBe("Stopped");
    expect(cardState()).toBe("answer");
  });

  it("gives its field the keyboard back after every answer it had it for, and still closes in time", async () => {
    vi.useFakeTimers();
    answers.send_chat = () => ({ ok: true, value: { text: "x".repeat(30), turnId: 1, topicId: 1 } });
    await mount();
    const field = $<HTMLTextAreaElement>(".bubble-compose textarea");
    expect(document.activeElement).toBe(field);
    for (const question of ["first", "second"]) {
      await say(question);
      expect(document.activeElement).not.toBe(field);
      frames.run(1.5);
      expect([cardState(), document.activeElement === field]).toEqual(["answer", true]);
    }
    vi.advanceTimersByTime(8000);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(true);

    // A field the user had left keeps out of the way of the next answer.
    hostEvent("bubble-open", { mode: "input", at: 30 });
    await flush();
    field.blur();
    await say("third");
    frames.run(1.5);
    expect([cardState(), document.activeElement === field]).toEqual(["answer", false]);
  });

  it("drops the late answer of a request it no longer follows", async () => {
    const first = deferred();
    const second = deferred();
    const turns = [first, second];
    answers.send_chat = (args) => turns.shift()!.answer(args);
    await mount();
    const old = await say("First");
    // The chat window took over: the page forgets the token without cancelling.
    hostEvent("bubble-panel-open", null);
    expect(called("cancel_chat")).toEqual([]);
    hostEvent("bubble-open", { mode: "input", at: 2 });
    await flush();
    const token = await say("Second");
    expect(token).not.toBe(old);

    first.resolve({ text: "old answer", turnId: 1, topicId: 1 });
    delta(old, "old delta");
    await flush();
    frames.run(1);
    expect(shown()).toBe("");
    expect(cardState()).toBe("thinking");

    second.resolve({ text: "new answer", turnId: 2, topicId: 1 });
    await flush();
    frames.run(1.3);
    expect(shown()).toBe("new answer");
  });

  it("sizes its window when the content changes size, and only then", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    await mount();
    const token = await say("Hi");
    const before = called("size_bubble").length;
    expect(called("size_bubble").at(-1)).toEqual({ width: 320, height: 140 });

    size = { width: 330, height: 180 };
    delta(token, "a longer answer that makes the bubble grow");
    frames.run(0.5);
    await flush();
    const sizes = called("size_bubble").slice(before);
    expect(sizes).toEqual([{ width: 330, height: 180 }]);
    frames.run(1);
    await flush();
    expect(called("size_bubble").length).toBe(before + 1);
  });
});

describe("the bubble: opening and closing", () => {
  it("shows the host's refusal of a size in its note line", async () => {
    answers.size_bubble = () => ({ ok: false, value: "The bubble can't take that size" });
    await mount();
    expect(called("size_bubble")).toEqual([{ width: 320, height: 140 }]);
    expect($("[data-note]").hidden).toBe(false);
    expect($("[data-note]").textContent).toBe("The bubble can't take that size");
  });

  it("dispatches the same payload once", async () => {
    await mount();
    answers.bubble_history_page = () => ({ ok: true, value: { topic: 5, before: null, turns: [] } });
    hostEvent("bubble-open", { mode: "greeting", at: 42, text: "Hello, I'm new here" });
    await flush();
    expect(shown()).toBe("Hello, I'm new here");
    $(".bubble-text").textContent = "changed";
    hostEvent("bubble-open", { mode: "greeting", at: 42, text: "Hello, I'm new here" });
    await flush();
    expect(shown()).toBe("changed");
  });

  it("closes after the reading time, unless pinned", async () => {
    vi.useFakeTimers();
    answers.send_chat = () => ({ ok: true, value: { text: "x".repeat(100), turnId: 1, topicId: 1 } });
    await mount();
    await say("Tell me");
    frames.run(1.5);
    expect(cardState()).toBe("answer");
    vi.advanceTimersByTime(16_399);
    expect(called("hide_bubble")).toEqual([]);
    vi.advanceTimersByTime(1);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(true);
    vi.advanceTimersByTime(120);
    await flush();
    expect(called("hide_bubble")).toEqual([{}]);

    hostEvent("bubble-open", { mode: "input", at: 9 });
    await flush();
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(false);
    await say("Again");
    $("[data-pin]").click();
    frames.run(1.5);
    vi.advanceTimersByTime(120_000);
    expect(called("hide_bubble")).toHaveLength(1);
  });

  it.each([
    ["the pointer moves over the card without an entry heard", () => $(".bubble-card").dispatchEvent(new Event("pointermove")),
      () => $(".bubble-card").dispatchEvent(new Event("pointerleave"))],
    // Clicked into, as the user takes it: the answer gave the field its focus back already.
    ["its input has the focus", () => {
      $("textarea").dispatchEvent(new Event("pointerdown"));
      $("textarea").focus();
    }, () => $("textarea").blur()],
  ])("never closes by itself while %s, and closes in time after", async (_, hold, release) => {
    vi.useFakeTimers();
    answers.send_chat = () => ({ ok: true, value: { text: "x".repeat(30), turnId: 1, topicId: 1 } });
    await mount();
    await say("Tell me");
    frames.run(1.5);
    expect(cardState()).toBe("answer");
    vi.advanceTimersByTime(4000);
    hold();
    vi.advanceTimersByTime(120_000);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(false);
    release();
    vi.advanceTimersByTime(7999);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(false);
    vi.advanceTimersByTime(1);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(true);
  });

  it("closes on Escape and on a pet click; a second pet click during the fade keeps it", async () => {
    vi.useFakeTimers();
    await mount();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    vi.advanceTimersByTime(120);
    await flush();
    expect(called("hide_bubble")).toHaveLength(1);

    hostEvent("bubble-open", { mode: "input", at: 20 });
    hostEvent("bubble-pet-click", null);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(true);
    hostEvent("bubble-pet-click", null);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(false);
    vi.advanceTimersByTime(1_000);
    await flush();
    expect(called("hide_bubble")).toHaveLength(1);
  });

  it("opens the history thread of the open topic and pages back", async () => {
    const pages: Record<string, unknown> = {
      null: { topic: 3, before: 10, turns: [{ question: "q4", answer: "a4" }, { question: "q5", answer: "a5" }] },
      10: { topic: 3, before: null, turns: [{ question: "q1", answer: "a1" }] },
    };
    answers.bubble_history_page = (args) => ({ ok: true, value: pages[String(args.before)] });
    await mount();
    await flush();
    expect(called("bubble_history_page")[0]).toEqual({ topic: null, before: null });
    const thread = $(".bubble-thread");
    expect(thread.hidden).toBe(false);
    const texts = () =>
      [...thread.querySelectorAll(".bubble-msg")].map((p) => `${(p as HTMLElement).dataset.who}:${p.textContent!.trim()}`);
    expect(texts()).toEqual(["mine:q4", "theirs:a4", "mine:q5", "theirs:a5"]);
    const older = $(".bubble-older");
    expect([older.hidden, older.textContent]).toEqual([false, "Earlier messages"]);
    older.click();
    await flush();
    expect(called("bubble_history_page")[1]).toEqual({ topic: 3, before: 10 });
    expect(texts().slice(0, 2)).toEqual(["mine:q1", "theirs:a1"]);
    expect(older.hidden).toBe(true);
  });

  it("shows a replayed answer rendered as a live one, from the start of the newest exchange", async () => {
    answers.bubble_history_page = () => ({
      ok: true,
      value: { topic: 4, before: null, turns: [{ question: "**not bold**", answer: "**Bold** and `code`\n\n- one" }] },
    });
    await mount();
    await flush();
    const [mine, theirs] = [...$(".bubble-thread").querySelectorAll<HTMLElement>(".bubble-msg")];
    expect(mine.textContent).toBe("**not bold**");
    expect([theirs.querySelector("strong")?.textContent, theirs.querySelector("code")?.textContent]).toEqual(["Bold", "code"]);
    expect(theirs.querySelector("li")?.textContent).toBe("one");
  });

  it("shows the marks stored with a question in the interface's language", async () => {
    answers.bubble_history_page = () => ({
      ok: true,
      value: { topic: 4, before: null, turns: [
        { question: "［图片］What is in this picture?", answer: "A cat." },
        { question: "［截图］［文件：Screenshot text］What does it say?", answer: "Paper boats." },
      ] },
    });
    await mount();
    await flush();
    const asked = [...$(".bubble-thread").querySelectorAll<HTMLElement>(".bubble-msg[data-who=mine]")].map((p) => p.textContent);
    expect(asked).toEqual(["[Image] What is in this picture?", "[Screenshot][File: Screenshot text] What does it say?"]);
  });

  it("offers a retry when a history page fails", async () => {
    answers.bubble_history_page = () => ({ ok: false, value: "Couldn't read earlier messages" });
    await mount();
    await flush();
    const older = $(".bubble-older");
    expect([$(".bubble-thread").hidden, older.hidden, older.textContent]).toEqual([false, false, "Retry loading messages"]);
    answers.bubble_history_page = () => ({ ok: true, value: { topic: 2, before: null, turns: [{ question: "q", answer: "a" }] } });
    older.click();
    await flush();
    expect(called("bubble_history_page").at(-1)).toEqual({ topic: null, before: null });
    expect($(".bubble-thread .bubble-msg").textContent).toBe("q");
  });

  it("moves the answered exchange into the thread on a follow-up", async () => {
    answers.send_chat = () => ({ ok: true, value: { text: "first answer", turnId: 1, topicId: 1 } });
    await mount();
    await say("first question");
    frames.run(1.5);
    answers.send_chat = deferred().answer;
    await say("second question");
    const lines = [...$(".bubble-thread").querySelectorAll(".bubble-msg")].map((p) => p.textContent!.trim());
    expect(lines).toEqual(["first question", "first answer"]);
    expect($(".bubble-mine").textContent).toBe("second question");
  });
});

// The message area's geometry, which jsdom does not lay out: `content()`
// pixels of content, of which the area shows nine lines (180 px), or up to
// 480 px while a note or a card lifts the limit, as the style sheet does.
// The scroll position is kept within range as a browser keeps it: a
// shorter end pulls it back for good.
function areaGeometry(content: () => number) {
  const area = $(".bubble-messages");
  let top = 0;
  const lifted = () =>
    area.querySelector(":scope > .bubble-slot:not([hidden]), :scope > .bubble-note:not([hidden])") !== null;
  const height = () => Math.min(content(), lifted() ? 480 : 180);
  const end = () => Math.max(0, content() - height());
  Object.defineProperty(area, "scrollHeight", { get: content, configurable: true });
  Object.defineProperty(area, "clientHeight", { get: height, configurable: true });
  Object.defineProperty(area, "scrollTop", {
    get: () => (top = Math.min(top, end())),
    set: (value: number) => (top = Math.max(0, Math.min(value, end()))),
    configurable: true,
  });
  return {
    top: () => area.scrollTop,
    end,
    // The user turns the wheel until the area stands at `to`.
    wheelTo(to: number) {
      area.dispatchEvent(new WheelEvent("wheel", { deltaY: to < area.scrollTop ? -120 : 120 }));
      area.scrollTop = to;
      area.dispatchEvent(new Event("scroll"));
    },
  };
}

describe("the bubble: where its lines break", () => {
  // The bubble's style sheet applies in this document (the test build loads
  // it); each page's language is the document's.
  it("keeps Korean and Japanese words whole, breaks Chinese between characters, and any word wider than a line", async () => {
    await mount();
    const before = document.documentElement.lang;
    const rules = (lang: string) => {
      document.documentElement.lang = lang;
      const style = getComputedStyle($(".bubble-messages"));
      return [lang, style.wordBreak || "normal", style.overflowWrap];
    };
    try {
      expect(["en", "zh-CN", "zh-Hant-TW", "ja", "ko"].map(rules)).toEqual([
        ["en", "normal", "anywhere"],
        ["zh-CN", "normal", "anywhere"],
        ["zh-Hant-TW", "normal", "anywhere"],
        ["ja", "keep-all", "anywhere"],
        ["ko", "keep-all", "anywhere"],
      ]);
    } finally {
      document.documentElement.lang = before;
    }
  });
});

describe("the bubble: the newest turn in view", () => {
  const tallHistory = { topic: 2, before: null, turns: [{ question: "Give me a long answer", answer: "long ".repeat(400) }] };

  it("keeps the turn being answered in view through tool notes and an approval, unless the user scrolls away", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    answers.bubble_history_page = () => ({ ok: true, value: tallHistory });
    answers.approve_tool = () => ({ ok: true, value: null });
    await mount();
    const area = areaGeometry(() => 1500 + shown().length * 10);
    const token = await say("Please remind me to stretch");
    expect(area.top()).toBe(area.end());

    // A tool's note lifts the line limit; the first words end it again.
    hostEvent("brain-event", { method: "chat.toolStart", params: { token, name: "reminder_create" } });
    expect(area.top()).toBe(area.end());
    delta(token, "Done. I'll remind you.");
    frames.run(1);
    expect(cardState()).toBe("streaming");
    expect(area.top()).toBe(area.end());

    hostEvent("bubble-open", {
      mode: "authorization",
      at: 6,
      request: { id: "ap2", token, service: "echo-box", tool: "echo", args: { text: "hello" } },
    });
    await flush();
    expect(area.top()).toBe(area.end());
    $<HTMLButtonElement>("[data-choices] button").click();
    await flush();
    hostEvent("brain-event", { method: "approval.closed", params: { id: "ap2" } });
    delta(token, " The echo says hello.");
    frames.run(1);
    expect(area.top()).toBe(area.end());

    // Scrolled up during the turn, the view stays where the user put it
    // until the user comes back to the end.
    area.wheelTo(300);
    delta(token, " More words that arrive while the user reads above.");
    frames.run(2);
    hostEvent("brain-event", { method: "chat.toolStart", params: { token, name: "echo" } });
    expect(area.top()).toBe(300);
    area.wheelTo(area.end());
    delta(token, " And the last ones.");
    frames.run(2);
    expect(area.top()).toBe(area.end());
  });

  it("comes back to the end when a due to-do's card goes after it is completed", async () => {
    vi.useFakeTimers();
    answers.send_chat = () => ({ ok: true, value: { text: "Added the to-do.", turnId: 2, topicId: 2 } });
    answers.bubble_history_page = () => ({ ok: true, value: tallHistory });
    answers.todo_pending = () => ({ ok: true, value: [{ id: 4, title: "Send the weekly report", time: "07:44" }] });
    answers.todo_answer = () => ({ ok: true, value: [] });
    await mount();
    const area = areaGeometry(() => 1500 + shown().length * 10);
    await say("Add a to-do: send the weekly report");
    frames.run(1.5);
    expect(cardState()).toBe("answer");
    $("[data-pin]").click();

    hostEvent("todo-due", null);
    await flush();
    expect($("[data-todo]").hidden).toBe(false);
    expect(area.top()).toBe(area.end());
    $(".bubble-todo-done").click();
    await flush();
    expect($(".bubble-todo-note").textContent).toBe("Done!");
    vi.advanceTimersByTime(2400);
    expect($("[data-todo]").hidden).toBe(true);
    expect(area.top()).toBe(area.end());
  });

  it("keeps a screenshot's answer in view when the earlier turns of its topic come in above it", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    answers.bubble_history_page = () => ({ ok: true, value: { ...tallHistory, topic: 11 } });
    // The newest earlier exchange starts far above the end.
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return DOMRect.fromRect({ y: this.classList.contains("bubble-exchange") ? -900 : 0 });
    });
    try {
      await mount();
      const area = areaGeometry(() => 600 + ($(".bubble-thread").hidden ? 0 : 1400) + shown().length * 10);
      hostEvent("bubble-open", { mode: "snip-ask", at: 8, generation: 4, topic: 11, question: "Who?" });
      await flush();
      turn.resolve({ text: "A cat on a mat.", turnId: 30, topicId: 11 });
      await flush();
      expect(called("bubble_history_page").at(-1)).toEqual({ topic: 11, before: 30 });
      frames.run(1);
      expect(shown()).toBe("A cat on a mat.");
      expect(area.top()).toBe(area.end());
    } finally {
      rect.mockRestore();
    }
  });
});

describe("the bubble: screenshot questions", () => {
  it("asks about a snip with its generation and topic, and snips again after a failure", async () => {
    answers.send_chat = () => ({ ok: false, value: "timeout" });
    answers.start_snip = () => ({ ok: true, value: null });
    await mount();
    hostEvent("bubble-open", { mode: "snip-ask", at: 8, generation: 4, topic: 11, question: "" });
    await flush();
    const sent = called("send_chat");
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ text: "What is this?", screenshot: 4, screenshotTopic: 11 });
    expect(cardState()).toBe("error");
    expect($(".bubble-card").dataset.mode).toBe("vision");
    $("[data-action]").click();
    await flush();
    expect(called("start_snip")).toEqual([{}]);
    expect(called("send_chat")).toHaveLength(1);
  });

  it("opens the thread before the answered turn of a chosen topic and tells the other windows", async () => {
    answers.send_chat = () => ({ ok: true, value: { text: "A cat.", turnId: 30, topicId: 11 } });
    await mount();
    hostEvent("bubble-open", { mode: "snip-ask", at: 8, generation: 4, topic: 11, question: "Who?" });
    await flush();
    expect(called("emit:snip-topic")).toEqual([{ payload: { generation: 4, topic: 11 } }]);
    expect(called("bubble_history_page").at(-1)).toEqual({ topic: 11, before: 30 });
    frames.run(1);
    expect(shown()).toBe("A cat.");
  });
});

describe("the bubble: questions and approvals", () => {
  it("shows the pet's question of its own turn and answers it", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    answers.answer_question = () => ({ ok: true, value: true });
    await mount();
    const token = await say("Plan my day");
    hostEvent("brain-event", { method: "chat.question", params: { token: "other", id: "q0", question: "No", options: [] } });
    hostEvent("brain-event", { method: "chat.question", params: { token, id: "q1", question: "Morning or evening?", options: ["Morning", "Evening"] } });
    const forms = root.querySelectorAll("fieldset[data-question-id]");
    expect(forms).toHaveLength(1);
    expect(forms[0].querySelector("legend")!.textContent).toBe("Morning or evening?");
    (forms[0].querySelector("button") as HTMLButtonElement).click();
    await flush();
    expect(called("answer_question")).toEqual([{ token, id: "q1", answer: "Morning" }]);
    expect(root.querySelector("fieldset[data-question-id]")).toBeNull();
  });

  it("holds the card on a tool approval until the host closes it", async () => {
    vi.useFakeTimers();
    const turn = deferred();
    answers.send_chat = turn.answer;
    await mount();
    const token = await say("Read this page");
    hostEvent("bubble-open", {
      mode: "authorization",
      at: 5,
      request: { id: "ap1", token, service: "网页读取", tool: "web_read", args: { url: "https://example.com" } },
    });
    await flush();
    expect(cardState()).toBe("authorization");
    const choices = [...root.querySelectorAll<HTMLButtonElement>("[data-choices] button")];
    expect(choices.map((b) => [b.dataset.choice, b.textContent])).toEqual([
      ["once", "Allow"], ["deny", "Deny"], ["always", "Always allow"],
    ]);
    expect($("[data-note]").textContent).toContain("Web reader · web_read");
    expect($("[data-note]").textContent).toContain("Denied automatically in 120 seconds");
    vi.advanceTimersByTime(120_000);
    expect($("[data-note]").textContent).toContain("Denied automatically in 0 seconds");

    // Deltas queue, but the card stays on the approval.
    delta(token, "Reading");
    expect(cardState()).toBe("authorization");

    // The host has no approval command yet: its failure shows, nothing is
    // taken as approved.
    choices[0].click();
    await flush();
    expect(called("approve_tool")).toEqual([{ id: "ap1", choice: "once" }]);
    expect($("[data-note]").textContent).toBe("The permission request has ended");
    expect(cardState()).toBe("authorization");

    hostEvent("brain-event", { method: "approval.closed", params: { id: "another" } });
    expect(cardState()).toBe("authorization");
    hostEvent("brain-event", { method: "approval.closed", params: { id: "ap1" } });
    expect(cardState()).toBe("tool");
  });

  it("shows a memory receipt whose undo reports the host's failure", async () => {
    const turn = deferred();
    answers.send_chat = turn.answer;
    answers.memory_edit = () => ({ ok: false, value: "Command memory_edit not found" });
    await mount();
    const token = await say("I like tea");
    hostEvent("brain-event", {
      method: "chat.remembered",
      params: { token, receipt: { id: 12, petId: "cat", entries: [], expiresInMs: 60_000 } },
    });
    const line = $("[data-remembered]");
    expect([line.hidden, line.querySelector("span")!.textContent]).toEqual([false, "Got it, remembered"]);
    line.querySelector("button")!.click();
    await flush();
    expect(called("memory_edit")).toEqual([{ petId: "cat", undoId: 12 }]);
    expect(line.querySelector("span")!.textContent).toBe("Command memory_edit not found");
    expect(line.querySelector("button")!.hidden).toBe(true);
  });

  it("shows only the receipts of its running turn, undoes one, and hides the line in time", async () => {
    vi.useFakeTimers();
    const turn = deferred();
    answers.send_chat = turn.answer;
    answers.memory_edit = () => ({ ok: true, value: {} });
    await mount();
    const token = await say("I like tea");
    const line = $("[data-remembered]");
    const remembered = (params: Record<string, unknown>) => hostEvent("brain-event", { method: "chat.remembered", params });
    const lineText = () => [line.hidden, line.querySelector("span")!.textContent, line.querySelector("button")!.hidden];

    remembered({ token: "a-review", receipt: { id: 1, petId: "cat", expiresInMs: 5_000 } });
    expect(line.hidden).toBe(true);

    // Without a receipt there is nothing to undo; the line goes after 5 s.
    remembered({ token, receipt: null });
    expect(lineText()).toEqual([false, "Already remembered", true]);
    vi.advanceTimersByTime(5_000);
    expect(line.hidden).toBe(true);

    remembered({ token, receipt: { id: 3, petId: "cat", entries: [{ book: "user", added: "Likes tea" }], expiresInMs: 4_000 } });
    line.querySelector("button")!.click();
    expect(line.querySelector("button")!.disabled).toBe(true);
    await flush();
    expect(called("memory_edit")).toEqual([{ petId: "cat", undoId: 3 }]);
    expect(lineText()).toEqual([false, "Undone", true]);
    vi.advanceTimersByTime(4_000);
    expect(line.hidden).toBe(true);

    // Once the reply is finished the turn's token is gone.
    turn.resolve({ text: "Noted.", turnId: 2, topicId: 1 });
    await flush();
    frames.run(1.5);
    expect(cardState()).toBe("answer");
    remembered({ token, receipt: { id: 4, petId: "cat", expiresInMs: 5_000 } });
    expect(line.hidden).toBe(true);
  });
});

describe("the bubble: translating a selection", () => {
  const payload = (extra: Record<string, unknown> = {}) =>
    ({ mode: "translate", source: "Guten Tag", at: 50, generation: 7, target: 4194305, ...extra });
  const text = (selector: string) => $(selector).textContent;

  it("translates a captured selection, streams it, and replaces the selection with it", async () => {
    const request = deferred();
    answers.translate_selection = request.answer;
    answers.companion_settings = () => ({ ok: true, value: { translationTarget: "fr" } });
    answers.replace_with_translation = () => ({ ok: true, value: null });
    await mount();
    // The field measures its one line while the composer shows, nothing while it is hidden.
    const field = $<HTMLTextAreaElement>(".bubble-compose textarea");
    Object.defineProperty(field, "scrollHeight", { get: () => ($(".bubble-compose").hidden ? 0 : 20) });
    hostEvent("bubble-open", { mode: "selecting", at: 40, generation: 7 });
    await flush();
    expect(cardState()).toBe("thinking");
    expect($("[data-stop]").hidden).toBe(true);
    frames.run(2 / 60);
    await flush();
    expect(called("companion_timing")).toEqual([{ kind: "translate-visible", at: 40 }]);

    hostEvent("bubble-open", payload());
    await flush();
    const sent = called("translate_selection")[0];
    expect(sent).toMatchObject({ text: "Guten Tag", action: "translate", tone: "auto" });
    expect($("[data-stop]").hidden).toBe(false);
    expect(text(".bubble-source-text")).toBe("Guten Tag");
    expect($<HTMLDetailsElement>("[data-source]").open).toBe(true);
    expect($("[data-tabs]").hidden).toBe(false);
    expect($<HTMLSelectElement>("[data-partner]").value).toBe("fr");

    delta(sent.token as string, "Bonjour");
    request.resolve({ text: "Bonjour !", into: "fr" });
    await flush();
    frames.run(2);
    await flush();
    expect(cardState()).toBe("answer");
    expect(shown()).toBe("Bonjour !");
    expect(text("[data-into]")).toBe("In French");
    expect($("[data-copy]").hidden).toBe(false);
    expect(text("[data-copy]")).toBe("Copy translation");
    expect($("[data-history]").hidden).toBe(false);
    expect($(".bubble-compose").hidden).toBe(false);
    expect(field.style.height).not.toBe("0px");

    $("[data-replace]").click();
    await flush();
    expect(called("replace_with_translation")).toEqual([{ text: "Bonjour !", target: 4194305 }]);
  });

  it("shows the host's refusal of a partner language and of a timing, and keeps the stored partner", async () => {
    answers.translate_selection = () => ({ ok: true, value: { text: "Bonjour", into: "fr" } });
    answers.companion_settings = () => ({ ok: true, value: { translationTarget: "fr" } });
    answers.set_translation_partner = () => ({ ok: false, value: "Couldn't save the settings" });
    answers.companion_timing = () => ({ ok: false, value: "invalid args `at` for command `companion_timing`: expected an integer" });
    await mount();
    hostEvent("bubble-open", { mode: "selecting", at: 40, generation: 7 });
    await flush();
    frames.run(2 / 60);
    await flush();
    expect($("[data-note]").hidden).toBe(false);
    expect($("[data-note]").textContent).toBe("invalid args `at` for command `companion_timing`: expected an integer");

    hostEvent("bubble-open", payload());
    await flush();
    const partner = $<HTMLSelectElement>("[data-partner]");
    partner.value = "de";
    partner.dispatchEvent(new Event("change"));
    await flush();
    expect(called("set_translation_partner")).toEqual([{ target: "de" }]);
    expect($("[data-note]").hidden).toBe(false);
    expect($("[data-note]").textContent).toBe("Couldn't save the settings");
    expect(partner.value).toBe("fr");
  });

  it("keeps translating when the intent it asked for on loading comes back after a newer one", async () => {
    // The page asks for the intent as it loads while the host goes on from
    // "selecting" to "translate": the older answer must not undo the newer.
    const intent = deferred();
    answers.bubble_intent = intent.answer;
    answers.translate_selection = () => ({ ok: true, value: { text: "Bonjour", into: "fr" } });
    await mount();
    hostEvent("bubble-open", payload());
    await flush();
    intent.resolve({ mode: "selecting", at: 40, generation: 7 });
    await flush();
    frames.run(2);
    await flush();
    expect(called("translate_selection")).toHaveLength(1);
    expect(cardState()).toBe("answer");
    expect(shown()).toBe("Bonjour");
  });

  it("copies instead when the replacement fails, and hides the replace button", async () => {
    answers.translate_selection = () => ({ ok: true, value: { text: "Bonjour", into: "fr" } });
    answers.replace_with_translation = () => ({ ok: false, value: "Couldn't replace the selection" });
    answers.copy_translation = () => ({ ok: true, value: null });
    await mount();
    hostEvent("bubble-open", payload());
    await flush();
    frames.run(2);
    await flush();
    $("[data-replace]").click();
    await flush();
    expect(called("copy_translation")).toEqual([{ text: "Bonjour" }]);
    expect($("[data-replace]").hidden).toBe(true);
    expect(text("[data-copy]")).toBe("Couldn't replace, so it's copied");
  });

  it("switches tabs by cancelling the running request; only translate and polish can be copied", async () => {
    const first = deferred();
    answers.translate_selection = first.answer;
    await mount();
    hostEvent("bubble-open", payload({ source: "x".repeat(73) }));
    await flush();
    expect($<HTMLDetailsElement>("[data-source]").open).toBe(false);
    const running = called("translate_selection")[0].token;
    answers.translate_selection = () => ({ ok: true, value: { text: "A short summary." } });
    $("[data-tab=summarize]").click();
    await flush();
    expect(called("cancel_chat")).toContainEqual({ token: running });
    expect(called("translate_selection")[1]).toMatchObject({ action: "summarize" });
    first.reject("stopped");
    frames.run(2);
    await flush();
    expect(shown()).toBe("A short summary.");
    expect($("[data-copy]").hidden).toBe(true);
    expect($("[data-bar]").hidden).toBe(true);
  });

  it("takes the same payload once, and typed text never offers tabs or replacement", async () => {
    answers.translate_selection = () => ({ ok: true, value: { text: "Hallo", into: "de" } });
    answers.read_clipboard_text = () => ({ ok: true, value: "  from the clipboard \n" });
    answers.focus_bubble = () => ({ ok: true, value: null });
    await mount();
    hostEvent("bubble-open", payload());
    hostEvent("bubble-open", payload());
    await flush();
    expect(called("translate_selection")).toHaveLength(1);

    hostEvent("bubble-open", { mode: "translate-input", at: 60 });
    await flush();
    expect(cardState()).toBe("input");
    $("[data-paste]").click();
    await flush();
    const area = $<HTMLTextAreaElement>(".bubble-compose textarea");
    expect(area.value).toBe("from the clipboard");
    $("[data-send]").click();
    await flush();
    frames.run(2);
    await flush();
    expect(called("translate_selection")[1]).toMatchObject({ text: "from the clipboard", action: "translate" });
    expect($("[data-tabs]").hidden).toBe(true);
    expect($("[data-replace]").hidden).toBe(true);
    expect($("[data-copy]").hidden).toBe(false);
  });

  it("shows a failed capture with a retry of the capture", async () => {
    answers.retry_selection = () => ({ ok: true, value: null });
    await mount();
    hostEvent("bubble-open", { mode: "error", reason: "clipboard", at: 70 });
    await flush();
    expect(shown()).toBe("I can't read the selected text right now. Select it again and retry.");
    $("[data-action]").click();
    await flush();
    expect(called("retry_selection")).toHaveLength(1);
  });

  it.each([
    // No settings page can fix this one on Linux: the card says what can.
    ["screenPermission", "Tovel couldn't read the screen this time. Linux has no setting to allow it"],
    ["screenRefused", "The desktop didn't hand over a picture of the screen"],
    ["screenRefusedUnasked", "The desktop turned the screenshot down without asking you"],
    ["screenPortal", "This desktop gives Tovel no picture of the screen"],
    ["screenPortalFailed", "The desktop's screenshot service failed to hand over a picture"],
    ["screenPortalLate", "The desktop didn't hand over the screenshot in time"],
  ])("shows a snip the desktop gave no picture for (%s), with a new snip as its action", async (reason, start) => {
    answers.start_snip = () => ({ ok: true, value: null });
    await mount();
    hostEvent("bubble-open", { mode: "error", reason, at: 71 });
    await flush();
    expect(shown().startsWith(start)).toBe(true);
    expect($("[data-action]").textContent).toBe("Try again");
    $("[data-action]").click();
    await flush();
    expect(called("start_snip")).toHaveLength(1);
    expect(called("open_permission_settings")).toEqual([]);
  });

  // A chat snip that hid the bubble gets it back with the chat: closing the
  // card then would hide what the host shows again.
  it.each([
    ["closes the card", {}, true],
    ["leaves the bubble to the chat that returns", { returns: true }, false],
  ])("says that a snip waits on the desktop until its cancel, which ends that snip and %s", async (_, more, closes) => {
    answers.cancel_snip = () => ({ ok: true, value: null });
    answers.hide_bubble = () => ({ ok: true, value: null });
    await mount();
    hostEvent("bubble-open", { mode: "snip-wait", generation: 7, at: 73, ...more });
    await flush();
    expect(cardState()).toBe("waiting");
    expect(shown()).toBe("Waiting for the desktop to hand over the screenshot. If it shows a dialog, answer it there.");
    expect($("[data-action]").hidden).toBe(false);
    expect($("[data-action]").textContent).toBe("Cancel");
    expect($(".bubble-compose").hidden).toBe(true);
    $("[data-action]").click();
    await flush();
    expect(called("cancel_snip")).toEqual([{ generation: 7 }]);
    expect($(".bubble-shell").hasAttribute("data-closing")).toBe(closes);
    if (closes) await vi.waitFor(() => expect(called("hide_bubble")).toHaveLength(1));
  });

  it("shows a note of the host's as plain text", async () => {
    await mount();
    hostEvent("bubble-open", { mode: "note", text: "Copied, paste it with <b>Ctrl+V</b>", at: 72 });
    await flush();
    expect(shown()).toBe("Copied, paste it with <b>Ctrl+V</b>");
    expect(document.querySelector(".bubble-text b")).toBeNull();
    expect(cardState()).toBe("answer");
  });
});

describe("the bubble: the clipboard panel", () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("mounts on clip-open, types a chosen text at the caret and gives the window back on clip-closed", async () => {
    answers.clip_session = () => ({ ok: true, value: null });
    answers.clip_preferences = () => ({ ok: true, value: { enabled: true, excluded: "", retentionDays: 7 } });
    answers.clip_search = () => ({ ok: true, value: [] });
    answers.clip_close = () => ({ ok: true, value: null });
    await mount();
    const area = $<HTMLTextAreaElement>(".bubble-compose textarea");
    area.value = "see: now";
    area.focus();
    area.setSelectionRange(5, 5);
    const typed: string[] = [];
    area.addEventListener("input", () => typed.push(area.value));

    hostEvent("clip-open", { id: 4 });
    await vi.waitFor(() => expect(document.querySelector(".clip-panel")).not.toBeNull());
    expect(root.inert).toBe(true);
    const sizedBefore = called("size_bubble").length;

    // Another session's events do nothing.
    hostEvent("clip-insert", { session: 3, id: 9, text: "nope" });
    hostEvent("clip-closed", { id: 3 });
    expect(document.querySelector(".clip-panel")).not.toBeNull();

    hostEvent("clip-insert", { session: 4, id: 9, text: "the clip " });
    await flush();
    expect(area.value).toBe("see: the clip now");
    expect(area.selectionStart).toBe(14);
    expect(typed).toEqual(["see: the clip now"]);
    expect(called("clip_close")).toEqual([{ session: 4 }]);

    hostEvent("clip-closed", { id: 4 });
    expect(document.querySelector(".clip-panel")).toBeNull();
    expect(root.inert).toBe(false);
    expect(document.activeElement).toBe(area);
    expect(called("size_bubble").length).toBeGreaterThanOrEqual(sizedBefore);
  });

  it("gives way to the translation the user asked for, while other content waits behind it", async () => {
    answers.clip_session = () => ({ ok: true, value: { id: 6 } });
    answers.clip_preferences = () => ({ ok: true, value: { enabled: true, excluded: "", retentionDays: 7 } });
    answers.clip_search = () => ({ ok: true, value: [] });
    answers.clip_close = () => ({ ok: true, value: null });
    answers.companion_settings = () => ({ ok: true, value: {} });
    answers.translate_selection = () => ({ ok: true, value: { text: "Bonjour", into: "fr" } });
    answers.bubble_intent = () => ({ ok: true, value: null });
    await mount();
    await vi.waitFor(() => expect(document.querySelector(".clip-panel")).not.toBeNull());

    hostEvent("bubble-open", { mode: "tip", tip: "menu", at: 3 });
    await flush();
    expect(called("clip_close")).toEqual([]);

    hostEvent("bubble-open", { mode: "translate", source: "Hello", at: 4, generation: 4 });
    await flush();
    expect(called("clip_close")).toEqual([{ session: 6 }]);
    expect(called("translate_selection")).toHaveLength(1);
    hostEvent("clip-closed", { id: 6 });
    frames.run(1);
    expect(document.querySelector(".clip-panel")).toBeNull();
    expect(root.inert).toBe(false);
    expect(shown()).toBe("Bonjour");
  });

  it("copies the clip instead when there was no field to type into, and mounts a panel opened before it loaded", async () => {
    answers.clip_session = () => ({ ok: true, value: { id: 8 } });
    answers.clip_preferences = () => ({ ok: true, value: { enabled: true, excluded: "", retentionDays: 7 } });
    answers.clip_search = () => ({ ok: true, value: [] });
    answers.clip_copy = () => ({ ok: false, value: "Can't write to the clipboard right now" });
    answers.bubble_intent = () => ({ ok: true, value: null });
    await mount();
    await vi.waitFor(() => expect(document.querySelector(".clip-panel")).not.toBeNull());
    hostEvent("clip-insert", { session: 8, id: 2, text: "x" });
    await settle();
    expect(called("clip_copy")).toEqual([{ session: 8, id: 2 }]);
    expect(document.querySelector(".clip-status")!.textContent).toBe("Can't write to the clipboard right now");
  });
});
