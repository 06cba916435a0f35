import { beforeAll, describe, expect, it, vi } from "vitest";
import defaultSleepStrip from "../../../assets/sample-pet/sleep-default.png";
import { MENU_COMMANDS_PENDING, buildMenu, type MenuEntry, type MenuState } from "./menu";
import type { PetPage, StateSnapshot } from "./page";
import { CELL_HEIGHT as CELL_TALL, CELL_WIDTH as CELL } from "./manifest";
import { mountPetPage } from "./testPage";
import { type ManualTimers, fractionOf, sheetPng, stripPng } from "./testSupport";

const files = new Map<string, Uint8Array>();
beforeAll(async () => {
  files.set("sheet:motu", await sheetPng(11));
  files.set(defaultSleepStrip, await stripPng(16));
  files.set("strip:spin", await stripPng(2));
  files.set("strip:curl", await stripPng(4));
});

function snapshot(behavior: unknown = undefined): StateSnapshot {
  return {
    pets: [{ id: "motu", fingerprint: "f", revision: "1", behavior }],
    settings: { activeId: "motu", visible: true, paused: false },
  };
}

const mount = (snap: StateSnapshot, answers: Record<string, unknown> = {}, startAt = 0) =>
  mountPetPage(files, snap, { answers, startAt });

const press = (page: PetPage, x: number, y: number) =>
  page.pointerDown(new MouseEvent("pointerdown", { button: 0, clientX: x, clientY: y }) as PointerEvent);
const move = (page: PetPage, x: number, y: number) =>
  page.pointerMove(new MouseEvent("pointermove", { clientX: x, clientY: y }) as PointerEvent);
const release = (page: PetPage, x: number, y: number) =>
  page.pointerUp(new MouseEvent("pointerup", { clientX: x, clientY: y }) as PointerEvent, false);

describe("pet page", () => {
  it("mounts the active pet, reports its shape and idles", async () => {
    const { page, fake } = await mount(snapshot());
    expect(fake.calls.map(([n]) => n)).toContain("read_sprite");
    expect(page.player.shape).not.toBeNull();
    const shape = fake.emitted.find(([e]) => e === "pet-shape")?.[1] as { runs: number[][] };
    expect(shape.runs.length).toBeGreaterThan(0);
    expect(page.chooseAnimation()?.name).toBe("idle");
    expect(page.sprite.getAttribute("aria-label")).toContain("idle");
  });

  it("lets clicks through outside the reach outline, and outside the wider hold outline while hovered", async () => {
    const { page, fake } = await mount(snapshot());
    const sent = () => (fake.emitted.filter(([e]) => e === "pet-shape").at(-1)?.[1] as { runs: number[][] }).runs;
    // The outline's left edge on the body's row 120 (the figure's body starts at x 40).
    const left = (runs: number[][]) => Math.min(...runs.filter(([, y, , h]) => y <= 120 && 120 < y + h).map(([x]) => x));
    const reach = sent();
    move(page, ...fractionOf(80, 120));
    expect(page.hovered).toBe(true);
    const hold = sent();
    expect([left(reach), left(hold)]).toEqual([34, 24]);
    // Between the two outlines the pointer still hovers.
    move(page, ...fractionOf(left(reach) - 5, 120));
    expect(page.hovered).toBe(true);
    page.sprite.dispatchEvent(new Event("pointerleave"));
    expect(page.hovered).toBe(false);
    expect(sent()).toEqual(reach);
  });

  it("a click with the assistant off waves; a moved press drags instead", async () => {
    const { page, fake } = await mount(snapshot());
    press(page, 50, 50);
    release(page, 50, 50);
    expect(page.transient).toBe("waving");
    expect(page.chooseAnimation()?.name).toBe("waving");

    press(page, 50, 50);
    move(page, 46, 50);
    expect(page.chooseAnimation()?.name).toBe("running-left");
    release(page, 46, 50);
    await new Promise((r) => setTimeout(r, 0));
    const drags = fake.calls.filter(([n]) => n === "drag_pet").map(([, a]) => a);
    expect(drags).toEqual([
      { grabX: 50, grabY: 50, release: false },
      { grabX: 50, grabY: 50, release: true },
    ]);
    expect(page.transient).toBeNull();
  });

  it("plays the click action the behaviour names, and a double-click opens the hub", async () => {
    const { page, fake } = await mount(snapshot({ interactionVersion: 2, clickAction: "jumping" }));
    press(page, 10, 10);
    release(page, 10, 10);
    expect(page.transient).toBe("jumping");
    page.doubleClick();
    expect(fake.calls.some(([n]) => n === "open_nesto")).toBe(true);
    expect(fake.emitted).toContainEqual(["companion-open", false]);
  });

  it("with the assistant on, a click opens the chat and plays nothing", async () => {
    const { page, fake } = await mount(snapshot(), { companion_settings: { enabled: true }, open_chat: null });
    press(page, 10, 10);
    release(page, 10, 10);
    expect(fake.calls).toContainEqual(["open_chat", { fromPet: true }]);
    expect(page.transient).toBeNull();
  });

  it("a taught click rule runs in place of the default", async () => {
    const snap = snapshot();
    snap.custom = {
      motu: { layer: { actions: {}, rules: [{ id: "c", when: { type: "event", event: "click" }, do: [{ play: "review" }] }] } },
    };
    const { page } = await mount(snap);
    press(page, 10, 10);
    release(page, 10, 10);
    expect(page.transient).toBeNull();
    expect(page.sequence?.source).toBe("click");
  });

  it("sends the menu and carries out the chosen item", async () => {
    const { page, fake } = await mount(snapshot(), { save_settings: null });
    await page.openMenu();
    const menu = fake.emitted.find(([e]) => e === "pet-menu")?.[1] as { items: { id?: string; items?: { id?: string }[] }[] };
    // The pet's controls are the last submenu.
    const controls = menu.items.filter((i) => i.items && i.items.length >= 2).at(-1)!;
    const hide = controls.items![controls.items!.length - 1];
    page.menuChosen(hide.id);
    await new Promise((r) => setTimeout(r, 0));
    const saved = fake.calls.find(([n]) => n === "save_settings")?.[1] as { settings: { visible: boolean } };
    expect(saved.settings.visible).toBe(false);
    // An id of an older menu does nothing.
    await page.openMenu();
    page.menuChosen(hide.id);
    expect(fake.calls.filter(([n]) => n === "save_settings")).toHaveLength(1);
  });
});

