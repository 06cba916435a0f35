import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { languageReady } from "../i18n/language";
import { shownTime, typeTime } from "../i18n/testTime";
import { mountRemindersPage } from "./page";
import type { ReminderRow, Rule } from "./rows";

beforeAll(async () => {
  await languageReady;
});

// Only the clock is fixed, so promises and observers run as usual.
const NOW = new Date(2026, 2, 10, 10, 0);
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const at = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute).getTime();

function row(id: number, extra: Partial<ReminderRow> = {}): ReminderRow {
  return {
    id,
    name: `task ${id}`,
    message: `message ${id}`,
    rule: { kind: "daily", hour: 15, minute: 0, zone: null },
    nextAt: at(10, 15),
    snoozeAt: null,
    paused: false,
    pending: false,
    mode: "notify",
    ...extra,
  };
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// The host's reminder commands over a fixed list; a command named in
// `failures` fails with that text, and one in `held` waits until released.
class FakeHost {
  calls: Call[] = [];
  rows: ReminderRow[] = [];
  activeId: string | null = "cat";
  failures: Record<string, string> = {};
  held: Record<string, () => void> = {};
  private events = new Map<string, (payload: unknown) => void>();

  invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args: structuredClone(args) });
    const rows = structuredClone(this.rows);
    if (cmd in this.held) await new Promise<void>((resolve) => (this.held[cmd] = resolve));
    if (this.failures[cmd]) throw this.failures[cmd];
    switch (cmd) {
      case "get_state":
        return { pets: [], settings: { activeId: this.activeId } } as T;
      case "list_reminders":
        return rows as T;
      case "manage_reminder":
      case "edit_reminder":
        return null as T;
    }
    throw new Error(`unexpected ${cmd}`);
  };

  listen = <T>(event: string, handler: (payload: T) => void) => {
    this.events.set(event, handler as (payload: unknown) => void);
    return () => {};
  };

  emit(event: string): void {
    this.events.get(event)?.(null);
  }

  commands = () => this.calls.map((c) => c.cmd);
  named = (cmd: string) => this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function mount(host: FakeHost, { inApp = true, open = true } = {}) {
  // The window's own document, so focus can move.
  const doc = document;
  const panel = doc.createElement("section");
  doc.body.append(panel);
  const page = mountRemindersPage({ doc, container: panel, invoke: host.invoke, listen: host.listen, inApp });
  const $ = (selector: string) => panel.querySelector<HTMLElement>(selector)!;
  const $$ = (selector: string, within: ParentNode = panel) => [...within.querySelectorAll<HTMLElement>(selector)];
  const part = $(".todo-tasks") as HTMLDetailsElement;
  const setOpen = async (value: boolean) => {
    part.open = value;
    await settle();
  };
  if (open) await setOpen(true);
  const rowOf = (id: number) => $(`.reminder-row[data-id="${id}"]`);
  const texts = (selector: string, within?: ParentNode) => $$(selector, within).map((e) => e.textContent);
  const links = (id: number) => texts(".reminder-link", rowOf(id));
  const click = async (id: number, label: string) => {
    $$(".reminder-link", rowOf(id)).find((b) => b.textContent === label)!.click();
    await settle();
  };
  // The ids under each group's heading, in order.
  const groups = () =>
    $$(".reminders-group").map((g) => [g.querySelector("h4")!.textContent, ...$$(".reminder-row", g).map((r) => Number(r.dataset.id))]);
  return { doc, panel, page, part, setOpen, $, $$, rowOf, texts, links, click, groups };
}

