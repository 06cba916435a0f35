import { beforeAll, describe, expect, it, vi } from "vitest";
import { SheetCache } from "./sheetCache";
import type { PetShape } from "./shape";
import { SpritePlayer, type PaintContext, type PetHoldDetail } from "./spritePlayer";
import {
  FIGURE,
  ManualTimers,
  RecordingSurface,
  fixtureDecoder,
  fixtureRowCodec,
  fractionOf,
  poseText,
  sheetPng,
  stripPng,
  tagPixel,
} from "./testSupport";

const files = new Map<string, Uint8Array>();

beforeAll(async () => {
  files.set("v2", await sheetPng(11));
  files.set("v1", await sheetPng(9));
  files.set("strip16", await stripPng(16));
  files.set("strip4", await stripPng(4));
  files.set("broken", new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0]));
});

const WAVE = [140, 140, 140, 280];
const IDLE_SLOW = [1680, 660, 660, 840, 840, 1920];
const SLEEP = [160, 220, 300, 180, 175, 175, 175, 175, 175, 175, 175, 175, 140, 320, 290, 220];

function setup() {
  const decoder = fixtureDecoder(files);
  const sheets = new SheetCache(decoder);
  const timers = new ManualTimers();
  const surface = new RecordingSurface();
  const host = document.createElement("div");
  const element = document.createElement("div");
  host.append(element);
  const player = new SpritePlayer(element, { surface, sheets, timers });
  const completions: number[] = [];
  player.onComplete = () => completions.push(timers.now);
  const holds: PetHoldDetail[] = [];
  host.addEventListener("pet-hold", (event) => holds.push((event as CustomEvent<PetHoldDetail>).detail));
  const shapes: (PetShape | null)[] = [];
  host.addEventListener("pet-shape", (event) => shapes.push((event as CustomEvent<PetShape | null>).detail));

  // Runs the next n frame timers and lists "wait → pose shown".
  const trace = (n: number): string[] => {
    const out: string[] = [];
    for (let i = 0; i < n; i++) {
      const waited = timers.step();
      if (waited === null) break;
      out.push(`${waited}>${surface.last}`);
    }
    return out;
  };
  return { decoder, sheets, timers, surface, element, player, completions, holds, shapes, trace };
}

interface Shown {
  pose: string;
  ms: number;
}

// Frames from..to-1 of a row as they are shown.
function shown(address: string, row: number, durations: number[], from = 0, to = durations.length): Shown[] {
  return durations.slice(from, to).map((ms, i) => ({ pose: `${address} ${row}/${from + i}`, ms }));
}

// What trace() reports while these frames follow the first of them: each
// one after the time of the one before.
function traceOf(items: Shown[]): string[] {
  return items.slice(1).map((item, i) => `${items[i].ms}>${item.pose}`);
}

