import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { languageReady } from "../i18n/language";
import { typeTime } from "../i18n/testTime";
import type { FocusClient, FocusState } from "../focus/focus";
import type { TodoItem } from "./api";
import { mountTodoPage } from "./page";
import { setChronoSource } from "./quick";

// The page in English, chosen before the language module loads.
vi.hoisted(() => history.replaceState(null, "", "?lang=en"));

beforeAll(async () => {
  await languageReady;
  // The page's own rules are under test here; the date library has its own.
  setChronoSource(async () => []);
});

// Wednesday 11 March 2026, 10:00.
const NOW = new Date(2026, 2, 11, 10, 0);
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

function todo(id: number, extra: Partial<TodoItem> = {}): TodoItem {
  return { id, title: `task ${id}`, day: "2026-03-11", time: null, repeat: null, doneAt: null, tomatoes: 0, due: false, group: "today", carried: false, ...extra };
}

// The host's to-do commands over a fixed list; a command named in
// `failures` fails with that text.
class FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  items: TodoItem[] = [];
  current: TodoItem | null = null;
  ready = false;
  drafts: unknown[] = [];
  failures: Record<string, string> = {};
  phase: FocusState["phase"] = "idle";
  events = new Map<string, () => void>();
  focusChanged: (() => void) | null = null;

  invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args: structuredClone(args) });
    if (this.failures[cmd]) throw this.failures[cmd];
    switch (cmd) {
      case "todo_list":
        return structuredClone(this.items) as T;
      case "todo_focus_state":
        return { current: this.current, candidates: [] } as T;
      case "todo_ai_ready":
        return this.ready as T;
      case "todo_plan":
        return this.drafts as T;
      case "todo_add":
        return todo(100 + this.named("todo_add").length) as T;
      default:
        return null as T;
    }
  };
  listen = <T>(event: string, handler: (payload: T) => void) => {
    this.events.set(event, () => handler(null as T));
    return () => {};
  };
  focus: FocusClient = {
    load: async () => ({ phase: this.phase }) as FocusState,
    run: async () => ({}) as FocusState,
    saveSettings: async () => ({}) as FocusState,
    listen: (handler) => {
      this.focusChanged = () => handler({ state: {} as FocusState, moment: null });
      return () => {};
    },
  };
  named = (cmd: string) => this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  changes = () => this.calls.filter((c) => !["todo_list", "todo_focus_state", "todo_ai_ready"].includes(c.cmd));
}

async function mount(host: FakeHost) {
  const panel = document.createElement("section");
  const tab = document.createElement("button");
  document.body.append(tab, panel);
  mountTodoPage({ doc: document, panel, tab, invoke: host.invoke, listen: host.listen, focus: host.focus });
  await settle();
  const row = (id: number) => panel.querySelector<HTMLElement>(`.todo-row[data-id="${id}"]`)!;
  const click = (id: number, selector: string) => row(id).querySelector<HTMLElement>(selector)!.click();
  return { panel, tab, row, click };
}

