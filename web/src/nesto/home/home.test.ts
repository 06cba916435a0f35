import { beforeAll, describe, expect, it, vi } from "vitest";
import type * as HomeModule from "./home";
import type * as TodayModule from "./todayCard";
import type * as FocusModule from "./focusCard";
import type { HomeCard } from "./card";
import type { TodoApi, TodoItem } from "../../todos/api";
import type * as FocusTimer from "../../focus/focus";
import type { FocusClient, FocusState } from "../../focus/focus";
import { readHomeCards, type HomeCardId } from "./choice";
import { settleEnglish } from "../../i18n/testEnglish";

let H: typeof HomeModule;
let T: typeof TodayModule;
let F: typeof FocusModule;
let defaultState: typeof FocusTimer.defaultState;

beforeAll(async () => {
  await settleEnglish();
  H = await import("./home");
  T = await import("./todayCard");
  F = await import("./focusCard");
  ({ defaultState } = await import("../../focus/focus"));
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the stored choice of cards", () => {
  it.each<[string, unknown, HomeCardId[]]>([
    ["absent", undefined, ["today", "focus", "memory"]],
    ["null", null, ["today", "focus", "memory"]],
    ["empty", [], []],
    ["unknown and repeated ids", [{ id: "usage" }, { id: "today" }, { id: "usage" }, { id: "weather" }, { id: 3 }], ["usage", "today"]],
    ["in the order chosen", [{ id: "chats" }, { id: "memory" }, { id: "focus" }], ["chats", "memory", "focus"]],
  ])("%s", (_, stored, shown) => {
    expect(readHomeCards(stored)).toEqual(shown);
  });
});

// Cards that only record what the home does with them.
function fakeCard(id: HomeCardId, offered: (settings: { enabled?: boolean }) => boolean = () => true) {
  const element = document.createElement("article");
  element.dataset.card = id;
  const card: HomeCard & { reloads: number } = {
    id,
    element,
    reloads: 0,
    offered,
    reload: async () => {
      card.reloads += 1;
    },
  };
  return card;
}

describe("the home", () => {
  function mount(assistant: Record<string, unknown>, saveAnswer = true) {
    const cards = {
      today: fakeCard("today"),
      focus: fakeCard("focus"),
      memory: fakeCard("memory", (s) => s.enabled === true),
      chats: fakeCard("chats", (s) => s.enabled === true),
      usage: fakeCard("usage", (s) => s.enabled === true),
    };
    const saved: unknown[] = [];
    const handlers = new Map<string, (payload: unknown) => void>();
    const home = H.mountHome({
      doc: document,
      cards: Object.values(cards),
      invoke: (async (name: string) => (name === "companion_settings" ? assistant : null)) as HomeModule.HomeOptions["invoke"],
      listen: ((event: string, handler: (payload: unknown) => void) => handlers.set(event, handler)) as HomeModule.HomeOptions["listen"],
      inApp: true,
      save: vi.fn(async (change) => {
        saved.push(change);
        return saveAnswer;
      }),
    });
    document.body.replaceChildren(home.element);
    const shown = () => [...home.element.querySelectorAll<HTMLElement>(".home-grid > [data-card]")].map((e) => e.dataset.card);
    return { home, cards, saved, shown, assistant, handlers };
  }

  it("shows the chosen cards that the assistant's settings allow, in order, reading each once when it comes", async () => {
    const { home, cards, shown } = mount({ enabled: false });
    await flush();
    home.show({});
    expect(shown()).toEqual(["today", "focus"]);
    home.show({ homeCards: [{ id: "usage" }, { id: "focus" }, { id: "today" }] });
    expect(shown()).toEqual(["focus", "today"]);
    expect([cards.today.reloads, cards.focus.reloads, cards.usage.reloads]).toEqual([1, 1, 0]);
    home.show({ homeCards: [] });
    expect(shown()).toEqual([]);
    expect(home.element.querySelector<HTMLElement>(".home-grid")!.hidden).toBe(true);
  });

  it("follows the assistant being switched on", async () => {
    const assistant: Record<string, unknown> = { enabled: false };
    const { home, shown, handlers } = mount(assistant);
    await flush();
    home.show({});
    expect(shown()).toEqual(["today", "focus"]);
    assistant.enabled = true;
    handlers.get("companion-settings")!(assistant);
    await flush();
    expect(shown()).toEqual(["today", "focus", "memory"]);
  });

  it("saves the choice from its chooser and shows it once saved", async () => {
    const { home, saved, shown } = mount({ enabled: true });
    await flush();
    home.show({});
    home.element.querySelector<HTMLButtonElement>(".home-cards-key")!.click();
    const box = (id: string) => home.element.querySelector<HTMLInputElement>(`.home-chooser-row[data-card="${id}"] input`)!;
    expect(["today", "focus", "memory", "chats", "usage"].map((id) => box(id).checked)).toEqual([true, true, true, false, false]);
    box("chats").checked = true;
    box("chats").dispatchEvent(new Event("change"));
    await flush();
    expect(saved).toEqual([{ homeCards: [{ id: "today" }, { id: "focus" }, { id: "memory" }, { id: "chats" }] }]);
    expect(shown()).toEqual(["today", "focus", "memory", "chats"]);

    // The arrow keys move a card.
    home.element.querySelector<HTMLButtonElement>('.home-chooser-row[data-card="chats"] .home-move')!
      .dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true }));
    await flush();
    expect(saved[1]).toEqual({ homeCards: [{ id: "today" }, { id: "focus" }, { id: "chats" }, { id: "memory" }] });
    expect(shown()).toEqual(["today", "focus", "chats", "memory"]);
  });

  it("keeps what it shows when the save fails", async () => {
    const { home, shown } = mount({ enabled: true }, false);
    await flush();
    home.show({});
    home.element.querySelector<HTMLButtonElement>(".home-cards-key")!.click();
    const today = home.element.querySelector<HTMLInputElement>('.home-chooser-row[data-card="today"] input')!;
    today.checked = false;
    today.dispatchEvent(new Event("change"));
    await flush();
    expect(shown()).toEqual(["today", "focus", "memory"]);
  });
});