describe("loading", () => {
  it("reads the list only once the part is open in a shown block", async () => {
    const host = new FakeHost();
    const ui = await mount(host, { open: false });
    ui.panel.hidden = true;
    await ui.setOpen(true);
    expect(host.calls).toEqual([]);

    ui.panel.hidden = false;
    await settle();
    expect(host.commands()).toEqual(["get_state", "list_reminders"]);
  });

  it("shows the empty text, and only the pick-pet text when reading fails", async () => {
    const host = new FakeHost();
    const ui = await mount(host);
    expect(ui.texts(".companion-reminders > *")).toEqual(["还没有提醒。"]);

    host.rows = [row(1)];
    host.failures.list_reminders = "请先选择宠物";
    await ui.page.refresh();
    expect(ui.texts(".companion-reminders > *")).toEqual(["选好宠物后可以查看提醒。"]);
  });

  it("draws only the latest of overlapping refreshes", async () => {
    const host = new FakeHost();
    const ui = await mount(host);
    host.rows = [row(1)];
    host.held.list_reminders = () => {};
    const first = ui.page.refresh();
    await settle();
    const releaseFirst = host.held.list_reminders;
    delete host.held.list_reminders;
    host.rows = [row(2)];
    await ui.page.refresh();
    releaseFirst();
    await first;
    expect(ui.groups()).toEqual([["今天", 2]]);
  });
});

describe("the list", () => {
  it("groups rows into Today, Later and Paused and offers the buttons of each state", async () => {
    const host = new FakeHost();
    host.rows = [
      row(1, { nextAt: at(12, 9) }), // a later day
      row(2, { nextAt: at(8, 9) }), // overdue
      row(3, { nextAt: at(11, 0), pending: true }),
      row(4, { rule: { kind: "once", at: "2026-03-01T00:00:00Z" }, nextAt: null }), // spent
      row(5, { paused: true, nextAt: at(10, 12) }),
      row(6, { nextAt: at(10, 23, 59) }),
    ];
    const ui = await mount(host);
    expect(ui.groups()).toEqual([
      ["今天", 2, 3, 6],
      ["以后", 1, 4],
      ["已暂停", 5],
    ]);
    expect(ui.links(1)).toEqual(["编辑", "立即运行", "暂停", "删"]);
    expect(ui.links(3)).toEqual(["编辑", "立即运行", "暂停", "删"]);
    expect(ui.links(4)).toEqual(["编辑", "立即运行", "删"]);
    expect(ui.links(5)).toEqual(["编辑", "继续", "删"]);
    expect(ui.texts(".reminder-summary", ui.rowOf(4))).toEqual(["一次性 · 已完成"]);
    expect(ui.texts(".reminder-summary", ui.rowOf(5))).toEqual(["每天 15:00 · 设备时区 · 已暂停"]);
    expect(ui.texts(".reminder-summary", ui.rowOf(3))[0]).toMatch(/ · 等你确认$/);
    expect(ui.texts(".reminder-time", ui.rowOf(4))).toEqual(["—"]);
    expect([1, 3, 5].map((id) => ui.rowOf(id).dataset.state)).toEqual(["on", "pending", "paused"]);
  });

  it("shows a snoozed row by its snooze time", async () => {
    const host = new FakeHost();
    host.rows = [row(1, { nextAt: at(9, 8), snoozeAt: at(12, 16, 40) })];
    const ui = await mount(host);
    expect(ui.groups()).toEqual([["以后", 1]]);
    expect(ui.texts(".reminder-time")).toEqual(["16:40"]);
    expect(ui.texts(".reminder-summary")[0]).toMatch(/下一次 .*16:40$/);
  });

  it.each<[string, Rule, string]>([
    ["once", { kind: "once", after_seconds: 600 }, "一次性"],
    ["interval", { kind: "interval", seconds: 90 }, "每 90 秒"],
    ["interval without seconds", { kind: "interval" } as Rule, "每 0 秒"],
    ["daily", { kind: "daily", hour: 8, minute: 5, zone: "local" }, "每天 08:05 · 设备时区"],
    ["weekly", { kind: "weekly", weekdays: [1, 3, 7], hour: 21, minute: 0, zone: "Asia/Shanghai" }, "每周一、三、日 21:00 · Asia/Shanghai"],
  ])("summarises a %s rule", async (_name, rule, words) => {
    const host = new FakeHost();
    host.rows = [row(1, { rule, paused: true })];
    const ui = await mount(host);
    expect(ui.texts(".reminder-summary")).toEqual([`${words} · 已暂停`]);
  });

  it("reads the interval in English with its plural forms", async () => {
    vi.resetModules();
    history.replaceState(null, "", "?lang=en");
    try {
      const language = await import("../i18n/language");
      await language.languageReady;
      const { ruleSummary } = await import("./rows");
      expect([1, 2].map((seconds) => ruleSummary({ kind: "interval", seconds }))).toEqual(["Every second", "Every 2 seconds"]);
      expect(ruleSummary({ kind: "weekly", weekdays: [2, 6], hour: 7, minute: 30 })).toBe("Every Tue, Sat 7:30 AM · device time zone");
    } finally {
      history.replaceState(null, "", "/");
    }
  });
});