describe("the pet with the assistant and the focus timer", () => {
  it("jumps for a reminder without an action, then goes back to its own life", async () => {
    document.documentElement.style.setProperty("--brain-reminder-jump-ms", "950");
    const { page, fake, timers } = await mount(snapshot(), { companion_settings: { enabled: true } });
    fake.send("companion-motion", { kind: "reminder" });
    expect(page.motion).toBe("jumping");
    timers.advance(949);
    expect(page.busy()).toBe(true);
    timers.advance(1);
    expect(page.motion).toBeNull();
    expect(page.busy()).toBe(false);
  });

  it("looks curious for a moment when nothing is selected, without holding back its own life", async () => {
    document.documentElement.style.setProperty("--brain-curious-ms", "1100");
    const { page, fake, timers } = await mount(snapshot(), { companion_settings: { enabled: true } });
    fake.send("companion-motion", { kind: "thinking" });
    expect(page.busy()).toBe(true);
    fake.send("companion-motion", { kind: "empty-selection" });
    expect(page.motion).toBeNull();
    expect(page.busy()).toBe(false);
    expect(page.sprite.dataset.pose).toBe("curious");
    timers.advance(600);
    // A second one starts the look over.
    fake.send("companion-motion", { kind: "empty-selection" });
    timers.advance(1099);
    expect(page.sprite.dataset.pose).toBe("curious");
    timers.advance(1);
    expect(page.sprite.dataset.pose).toBeUndefined();
  });

  it("works through a focus, sleeps through the break and waits when it is over", async () => {
    const { page, fake } = await mount(snapshot());
    const played = vi.spyOn(page.player, "setState");
    const change = (phase: string, moment: string) => fake.send("focus-changed", { state: { phase, pausedLeft: null }, moment });
    change("focus", "Started");
    expect(played).toHaveBeenLastCalledWith("running", true, undefined, 1);
    expect(page.busy()).toBe(true);
    change("break", "BreakStarted");
    expect(played).toHaveBeenLastCalledWith("@sleep", true, undefined, 1);
    change("rested", "BreakOver");
    expect(page.transient).toBe("waving");
    change("idle", "Ended");
    expect(page.busy()).toBe(page.transient !== null);
  });
});