describe("the to-do list", () => {
  it("groups the to-dos and words days, times, repeats and carried ones", async () => {
    const host = new FakeHost();
    host.items = [
      todo(1, { carried: true, day: "2026-03-10" }),
      todo(2, { time: "15:00", repeat: "daily", tomatoes: 8 }),
      todo(3, { group: "later", day: "2026-03-14", time: "09:30", repeat: "weekly" }),
      todo(4, { group: "later", day: null }),
      todo(5, { group: "done", doneAt: NOW.getTime() }),
    ];
    const { panel, tab, row } = await mount(host);
    const meta = (id: number) => row(id).querySelector(".todo-meta")?.textContent ?? "";
    expect(meta(1)).toBe("From yesterday");
    expect(meta(2)).toBe("3:00 PM · Every day");
    expect(meta(3)).toMatch(/^Sat, Mar 14 · 9:30 AM · Every week$/);
    expect(meta(4)).toBe("");
    expect(row(2).querySelector(".todo-tomatoes")?.textContent).toBe("●●●●●●+2");
    expect(row(2).querySelector(".todo-tomatoes")?.getAttribute("aria-label")).toBe("8 tomatoes");
    expect(row(5).closest("details")).not.toBeNull();
    expect(row(5).querySelector(".todo-grip")).toBeNull();
    expect([...panel.querySelectorAll(".todo-group-title")].map((h) => h.textContent)).toEqual(["Today2", "Later2", "Completed1"]);
    expect(tab.dataset.count).toBe("2");
    expect(panel.querySelector(".todo-drag-hint")).not.toBeNull();
    expect(localStorage.getItem("todo-drag-hint-seen")).toBe("1");
  });

  it("shows the empty texts, no done section and no badge without to-dos", async () => {
    const host = new FakeHost();
    const { panel, tab } = await mount(host);
    expect([...panel.querySelectorAll(".todo-empty")].map((p) => p.textContent)).toEqual([
      "Nothing for today. Jot one down?",
      "Things without a day go here.",
    ]);
    expect(panel.querySelector("details.todo-done")).toBeNull();
    expect(panel.querySelector(".todo-drag-hint")).toBeNull();
    expect(tab.dataset.count).toBeUndefined();
  });

  it("marks the to-do in focus only while a focus phase runs", async () => {
    const host = new FakeHost();
    host.items = [todo(1)];
    host.current = todo(1);
    const { row } = await mount(host);
    expect(row(1).dataset.focusing).toBeUndefined();
    host.phase = "focus";
    host.focusChanged!();
    await settle();
    expect(row(1).dataset.focusing).toBe("");
    expect(row(1).querySelector(".todo-meta")?.textContent).toBe("In focus");
    expect(row(1).querySelector(".todo-start")).toBeNull();
  });

  it("reloads on todos-changed and keeps what it showed when the list fails", async () => {
    const host = new FakeHost();
    host.items = [todo(1)];
    const { panel } = await mount(host);
    host.items = [todo(1), todo(2)];
    host.events.get("todos-changed")!();
    await settle();
    expect(panel.querySelectorAll(".todo-row")).toHaveLength(2);
    host.failures.todo_list = "disk";
    host.events.get("todos-changed")!();
    await settle();
    expect(panel.querySelectorAll(".todo-row")).toHaveLength(2);
  });
});

