import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import "../focus/focus.css";
import { defaultState, type FocusState } from "../focus/focus";
import { languageReady } from "../i18n/language";
import "./page.css";
import { focusBase, headAnchor, petFocus, petTint } from "./focus";
import { CHIMES, focusSound } from "./focusSound";
import type { PetScene } from "./scene";
import { ManualTimers } from "./testSupport";

const state = (phase: FocusState["phase"], extra: Partial<FocusState> = {}): FocusState => ({
  ...defaultState(),
  phase,
  ...extra,
});

describe("what the pet plays while a phase lasts", () => {
  it("runs while focusing, sleeps through a break, waits when rested", () => {
    const cases: [FocusState | null, string | null][] = [
      [null, null],
      [state("idle"), null],
      [state("focus"), "running"],
      [state("focus", { pausedLeft: 5000 }), null],
      [state("done"), null],
      [state("break"), "sleep"],
      [state("break", { pausedLeft: 1 }), null],
      [state("rested"), "waiting"],
    ];
    for (const [given, base] of cases) expect(focusBase(given), given?.phase ?? "none").toBe(base);
  });
});

describe("what the clock takes from the pet", () => {
  it("finds the head at the top of the figure, in the middle of its top fifth", () => {
    // A head of 20 columns (rows 50 to 89) on a wider body, the figure from row 50 to 199.
    const hit = (fx: number, fy: number) => {
      const x = fx * 192;
      const y = fy * 208;
      if (y < 50 || y > 200) return false;
      return y < 90 ? x >= 90 && x < 110 : x >= 40 && x < 120;
    };
    const head = headAnchor(hit);
    expect(head.top).toBeCloseTo(50 / 208);
    expect(head.middle).toBeCloseTo(100 / 192);
    expect(headAnchor(() => false)).toEqual({ top: 0.3, middle: 0.5 });
  });

  it("takes the pet's hue as the clock's light, and none from a grey pet", () => {
    const fill = (r: number, g: number, b: number, a = 255) => {
      const data = new Uint8ClampedArray(48 * 52 * 4);
      for (let i = 0; i < 48 * 52; i++) data.set([r, g, b, a], i * 4);
      return data;
    };
    const orange = petTint(fill(230, 120, 30), 48, 52)!;
    expect(orange["--pet-tint"]).toBe("hsl(27, 80%, 52%)");
    expect(orange["--pet-tint-3"]).toBe("hsl(7, 80%, 56%)");
    expect(orange["--pet-tint-4-night"]).toBe("hsl(35, 80%, 80%)");
    expect(petTint(fill(128, 128, 128), 48, 52)).toBeNull();
    expect(petTint(fill(230, 120, 30, 100), 48, 52)).toBeNull();
  });
});

// An audio context that keeps what the page asks of it.
class FakeAudio {
  currentTime = 10;
  sampleRate = 8000;
  destination = {};
  state = "running";
  tones: { hz: number; start: number; stop: number }[] = [];
  sources: { loop: boolean; started: number; stopped: number | null }[] = [];
  peaks: number[] = [];
  suspended = 0;
  private param() {
    return {
      value: 0,
      setValueAtTime() {},
      linearRampToValueAtTime: (v: number) => this.peaks.push(v),
      exponentialRampToValueAtTime() {},
      cancelScheduledValues() {},
    };
  }
  private node<T extends object>(extra: T) {
    return Object.assign(extra, { connect: (next: unknown) => next });
  }
  createOscillator() {
    const tone = { hz: 0, start: 0, stop: 0 };
    this.tones.push(tone);
    return this.node({
      type: "",
      frequency: { set value(v: number) { tone.hz = v; } },
      start: (t: number) => (tone.start = t),
      stop: (t: number) => (tone.stop = t),
    });
  }
  createGain() {
    return this.node({ gain: this.param() });
  }
  createBiquadFilter() {
    return this.node({ type: "", frequency: this.param(), Q: this.param() });
  }
  createBuffer(_channels: number, length: number) {
    const data = new Float32Array(length);
    return { getChannelData: () => data };
  }
  createBufferSource() {
    const source = { loop: false, started: -1, stopped: null as number | null };
    this.sources.push(source);
    return this.node({
      buffer: null,
      set loop(v: boolean) { source.loop = v; },
      start: (t: number) => (source.started = t),
      stop: (t: number) => (source.stopped = t),
    });
  }
  async resume() {}
  async suspend() {
    this.suspended++;
  }
}