const hostTable = Object.values(
  import.meta.glob<string>("../../../src/app/command_table.cpp", { query: "?raw", import: "default", eager: true }),
)[0];

// The host's command rows: name and whether the row has its handler.
function hostCommands(): Map<string, boolean> {
  const rows = new Map<string, boolean>();
  for (const match of hostTable.matchAll(/command\("([a-z_]+)",\s*\w+,\s*"[^"]*"(\s*,\s*cmd_\w+)?\)/g)) {
    rows.set(match[1], match[2] !== undefined);
  }
  return rows;
}

describe("menu", () => {
  const base: MenuState = {
    assistant: { enabled: false, translation: false },
    clickOpensChat: false,
    outfits: [],
    worn: "default",
    petId: "motu",
    flipped: true,
    paused: false,
    voice: null,
    phoneRunning: false,
    focus: { phase: "idle", pausedLeft: null },
    todoInFocus: null,
  };
  const commands = (state: MenuState) => {
    const built = buildMenu(state, 1);
    const out: string[] = [];
    const walk = (entries: MenuEntry[]) => {
      for (const entry of entries) {
        if (entry.items) walk(entry.items);
        const action = entry.id ? built.actions.get(entry.id) : undefined;
        if (action?.kind === "invoke") out.push(action.command);
      }
    };
    walk(built.items);
    return out;
  };

  it("follows the timer and the to-dos with the file transfer: start it, or show its code and stop it while it runs", () => {
    const phone = (running: boolean) => {
      const built = buildMenu({ ...base, phoneRunning: running }, 1);
      const top = built.items.slice(0, built.items.findIndex((e) => e.separator));
      return top.map((e) => (built.actions.get(e.id!) as { command?: string }).command);
    };
    expect(phone(false)).toEqual(["todo_today_from_menu", "todo_start_from_menu", "phone_start"]);
    expect(phone(true)).toEqual(["todo_today_from_menu", "todo_start_from_menu", "phone_start", "phone_stop"]);
  });

  it("leaves out items whose commands are not there and keeps separators tidy", () => {
    const commandsOf = (built: ReturnType<typeof buildMenu>) =>
      [...built.actions.values()].map((a) => (a as { command?: string }).command);
    expect(commandsOf(buildMenu(base, 1))).toContain("start_snip");
    const held = buildMenu(base, 1, new Set(["start_snip"]));
    expect(commandsOf(held)).not.toContain("start_snip");
    const { items } = held;
    expect(items[0].separator).toBeFalsy();
    expect(items[items.length - 1].separator).toBeFalsy();
    items.forEach((e, i) => expect(e.separator && items[i + 1]?.separator).toBeFalsy());
  });

  it("holds back exactly the commands the host has no handler for", () => {
    const rows = hostCommands();
    expect(rows.size).toBeGreaterThan(100);
    for (const name of MENU_COMMANDS_PENDING) expect(rows.get(name), name).toBe(false);
    const everything = commands({ ...base, assistant: { enabled: true, translation: true }, voice: { enabled: true, ready: true } });
    for (const name of everything) expect(rows.get(name), name).toBe(true);
    expect(everything).toEqual(expect.arrayContaining(["open_chat", "open_chat_window"]));
  });

  it("orders the timer's and the to-dos' entries by the phase", () => {
    const cases: [MenuState["focus"], number | null, string[]][] = [
      [{ phase: "idle", pausedLeft: null }, 7, ["todo_today_from_menu", "todo_start_from_menu"]],
      [{ phase: "focus", pausedLeft: null }, null, ["focus_pause", "focus_stop", "todo_today_from_menu"]],
      [{ phase: "focus", pausedLeft: 5 }, 7, ["focus_resume", "focus_stop", "todo_complete", "todo_today_from_menu"]],
      [{ phase: "done", pausedLeft: null }, null, ["focus_rest", "focus_start", "focus_stop", "todo_today_from_menu"]],
      [{ phase: "break", pausedLeft: null }, null, ["focus_pause", "focus_start", "focus_stop", "todo_today_from_menu"]],
      [{ phase: "rested", pausedLeft: null }, null, ["focus_start", "focus_stop", "todo_today_from_menu"]],
    ];
    for (const [focus, todoInFocus, expected] of cases) {
      const state = { ...base, focus, todoInFocus };
      expect(commands(state).slice(0, expected.length), focus.phase).toEqual(expected);
    }
    const built = buildMenu({ ...base, focus: { phase: "focus", pausedLeft: null }, todoInFocus: 7 }, 2);
    const done = [...built.actions.values()].find((a) => a.kind === "invoke" && a.command === "todo_complete");
    expect(done).toEqual({ kind: "invoke", command: "todo_complete", args: { id: 7 } });
  });

  it("offers the chat to an enabled assistant whose click does not open it", () => {
    const on = { ...base, assistant: { enabled: true, translation: false } };
    expect(commands(on)).toContain("open_chat");
    expect(commands({ ...on, clickOpensChat: true })).not.toContain("open_chat");
    expect(commands(on)).toContain("open_chat_window");
  });

  it("ticks the flip item and offers the outfits once their command exists", () => {
    const built = buildMenu({ ...base, outfits: [{ id: "coat", displayName: "Coat" }], worn: "coat" }, 7, new Set());
    const outfit = built.items.find((i) => i.items?.some((o) => o.label === "Coat"))!;
    const coat = outfit.items!.find((o) => o.label === "Coat")!;
    expect(coat.checked).toBe(true);
    expect(built.actions.get(coat.id!)).toEqual({
      kind: "invoke",
      command: "set_pet_wardrobe_pref",
      args: { petId: "motu", preference: { outfit: "coat" } },
    });
    const flip = [...built.actions.entries()].find(([, a]) => a.kind === "invoke" && a.command === "set_pet_flip")!;
    expect(flip[1]).toMatchObject({ args: { petId: "motu", flipped: false } });
    expect(flip[0].startsWith("7:")).toBe(true);
  });
});

const settle = () => new Promise((r) => setTimeout(r, 0));

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("pet page sleep, previews and gaze", () => {
  it("the sample pet naps with the pages' own strip, and the doze marks show over the hold", async () => {
    const { page, fake, timers } = await mount(snapshot());
    expect(page.player.has("@sleep")).toBe(true);
    expect(fake.calls.some(([n, a]) => n === "read_sprite" && (a as { sleep?: boolean }).sleep)).toBe(false);
    expect(page.engine?.rules.map((r) => r.id)).toContain("@default-nap");
    expect(page.doze.hidden).toBe(true);

    timers.advance(10 * 60_000 + 5000);
    expect(page.sequence?.source).toBe("pet-idle");
    expect(page.player.sustaining()).toBe(true);
    expect(page.doze.hidden).toBe(false);
    // The strip is decoded only now that the pet sleeps, and only then can
    // a press find the body in it.
    const [fx, fy] = fractionOf(80, 120);
    await vi.waitFor(() => expect(page.player.hit(fx, fy)).toBe(true));

    // A press beside the body does not wake it; one on the body does, the
    // rest of the strip plays and the marks go.
    press(page, 0.02, 0.02);
    timers.advance(5000);
    expect(page.player.sustaining()).toBe(true);
    press(page, fx, fy);
    release(page, fx, fy);
    timers.advance(5000);
    expect(page.player.sustaining()).toBe(false);
    expect(page.doze.hidden).toBe(true);
  });

  it("another pet without a strip gets no sleep clip; its own strip is read from the host", async () => {
    const bare: StateSnapshot = { pets: [{ id: "kit" }], settings: { activeId: "kit", visible: true } };
    const { page } = await mount(bare);
    expect(page.player.has("@sleep")).toBe(false);
    expect(page.engine?.rules).toEqual([]);

    const own: StateSnapshot = { pets: [{ id: "kit", sleepStrip: "sleep.png" }], settings: { activeId: "kit", visible: true } };
    const second = await mount(own);
    expect(second.fake.calls).toContainEqual(["read_sprite", { id: "kit", sleep: true }]);
    expect(second.page.player.has("@sleep")).toBe(true);
  });

  it("loads only the activities drawn for the worn look", async () => {
    const strip = { frameCount: 2, fps: 8 };
    const snap: StateSnapshot = {
      pets: [
        {
          id: "motu",
          fingerprint: "f",
          revision: "1",
          activities: [
            { id: "spin", outfitId: "default", spritesheetPath: "activities/spin.default.png", ...strip },
            { id: "twirl", outfitId: "pajamas", spritesheetPath: "activities/twirl.pajamas.png", ...strip },
          ],
        },
      ],
      settings: { activeId: "motu", visible: true, paused: false },
    } as StateSnapshot;
    const { page, fake } = await mount(snap, { read_pet_asset: "strip:spin" });
    const asked = fake.calls.filter(([name]) => name === "read_pet_asset").map(([, args]) => (args as { path: string }).path);
    expect(asked).toEqual(["activities/spin.default.png"]);
    expect(page.player.has("activity:spin")).toBe(true);
    expect(page.player.has("activity:twirl")).toBe(false);
  });

  it("the rule ticks stop while the document is hidden and resume when it shows", async () => {
    const { page, fake, timers } = await mount(snapshot());
    const idleChecks = () => fake.calls.filter(([n]) => n === "system_idle_seconds").length;
    timers.advance(15_000);
    expect(idleChecks()).toBe(1);
    try {
      setHidden(true);
      timers.advance(60_000);
      expect(idleChecks()).toBe(1);
      setHidden(false);
      timers.advance(15_000);
      expect(idleChecks()).toBe(2);
    } finally {
      setHidden(false);
    }
    page.destroy();
  });

  it("runs a draft's steps with its added actions, then gives the pet its own clips back", async () => {
    const snap = snapshot();
    snap.drafts = [
      {
        id: "d1",
        petId: "motu",
        summary: "Learned to spin",
        receivedAt: 1,
        addedActions: ["spin"],
        addedRules: [],
        removedActions: [],
        removedRules: [],
        preview: { actions: { spin: { label: "Spin", image: "actions/spin.png", durations: [100, 100] } }, rules: [] },
      },
    ];
    const { page, fake, timers } = await mount(snap, { read_action_image: "strip:spin" });

    fake.send("preview-steps", { petId: "other", draftId: "d1", steps: [{ play: "spin" }] });
    await settle();
    expect(page.sequence).toBeNull();

    fake.send("preview-steps", { petId: "motu", draftId: "d1", steps: [{ play: "spin", repeat: 2 }] });
    await vi.waitFor(() => expect(page.sequence?.source).toBe("preview"));
    expect(fake.calls).toContainEqual(["read_action_image", { petId: "motu", action: "spin", draftId: "d1" }]);
    expect(page.player.has("spin")).toBe(true);

    timers.advance(1000);
    expect(page.sequence).toBeNull();
    await vi.waitFor(() => expect(page.player.has("spin")).toBe(false));
    expect(page.player.has("@sleep")).toBe(true);
  });

  it("looks at the caret of a bubble look for 1500 ms, and at the pointer after a double-click", async () => {
    const { page, fake, timers } = await mount(snapshot());
    const gaze = vi.spyOn(page.player, "setGaze");
    const last = () => gaze.mock.calls[gaze.mock.calls.length - 1]?.[0];

    fake.send("bubble-look", { source: "chat", x: 5000, y: 0, typing: true });
    expect(last()).toMatchObject({ dx: expect.any(Number) });
    expect((last() as { dx: number }).dx).toBeGreaterThan(0);
    fake.send("bubble-look-clear", "bubble");
    expect(last()).not.toBeNull();
    timers.advance(1500);
    expect(last()).toBeNull();

    fake.send("bubble-look", { source: "chat", x: 5000, y: 0 });
    fake.send("bubble-look-clear", "chat");
    expect(last()).toBeNull();

    fake.send("pet-cursor", { x: -5000, y: 0 });
    expect(last()).toBeNull();
    page.doubleClick();
    expect((last() as { dx: number }).dx).toBeLessThan(0);
    timers.advance(5000);
    expect(last()).toBeNull();
  });
});

describe("the pointer the host reports", () => {
  it("at scale 2 reads the host's physical pixels as logical ones, and says when the pointer comes near", async () => {
    Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
    try {
      // The window's viewport is 1024 by 768 at the screen's corner; the
      // pet's eyes sit at that corner too.
      const { page, fake, timers } = await mount(snapshot(), { lab_cursor: [4000, 0], lab_cursor_near: null });
      await settle();
      const told = () => fake.calls.filter(([name]) => name === "lab_cursor_near").map(([, args]) => (args as { near: boolean }).near);
      const gaze = vi.spyOn(page.player, "setGaze");
      expect(told()).toEqual([false]);

      fake.send("pet-cursor", { x: 2000, y: 0 }); // 1000 logical: over the window
      fake.send("pet-cursor", { x: 2010, y: 0 });
      expect(told()).toEqual([false, true]);
      fake.send("pet-cursor", { x: -1000, y: 0 }); // 500 logical left of the eyes
      expect(told()).toEqual([false, true, false]);

      // Awake after a double-click: near wherever the pointer is, and the
      // eyes follow it in logical pixels.
      page.doubleClick();
      expect(told()).toEqual([false, true, false, true]);
      expect((gaze.mock.calls.at(-1)?.[0] as { dx: number }).dx).toBeCloseTo(-500);
      timers.advance(5000);
      expect(told()).toEqual([false, true, false, true, false]);
    } finally {
      Object.defineProperty(window, "devicePixelRatio", { value: 1, configurable: true });
    }
  });
});

describe("a pointer already resting where the pet appears", () => {
  // It moves no pointer event over the pet until it moves: the host's
  // reading at the first picture decides the hover, which the clock follows.
  it("hovers the pet drawn under it, and not one drawn elsewhere", async () => {
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("pet-sprite") ? new DOMRect(0, 0, CELL, CELL_TALL) : new DOMRect();
    });
    try {
      for (const [where, pointer, hovered] of [
        ["on the body", [80, 120], true],
        ["beside the pet", [4000, 0], false],
      ] as const) {
        const { page } = await mount(snapshot(), { lab_cursor: pointer, lab_cursor_near: null });
        for (let i = 0; i < 5; i++) await settle();
        expect([where, page.hovered]).toEqual([where, hovered]);
        page.destroy();
      }
    } finally {
      box.mockRestore();
    }
  });
});