const todo = (id: number, fields: Partial<TodoItem> = {}): TodoItem => ({
  id,
  title: `Task ${id}`,
  day: "2025-03-07",
  time: null,
  repeat: null,
  doneAt: null,
  tomatoes: 0,
  due: false,
  group: "today",
  carried: false,
  ...fields,
});

function fakeTodos(items: TodoItem[]): TodoApi {
  return {
    list: async () => items,
    onChanged: () => {},
    focusState: async () => ({ current: null, candidates: [] }),
    focus: vi.fn(async () => null),
  } as unknown as TodoApi;
}

describe("the today card", () => {
  const now = () => new Date(2025, 2, 7, 10, 0);

  it("lists five of today's open to-dos and sends the rest to the to-do page", async () => {
    const items = [1, 2, 3, 4, 5, 6, 7].map((id) => todo(id, { time: id === 2 ? "15:00" : null }));
    items.push(todo(8, { group: "later", day: null }), todo(9, { group: "done", doneAt: now().getTime() }));
    const card = T.mountTodayCard({ doc: document, api: fakeTodos(items), now });
    await card.reload();
    const lines = [...card.element.querySelectorAll(".home-todo")].map((line) => line.textContent);
    expect(lines).toHaveLength(5);
    expect(lines[1]).toContain("3:00 PM");
    expect(card.element.querySelector(".home-link")!.textContent).toBe("2 more on the To-dos page");
    expect(card.element.querySelector(".home-count")!.textContent).toBe("7 left");
    expect(card.element.querySelector<HTMLElement>(".home-todo-field")!.hidden).toBe(true);
    card.hidden?.();
  });

  it("says what was done today once nothing is left, with the field to add one", async () => {
    const done = todo(1, { group: "done", doneAt: now().getTime() });
    const card = T.mountTodayCard({ doc: document, api: fakeTodos([done, todo(2, { group: "done", doneAt: now().getTime() })]), now });
    await card.reload();
    expect(card.element.querySelector(".home-note")!.textContent).toBe("All done for today: 2 tasks.");
    expect(card.element.querySelector<HTMLElement>(".home-todo-field")!.hidden).toBe(false);
    const empty = T.mountTodayCard({ doc: document, api: fakeTodos([]), now });
    await empty.reload();
    expect(empty.element.querySelector(".home-note")!.textContent).toBe("Nothing to do today.");
    card.hidden?.();
    empty.hidden?.();
  });
});

describe("the focus card", () => {
  const client = (state: FocusState): FocusClient & { ran: string[] } => {
    const ran: string[] = [];
    return {
      ran,
      load: async () => state,
      run: async (op) => {
        ran.push(op);
        return state;
      },
      saveSettings: async () => state,
      listen: () => () => {},
    };
  };

  // The timer's round counts the focus phases already finished.
  it.each<[string, Partial<FocusState>, string]>([
    ["the first focus", { phase: "focus", round: 0 }, "Focusing · No. 1"],
    ["the first focus, paused", { phase: "focus", round: 0, pausedLeft: 60_000 }, "Focusing · No. 1"],
    ["the break after it", { phase: "break", round: 1 }, "On a break · No. 1"],
    ["the second focus", { phase: "focus", round: 1 }, "Focusing · No. 2"],
    ["the break after the fourth", { phase: "break", round: 4, longBreak: true }, "On a break · No. 4"],
  ])("numbers %s from one", async (_, phase, side) => {
    const state: FocusState = { ...defaultState(), length: 1_500_000, endsAt: Date.now() + 600_000, now: Date.now(), ...phase };
    const card = F.mountFocusCard({ doc: document, focus: client(state), todos: fakeTodos([]), visible: () => false });
    await card.reload();
    expect(card.element.querySelector(".home-card-side")!.textContent).toBe(side);
  });

  it("shows the running session with its time and keys, or the week with a start key", async () => {
    const running: FocusState = { ...defaultState(), phase: "focus", round: 2, length: 1_500_000, endsAt: Date.now() + 600_000, now: Date.now() };
    const focus = client(running);
    const todos = fakeTodos([]);
    const card = F.mountFocusCard({ doc: document, focus, todos, visible: () => false });
    await card.reload();
    expect(card.element.querySelector(".home-card-side")!.textContent).toBe("Focusing · No. 3");
    expect(card.element.querySelector(".home-focus-time")!.textContent).toMatch(/^(10:00|9:59)$/);
    card.element.querySelector<HTMLButtonElement>(".home-focus-pause")!.click();
    await flush();
    expect(focus.ran).toEqual(["pause"]);

    const idle: FocusState = { ...defaultState(), streak: 3, weekMinutes: 0 };
    const resting = F.mountFocusCard({ doc: document, focus: client(idle), todos, visible: () => false });
    await resting.reload();
    expect(resting.element.querySelector(".home-card-side")!.textContent).toBe("3-day streak");
    expect(resting.element.querySelector(".home-focus-none")!.textContent).toBe("No focus this week");
    resting.element.querySelector<HTMLButtonElement>(".home-focus-start")!.click();
    await flush();
    // Without a to-do to choose, the session starts at once, for the timer alone.
    expect(todos.focus).toHaveBeenCalledWith(null);
  });
});