describe("row actions", () => {
  it.each([
    ["立即运行", "run", {}],
    ["暂停", "pause", {}],
    ["继续", "resume", { paused: true }],
  ])("%s sends its action for the active pet and reloads", async (label, action, extra) => {
    const host = new FakeHost();
    host.rows = [row(7, extra)];
    const ui = await mount(host);
    host.calls = [];
    await ui.click(7, label);
    expect(host.calls).toEqual([
      { cmd: "manage_reminder", args: { petId: "cat", id: 7, action } },
      { cmd: "get_state", args: {} },
      { cmd: "list_reminders", args: {} },
    ]);
  });

  it("deletes only after the second click, and Cancel brings the buttons back", async () => {
    const host = new FakeHost();
    host.rows = [row(7)];
    const ui = await mount(host);
    await ui.click(7, "删");
    expect(ui.links(7)).toEqual(["确认删除", "取消"]);
    await ui.click(7, "取消");
    expect(ui.links(7)).toEqual(["编辑", "立即运行", "暂停", "删"]);
    expect(host.named("manage_reminder")).toEqual([]);

    await ui.click(7, "删");
    await ui.click(7, "确认删除");
    expect(host.named("manage_reminder")).toEqual([{ petId: "cat", id: 7, action: "delete" }]);
  });

  it("shows a failed action's text in place of the summary line and keeps the row", async () => {
    const host = new FakeHost();
    host.rows = [row(7)];
    const ui = await mount(host);
    host.failures.manage_reminder = "伙伴已切换";
    host.calls = [];
    await ui.click(7, "暂停");
    expect(ui.texts(".reminder-summary", ui.rowOf(7))).toEqual(["伙伴已切换"]);
    expect(host.commands()).toEqual(["manage_reminder"]);
  });
});

