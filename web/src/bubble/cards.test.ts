// The bubble's cards of the reminders, the to-dos and the focus timer, in the
// real bubble page against a host that answers by command name.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Page from "./page";
import { bubbleTimings, enterTestHost, flush, type TestHost } from "./testHost";

let P: typeof Page;

let host: TestHost;
const ok = (value: unknown) => () => ({ ok: true, value });
const hostEvent = (name: string, payload: unknown) => host.event(name, payload);
const called = (name: string) => host.called(name);
const frames = { frame: () => {}, now: () => 0 };

let root: HTMLElement;
let unmount: (() => void) | undefined;
const $ = <T extends HTMLElement = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const cardState = () => $(".bubble-card").dataset.state;
const hidden = () => called("hide_bubble").length;

function todo(id: number, title: string, extra: Record<string, unknown> = {}) {
  return { id, title, day: null, time: null, repeat: null, doneAt: null, tomatoes: 0, due: false, group: "today", carried: false, ...extra };
}

function focusState(phase: string, extra: Record<string, unknown> = {}) {
  return {
    phase,
    endsAt: 0,
    length: 0,
    pausedLeft: null,
    round: 1,
    longBreak: false,
    settings: { focusMinutes: 25, breakMinutes: 5, longBreakMinutes: 15, longEvery: 4 },
    ...extra,
  };
}

beforeAll(async () => {
  host = enterTestHost();
  host.answers = { app_language: ok("en") };
  await (await import("../i18n/language")).languageReady;
  P = await import("./page");
  // The date library's chunk is the quick-add field's own business.
  (await import("../todos/quick")).setChronoSource(async () => []);
  bubbleTimings();
});

afterAll(() => {
  delete window.webkit;
});

beforeEach(() => {
  host.calls.length = 0;
  host.answers = {
    bubble_intent: ok(null),
    size_bubble: ok(null),
    hide_bubble: ok(null),
    pending_reminders: ok([]),
    focus_state: ok(focusState("idle")),
    todo_ai_ready: ok(false),
  };
});

afterEach(() => {
  unmount?.();
  unmount = undefined;
  vi.useRealTimers();
  document.body.replaceChildren();
});

async function mount(): Promise<void> {
  root = document.createElement("div");
  document.body.append(root);
  unmount = P.mountBubble(root, frames);
  const shell = root.querySelector<HTMLElement>(".bubble-shell")!;
  Object.defineProperty(shell, "offsetWidth", { get: () => 320 });
  Object.defineProperty(shell, "offsetHeight", { get: () => 140 });
  await flush();
}

async function open(intent: Record<string, unknown>): Promise<void> {
  hostEvent("bubble-open", { at: Math.random(), ...intent });
  await flush();
}

describe("the reminder notices", () => {
  const due = [
    { id: 1, revision: 2, message: "Water the plants", missed: false },
    { id: 4, revision: 1, message: "Call Lin", missed: false },
  ];

  it("shows the pending notices, answers them all, and closes once none is left", async () => {
    vi.useFakeTimers();
    host.answers.pending_reminders = ok(due);
    host.answers.resolve_reminders = ok([]);
    await mount();
    await open({ mode: "reminder" });
    expect(cardState()).toBe("reminder");
    expect($(".bubble-notice-title").textContent).toBe("Reminders due");
    expect($(".bubble-notice-body").textContent).toBe("Water the plants\nCall Lin");

    hostEvent("reminders-due", [{ ...due[0], missed: true }]);
    expect($(".bubble-notice-title").textContent).toBe("Missed reminders");
    hostEvent("reminders-due", [due[1]]);
    expect($(".bubble-notice-title").textContent).toBe("Reminders");

    $("[data-notice-later]").click();
    $("[data-notice-later]").click();
    await flush();
    expect(called("resolve_reminders")).toEqual([{ items: [{ id: 4, revision: 1 }], snooze: true }]);
    expect($("[data-notice]").hidden).toBe(true);
    vi.advanceTimersByTime(120);
    await flush();
    expect(hidden()).toBe(1);
  });

  it("says so when a notice changed meanwhile, and shows the list as it is now", async () => {
    host.answers.pending_reminders = ok(due);
    await mount();
    host.answers.resolve_reminders = () => ({ ok: false, value: "The reminder changed. See the latest one" });
    host.answers.pending_reminders = ok([{ ...due[0], revision: 3, message: "Water the plants now" }]);
    $("[data-notice-ack]").click();
    await flush();
    expect($(".bubble-notice-body").textContent).toBe("Water the plants now");
    expect($("[data-notice-error]").textContent).toBe("The reminder changed. See the latest one");
  });

  it("keeps a pinned bubble open with its input when the last notice goes, and holds an answer open", async () => {
    host.answers.pending_reminders = ok(due);
    await mount();
    await open({ mode: "reminder" });
    $("[data-pin]").click();
    hostEvent("reminders-due", []);
    expect(cardState()).toBe("input");
    expect(hidden()).toBe(0);

    // Switching reminders off clears the notices.
    hostEvent("reminders-due", due);
    hostEvent("companion-settings", { reminders: false });
    expect($("[data-notice]").hidden).toBe(true);
  });
});