describe("the focus sounds", () => {
  it("chimes two tones at the volume and sleeps when silent", () => {
    const audio = new FakeAudio();
    const timers = new ManualTimers();
    const sound = focusSound(() => audio as unknown as AudioContext, timers, () => 0.5);
    sound.chime("finished", 40);
    const at = (t: number) => Math.round((t - 10) * 100) / 100;
    expect(audio.tones.map((t) => [t.hz, at(t.start), at(t.stop)])).toEqual([
      [880, 0, 1.5],
      [1318.5, 0.18, 1.68],
    ]);
    expect(audio.peaks).toEqual([0.1, 0.1]);
    expect(CHIMES["break-over"].map((t) => t.hz)).toEqual([784, 1046.5]);
    audio.currentTime = 12;
    timers.advance(1850);
    expect(audio.suspended).toBe(1);
  });

  it("plays the background sound while asked, replaces it on a change and fades it out", () => {
    const audio = new FakeAudio();
    const timers = new ManualTimers();
    const sound = focusSound(() => audio as unknown as AudioContext, timers, () => 0.5);
    sound.ambient("noise", 40);
    expect(audio.sources).toHaveLength(1);
    expect(audio.sources[0].loop).toBe(true);
    sound.ambient("noise", 40);
    expect(audio.sources).toHaveLength(1);
    sound.ambient("rain", 40);
    expect(audio.sources[0].stopped).toBeCloseTo(11.6);
    expect(audio.sources).toHaveLength(2);
    sound.ambient(null, 40);
    expect(audio.sources[1].stopped).toBeCloseTo(11.6);
    timers.advance(1700);
    expect(audio.suspended).toBe(1);

    // Pages: the first swish after 1.5 s, then every 5 to 12 s.
    sound.ambient("pages", 40);
    timers.advance(1499);
    expect(audio.sources).toHaveLength(2);
    timers.advance(1);
    expect(audio.sources).toHaveLength(3);
    timers.advance(8500);
    expect(audio.sources).toHaveLength(4);
  });
});

// The pet's focus layer over a stand-in scene on manual timers.
function setup(busy = false, paused = false, firstCell: ImageData | null = null) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const emitted: [string, unknown][] = [];
  const invoked: [string, unknown][] = [];
  const timers = new ManualTimers();
  const sprite = document.createElement("div");
  document.body.append(sprite);
  const scene = {
    host: {
      invoke: async (name: string, args?: unknown) => {
        invoked.push([name, args]);
        if (name === "focus_state") return state("idle", { settings: { ...defaultState().settings, chime: true } });
        return null;
      },
      listen: (event: string, handler: (payload: unknown) => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
      emit: async (event: string, payload: unknown) => void emitted.push([event, payload]),
    },
    clock: { now: () => timers.now, after: (ms: number, run: () => void) => timers.after(ms, run) },
    sprite,
    player: { shape: null, hit: () => false, beat: () => {} },
    paused,
  } as unknown as PetScene;
  const seen: string[] = [];
  const audio = new FakeAudio();
  const focus = petFocus(
    scene,
    {
      busy: () => busy,
      fireEvent: (event, fallback) => {
        seen.push(`event:${event}`);
        fallback();
      },
      react: (name) => seen.push(`play:${name}`),
      baseChanged: (from, to) => seen.push(`base:${from}->${to}`),
      firstCell: async () => firstCell,
    },
    { audio: () => audio as unknown as AudioContext },
  );
  const change = (moment: string | null, next: FocusState) => handlers.get("focus-changed")?.({ state: next, moment });
  const on = <T>(event: string, handler: (payload: T) => void) => void handlers.set(event, handler as (payload: unknown) => void);
  return { focus, seen, change, emitted, invoked, audio, handlers, sprite, on, timers };
}

