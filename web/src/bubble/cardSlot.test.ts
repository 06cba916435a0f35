// The bubble's card slot on its own, against a host that answers by command
// name: the approval that keeps the card, and what other content ends.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { CardSlot } from "./cardSlot";
import type { MessageArea } from "./messageArea";
import type { Frame } from "./stage";
import { enterTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let Cards: typeof import("./cardSlot");
let Layout: typeof import("./layout");
let Stage: typeof import("./stage");
let bridge: typeof import("../bridge");
const ok = (value: unknown) => () => ({ ok: true, value });

beforeAll(async () => {
  host = enterTestHost();
  host.answers = { app_language: ok("en") };
  await (await import("../i18n/language")).languageReady;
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
// How the bubble went: one entry for each close.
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
    close: () => closed.push("content"),
    armClose: () => {},
    resize: () => {},
    report: () => {},
  };
  slot = Cards.cardSlot(ui, {
    frame,
    area: { reveal: () => {} } as unknown as MessageArea,
    readMs: 8000,
    pointerOver: () => false,
    pinned: () => false,
    requestRuns: () => false,
    focusInput: () => {},
    lookNow: () => {},
    listen: (event, handler) => unhooks.push(bridge.listen(event, handler)),
  });
});

const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
const cardState = () => $(".bubble-card")!.dataset.state;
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