describe("frame timing", () => {
  it("plays an action three times, completes as the idle tail begins, then idles on", async () => {
    const { player, surface, timers, completions, trace } = setup();
    await player.load("v2");
    expect(surface.last).toBe("v2 0/0");
    player.play("waving");
    expect(surface.last).toBe("v2 3/0");
    const wave = shown("v2", 3, WAVE);
    expect(trace(18)).toEqual(traceOf([...wave, ...wave, ...wave, ...shown("v2", 0, IDLE_SLOW), ...shown("v2", 0, IDLE_SLOW, 0, 1)]));
    expect(completions).toEqual([3 * 700]);
    expect(timers.now).toBe(3 * 700 + IDLE_SLOW.reduce((a, b) => a + b));
    trace(12);
    expect(completions).toHaveLength(1);
  });

  it("loops without completing, and keeps a request that has not changed", async () => {
    const { player, surface, completions, trace } = setup();
    await player.load("v2");
    player.play("running", false);
    expect(trace(7)).toEqual(["360>v2 7/1", "360>v2 7/2", "360>v2 7/3", "360>v2 7/4", "360>v2 7/5", "660>v2 7/0", "360>v2 7/1"]);
    player.setState("running", true);
    expect(trace(1)).toEqual(["360>v2 7/2"]);
    player.setState("running", true, undefined, 2);
    expect(surface.last).toBe("v2 7/0");
    player.setState("nothing-like-it");
    expect(surface.last).toBe("v2 0/0");
    player.setState("also-unknown");
    expect(trace(1)).toEqual(["1680>v2 0/1"]);
    expect(completions).toEqual([]);
  });

  it("on a beat, changes a picture whose time is up at the next beat, or by itself when none comes", async () => {
    const { player, surface, timers, trace } = setup();
    await player.load("v2");
    player.followBeat("running");
    player.play("running", false);
    player.beat();
    expect(surface.last).toBe("v2 7/0");
    timers.advance(1000);
    expect(surface.last).toBe("v2 7/0");
    player.beat();
    expect(surface.last).toBe("v2 7/1");
    player.beat();
    expect(surface.last).toBe("v2 7/1");
    timers.advance(360 + 2499);
    expect(surface.last).toBe("v2 7/1");
    timers.advance(1);
    expect(surface.last).toBe("v2 7/2");
    timers.advance(360);
    player.followBeat(null);
    expect(surface.last).toBe("v2 7/3");
    player.play("waving");
    player.followBeat("running");
    expect(trace(2)).toEqual(["140>v2 3/1", "140>v2 3/2"]);
  });

  it("plays steps exactly, then stops on the last frame", async () => {
    const { player, surface, timers, completions, trace } = setup();
    await player.load("v2");
    player.playSteps("waving", 2);
    const wave = shown("v2", 3, WAVE);
    expect(trace(10)).toEqual([...traceOf([...wave, ...wave]), "280>v2 3/3"]);
    expect(completions).toEqual([1400]);
    expect(surface.last).toBe("v2 3/3");
    expect(timers.waiting).toBe(0);
  });

  it("treats unknown names as idle, and an unknown step as done at once", async () => {
    const { player, surface, timers, completions } = setup();
    await player.load("v2");
    player.play("waving");
    player.play("moonwalk");
    expect(surface.last).toBe("v2 0/0");
    expect(player.has("moonwalk")).toBe(false);
    player.play("jumping");
    player.playSteps("moonwalk", 3);
    expect(completions).toEqual([]);
    await Promise.resolve();
    expect(completions).toEqual([0]);
    expect(surface.last).toBe("v2 4/0");
    expect(timers.waiting).toBe(1); // jumping plays on
  });

  it("holds a sustained clip until asked to end, then wakes and idles", async () => {
    const { player, surface, timers, completions, holds, trace } = setup();
    await player.load("v2");
    await player.addClips({ "@sleep": { address: "strip16", durations: SLEEP, loopFrames: [5, 12] } });
    player.play("@sleep");
    expect(player.sustaining()).toBe(true);
    expect(surface.last).toBe("strip16 0/0");

    const intoHold = trace(11);
    expect(intoHold).toEqual(traceOf(shown("strip16", 0, SLEEP, 0, 12)));
    expect(holds).toEqual([
      {
        action: "@sleep",
        on: true,
        top: { x: (FIGURE.body.left + FIGURE.body.right) / 2 / 192, y: FIGURE.body.top / 208 },
      },
    ]);
    // Frames 5 to 12 repeat.
    const loops = trace(16).map((s) => s.split(" ")[1]);
    expect(loops).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 4, 5, 6, 7, 8, 9, 10, 11].map((f) => `0/${f}`));
    expect(completions).toEqual([]);

    trace(3); // now on frame 7
    expect(player.endSustained()).toBe(true);
    expect(holds.at(-1)).toEqual({ action: "@sleep", on: false, top: null });
    expect(player.sustaining()).toBe(true); // the wake-up still plays
    const wake = trace(10).map((s) => s.split(">")[1]);
    expect(wake).toEqual([...[7, 8, 9, 10, 11, 12, 13, 14, 15].map((f) => `strip16 0/${f}`), "v2 0/0"]);
    expect(completions).toEqual([timers.now]);
    expect(player.sustaining()).toBe(false);
    expect(player.endSustained()).toBe(false);
    expect(holds).toHaveLength(2);
  });

  it("rests between passes of a hold as long as idle frames stay, and wakes from the rest at once", async () => {
    const { player, surface, timers, trace } = setup();
    await player.load("v2");
    await player.addClips({ "@sleep": { address: "strip16", durations: SLEEP, loopFrames: [5, 12] } });
    player.play("@sleep");
    trace(11); // falling asleep, up to the last frame of the hold

    // The last frame stays until the pass has taken as long as eight idle
    // frames (8 × 1100 ms); the frames inside it keep their own times.
    const pass = trace(8);
    expect(pass.map((s) => s.split(">")[1])).toEqual([4, 5, 6, 7, 8, 9, 10, 11].map((f) => `strip16 0/${f}`));
    expect(pass.map((s) => Number(s.split(">")[0]))).toEqual([7575, 175, 175, 175, 175, 175, 175, 175]);

    timers.advance(3000); // resting on the last frame
    expect(surface.last).toBe("strip16 0/11");
    expect(player.endSustained()).toBe(true);
    expect(trace(1)).toEqual(["175>strip16 0/12"]);
  });

  it("under reduced motion shows first frames only and ignores holds", async () => {
    const { player, surface, timers, completions } = setup();
    await player.load("v2");
    await player.addClips({ "@sleep": { address: "strip16", durations: SLEEP, loopFrames: [5, 12] } });
    player.play("waving");
    timers.advance(300);
    player.setReducedMotion(true);
    expect(surface.last).toBe("v2 3/0");
    expect(timers.waiting).toBe(0);

    player.play("@sleep");
    expect(surface.last).toBe("strip16 0/0");
    expect(player.sustaining()).toBe(false);
    expect(timers.waiting).toBe(0);

    // A step of a sequence still ends, after its one frame.
    player.playSteps("jumping", 4);
    expect(surface.last).toBe("v2 4/0");
    timers.advance(139);
    expect(completions).toEqual([]);
    timers.advance(1);
    expect(completions).toEqual([440]);
    expect(timers.waiting).toBe(0);

    player.setReducedMotion(false);
    expect(timers.waiting).toBe(1);
  });

  it("pauses while inactive and goes on when active again", async () => {
    const { player, surface, timers, trace } = setup();
    await player.load("v2");
    player.play("waving");
    trace(1);
    player.setActive(false);
    expect(timers.waiting).toBe(0);
    const drawn = surface.drawn.length;
    player.play("jumping");
    expect(surface.drawn.length).toBe(drawn);
    player.setActive(true);
    expect(surface.last).toBe("v2 4/0");
    expect(trace(1)).toEqual(["140>v2 4/1"]);
  });

  it("shows the cell mirrored when flipped, nothing again when unchanged, and the light with it", async () => {
    const { player, surface } = setup();
    await player.load("v2");
    player.setFlipped(true);
    expect(surface.last).toBe("v2 0/0~");
    const drawn = surface.drawn.length;
    player.setFlipped(true);
    player.setGaze(null);
    expect(surface.drawn.length).toBe(drawn); // nothing changed, nothing drawn
    player.setLight("rgba(255, 200, 0, 0.4)");
    expect(surface.drawn.slice(drawn)).toEqual([{ address: "v2", row: 0, frame: 0, mirrored: true, light: "rgba(255, 200, 0, 0.4)" }]);
  });
});