describe("the edit form", () => {
  async function editing(rule: Rule, extra: Partial<ReminderRow> = {}) {
    const host = new FakeHost();
    host.rows = [row(3, { rule, ...extra })];
    const ui = await mount(host);
    await ui.click(3, "编辑");
    const form = ui.$(".reminder-form");
    const control = (name: string) => form.querySelector<HTMLInputElement>(`[data-field="${name}"] > :last-child`)!;
    // The time fields as the user reads and types them: the hour and the
    // minute boxes of the 24-hour clock (the page is in Chinese), and for a
    // one-time rule the date box beside them.
    const parts = (name: string) => {
      const box = form.querySelector(`[data-field="${name}"]`)!;
      return { date: box.querySelector<HTMLInputElement>('input[type="date"]'), time: box.querySelector(".time-field")! };
    };
    const value = (name: string) => {
      if (name !== "time" && name !== "localTime") return control(name).value;
      const { date, time } = parts(name);
      return date ? `${date.value}T${shownTime(time)}` : shownTime(time);
    };
    const shown = () => ui.$$(".reminder-field", form).filter((f) => !f.hidden).map((f) => f.dataset.field);
    const type = (name: string, typed: string) => {
      if (name !== "time" && name !== "localTime") {
        control(name).value = typed;
        control(name).dispatchEvent(new Event("input", { bubbles: true }));
        return;
      }
      const { date, time } = parts(name);
      const [day, clock] = date ? typed.split("T") : ["", typed];
      if (date) {
        date.value = day ?? "";
        date.dispatchEvent(new Event("input", { bubbles: true }));
      }
      const [h, m] = (clock ?? "").split(":");
      typeTime(time, h ?? "", m ?? "");
    };
    const save = async () => {
      host.calls = [];
      form.querySelector<HTMLButtonElement>(".reminder-save")!.click();
      await settle();
    };
    const status = () => form.querySelector(".reminder-form-status")!.textContent;
    return { host, ui, form, control, value, shown, type, save, status };
  }

  it("starts with the row's values and the fields of its rule's kind", async () => {
    const weekly = await editing({ kind: "weekly", weekdays: [1, 5], hour: 7, minute: 5, zone: "Europe/Berlin" }, { mode: "agent" });
    expect(weekly.shown()).toEqual(["name", "instruction", "mode", "kind", "time", "zone", "weekdays"]);
    expect(["name", "instruction", "mode", "kind", "time", "zone", "weekdays"].map((f) => weekly.value(f))).toEqual([
      "task 3", "message 3", "agent", "weekly", "07:05", "Europe/Berlin", "1,5",
    ]);
    expect(weekly.ui.doc.activeElement).toBe(weekly.control("instruction"));

    const once = await editing({ kind: "once", after_seconds: 60 }, { mode: undefined, nextAt: at(11, 9, 30) });
    expect(once.shown()).toEqual(["name", "instruction", "mode", "kind", "localTime"]);
    expect([once.value("mode"), once.value("localTime")]).toEqual(["notify", "2026-03-11T09:30"]);

    // Switching the kind shows that kind's fields with their first values.
    once.control("kind").value = "interval";
    once.control("kind").dispatchEvent(new Event("change"));
    expect(once.shown()).toEqual(["name", "instruction", "mode", "kind", "seconds"]);
    expect(once.control("seconds").value).toBe("3600");
  });

  it("sends name, instruction and mode trimmed, without a schedule when the rule was not touched", async () => {
    const f = await editing({ kind: "daily", hour: 8, minute: 0, zone: null });
    f.type("name", "  Water  ");
    f.type("instruction", "\n drink water \t");
    f.control("mode").value = "agent";
    await f.save();
    expect(f.host.named("edit_reminder")).toEqual([{ id: 3, name: "Water", message: "drink water", mode: "agent" }]);
    expect(f.ui.$(".reminder-form")).toBeNull();
    expect(f.host.commands()).toEqual(["edit_reminder", "get_state", "list_reminders"]);
  });

  it.each<[string, Rule, Record<string, string>, Rule]>([
    ["an emptied zone as local", { kind: "daily", hour: 8, minute: 0, zone: "Asia/Tokyo" }, { zone: "  " }, { kind: "daily", hour: 8, minute: 0, zone: "local" }],
    ["an emptied time as hour 0 without minute", { kind: "daily", hour: 8, minute: 0 }, { time: "" }, { kind: "daily", hour: 0, zone: "local" }],
    ["days split at commas and blanks", { kind: "weekly", weekdays: [1], hour: 9, minute: 15 }, { weekdays: "1，3 5", zone: " Asia/Tokyo " }, { kind: "weekly", hour: 9, minute: 15, zone: "Asia/Tokyo", weekdays: [1, 3, 5] }],
    ["a trailing comma as day 0", { kind: "weekly", weekdays: [1], hour: 9, minute: 15 }, { weekdays: "1,2," }, { kind: "weekly", hour: 9, minute: 15, zone: "local", weekdays: [1, 2, 0] }],
    ["an interval of 0 seconds unchecked", { kind: "interval", seconds: 60 }, { seconds: "0" }, { kind: "interval", seconds: 0 }],
    ["a local time as UTC", { kind: "once", after_seconds: 60 }, { localTime: "2026-03-12T08:45" }, { kind: "once", at: new Date(2026, 2, 12, 8, 45).toISOString() }],
  ])("sends %s", async (_name, rule, typed, sent) => {
    const f = await editing(rule);
    for (const [field, value] of Object.entries(typed)) f.type(field, value);
    await f.save();
    expect(f.host.named("edit_reminder")).toEqual([{ id: 3, name: "task 3", message: "message 3", mode: "notify", schedule: sent }]);
  });

  it("keeps the form with its values and shows the host's refusal", async () => {
    const f = await editing({ kind: "interval", seconds: 60 });
    f.host.failures.edit_reminder = "间隔必须为有效的正秒数";
    f.type("seconds", "0");
    await f.save();
    expect(f.status()).toBe("间隔必须为有效的正秒数");
    expect([f.control("seconds").value, f.control("seconds").matches(":disabled")]).toEqual(["0", false]);
    expect(f.host.commands()).toEqual(["edit_reminder"]);
  });

  it("sends nothing for a one-time rule without its time", async () => {
    const f = await editing({ kind: "once", at: "2026-03-01T00:00:00Z" }, { nextAt: null });
    f.type("name", "x");
    f.type("localTime", "2026-03-12T");
    await f.save();
    expect(f.host.calls).toEqual([]);
    expect(f.status()).toBe("一次性时间需要日期、时分和时区");
  });

  it("is not drawn over by a refresh that was under way when it opened", async () => {
    const host = new FakeHost();
    host.rows = [row(3)];
    const ui = await mount(host);
    host.held.list_reminders = () => {};
    const running = ui.page.refresh();
    await settle();
    await ui.click(3, "编辑");
    host.held.list_reminders();
    await running;
    expect(ui.$$(".reminder-form").length).toBe(1);
  });

  it("keeps the list as it was while open, and Cancel closes it and reloads", async () => {
    const f = await editing({ kind: "daily", hour: 8, minute: 0 });
    f.host.rows = [row(9)];
    f.host.calls = [];
    await f.ui.page.refresh();
    f.ui.rowOf(3).querySelector<HTMLElement>(".reminder-link")!.click(); // a second Edit opens nothing
    expect([f.host.calls, f.ui.$$(".reminder-form").length]).toEqual([[], 1]);

    f.form.querySelector<HTMLButtonElement>(".reminder-cancel")!.click();
    await settle();
    expect(f.ui.groups()).toEqual([["今天", 9]]);
  });
});