describe("the to-do card", () => {
  it("answers the due to-dos at once; done says so and closes after 2400 ms", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date(2026, 2, 10, 19, 29));
    host.answers.todo_pending = ok([todo(3, "Tea", { time: "19:20", due: true }), todo(5, "Run", { due: true })]);
    host.answers.todo_answer = ok([]);
    await mount();
    await open({ mode: "todo", todo: "due" });
    expect(cardState()).toBe("todo");
    expect($$(".bubble-todo-due-item").map((row) => row.textContent)).toEqual(["Tea7:20 PM", "Run"]);

    $(".bubble-todo-snooze").click();
    expect($$(".bubble-todo-snooze-choice").map((b) => b.dataset.action)).toEqual(["snooze10", "snooze60", "tonight", "tomorrow"]);
    $(".bubble-todo-done").click();
    $(".bubble-todo-done").click();
    await flush();
    expect(called("todo_answer")).toEqual([{ ids: [3, 5], action: "done" }]);
    expect($(".bubble-todo-note").textContent).toBe("Done!");
    vi.advanceTimersByTime(2399);
    expect($("[data-todo]").hidden).toBe(false);
    vi.advanceTimersByTime(1 + 120);
    await flush();
    expect(hidden()).toBe(1);
  });

  it("starts a focus from a today row's menu, as the hub's rows do", async () => {
    host.answers.todo_list = ok([todo(1, "Tea"), todo(2, "Call", { group: "later" })]);
    host.answers.todo_focus = ok(null);
    await mount();
    await open({ mode: "todo", todo: "today" });
    expect($$(".todo-row .todo-row-title").map((row) => row.textContent)).toEqual(["Tea"]);
    const lists = called("todo_list").length;
    $(".todo-row .todo-more").click();
    const items = [...document.querySelectorAll<HTMLElement>(".todo-menu-item")];
    expect(items.map((item) => item.textContent)).toEqual(["Move to later", "Edit", "Focus", "Delete"]);
    items.find((item) => item.textContent === "Focus")!.click();
    await flush();
    expect(called("todo_focus")).toEqual([{ id: 1 }]);
    expect(called("todo_list").length).toBe(lists + 1);
  });

  it("says so when the host refuses a removal after the undo time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    host.answers.todo_list = ok([todo(1, "Tea")]);
    host.answers.todo_remove = () => ({ ok: false, value: "No such to-do" });
    await mount();
    await open({ mode: "todo", todo: "today" });
    $(".todo-row .todo-delete").click();
    await vi.advanceTimersByTimeAsync(5000);
    await flush();
    expect(called("todo_remove")).toEqual([{ id: 1 }]);
    expect($(".bubble-todo-note").textContent).toBe("No such to-do");
  });

  it("offers tonight only before 19:30; a snooze closes at once, a failure says so", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date(2026, 2, 10, 19, 30));
    host.answers.todo_pending = ok([todo(3, "Tea", { due: true })]);
    host.answers.todo_answer = () => ({ ok: false, value: "No such to-do" });
    await mount();
    await open({ mode: "todo", todo: "due" });
    $(".bubble-todo-snooze").click();
    expect($$(".bubble-todo-snooze-choice").map((b) => b.dataset.action)).toEqual(["snooze10", "snooze60", "tomorrow"]);
    $<HTMLButtonElement>('[data-action="snooze10"]').click();
    await flush();
    expect($(".bubble-todo-note").textContent).toBe("No such to-do");
    expect($<HTMLButtonElement>('[data-action="snooze10"]').disabled).toBe(false);

    host.answers.todo_answer = ok([]);
    $<HTMLButtonElement>('[data-action="snooze10"]').click();
    await flush();
    expect($("[data-todo]").hidden).toBe(true);
    vi.advanceTimersByTime(120);
    await flush();
    expect(hidden()).toBe(1);
  });

  it("closes at once when nothing is due any more", async () => {
    host.answers.todo_pending = ok([]);
    await mount();
    hostEvent("todo-due", null);
    await flush();
    expect($("[data-todo]").hidden).toBe(true);
  });

  it("picks the to-do for a focus session, and goes by itself after a minute", async () => {
    vi.useFakeTimers();
    host.answers.todo_focus_state = ok({ current: null, candidates: [todo(2, "Report", { time: "15:00" })] });
    host.answers.todo_focus = ok(focusState("focus"));
    await mount();
    await open({ mode: "todo", todo: "pick" });
    expect($(".bubble-todo-length").textContent).toBe("25 min");
    expect($(".bubble-todo-candidate").textContent).toBe("Report3:00 PM");
    $(".bubble-todo-candidate").click();
    expect(called("todo_focus")).toEqual([{ id: 2 }]);

    await open({ mode: "todo", todo: "pick" });
    $(".bubble-todo-plain").click();
    expect(called("todo_focus")).toEqual([{ id: 2 }, { id: null }]);

    await open({ mode: "todo", todo: "pick" });
    vi.advanceTimersByTime(59_999);
    expect($("[data-todo]").hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect($("[data-todo]").hidden).toBe(true);
  });

  it("shows six of today's to-dos, and its link leads to the to-do page", async () => {
    const today = [1, 2, 3, 4, 5, 6, 7].map((id) => todo(id, `T${id}`));
    host.answers.todo_list = ok([...today, todo(8, "Later", { group: "later" })]);
    host.answers.open_nesto = ok(null);
    host.answers.todo_add = (args) => ({ ok: true, value: todo(9, String((args.fields as { title: string }).title)) });
    await mount();
    await open({ mode: "todo", todo: "today" });
    expect($$(".todo-row")).toHaveLength(6);
    expect($(".bubble-todo-later").textContent).toBe("1 more later");
    expect($(".bubble-todo-link").textContent).toBe("1 more on the To-dos page");

    const input = $<HTMLInputElement>(".todo-quick-input");
    input.value = "Buy milk";
    input.dispatchEvent(new Event("input"));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await vi.waitFor(() => expect(called("todo_add")).toHaveLength(1), { timeout: 5000 });
    expect(called("todo_add")[0]).toMatchObject({ fields: { title: "Buy milk" }, source: "bubble" });
    await vi.waitFor(() => expect($(".bubble-todo-note").textContent).toBe("Added: Buy milk"), { timeout: 5000 });

    $(".bubble-todo-link").click();
    expect(called("open_nesto")).toHaveLength(1);
    expect(called("emit:nesto-block")).toEqual(["reminders"]);
    expect($("[data-todo]").hidden).toBe(true);
  });
});