describe("the pet during the focus timer", () => {
  it("reacts to each moment and holds the base while a phase lasts", async () => {
    const { focus, seen, change, audio, on } = setup();
    await focus.start();
    focus.listen(on);
    const chimed = { ...defaultState().settings, chime: true };
    change("Started", state("focus", { settings: chimed }));
    change("Paused", state("focus", { pausedLeft: 1000, settings: chimed }));
    change("Finished", state("done", { settings: chimed }));
    change("BreakStarted", state("break", { settings: chimed }));
    change("BreakOver", state("rested", { settings: chimed }));
    change("GaveUp", state("idle", { settings: chimed }));
    expect(seen).toEqual([
      "event:focus-start",
      "base:null->running",
      "play:waiting",
      "base:running->null",
      "event:focus-done",
      "play:jumping",
      "event:break-start",
      "base:null->sleep",
      "play:waving",
      "base:sleep->waiting",
      "play:failed",
      "base:waiting->null",
    ]);
    // The chimes of the finished focus and of the break's end.
    expect(audio.tones.map((t) => t.hz)).toEqual([880, 1318.5, 784, 1046.5]);
    expect(focus.light.hidden).toBe(true);
  });

  it("stays still while busy, and has no chime for a focus that finished while away", async () => {
    const { focus, seen, change, audio, on } = setup(true);
    await focus.start();
    focus.listen(on);
    change("FinishedAway", state("done", { settings: { ...defaultState().settings, chime: true } }));
    change("Started", state("focus"));
    expect(seen).toEqual(["base:null->running"]);
    expect(audio.tones).toEqual([]);
    expect(focus.light.hidden).toBe(false);
    expect(focus.light.dataset.phase).toBe("focus");
  });

  it("tells the host where the head is, colours the clock like the pet, and opens it under the pointer", async () => {
    const orange = new Uint8ClampedArray(48 * 52 * 4);
    for (let i = 0; i < 48 * 52; i++) orange.set([230, 120, 30, 255], i * 4);
    const { focus, invoked, change, sprite, on, handlers, timers } = setup(false, false, {
      data: orange,
      width: 48,
      height: 52,
    } as ImageData);
    await focus.start();
    focus.listen(on);
    await Promise.resolve();
    await Promise.resolve();
    expect(invoked).toContainEqual(["focus_clock_head", { top: 0.3, middle: 0.5 }]);
    expect(focus.clock.element.style.getPropertyValue("--pet-tint")).toBe("hsl(27, 80%, 52%)");

    // The room over the head: the bar spans x 47.5 to 101.5, y 21.5 to 30.5
    // of a window at the screen's corner.
    focus.clock.place({ x: 20, y: -40, width: 109, height: 32, unit: 32 }, { x: 0, y: 50 });
    change("Started", state("focus", { endsAt: timers.now + 60000, length: 60000 }));
    const opened = () => invoked.filter(([name]) => name === "focus_clock_peek").map(([, args]) => args);
    sprite.dispatchEvent(new CustomEvent("pet-hover", { detail: true }));
    timers.advance(130);
    expect(opened()).toEqual([{ open: true }]);
    sprite.dispatchEvent(new CustomEvent("pet-hover", { detail: false }));
    timers.advance(240);
    expect(opened()).toEqual([{ open: true }, { open: false }]);
    // The host's pointer on the collapsed bar, which lets it through.
    handlers.get("pet-cursor")?.({ x: 60, y: 25 });
    timers.advance(130);
    expect(opened()).toEqual([{ open: true }, { open: false }, { open: true }]);
    focus.stop();
  });
});

// The style rules the page loaded, each with the media it sits in.
function loadedRules(): { media: string; rule: CSSStyleRule }[] {
  const found: { media: string; rule: CSSStyleRule }[] = [];
  const walk = (rules: CSSRuleList, media: string) => {
    for (const rule of [...rules]) {
      if (rule instanceof CSSStyleRule) found.push({ media, rule });
      else if (rule instanceof CSSMediaRule) walk(rule.cssRules, `${media} ${rule.media.mediaText}`);
    }
  };
  for (const sheet of [...document.styleSheets]) walk(sheet.cssRules, "");
  return found;
}