// A pet that takes its nap only after a day, so that its taught rules have
// the desktop to themselves.
function taught(rules: unknown[]): StateSnapshot {
  const snap = snapshot({ napMinutes: 1440 });
  const actions = {
    spin: { label: "Spin", image: "assets/0000000000000001.png", durations: [100, 100] },
    curl: { label: "Curl", image: "assets/0000000000000002.png", durations: [100, 100, 100, 100], loopFrames: [2, 3] },
  };
  snap.custom = { motu: { history: { current: 1, versions: [] }, layer: { actions, rules } } };
  return snap;
}

const rule = (id: string, when: unknown, steps: unknown[], extra: object = {}) => ({
  id,
  label: id,
  enabled: true,
  when,
  do: steps,
  ...extra,
});

const actionImages = { read_action_image: (a: { action: string }) => `strip:${a.action}` };

// Moves the fake time on in steps, letting the host's answers arrive in between.
async function pass(timers: ManualTimers, ms: number, step: number): Promise<void> {
  for (let done = 0; done < ms; done += step) {
    timers.advance(Math.min(step, ms - done));
    await settle();
  }
}

describe("taught rules on the desktop", () => {
  it("plays an hourly rule once at its time, and again the next hour", async () => {
    const nine = new Date(2024, 0, 3, 9, 0).getTime();
    const hourly = rule("hourly-spin", { type: "clock", at: "*:00" }, [{ play: "spin" }]);
    const { page, timers } = await mount(taught([hourly]), { ...actionImages, system_idle_seconds: 0 }, nine - 60_000);
    await vi.waitFor(() => expect(page.player.has("spin")).toBe(true));
    const played = vi.spyOn(page.player, "playSteps");
    await pass(timers, 45_000, 15_000);
    expect(played).not.toHaveBeenCalled();
    await pass(timers, 15_000, 15_000);
    expect(played.mock.calls).toEqual([["spin", 1]]);
    expect(page.sequence?.source).toBe("clock");
    await pass(timers, 60 * 60_000 - 15_000, 15_000);
    expect(played.mock.calls).toEqual([["spin", 1]]);
    await pass(timers, 15_000, 15_000);
    expect(played.mock.calls).toEqual([
      ["spin", 1],
      ["spin", 1],
    ]);
  });

  it("lets a new rule fire only once the clip it plays has loaded", async () => {
    const nine = new Date(2024, 0, 3, 9, 0).getTime();
    let arrive: (address: string) => void = () => {};
    const image = new Promise<string>((resolve) => (arrive = resolve));
    const daily = rule("daily-spin", { type: "clock", at: "09:00" }, [{ play: "spin" }]);
    const slowImages = { system_idle_seconds: 0, read_action_image: () => image };
    const { page, fake, timers } = await mount(snapshot({ napMinutes: 1440 }), slowImages, nine - 1000);
    fake.send("library-changed", taught([daily]));
    await pass(timers, 15_000, 15_000);
    expect(page.sequence).toBeNull();
    expect(page.engine?.memory).toEqual({});
    arrive("strip:spin");
    await vi.waitFor(() => expect(page.player.has("spin")).toBe(true));
    const played = vi.spyOn(page.player, "playSteps");
    await pass(timers, 15_000, 15_000);
    expect(played.mock.calls).toEqual([["spin", 1]]);
  });

  it("holds the loop of an idle rule until the user is back, then plays on", async () => {
    let idleSeconds = 120;
    const idle = rule("idle-curl", { type: "idle", minutes: 1 }, [{ play: "curl" }, { play: "spin" }]);
    const { page, timers } = await mount(taught([idle]), { ...actionImages, system_idle_seconds: () => idleSeconds });
    await vi.waitFor(() => expect(page.player.has("curl")).toBe(true));
    const played = vi.spyOn(page.player, "playSteps");
    await pass(timers, 15_000, 15_000);
    expect(page.sequence?.source).toBe("idle");
    idleSeconds = 200;
    await pass(timers, 60_000, 5000);
    expect(page.player.sustaining()).toBe(true);
    expect(played.mock.calls).toEqual([["curl", 1]]);
    idleSeconds = 3;
    await pass(timers, 15_000, 15_000);
    await pass(timers, 1000, 100);
    expect(played.mock.calls).toEqual([
      ["curl", 1],
      ["spin", 1],
    ]);
    expect(page.sequence).toBeNull();
    expect(page.player.sustaining()).toBe(false);
  });

  it("plays a step its repeat count of times and no more", async () => {
    const click = rule("click-spin", { type: "event", event: "click" }, [{ play: "spin", repeat: 3 }, { wait: 500 }, { play: "waving" }]);
    const { page, timers, surface } = await mount(taught([click]), actionImages);
    await vi.waitFor(() => expect(page.player.has("spin")).toBe(true));
    const drawnBefore = surface.drawn.length;
    press(page, 10, 10);
    release(page, 10, 10);
    expect(page.sequence).toMatchObject({ source: "click", index: 0 });
    timers.advance(599);
    expect(page.sequence?.index).toBe(0);
    timers.advance(1);
    expect(page.sequence?.index).toBe(1);
    const spins = surface.drawn.slice(drawnBefore).filter((d) => d.address === "strip:spin");
    expect(spins.map((d) => d.frame)).toEqual([0, 1, 0, 1, 0, 1]);
    timers.advance(500);
    expect(page.sequence?.index).toBe(2);
  });

  it("queues a deeper pet-idle stage behind the shallower one's loop and then plays it", async () => {
    const doze = rule("doze", { type: "pet-idle", minutes: 10 }, [{ play: "curl" }]);
    const deep = rule("deep", { type: "pet-idle", minutes: 30 }, [{ play: "spin" }]);
    const snap = taught([doze, deep]);
    snap.pets[0].behavior = undefined;
    const { page, timers } = await mount(snap, actionImages);
    await vi.waitFor(() => expect(page.player.has("curl")).toBe(true));
    const played = vi.spyOn(page.player, "playSteps");
    await pass(timers, 10 * 60_000 + 1000, 5000);
    expect(page.sequence?.source).toBe("pet-idle");
    expect(page.player.sustaining()).toBe(true);
    await pass(timers, 20 * 60_000, 5000);
    // The loop ends, the pet idles a moment, and the deep stage comes.
    await pass(timers, 500, 20);
    expect(played.mock.calls).toEqual([
      ["curl", 1],
      ["spin", 1],
    ]);
    expect(page.engine?.rules.map((r) => r.id)).toEqual(["doze", "deep"]);
  });

  it("counts a null idle time from the pointer's last move, not as no idleness", async () => {
    const idle = rule("idle-spin", { type: "idle", minutes: 5 }, [{ play: "spin" }]);
    const { page, fake, timers } = await mount(taught([idle]), { ...actionImages, system_idle_seconds: null });
    await vi.waitFor(() => expect(page.player.has("spin")).toBe(true));
    const played = vi.spyOn(page.player, "playSteps");
    await pass(timers, 4 * 60_000, 15_000);
    fake.send("pet-cursor", { x: 10, y: 20 });
    await pass(timers, 5 * 60_000 - 15_000, 15_000);
    expect(played).not.toHaveBeenCalled();
    await pass(timers, 15_000, 15_000);
    expect(played.mock.calls).toEqual([["spin", 1]]);
  });

  it("lends a drag rule's action to the drag without firing it, and runs the drop rule", async () => {
    const drag = rule("drag-curl", { type: "event", event: "drag" }, [{ play: "curl" }]);
    const drop = rule("drop-spin", { type: "event", event: "drop" }, [{ play: "spin" }]);
    const { page, fake } = await mount(taught([drag, drop]), { ...actionImages, drag_pet: null });
    await vi.waitFor(() => expect(page.player.has("curl")).toBe(true));
    const shown = vi.spyOn(page.player, "setState");
    press(page, 50, 50);
    move(page, 46, 50);
    expect(shown).toHaveBeenLastCalledWith("curl", true, undefined, 1);
    expect(page.sequence).toBeNull();
    expect(page.engine?.memory).toEqual({});
    release(page, 46, 50);
    expect(page.sequence?.source).toBe("drop");
    expect(Object.keys(page.engine!.memory)).toEqual(["drop-spin"]);
    await settle();
    expect(fake.calls.filter(([n]) => n === "drag_pet")).toHaveLength(2);
  });

  it("lets a focus-done rule take the place of the pet's jump", async () => {
    const done = rule("done-spin", { type: "event", event: "focus-done" }, [{ play: "spin" }]);
    const { page, fake } = await mount(taught([done]), actionImages);
    await vi.waitFor(() => expect(page.player.has("spin")).toBe(true));
    const change = (phase: string, moment: string) => fake.send("focus-changed", { state: { phase, pausedLeft: null }, moment });
    change("focus", "Started");
    expect(page.sequence).toBeNull();
    change("done", "Finished");
    expect(page.sequence?.source).toBe("focus-done");
    expect(page.transient).toBeNull();
  });

  it("ends a rule's held loop when the assistant sets to work, but lets a napping pet sleep on", async () => {
    const click = rule("click-curl", { type: "event", event: "click" }, [{ play: "curl" }]);
    const nap = rule("nap-curl", { type: "pet-idle", minutes: 1 }, [{ play: "curl" }]);
    const { page, fake, timers } = await mount(taught([click, nap]), { ...actionImages, companion_settings: { enabled: true } });
    await vi.waitFor(() => expect(page.player.has("curl")).toBe(true));
    press(page, 10, 10);
    release(page, 10, 10);
    timers.advance(1000);
    expect(page.player.sustaining()).toBe(true);
    fake.send("companion-motion", { kind: "thinking" });
    timers.advance(1000);
    expect(page.player.sustaining()).toBe(false);
    fake.send("companion-motion", { kind: "idle" });

    timers.advance(61_000);
    expect(page.sequence?.source).toBe("pet-idle");
    fake.send("companion-motion", { kind: "thinking" });
    timers.advance(1000);
    expect(page.player.sustaining()).toBe(true);
  });

  it("ends a hover rule's loop when the pointer leaves the pet", async () => {
    const hover = rule("hover-curl", { type: "event", event: "hover" }, [{ play: "curl" }]);
    const { page, timers } = await mount(taught([hover]), actionImages);
    await vi.waitFor(() => expect(page.player.has("curl")).toBe(true));
    const [fx, fy] = fractionOf(80, 120);
    move(page, fx, fy);
    expect(page.sequence?.source).toBe("hover");
    timers.advance(2000);
    expect(page.player.sustaining()).toBe(true);
    page.sprite.dispatchEvent(new Event("pointerleave"));
    expect(page.hovered).toBe(false);
    timers.advance(1000);
    expect(page.player.sustaining()).toBe(false);
    expect(page.sequence).toBeNull();
  });
});
