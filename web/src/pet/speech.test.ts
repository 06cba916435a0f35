import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { PetPage as PetPageType } from "./page";
import { FakeAudio, pcmBase64 } from "../voice/testAudio";
import { fakeHost } from "./testPage";
import { ManualTimers, RecordingSurface } from "./testSupport";

let PetPage: typeof PetPageType;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  ({ PetPage } = await import("./page"));
});

afterEach(() => vi.unstubAllGlobals());

type Answer = (args: Record<string, unknown>) => unknown;

// A host with no pet: only what the speech and the menu need answers.
async function mount(answers: Record<string, Answer> = {}) {
  const fake = fakeHost(answers);
  const audio = new FakeAudio();
  const timers = new ManualTimers();
  const page = new PetPage(document.createElement("div"), {
    host: fake.host,
    clock: { now: () => timers.now, after: (ms, run) => timers.after(ms, run) },
    frames: timers,
    surface: new RecordingSurface(),
    audio: () => audio,
    storage: null,
    reducedMotion: () => true,
  });
  await page.start();
  const part = (n: number) =>
    fake.send("speech", { method: "speech.audio", params: { audio: pcmBase64(new Array(240).fill(500)), part: n } });
  const speaking = () => fake.emitted.filter(([e]) => e === "pet-speaking").map(([, p]) => p);
  return { page, fake, audio, part, speaking };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("pet page speech", () => {
  it("marks the pet and tells the other windows once when speech starts and once when it ends", async () => {
    const { page, audio, part, speaking } = await mount();
    part(1);
    part(2);
    part(3);
    expect(page.sprite.hasAttribute("data-speaking")).toBe(true);
    expect(speaking()).toEqual([true]);
    audio.sources.forEach((s) => s.end());
    expect(page.sprite.hasAttribute("data-speaking")).toBe(false);
    expect(speaking()).toEqual([true, false]);
    page.destroy();
  });

  it("the host's stop silences the pet and the stopped speech's late parts stay quiet", async () => {
    const { page, fake, audio, part, speaking } = await mount();
    part(1);
    part(2);
    fake.send("speech", { method: "speech.stop", params: {} });
    expect(speaking()).toEqual([true, false]);
    part(2);
    expect(audio.sources).toHaveLength(2);
    part(3);
    expect(audio.sources).toHaveLength(3);
    page.destroy();
  });

  it("pressing the pet while it speaks silences it at once and asks the host to stop", async () => {
    const { page, fake, audio, part } = await mount();
    const press = () => page.pointerDown(new MouseEvent("pointerdown", { button: 0 }) as PointerEvent);
    press();
    expect(fake.calls.some(([n]) => n === "stop_speech")).toBe(false);

    part(4);
    press();
    expect(audio.sources[0].stopped).toBe(true);
    expect(page.sprite.hasAttribute("data-speaking")).toBe(false);
    // The host has no such command here: the failure stays with the page.
    expect(fake.calls.filter(([n]) => n === "stop_speech")).toHaveLength(1);
    // The pet's own cut-off holds even though the side-car never answered.
    part(4);
    expect(audio.sources).toHaveLength(1);
    page.destroy();
  });
});

describe("pet menu voice entry", () => {
  type Entry = { id?: string; label?: string; items?: Entry[] };
  const voiceEntry = (emitted: [string, unknown][]): Entry | undefined => {
    const menus = emitted.filter(([e]) => e === "pet-menu");
    const items = (menus[menus.length - 1]?.[1] as { items: Entry[] }).items;
    const controls = items.find((i) => i.label === "Pet controls");
    return controls?.items?.find((i) => i.label === "Mute pet" || i.label === "Turn sound on");
  };

  it("reads the voice settings afresh at every opening and switches by them", async () => {
    const view = { enabled: true, ready: true };
    const { page, fake } = await mount({
      get_voice: () => ({ ...view }),
      set_voice_enabled: () => {
        throw "write failed";
      },
      open_nesto: () => null,
    });

    await page.openMenu();
    let entry = voiceEntry(fake.emitted)!;
    expect(entry.label).toBe("Mute pet");
    page.menuChosen(entry.id);
    await settle();
    expect(fake.calls).toContainEqual(["set_voice_enabled", { on: false }]);

    // Off but ready: turning on is offered and sent.
    view.enabled = false;
    await page.openMenu();
    entry = voiceEntry(fake.emitted)!;
    expect(entry.label).toBe("Turn sound on");
    page.menuChosen(entry.id);
    await settle();
    expect(fake.calls).toContainEqual(["set_voice_enabled", { on: true }]);

    // Neither on nor ready: the hub opens on its settings instead.
    view.ready = false;
    await page.openMenu();
    page.menuChosen(voiceEntry(fake.emitted)!.id);
    await settle();
    expect(fake.calls.filter(([n]) => n === "set_voice_enabled")).toHaveLength(2);
    expect(fake.calls.some(([n]) => n === "open_nesto")).toBe(true);
    expect(fake.emitted).toContainEqual(["nesto-block", "settings"]);
    expect(fake.calls.filter(([n]) => n === "get_voice")).toHaveLength(3);
    page.destroy();
  });

  it("a failed read offers turning sound on, which leads to the hub", async () => {
    const { page, fake } = await mount({
      get_voice: () => {
        throw "unreadable";
      },
      open_nesto: () => null,
    });
    await page.openMenu();
    const entry = voiceEntry(fake.emitted)!;
    expect(entry.label).toBe("Turn sound on");
    page.menuChosen(entry.id);
    await settle();
    expect(fake.emitted).toContainEqual(["nesto-block", "settings"]);
    page.destroy();
  });
});