describe("the CSS sprite", () => {
  // The player on a real element of 192 by 208 CSS pixels.
  function cssSetup() {
    const sheets = new SheetCache(fixtureDecoder(files));
    const timers = new ManualTimers();
    const element = document.createElement("div");
    document.body.append(element);
    const player = new SpritePlayer(element, { sheets, timers });
    return { element, player, timers };
  }

  // The cell of the picture that the element shows: the picture is placed
  // in percentages of the element, which clips it.
  function cellShown(element: HTMLElement): { address: string; row: number; frame: number; size: string } {
    const pictures = element.querySelectorAll("img");
    expect(pictures).toHaveLength(1);
    const { style } = pictures[0];
    const percent = (name: string) => parseFloat(style.getPropertyValue(name)) / 100;
    expect(getComputedStyle(element).overflow).toBe("hidden");
    return {
      address: pictures[0].getAttribute("src") ?? "",
      frame: 0 - percent("left"),
      row: 0 - percent("top"),
      size: `${percent("width")}x${percent("height")}`,
    };
  }

  it("picks the frame of the moment out of the sheet, the gaze pose and a clip's strip", async () => {
    const { element, player, timers } = cssSetup();
    await player.load("v2");
    expect(cellShown(element)).toEqual({ address: "v2", row: 0, frame: 0, size: "8x11" });
    player.play("waving");
    timers.step();
    timers.step();
    expect(cellShown(element)).toEqual({ address: "v2", row: 3, frame: 2, size: "8x11" });
    player.play("idle");
    player.setGaze({ dx: -20, dy: 20 });
    expect(cellShown(element)).toEqual({ address: "v2", row: 10, frame: 2, size: "8x11" });
    player.setGaze(null);
    await player.addClips({ bow: { address: "strip4", durations: [100, 100, 100, 100] } });
    player.play("bow");
    timers.step();
    timers.step();
    timers.step();
    expect(cellShown(element)).toEqual({ address: "strip4", row: 0, frame: 3, size: "4x1" });
    // A new player of the element starts from an empty element.
    const again = new SpritePlayer(element, { sheets: new SheetCache(fixtureDecoder(files)), timers });
    await again.load("v1");
    expect(cellShown(element)).toEqual({ address: "v1", row: 0, frame: 0, size: "8x9" });
  });

  it("mirrors the element when flipped, and lays the light over the pet's own cell", async () => {
    const { element, player, timers } = cssSetup();
    await player.load("v2");
    player.setFlipped(true);
    expect(element.style.getPropertyValue("scale")).toBe("-1 1");
    player.setLight("rgb(255, 0, 0)");
    const light = element.querySelector<HTMLElement>(".sprite-light")!;
    const picture = element.querySelector("img")!;
    const placed = (style: CSSStyleDeclaration) => ["left", "top", "width", "height"].map((k) => style.getPropertyValue(k));
    expect(light.style.getPropertyValue("background-color")).toBe("rgb(255, 0, 0)");
    expect(light.style.getPropertyValue("mask-image")).toBe('url("v2")');
    expect(placed(light.style)).toEqual(placed(picture.style));
    player.play("jumping");
    timers.step();
    expect(cellShown(element)).toMatchObject({ row: 4, frame: 1 });
    expect(placed(light.style)).toEqual(placed(picture.style));
    player.setFlipped(false);
    expect(element.style.getPropertyValue("scale")).toBe("");
    player.setLight(null);
    expect(element.querySelector(".sprite-light")).toBeNull();
  });

  it("copies the cell shown, mirrored as shown, doubled for a picture of the pet", async () => {
    const { player } = cssSetup();
    const calls: unknown[][] = [];
    const mirrors: number[] = [];
    const recorder = {
      imageSmoothingEnabled: false,
      save() {},
      restore() {},
      clearRect() {},
      translate() {},
      scale: (x: number) => void mirrors.push(x),
      drawImage: (...args: unknown[]) => void calls.push(args.slice(1)),
    } as unknown as PaintContext;
    expect(player.copyShown(recorder, 384, 416)).toBe(false); // nothing shown yet
    await player.load("v2");
    player.setGaze({ dx: 30, dy: 0 });
    player.setFlipped(true);
    expect(player.copyShown(recorder, 384, 416)).toBe(true);
    expect(calls).toEqual([[4 * 192, 10 * 208, 192, 208, 0, 0, 384, 416]]);
    expect(mirrors).toEqual([-1]);
  });
});