describe("the focus card", () => {
  it("notes an automatic change for 8 s without choices", async () => {
    vi.useFakeTimers();
    host.answers.focus_state = ok(focusState("break", { longBreak: true }));
    await mount();
    await open({ mode: "focus", focus: "auto-break" });
    expect(cardState()).toBe("focus");
    expect($("[data-focus-text]").textContent).toBe("Session done! Taking a 15-minute break.");
    expect($$(".bubble-focus-choice")).toHaveLength(0);
    vi.advanceTimersByTime(7999);
    expect($("[data-focus]").hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect($("[data-focus]").hidden).toBe(true);
  });

  it("waits for a choice after a finished focus, with the to-do the session went to", async () => {
    vi.useFakeTimers();
    host.answers.focus_state = ok(focusState("done", { round: 4 }));
    host.answers.todo_focus_state = ok({ current: todo(2, "Report", { tomatoes: 3 }), candidates: [] });
    host.answers.focus_rest = ok(focusState("break"));
    await mount();
    await open({ mode: "focus", focus: "done" });
    expect($("[data-focus-text]").textContent).toBe("Awesome streak—4 sessions in a row! Take a proper 15-minute break.");
    expect($$(".bubble-focus-choice").map((b) => b.dataset.op)).toEqual(["rest", "start", "stop"]);
    expect($("[data-focus-todo]").textContent).toContain("Report");
    expect($("[data-focus-todo]").textContent).toContain("3 tomatoes");

    // Neither Escape nor a pet click ends a card that waits.
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    hostEvent("bubble-pet-click", null);
    vi.advanceTimersByTime(60_000);
    expect(hidden()).toBe(0);

    $('[data-op="rest"]').click();
    await flush();
    expect(called("focus_rest")).toEqual([{}]);
    vi.advanceTimersByTime(120);
    await flush();
    expect(hidden()).toBe(1);
  });

  it("ends a waiting card when the timer moves on, and asks at start-up in a waiting phase", async () => {
    host.answers.focus_state = ok(focusState("rested"));
    await mount();
    expect($("[data-focus]").dataset.focusWaiting).toBe("rested");
    expect($$(".bubble-focus-choice").map((b) => b.dataset.op)).toEqual(["start", "stop"]);
    hostEvent("focus-changed", { state: focusState("focus"), moment: "Started" });
    expect($("[data-focus]").hidden).toBe(true);
  });

  it("tells the done texts apart by the round", async () => {
    const { focusText } = await import("./focusCard");
    const state = (round: number) => ({ ...focusState("done", { round }), settings: { ...focusState("done").settings } }) as never;
    expect(focusText("done", state(3), () => 0)).toBe("Nice work! You stayed focused—take 5 minutes to recharge.");
    expect(focusText("done-away", state(3), () => 0)).toBe("That session finished while you were away. Take 5 minutes off.");
    expect(focusText("done-away", state(8), () => 0)).toContain("8 sessions");
  });
});

describe("intents without a card", () => {
  it("close the bubble rather than open an empty chat", async () => {
    vi.useFakeTimers();
    await mount();
    await open({ mode: "focus", focus: "no-such-moment" });
    expect(document.activeElement).not.toBe($("textarea"));
    vi.advanceTimersByTime(120);
    await flush();
    expect(hidden()).toBe(1);
  });
});