describe("reminders-changed", () => {
  it("reloads the list only while the part is in view and no form is open", async () => {
    const host = new FakeHost();
    host.rows = [row(1)];
    const ui = await mount(host);
    const reloadsOnEvent = async () => {
      host.calls = [];
      host.emit("reminders-changed");
      await settle();
      return host.commands().includes("list_reminders");
    };
    expect(await reloadsOnEvent()).toBe(true);

    await ui.setOpen(false);
    expect(await reloadsOnEvent()).toBe(false);
    await ui.setOpen(true);

    ui.panel.hidden = true;
    await settle();
    expect(await reloadsOnEvent()).toBe(false);
    ui.panel.hidden = false;
    await settle();

    await ui.click(1, "编辑");
    expect(await reloadsOnEvent()).toBe(false);
  });
});

describe("outside the program", () => {
  it("shows the sample row, listens to nothing and acts for the fixture pet", async () => {
    const host = new FakeHost();
    const listen = vi.spyOn(host, "listen");
    const ui = await mount(host, { inApp: false });
    expect(listen).not.toHaveBeenCalled();
    expect(ui.groups()).toEqual([["今天", 1]]);
    expect(ui.texts(".reminder-name")).toEqual(["喝水"]);
    expect(ui.texts(".reminder-time")).toEqual(["15:00"]);
    await ui.click(1, "暂停");
    expect(host.named("manage_reminder")).toEqual([{ petId: "fixture", id: 1, action: "pause" }]);
  });
});