describe("gaze", () => {
  it("looks with idle, focus work and waving on a version-2 sheet, and holds still", async () => {
    const { player, surface, timers, trace } = setup();
    await player.load("v2");
    player.setGaze({ dx: 30, dy: 0 });
    expect(surface.last).toBe("v2 9/4");
    expect(timers.waiting).toBe(0);
    const drawn = surface.drawn.length;
    player.setGaze({ dx: 30, dy: 2 }); // the same pose
    expect(surface.drawn.length).toBe(drawn);
    player.setGaze({ dx: -20, dy: 20 });
    expect(surface.last).toBe("v2 10/2");
    expect(timers.waiting).toBe(0);

    player.play("waving");
    expect(surface.last).toBe("v2 10/2");
    player.play("jumping");
    expect(surface.last).toBe("v2 4/0");
    expect(trace(1)).toEqual(["140>v2 4/1"]);

    player.play("idle");
    player.setGaze(null);
    expect(surface.last).toBe("v2 0/0");
    expect(trace(1)).toEqual(["1680>v2 0/1"]);
  });

  it("does not look during steps or clips, nor on a version-1 sheet", async () => {
    const { player, surface } = setup();
    await player.load("v2");
    await player.addClips({ idle: { address: "strip4", durations: [100, 100, 100, 100] } });
    player.setGaze({ dx: 0, dy: -50 });
    expect(surface.last).toBe("strip4 0/0"); // a taught idle is a clip
    await player.load("v2"); // drops the clips
    expect(surface.last).toBe("v2 9/0");
    player.playSteps("waving");
    expect(surface.last).toBe("v2 3/0");

    const old = setup();
    await old.player.load("v1");
    old.player.setGaze({ dx: 50, dy: 0 });
    expect(old.surface.last).toBe("v1 0/0");
  });

  it("mirrored, looking right draws the sheet's left-looking pose flipped", async () => {
    const { player, surface } = setup();
    await player.load("v2");
    player.setFlipped(true);
    player.setGaze({ dx: 40, dy: 0 });
    expect(surface.last).toBe("v2 10/4~");
    player.setFlipped(false);
    expect(surface.last).toBe("v2 9/4");
  });
});

