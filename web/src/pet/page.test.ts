import { beforeAll, describe, expect, it } from "vitest";
import { buildMenu } from "./menu";
import { PetPage, type PageHost, type StateSnapshot } from "./page";
import { SheetCache } from "./sheet-cache";
import { ManualTimers, RecordingContext, fixtureDecoder, sheetPng } from "./test-support";

const files = new Map<string, Uint8Array>();
beforeAll(async () => files.set("sheet:motu", await sheetPng(11)));

function fakeHost(answers: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  const emitted: [string, unknown][] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const host: PageHost = {
    async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      calls.push([name, args]);
      if (!(name in answers)) throw `Command ${name} not found`;
      return answers[name] as T;
    },
    listen<T>(event: string, handler: (p: T) => void) {
      handlers.set(event, handler as (p: unknown) => void);
      return () => handlers.delete(event);
    },
    async emit(event: string, payload?: unknown) {
      emitted.push([event, payload]);
    },
  };
  return { host, calls, emitted, send: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

function snapshot(behavior: unknown = undefined): StateSnapshot {
  return {
    pets: [{ id: "motu", fingerprint: "f", revision: "1", behavior }],
    settings: { activeId: "motu", visible: true, paused: false },
  };
}

async function mount(snap: StateSnapshot, extra: Record<string, unknown> = {}) {
  const fake = fakeHost({ get_state: snap, read_sprite: "sheet:motu", open_nesto: null, ...extra });
  const timers = new ManualTimers();
  const page = new PetPage(document.createElement("div"), {
    host: fake.host,
    clock: { now: () => timers.now, after: (ms, run) => timers.after(ms, run) },
    frames: timers,
    sheets: new SheetCache(fixtureDecoder(files)),
    context: new RecordingContext(),
    storage: null,
    random: () => 0,
    reducedMotion: () => false,
  });
  await page.start();
  return { page, fake, timers };
}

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
    expect(page.canvas.getAttribute("aria-label")).toContain("idle");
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
    page.openMenu();
    const menu = fake.emitted.find(([e]) => e === "pet-menu")?.[1] as { items: { id?: string; items?: { id?: string }[] }[] };
    const controls = menu.items.find((i) => i.items && i.items.length >= 2)!;
    const hide = controls.items![controls.items!.length - 1];
    page.menuChosen(hide.id);
    await new Promise((r) => setTimeout(r, 0));
    const saved = fake.calls.find(([n]) => n === "save_settings")?.[1] as { settings: { visible: boolean } };
    expect(saved.settings.visible).toBe(false);
    // An id of an older menu does nothing.
    page.openMenu();
    page.menuChosen(hide.id);
    expect(fake.calls.filter(([n]) => n === "save_settings")).toHaveLength(1);
  });
});

describe("menu", () => {
  const base = {
    assistant: { enabled: false, translation: false },
    clickOpensChat: false,
    outfits: [],
    worn: "default",
    petId: "motu",
    flipped: true,
    paused: false,
    voice: null,
  };

  it("leaves out items whose commands are not there and keeps separators tidy", () => {
    const { items } = buildMenu(base, 1);
    const flat = JSON.stringify(items);
    expect(flat).not.toContain("clip_open");
    expect(items[0].separator).toBeFalsy();
    expect(items[items.length - 1].separator).toBeFalsy();
    items.forEach((e, i) => expect(e.separator && items[i + 1]?.separator).toBeFalsy());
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