describe("the focus session's living look", () => {
  beforeAll(async () => {
    await languageReady;
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.replaceChildren();
  });

  it("runs no endless animation: the loops of the light and the clock are steps of a beat", () => {
    const focusRules = loadedRules().filter(({ rule }) => rule.selectorText.includes("focus-"));
    const animations = focusRules
      .map(({ media, rule }) => ({ media, selector: rule.selectorText, animation: rule.style.getPropertyValue("animation") }))
      .filter((a) => a.animation !== "");
    expect(animations.length).toBeGreaterThan(0);
    expect(animations.filter((a) => /infinite/.test(a.animation))).toEqual([]);
    // With less motion asked for, neither the light nor the clock moves.
    const still = new Map<string, Record<string, string>>();
    for (const { media, rule } of focusRules) {
      if (!media.includes("prefers-reduced-motion: reduce")) continue;
      for (const selector of rule.selectorText.split(",").map((part) => part.trim())) {
        const merged = still.get(selector) ?? {};
        for (let i = 0; i < rule.style.length; i++) merged[rule.style[i]] = rule.style.getPropertyValue(rule.style[i]);
        still.set(selector, merged);
      }
    }
    for (const selector of [".focus-light", ".focus-light[data-lit]", ".focus-light[data-cheer]::after", ".focus-clock *"])
      expect(still.get(selector)?.animation, selector).toBe("none");
    expect(still.get(".focus-light")?.transform).toBe("none");
    expect(still.get(".focus-clock")?.["--rim-turn"]).toBe("0");
  });

  // A focus of 25 minutes with 17:42.3 left, and the clock the pet's focus
  // layer keeps over its head, open to its digits when `open`.
  async function running(options: { paused?: boolean; phase?: FocusState["phase"]; open?: boolean } = {}) {
    const pet = setup(false, options.paused);
    await pet.focus.start();
    pet.focus.listen(pet.on);
    const clock = pet.focus.clock;
    clock.place({ x: 20, y: -40, width: 109, height: 32, unit: 32 }, { x: 0, y: 50 });
    const now = pet.timers.now;
    pet.change(null, state(options.phase ?? "focus", { length: 25 * 60000, endsAt: now + 17 * 60000 + 42300, now }));
    if (options.open !== false) {
      clock.petHovered(true);
      pet.timers.advance(130);
    }
    const root = clock.element.querySelector<HTMLElement>(".focus-clock")!;
    const look = () => ({
      breath: pet.focus.light.style.getPropertyValue("--breath"),
      rim: root.style.getPropertyValue("--rim-turn"),
      digits: root.querySelector(".focus-clock-digits")!.textContent,
    });
    // When each part of the look changed, over `ms`, to the millisecond.
    const watch = (ms: number) => {
      const changes: Record<string, number[]> = { breath: [], rim: [], digits: [] };
      let last = look();
      for (let t = 0; t < ms; t++) {
        pet.timers.advance(1);
        const now = look();
        for (const key of Object.keys(changes) as (keyof typeof last)[])
          if (now[key] !== last[key]) changes[key].push(pet.timers.now);
        last = now;
      }
      return changes;
    };
    return { watch, start: now, clock, open: root.hasAttribute("data-peek") };
  }

  it("steps the light and the rim once a second, in the frame in which the digits turn", async () => {
    const { watch, start, clock, open } = await running();
    expect(open).toBe(true);
    const changes = watch(8000);
    // The digits turn when the time left crosses a second: 300 ms in, then
    // every second.
    expect(changes.digits.map((t) => t - start)).toEqual([304, 1304, 2304, 3304, 4304, 5304, 6304, 7304]);
    expect(changes.rim).toEqual(changes.digits);
    // The light's breath eases at its ends, where two steps may read alike.
    expect(changes.breath.length).toBeGreaterThanOrEqual(6);
    for (const t of changes.breath) expect(changes.digits).toContain(t);
    clock.destroy();
  });

  it("steps them every other second while the clock is collapsed to its bar", async () => {
    const { watch, start, clock, open } = await running({ open: false });
    expect(open).toBe(false);
    const changes = watch(8000);
    // The bar's light steps when the time left crosses an even second.
    expect(changes.rim.map((t) => t - start)).toEqual([304, 2304, 4304, 6304]);
    expect(changes.digits).toEqual([]);
    for (const t of changes.breath) expect(changes.rim).toContain(t);
    expect(changes.breath.length).toBeGreaterThanOrEqual(3);
    clock.destroy();
  });

  it("keeps the light and the rim still with less motion asked for, and the light in a break and for a paused pet", async () => {
    // The pet page counts the system's wish for less motion as a paused pet.
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce") }));
    let look = await running({ paused: true });
    let changes = look.watch(3000);
    expect(changes.digits).toHaveLength(3);
    expect([changes.rim, changes.breath]).toEqual([[], []]);
    look.clock.destroy();
    vi.unstubAllGlobals();

    for (const options of [{ phase: "break" as const }, { paused: true }]) {
      look = await running(options);
      changes = look.watch(3000);
      expect(changes.rim).toHaveLength(3);
      expect(changes.breath).toEqual([]);
      look.clock.destroy();
    }
  });
});