describe("hit test", () => {
  const { body, bands } = FIGURE;

  it.each<[string, number, number, boolean]>([
    ["the body", 60, 120, true],
    ["its top-left pixel", body.left, body.top, true],
    ["just outside it", body.left - 1, body.top, false],
    ["alpha 35", bands.alpha35 + 2, bands.top + 2, false],
    ["alpha 36", bands.alpha36 + 2, bands.top + 2, true],
    ["empty space", 170, 20, false],
  ])("%s", async (_, x, y, expected) => {
    const { player } = setup();
    await player.load("v2");
    expect(player.hit(...fractionOf(x, y))).toBe(expected);
  });

  it("reads fractions of the cell, mirrored when flipped, outside misses", async () => {
    const { player } = setup();
    expect(player.hit(0.5, 0.5)).toBe(false); // no sheet yet
    await player.load("v2");
    expect(player.hit(0.5, 0.5)).toBe(true); // pixel 96, 104
    expect(player.hit(...fractionOf(body.right, 104))).toBe(true);
    expect(player.hit(...fractionOf(body.right + 1, 104))).toBe(false);
    expect(player.hit(-0.001, 0.5)).toBe(false);
    expect(player.hit(1, 0.5)).toBe(false);
    expect(player.hit(0.5, 1.2)).toBe(false);
    player.setFlipped(true);
    expect(player.hit(...fractionOf(50, 120))).toBe(false);
    expect(player.hit(...fractionOf(191 - 50, 120))).toBe(true);
  });

  it("tests the picture shown now: frame, gaze pose or clip", async () => {
    const { player, trace } = setup();
    await player.load("v2");
    await player.addClips({ bow: { address: "strip4", durations: [100, 100, 100, 100] } });
    const on = (row: number, frame: number) => player.hit(...fractionOf(tagPixel(row, frame).x, tagPixel(row, frame).y));
    player.play("waving");
    expect([on(3, 0), on(3, 1)]).toEqual([true, false]);
    trace(1);
    expect([on(3, 0), on(3, 1)]).toEqual([false, true]);
    player.play("idle");
    player.setGaze({ dx: 0, dy: 40 });
    expect([on(0, 0), on(10, 0)]).toEqual([false, true]);
    player.setGaze(null);
    player.play("bow");
    trace(2);
    expect([on(0, 2), on(0, 0)]).toEqual([true, false]);
  });
});

