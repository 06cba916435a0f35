// The bubble's card slot on its own, against a host that answers by command
// name: the approval that keeps the card, what other content ends, and due
// reminders that other content pushed away, which come back when that
// content closes unless the focus timer holds reminders.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { CardSlot } from "./cardSlot";
import type { MessageArea } from "./messageArea";
import type { Frame } from "./stage";
import { englishTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let Cards: typeof import("./cardSlot");
let Layout: typeof import("./layout");
let Stage: typeof import("./stage");
let bridge: typeof import("../bridge");
const ok = (value: unknown) => () => ({ ok: true, value });

beforeAll(async () => {
  host = await englishTestHost();
  (await import("../todos/quick")).setChronoSource(async () => []);
  [Cards, Layout, Stage, bridge] = await Promise.all([
    import("./cardSlot"), import("./layout"), import("./stage"), import("../bridge"),
  ]);
});

afterAll(() => {
  delete window.webkit;
});

const item = (id: number, title: string) =>
  ({ id, title, day: null, time: null, repeat: null, doneAt: null, tomatoes: 0, due: true, group: "today", carried: false });
const focusState = (phase: string, holdReminders: boolean) =>
  ({ phase, round: 1, longBreak: false, settings: { focusMinutes: 25, breakMinutes: 5, longBreakMinutes: 15, longEvery: 4, holdReminders } });

let slot: CardSlot;
let root: HTMLElement;
// How the bubble went: "user" or "content" for each close with nothing instead.
let closed: string[];
const unhooks: (() => void)[] = [];

beforeEach(() => {
  for (const unhook of unhooks.splice(0)) unhook();
  slot?.dispose();
  host.calls.length = 0;
  host.answers = {
    todo_pending: ok([item(4, "Stretch")]),
    todo_answer: ok([]),
    todo_focus: ok(null),
    todo_focus_state: ok({ current: null, candidates: [item(4, "Stretch")] }),
    focus_state: ok(focusState("idle", false)),
    pending_reminders: ok([]),
  };
  closed = [];
  root = document.createElement("div");
  document.body.replaceChildren(root);
  const ui = Layout.bubbleLayout(root);
  const stage = Stage.cardStage(ui.card, {
    refuses: (next) => slot.approving && next !== "authorization",
    changed: (state) => slot.showFor(state),
  });
  const frame: Frame = {
    stage,
    cancel: () => {},
    reset: () => slot.reset(),
    clear: () => slot.reset(),
    // As the closing rule does: what shows instead, else the bubble goes.
    close: () => {
      if (!slot.instead(false)) closeNow(false);
    },
    armClose: () => {},
    resize: () => {},
    report: () => {},
  };
  const closeNow = (byUser: boolean) => {
    slot.closing(byUser);
    closed.push(byUser ? "user" : "content");
  };
  slot = Cards.cardSlot(ui, {
    frame,
    area: { reveal: () => {} } as unknown as MessageArea,
    readMs: 8000,
    pointerOver: () => false,
    pinned: () => false,
    requestRuns: () => false,
    focusInput: () => {},
    closeNow,
    lookNow: () => {},
    listen: (event, handler) => unhooks.push(bridge.listen(event, handler)),
  });
});

const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
const cardState = () => $(".bubble-card")!.dataset.state;
const dueShown = () => $(".bubble-slot[data-todo]")?.dataset.kind === "due" && $(".bubble-todo-due-item")?.textContent;
const open = async (intent: Record<string, unknown>) => {
  slot.intents[intent.mode as string](intent);
  await flush();
};

describe("the card slot", () => {
  it("keeps the card on a tool approval until the host closes that approval", async () => {
    await open({ mode: "authorization", request: { id: "ap1", token: "t", service: "Files", tool: "read", args: null } });
    await open({ mode: "tip", tip: "menu" });
    expect([cardState(), slot.approving, $("[data-choices]")!.hidden]).toEqual(["authorization", true, false]);
    expect(slot.key(new KeyboardEvent("keydown", { key: "ArrowRight" }))).toBe(true);
    expect((document.activeElement as HTMLElement).dataset.choice).toBe("deny");
    slot.approvalClosed("another");
    slot.approvalClosed("ap1");
    expect([cardState(), slot.approving]).toEqual(["tool", false]);
  });

  it("ends its cards for other content, but a focus card that waits for its answer stays and holds the bubble", async () => {
    host.event("reminders-due", [{ id: 1, revision: 1, message: "Drink water", missed: false }]);
    expect(slot.holding).toBe(true);
    host.event("reminders-due", []);
    expect(slot.holding).toBe(false);
    host.answers.focus_state = ok(focusState("done", false));
    await open({ mode: "focus", focus: "done" });
    expect([slot.holding, slot.waiting]).toEqual([true, true]);
    await open({ mode: "tip", tip: "menu" });
    expect([$("[data-tip]")!.hidden, $("[data-focus]")!.hidden, slot.waiting]).toEqual([false, false, true]);
    await open({ mode: "todo", todo: "kind of its own" });
    expect(closed).toEqual(["content"]);
  });
});

describe("due reminders in the card slot", () => {
  it("bring a due list that the focus choices pushed away back when they close, after the focus started", async () => {
    await open({ mode: "todo", todo: "due" });
    expect(dueShown()).toBe("Stretch");
    await open({ mode: "todo", todo: "pick" });
    expect(dueShown()).toBe(false);
    $(".bubble-todo-plain")!.click();
    await flush();
    expect([cardState(), dueShown(), closed]).toEqual(["todo", "Stretch", []]);
    // The focus the choice started reached the host before the question
    // whether the timer holds reminders.
    const asked = host.calls.map(([name]) => name);
    expect(asked.indexOf("todo_focus")).toBeLessThan(asked.lastIndexOf("focus_state"));
  });

  it("keep the due list back while the focus timer holds reminders, until a close after the hold", async () => {
    await open({ mode: "todo", todo: "due" });
    host.answers.focus_state = ok(focusState("focus", true));
    await open({ mode: "todo", todo: "pick" });
    $(".bubble-todo-plain")!.click();
    await flush();
    expect([dueShown(), closed]).toEqual([false, ["content"]]);

    host.answers.focus_state = ok(focusState("done", true));
    await open({ mode: "tip", tip: "menu" });
    $("[data-tip-ok]")!.click();
    await flush();
    expect([cardState(), dueShown(), closed]).toEqual(["todo", "Stretch", ["content"]]);
  });

  it("let the due list go once it is answered elsewhere, or when the user put it away with the bubble", async () => {
    await open({ mode: "todo", todo: "due" });
    await open({ mode: "tip", tip: "menu" });
    host.answers.todo_pending = ok([]);
    $("[data-tip-ok]")!.click();
    await flush();
    expect(closed).toEqual(["content"]);

    host.answers.todo_pending = ok([item(4, "Stretch")]);
    await open({ mode: "todo", todo: "due" });
    slot.closing(true);
    await open({ mode: "tip", tip: "menu" });
    $("[data-tip-ok]")!.click();
    await flush();
    expect([dueShown(), closed]).toEqual([false, ["content", "content"]]);
  });

  it("show notices again when the content over them closes by itself, but not after the user put them away", async () => {
    const notices = [{ id: 1, revision: 1, message: "Drink water", missed: false }];
    host.event("reminders-due", notices);
    await open({ mode: "tip", tip: "menu" });
    $("[data-tip-ok]")!.click();
    await flush();
    expect([cardState(), $("[data-notice]")!.hidden, closed]).toEqual(["reminder", false, []]);

    expect(slot.instead(true)).toBe(false);
    slot.closing(true);
    await open({ mode: "tip", tip: "menu" });
    $("[data-tip-ok]")!.click();
    await flush();
    expect(closed).toEqual(["content"]);
    // A new list from the host is new to the user.
    host.event("reminders-due", [...notices, { id: 2, revision: 1, message: "Stretch", missed: false }]);
    expect(slot.instead(false)).toBe(true);
  });
});