describe("changing to-dos", () => {
  it("completes a ticked row after the delay, and not when ticked again", async () => {
    const host = new FakeHost();
    host.items = [todo(1), todo(2)];
    const { row, click } = await mount(host);
    click(1, ".todo-check");
    expect(row(1).dataset.state).toBe("leaving");
    await vi.advanceTimersByTimeAsync(1199);
    expect(host.named("todo_complete")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.named("todo_complete")).toEqual([{ id: 1 }]);

    click(2, ".todo-check");
    await vi.advanceTimersByTimeAsync(600);
    click(2, ".todo-check");
    expect(row(2).dataset.state).toBe("open");
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.named("todo_complete")).toEqual([{ id: 1 }]);
  });

  it("reopens a done row at once", async () => {
    const host = new FakeHost();
    host.items = [todo(5, { group: "done", doneAt: 1 })];
    const { click } = await mount(host);
    click(5, ".todo-check");
    await settle();
    expect(host.named("todo_reopen")).toEqual([{ id: 5 }]);
  });

  it("removes a deleted row after the undo window, and keeps it on undo", async () => {
    const host = new FakeHost();
    host.items = [todo(1), todo(2)];
    const { row, click } = await mount(host);
    click(1, ".todo-delete");
    expect(row(1).dataset.state).toBe("removed");
    expect(row(1).textContent).toContain("Deleted");
    host.events.get("todos-changed")!(); // held: the row keeps its undo line
    await settle();
    expect(row(1).dataset.state).toBe("removed");
    await vi.advanceTimersByTimeAsync(4000);
    expect(host.named("todo_remove")).toEqual([{ id: 1 }]);

    click(2, ".todo-delete");
    row(2).querySelector<HTMLElement>(".todo-undo")!.click();
    expect(row(2).dataset.state).toBe("open");
    expect(row(2).querySelector(".todo-row-title")?.textContent).toBe("task 2");
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.named("todo_remove")).toEqual([{ id: 1 }]);
  });

  it("shows the host's refusal of a removal and lists the to-do again", async () => {
    const host = new FakeHost();
    host.items = [todo(1)];
    host.failures.todo_remove = "No such to-do";
    const { panel, row, click } = await mount(host);
    click(1, ".todo-delete");
    await vi.advanceTimersByTimeAsync(4000);
    expect(host.named("todo_remove")).toEqual([{ id: 1 }]);
    expect(panel.querySelector(".todo-error")?.textContent).toBe("No such to-do");
    expect(row(1).dataset.state).not.toBe("removed");
  });

  it("edits a row, showing a failure inside the form", async () => {
    const host = new FakeHost();
    host.items = [todo(1, { time: "08:00", repeat: "daily" })];
    const { row } = await mount(host);
    row(1).querySelector(".todo-row-title")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    const form = row(1).querySelector<HTMLFormElement>("form.todo-edit")!;
    form.querySelector<HTMLInputElement>(".todo-edit-title")!.value = "renamed";
    form.querySelector<HTMLInputElement>(".todo-edit-day")!.value = "";
    typeTime(form.querySelector(".todo-edit-time")!, "", "");
    form.querySelector<HTMLSelectElement>(".todo-edit-repeat")!.value = "";
    host.failures.todo_update = "A to-do needs 1 to 200 characters";
    form.requestSubmit();
    await settle();
    expect(form.querySelector(".todo-edit-error")?.textContent).toBe("A to-do needs 1 to 200 characters");
    expect(form.isConnected).toBe(true);
    delete host.failures.todo_update;
    form.requestSubmit();
    await settle();
    expect(host.named("todo_update").at(-1)).toEqual({ id: 1, fields: { title: "renamed", day: "", time: "", repeat: "" } });
    expect(form.isConnected).toBe(false);
  });

  it("moves a to-do between groups from its menu", async () => {
    const host = new FakeHost();
    host.items = [todo(1), todo(3, { group: "later", day: null })];
    const { click } = await mount(host);
    const choose = (label: string) =>
      [...document.querySelectorAll<HTMLElement>(".todo-menu-item")].find((item) => item.textContent === label)!.click();
    click(3, ".todo-more");
    expect([...document.querySelectorAll(".todo-menu-item")].map((i) => i.textContent)).toEqual(["Move to today", "Edit", "Delete"]);
    choose("Move to today");
    click(1, ".todo-more");
    choose("Move to later");
    await settle();
    expect(host.named("todo_move")).toEqual([
      { id: 3, today: true, before: null },
      { id: 1, today: false, before: null },
    ]);
  });

  it("adds what the quick field read, and shows a failure keeping the text", async () => {
    const host = new FakeHost();
    const { panel } = await mount(host);
    const input = panel.querySelector<HTMLInputElement>(".todo-quick-input")!;
    const enter = async (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event("input"));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
      await settle();
    };
    await enter("明日15時に会議");
    expect(host.named("todo_add")).toEqual([{ fields: { title: "会議", day: "2026-03-12", time: "15:00", repeat: "" }, source: "app" }]);
    expect(input.value).toBe("");
    host.failures.todo_add = "A to-do needs 1 to 200 characters";
    await enter("buy milk");
    expect(panel.querySelector(".todo-error")?.textContent).toBe("A to-do needs 1 to 200 characters");
    expect(input.value).toBe("buy milk");
  });
});

describe("dragging a row", () => {
  // Lays the groups and rows out 40 px apart, top to bottom.
  function layOut(panel: HTMLElement) {
    let top = 0;
    for (const element of panel.querySelectorAll<HTMLElement>(".todo-group, .todo-row")) {
      const at = (top += 40);
      element.getBoundingClientRect = () => ({ top: at, bottom: at + 40, height: 40, left: 0, right: 300, width: 300, x: 0, y: at, toJSON: () => ({}) });
    }
  }
  const drag = (grip: HTMLElement, from: number, to: number) => {
    grip.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientY: from, bubbles: true }));
    grip.dispatchEvent(new PointerEvent("pointermove", { clientY: to }));
    grip.dispatchEvent(new PointerEvent("pointerup", { clientY: to }));
  };

  it("moves a later to-do above the first today row, and calls nothing for its own place", async () => {
    const host = new FakeHost();
    host.items = [todo(1), todo(2), todo(3, { group: "later", day: null })];
    const { panel, row } = await mount(host);
    // today group 40, row 1 at 80, row 2 at 120, later group 160, row 3 at 200
    layOut(panel);
    drag(row(3).querySelector(".todo-grip")!, 220, 85);
    await settle();
    expect(host.named("todo_move")).toEqual([{ id: 3, today: true, before: 1 }]);

    layOut(panel);
    drag(row(1).querySelector(".todo-grip")!, 100, 103);
    drag(row(1).querySelector(".todo-grip")!, 100, 110);
    await settle();
    expect(host.named("todo_move")).toHaveLength(1);
  });
});