describe("sheets and clips", () => {
  it("decodes an address once for every user and frees it with the last", async () => {
    const first = setup();
    const second = new SpritePlayer(document.createElement("div"), {
      surface: new RecordingSurface(),
      sheets: first.sheets,
      timers: new ManualTimers(),
    });
    await Promise.all([first.player.load("v2"), second.load("v2")]);
    expect(first.decoder.calls).toEqual(["v2"]);
    expect(first.sheets.users("v2")).toBe(2);
    second.destroy();
    expect(first.sheets.users("v2")).toBe(1);
    await first.player.load("v1");
    expect(first.sheets.users("v2")).toBe(0);
    await first.player.load("v2");
    expect(first.decoder.calls).toEqual(["v2", "v1", "v2"]);
  });

  it("keeps the newest load, keeps the old sheet when a load fails, and retries", async () => {
    const { player, sheets, decoder, surface, shapes } = setup();
    await Promise.all([player.load("v1"), player.load("v2")]);
    expect(surface.last).toBe("v2 0/0");
    expect(sheets.users("v1")).toBe(0);
    expect(shapes).toHaveLength(1);
    expect(shapes[0]?.hit(...fractionOf(60, 120))).toBe(true);

    await expect(player.load("broken")).rejects.toThrow();
    await expect(player.load("broken")).rejects.toThrow();
    expect(decoder.calls.filter((a) => a === "broken")).toHaveLength(2);
    expect(sheets.users("broken")).toBe(0);
    expect(surface.last).toBe("v2 0/0");
    expect(player.hit(...fractionOf(60, 120))).toBe(true);
  });

  it("shows a cut sheet's row once it is decoded, keeping the picture before it meanwhile", async () => {
    // Once the sheet is loaded, the rows' decodings wait until let go.
    const decoder = fixtureDecoder(files);
    const rows = fixtureRowCodec(decoder);
    const surface = new RecordingSurface();
    const timers = new ManualTimers();
    const player = new SpritePlayer(document.createElement("div"), {
      surface,
      timers,
      sheets: new SheetCache(decoder, rows.codec),
    });
    await player.load("v2");
    expect(surface.last).toBe("v2:0 0/0");
    rows.hold = true;

    const on = (row: number, frame: number) => player.hit(...fractionOf(tagPixel(row, frame).x, tagPixel(row, frame).y));
    player.play("waving");
    expect(surface.last).toBe("v2:0 0/0");
    expect(on(3, 0)).toBe(false);
    await rows.letGo();
    expect(surface.last).toBe("v2:3 0/0");
    expect([on(3, 0), on(3, 1)]).toEqual([true, false]);
    timers.step();
    expect(surface.last).toBe("v2:3 0/1");
    expect(player.sheetAddress).toBe("v2");
  });

  it("gives the shape mirrored once flipped", async () => {
    const { player } = setup();
    player.setFlipped(true);
    await player.load("v2");
    expect(player.shape?.hit(...fractionOf(191 - 60, 120))).toBe(true);
    expect(player.shape?.hit(...fractionOf(45, 120))).toBe(false);
    player.setFlipped(false);
    expect(player.shape?.hit(...fractionOf(45, 120))).toBe(true);
  });

  it("adds clips all or none, and not over a newer sheet", async () => {
    const { player, sheets } = setup();
    await player.load("v2");
    await expect(
      player.addClips({ bow: { address: "strip4", durations: [100, 100, 100, 100] }, bad: { address: "broken", durations: [100] } }),
    ).rejects.toThrow();
    expect(player.has("bow")).toBe(false);
    expect(sheets.users("strip4")).toBe(0);

    const adding = player.addClips({ bow: { address: "strip4", durations: [100, 100, 100, 100] } });
    const loading = player.load("v1");
    await Promise.all([adding, loading]);
    expect(player.has("bow")).toBe(false);
    expect(sheets.users("strip4")).toBe(0);

    await expect(player.addClips({ none: { address: "strip4", durations: [] } })).rejects.toThrow(/no frames/);
  });

  it("decodes a clip kept for when it plays only while it plays, and goes on without one that fails", async () => {
    const { player, surface, sheets, decoder, timers } = setup();
    await player.load("v2");
    await player.addClips({
      "@sleep": { address: "strip16", durations: SLEEP, loopFrames: [5, 12], whilePlaying: true },
      bad: { address: "broken", durations: [100], whilePlaying: true },
    });
    expect(decoder.calls).not.toContain("strip16");
    expect(player.has("@sleep")).toBe(true);

    // The picture shown stays until the strip is there.
    player.play("@sleep");
    expect(surface.last).toBe("v2 0/0");
    await vi.waitFor(() => expect(surface.last).toBe("strip16 0/0"));
    expect(sheets.users("strip16")).toBe(1);
    expect(player.sustaining()).toBe(true);

    // Waking gives the strip back; sleeping again decodes it again.
    player.play("waving");
    expect(sheets.users("strip16")).toBe(0);
    player.play("@sleep");
    expect(sheets.users("strip16")).toBe(1);
    player.play("idle"); // before the strip arrived: it goes back once it does
    await vi.waitFor(() => expect(sheets.users("strip16")).toBe(0));
    expect(decoder.calls.filter((c) => c === "strip16")).toHaveLength(2);
    expect(surface.last).toBe("v2 0/0");

    // One that cannot be decoded is dropped when asked for, and idle plays.
    player.play("bad");
    await vi.waitFor(() => expect(player.has("bad")).toBe(false));
    expect(surface.last).toBe("v2 0/0");
    expect(timers.waiting).toBe(1);
  });

  it("restarts a requested clip when it arrives or is replaced", async () => {
    const { player, surface, sheets, trace } = setup();
    await player.load("v2");
    player.play("bow");
    expect(surface.last).toBe("v2 0/0"); // not there yet: idle
    await player.addClips({ bow: { address: "strip4", durations: [100, 100, 100, 100] } });
    expect(surface.last).toBe("v2 0/0"); // idle was what played
    player.play("bow");
    trace(2);
    await player.addClips({ bow: { address: "strip16", durations: [50, 50] } });
    expect(surface.last).toBe("strip16 0/0");
    expect(sheets.users("strip4")).toBe(0);
    expect(trace(2)).toEqual(["50>strip16 0/1", "50>v2 0/0"]);
  });

  it("dropping clips turns a sustained clip to idle and a replacement back to the built-in", async () => {
    const { player, surface, sheets, completions } = setup();
    await player.load("v2");
    await player.addClips({
      "@sleep": { address: "strip16", durations: SLEEP, loopFrames: [1, 16] },
      waving: { address: "strip4", durations: [100, 100, 100, 100] },
    });
    player.play("@sleep");
    player.removeClipsExcept(["waving"]);
    expect(surface.last).toBe("v2 0/0");
    expect(player.sustaining()).toBe(false);
    expect(sheets.users("strip16")).toBe(0);

    player.play("waving");
    expect(surface.last).toBe("strip4 0/0");
    player.removeClipsExcept([]);
    expect(surface.last).toBe("v2 3/0");
    expect(sheets.users("strip4")).toBe(0);
    expect(completions).toEqual([]);
  });

  it("a clip's loop range outside its frames holds nothing", async () => {
    const { player } = setup();
    await player.load("v2");
    await player.addClips({ nap: { address: "strip4", durations: [100, 100, 100, 100], loopFrames: [3, 9] } });
    player.play("nap");
    expect(player.sustaining()).toBe(false);
  });

  it("unloading releases everything and draws nothing more", async () => {
    const { player, sheets, timers, surface } = setup();
    await player.load("v2");
    await player.addClips({ bow: { address: "strip4", durations: [100] } });
    player.unload();
    expect([sheets.users("v2"), sheets.users("strip4"), timers.waiting]).toEqual([0, 0, 0]);
    const drawn = surface.drawn.length;
    player.play("waving");
    expect(surface.drawn.length).toBe(drawn);
    expect(player.hit(0.5, 0.5)).toBe(false);
    expect(poseText(surface.drawn.at(-1)!)).toBe("v2 0/0");
  });
});
