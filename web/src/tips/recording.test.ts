// The pet window records what the tips count: single clicks while the
// assistant is off, and the context menu.
import { beforeAll, describe, expect, it } from "vitest";
import defaultSleepStrip from "../../../assets/sample-pet/sleep-default.png";
import { PetPage, type PageHost, type StateSnapshot } from "../pet/page";
import { SheetCache } from "../pet/sheetCache";
import { ManualTimers, RecordingSurface, fixtureDecoder, sheetPng, stripPng } from "../pet/testSupport";

const files = new Map<string, Uint8Array>();
beforeAll(async () => {
  files.set("sheet:motu", await sheetPng(11));
  files.set(defaultSleepStrip, await stripPng(16));
});

// The commands and events in the order the page sent them.
function fakeHost(answers: Record<string, unknown>) {
  const sent: string[] = [];
  const host: PageHost = {
    async invoke<T>(name: string): Promise<T> {
      sent.push(name);
      if (!(name in answers)) throw `Command ${name} not found`;
      return answers[name] as T;
    },
    listen: () => () => {},
    async emit(event: string) {
      sent.push(`emit:${event}`);
    },
  };
  return { host, sent };
}

async function mount(custom: StateSnapshot["custom"] = undefined, extra: Record<string, unknown> = {}) {
  const snap: StateSnapshot = {
    pets: [{ id: "motu", fingerprint: "f", revision: "1" }],
    settings: { activeId: "motu", visible: true, paused: false },
    custom,
  };
  const fake = fakeHost({ get_state: snap, read_sprite: "sheet:motu", tips_pet_click: null, tips_used: null, ...extra });
  const timers = new ManualTimers();
  const page = new PetPage(document.createElement("div"), {
    host: fake.host,
    clock: { now: () => timers.now, after: (ms, run) => timers.after(ms, run) },
    frames: timers,
    sheets: new SheetCache(fixtureDecoder(files)),
    surface: new RecordingSurface(),
    storage: null,
    random: () => 0,
    reducedMotion: () => false,
  });
  await page.start();
  const count = (name: string) => fake.sent.filter((n) => n === name).length;
  return { page, sent: fake.sent, count };
}

const pointer = (type: string, x: number, y: number) =>
  new MouseEvent(type, { button: 0, clientX: x, clientY: y }) as PointerEvent;
function click(page: PetPage, moveTo?: number): void {
  page.pointerDown(pointer("pointerdown", 50, 50));
  if (moveTo !== undefined) page.pointerMove(pointer("pointermove", moveTo, 50));
  page.pointerUp(pointer("pointerup", moveTo ?? 50, 50), false);
}

describe("recording for the tips", () => {
  it("counts each single click once while the assistant is off, and no drag", async () => {
    const { page, count } = await mount();
    click(page);
    expect(count("tips_pet_click")).toBe(1);
    click(page);
    expect(count("tips_pet_click")).toBe(2);
    click(page, 40);
    expect(count("tips_pet_click")).toBe(2);
  });

  it("counts no click while the assistant is on or a click rule takes the click", async () => {
    const on = await mount(undefined, { companion_settings: { enabled: true }, open_chat: null });
    click(on.page);
    expect(on.count("tips_pet_click")).toBe(0);

    const rule = { id: "c", when: { type: "event", event: "click" }, do: [{ play: "review" }] };
    const taught = await mount({ motu: { layer: { actions: {}, rules: [rule] } } });
    click(taught.page);
    expect(taught.count("tips_pet_click")).toBe(0);
  });

  it("records the menu before the menu shows", async () => {
    const { page, sent } = await mount();
    await page.openMenu();
    const used = sent.indexOf("tips_used");
    expect(used).toBeGreaterThanOrEqual(0);
    expect(used).toBeLessThan(sent.indexOf("emit:pet-menu"));
  });
});