describe("the assistant's drafts", () => {
  it("turns a long text into the ticked drafts", async () => {
    const host = new FakeHost();
    host.ready = true;
    host.drafts = [
      { title: "Call the bank", note: "about the card", day: "2026-03-12", time: "09:00" },
      { title: "Water plants", note: null, day: null, time: null },
      { title: "Buy bread" },
    ];
    const { panel } = await mount(host);
    const input = panel.querySelector<HTMLInputElement>(".todo-quick-input")!;
    input.value = "Call the bank tomorrow at 9. Water plants. Buy bread.";
    input.dispatchEvent(new Event("input"));
    const tidy = panel.querySelector<HTMLElement>(".todo-quick-tidy")!;
    expect(tidy.hidden).toBe(false);
    tidy.click();
    await settle();
    expect(host.named("todo_plan")).toEqual([{ text: "Call the bank tomorrow at 9. Water plants. Buy bread.", mode: "split" }]);
    expect(panel.querySelector(".todo-drafts-lead")?.textContent).toBe("3 found. Untick any you don't want:");
    const ticks = panel.querySelectorAll<HTMLInputElement>(".todo-draft-tick");
    ticks[1].click();
    const go = panel.querySelector<HTMLButtonElement>(".todo-drafts-go")!;
    expect(go.textContent).toBe("Add 2");
    go.click();
    await settle();
    expect(host.named("todo_add")).toEqual([
      { fields: { title: "Call the bank", day: "2026-03-12", time: "09:00" }, source: "app" },
      { fields: { title: "Buy bread", day: "", time: "" }, source: "app" },
    ]);
    expect(panel.querySelector<HTMLElement>(".todo-drafts")!.hidden).toBe(true);
  });

  it("says nothing was found when planning fails", async () => {
    const host = new FakeHost();
    host.ready = true;
    host.items = [todo(1, { title: "Move house" })];
    host.failures.todo_plan = "timeout";
    const { panel, click } = await mount(host);
    click(1, ".todo-more");
    [...document.querySelectorAll<HTMLElement>(".todo-menu-item")].find((i) => i.textContent === "Break it down")!.click();
    await settle();
    expect(host.named("todo_plan")).toEqual([{ text: "Move house", mode: "break" }]);
    expect(panel.querySelector(".todo-drafts-none")?.textContent).toBe("Nothing to do found.");
  });

  it("replaces a to-do by its steps, in order above it, then deletes it with undo", async () => {
    const host = new FakeHost();
    host.ready = true;
    host.items = [todo(1, { title: "Move house" })];
    host.drafts = [{ title: "Pack books" }, { title: "Call movers" }];
    const { panel, click, row } = await mount(host);
    click(1, ".todo-more");
    [...document.querySelectorAll<HTMLElement>(".todo-menu-item")].find((i) => i.textContent === "Break it down")!.click();
    await settle();
    panel.querySelector<HTMLElement>(".todo-drafts-go")!.click();
    await settle();
    expect(host.changes().map((c) => [c.cmd, c.args])).toEqual([
      ["todo_plan", { text: "Move house", mode: "break" }],
      ["todo_add", { fields: { title: "Pack books", day: "2026-03-11" }, source: "app" }],
      ["todo_move", { id: 101, today: true, before: 1 }],
      ["todo_add", { fields: { title: "Call movers", day: "2026-03-11" }, source: "app" }],
      ["todo_move", { id: 102, today: true, before: 1 }],
    ]);
    expect(row(1).dataset.state).toBe("removed");
    await vi.advanceTimersByTimeAsync(4000);
    expect(host.named("todo_remove")).toEqual([{ id: 1 }]);
  });
});
