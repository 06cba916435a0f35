// The pages' endless animations change what they show at most once in
// 800 ms on average, and keep still when the user prefers reduced motion.
// Without a GPU the compositor draws on the processor, and every change of a
// window's picture costs it about a whole frame however little changes: an
// animation eased at the display's rate keeps it drawing without pause. The
// stylesheets' animations are read from the sheets themselves (stepped
// timing, its steps per second, a reduced-motion rule that stops it); the
// pet's, from its page driven by its own timers. The focus session's light
// and clock step on the clock's own beat (focus/beat.ts, tested there), so no
// stylesheet animates them.
import { beforeAll, describe, expect, it, vi } from "vitest";
import defaultSleepStrip from "../../assets/sample-pet/sleep-default.png";
import type { StateSnapshot } from "./pet/page";
import { mountPetPage } from "./pet/testPage";
import { sheetPng, stripPng } from "./pet/testSupport";

const MAX_CHANGES_PER_SECOND = 1 / 0.8;

// ---- Reading the stylesheets ----

const SHEET_TEXTS = import.meta.glob<string>("./**/*.css", { query: "?raw", import: "default", eager: true });

interface Sheet {
  file: string;
  rules: CSSRuleList;
}

function readSheets(): Sheet[] {
  return Object.entries(SHEET_TEXTS).map(([path, text]) => {
    const style = document.createElement("style");
    style.textContent = text;
    document.head.append(style);
    const rules = style.sheet!.cssRules;
    style.remove();
    return { file: path.replace(/^\.\//, ""), rules };
  });
}

// Splits at top-level separators, leaving parentheses whole.
function splitTop(text: string, separator: RegExp): string[] {
  const parts: string[] = [];
  let depth = 0;
  let current = "";
  for (const ch of text) {
    if (ch === "(") depth++;
    if (ch === ")") depth--;
    if (depth === 0 && separator.test(ch)) {
      if (current.trim()) parts.push(current.trim());
      current = "";
    } else current += ch;
  }
  if (current.trim()) parts.push(current.trim());
  return parts;
}

const selectorsOf = (text: string) => splitTop(text, /,/).map((s) => s.replace(/\s+/g, " "));

// The kinds of rule read here (jsdom has no globals for their classes).
const STYLE_RULE = 1;
const MEDIA_RULE = 4;
const KEYFRAMES_RULE = 7;

// Every style rule with the media conditions around it.
function* styleRules(rules: CSSRuleList, media: string[] = []): Generator<{ rule: CSSStyleRule; media: string[] }> {
  for (const rule of Array.from(rules)) {
    if (rule.type === MEDIA_RULE) {
      const inner = rule as CSSMediaRule;
      yield* styleRules(inner.cssRules, [...media, inner.media.mediaText]);
    } else if (rule.type === STYLE_RULE) yield { rule: rule as CSSStyleRule, media };
  }
}

const reducedMotion = (media: string[]) => media.some((m) => /prefers-reduced-motion:\s*reduce/.test(m));

// Milliseconds of a time value, custom properties and calc() products
// resolved: "0.8s", "var(--x)", "calc(var(--x) * 3)".
function timeMs(text: string, vars: Map<string, string>): number | null {
  const resolved = text.replace(/var\((--[\w-]+)\)/g, (_, name: string) => vars.get(name) ?? "NaN");
  const inner = /^calc\((.*)\)$/.exec(resolved)?.[1] ?? resolved;
  let value: number | null = null;
  let op = "*";
  for (const token of inner.split(/\s+/)) {
    if (token === "*" || token === "/") {
      op = token;
      continue;
    }
    const time = /^(-?[\d.]+)(ms|s)$/.exec(token);
    const number = time ? Number(time[1]) * (time[2] === "s" ? 1000 : 1) : Number(token);
    if (!Number.isFinite(number)) return null;
    value = value === null ? number : op === "*" ? value * number : value / number;
  }
  return value;
}

const TIMING = /^(ease|ease-in|ease-out|ease-in-out|linear|step-start|step-end|steps\(.*\)|cubic-bezier\(.*\)|linear\(.*\))$/;

interface Layer {
  name: string;
  durationMs: number | null;
  timing: string;
  infinite: boolean;
}

// The layers of an `animation` shorthand, with the rule's own longhands
// laid over them.
function animationLayers(style: CSSStyleDeclaration, vars: Map<string, string>): Layer[] {
  const layers = splitTop(style.getPropertyValue("animation"), /,/).map((layer) => {
    const out: Layer = { name: "", durationMs: null, timing: "ease", infinite: false };
    for (const token of splitTop(layer, /\s/)) {
      const ms = timeMs(token, vars);
      if (TIMING.test(token)) out.timing = token;
      else if (token === "infinite") out.infinite = true;
      else if (/^(-?[\d.]+(ms|s)|calc\(.*\)|var\(.*\))$/.test(token) && ms !== null) out.durationMs ??= ms;
      else if (!/^(normal|reverse|alternate|alternate-reverse|none|forwards|backwards|both|running|paused|[\d.]+)$/.test(token))
        out.name = token;
    }
    return out;
  });
  const timing = style.getPropertyValue("animation-timing-function");
  const count = style.getPropertyValue("animation-iteration-count");
  for (const layer of layers) {
    if (timing) layer.timing = timing;
    if (count) layer.infinite = count === "infinite";
  }
  return layers;
}

// How many times a timing function steps within one keyframe interval;
// Infinity for a timing that eases at the display's rate.
function stepsOf(timing: string): number {
  if (timing === "step-start" || timing === "step-end") return 1;
  const steps = /^steps\(\s*(\d+)\s*(?:,\s*([\w-]+))?\s*\)$/.exec(timing);
  if (!steps) return Infinity;
  const n = Number(steps[1]);
  if (steps[2] === "jump-none") return n - 1;
  if (steps[2] === "jump-both") return n + 1;
  return n;
}

// The keyframe offsets of every animation name, 0 and 1 included.
function keyframeOffsets(sheets: Sheet[]): Map<string, number[]> {
  const offsets = new Map<string, number[]>();
  for (const { rules } of sheets) {
    for (const rule of Array.from(rules) as CSSKeyframesRule[]) {
      if (rule.type !== KEYFRAMES_RULE) continue;
      const at = new Set([0, 1]);
      for (const frame of Array.from(rule.cssRules) as CSSKeyframeRule[]) {
        for (const key of frame.keyText.split(",").map((k) => k.trim())) {
          at.add(key === "from" ? 0 : key === "to" ? 1 : Number.parseFloat(key) / 100);
        }
      }
      offsets.set(rule.name, [...at].sort((a, b) => a - b));
    }
  }
  return offsets;
}

function customProperties(sheets: Sheet[]): Map<string, string> {
  const vars = new Map<string, string>();
  for (const { rules } of sheets) {
    for (const { rule } of styleRules(rules)) {
      for (const name of Array.from(rule.style)) {
        if (name.startsWith("--") && !vars.has(name)) vars.set(name, rule.style.getPropertyValue(name).trim());
      }
    }
  }
  return vars;
}

interface Endless {
  file: string;
  selector: string;
  // Changes a second over one pass of the animation.
  changesPerSecond: number;
  // Whether a reduced-motion rule of its sheet stops it.
  stillWhenReduced: boolean;
}

function endlessAnimations(): Endless[] {
  const sheets = readSheets();
  const vars = customProperties(sheets);
  const offsets = keyframeOffsets(sheets);
  const found: Endless[] = [];
  for (const { file, rules } of sheets) {
    const still = new Set<string>();
    for (const { rule, media } of styleRules(rules)) {
      const stops = /^none\b/.test(rule.style.getPropertyValue("animation")) || rule.style.getPropertyValue("animation-name") === "none";
      if (reducedMotion(media) && stops) selectorsOf(rule.selectorText).forEach((s) => still.add(s));
    }
    for (const { rule, media } of styleRules(rules)) {
      if (reducedMotion(media)) continue;
      for (const layer of animationLayers(rule.style, vars)) {
        if (!layer.infinite) continue;
        const at = offsets.get(layer.name) ?? [0, 1];
        const steps = at.slice(1).reduce((sum) => sum + stepsOf(layer.timing), 0);
        const selectors = selectorsOf(rule.selectorText);
        found.push({
          file,
          selector: selectors.join(", "),
          changesPerSecond: layer.durationMs ? steps / (layer.durationMs / 1000) : Infinity,
          stillWhenReduced: still.has("*") || selectors.every((s) => still.has(s)),
        });
      }
    }
  }
  return found;
}

// Drawn by the phone's own browser, not by this program's compositor: it
// only has to keep still when the phone's user asks.
const ON_THE_PHONE = new Set(["phone/app.css"]);

const STYLED: [string, string, string][] = [
  ["the bubble's thinking dots", "bubble/bubble.css", ".bubble-dots i"],
  [
    "the speaking mark",
    "voice/speaking.css",
    ".bubble-card[data-speaking] .bubble-title::after, .chat-window[data-speaking] .chat-name::after",
  ],
  ["the chat window's waiting dots", "chatwindow/chatWindow.css", ".chat-dots i"],
  ["the phone page's nodding pet", "phone/app.css", ".nod"],
];

// ---- The pet page on its own timers ----

const files = new Map<string, Uint8Array>();
beforeAll(async () => {
  files.set("sheet:motu", await sheetPng(11));
  files.set(defaultSleepStrip, await stripPng(16));
});

const MINUTE = 60_000;

// The sample pet, which naps with the pages' own sleep strip.
const SAMPLE: StateSnapshot = {
  pets: [{ id: "motu", fingerprint: "f", revision: "1" }],
  settings: { activeId: "motu", visible: true, paused: false },
};

const petPage = (reduced: boolean) => mountPetPage(files, SAMPLE, { reduced });

type Pet = Awaited<ReturnType<typeof petPage>>;

// Each brings the pet into its state and answers whether it got there.
const DRIVEN: [string, (pet: Pet) => boolean][] = [
  [
    "the pet at rest",
    ({ page, timers }) => {
      timers.advance(MINUTE);
      return page.chooseAnimation()?.name === "idle";
    },
  ],
  [
    "the pet asleep",
    ({ page, timers }) => {
      timers.advance(11 * MINUTE); // it naps after ten minutes left alone
      return page.engine?.memory["@default-nap"] !== undefined && page.player.sustaining();
    },
  ],
];

describe("endless animations", () => {
  it("are the ones listed here, whichever stylesheet holds them", () => {
    const found = endlessAnimations().map((a) => `${a.file} ${a.selector}`);
    expect(found.sort()).toEqual(STYLED.map(([, file, selector]) => `${file} ${selector}`).sort());
  });

  it.each(STYLED)("%s steps at most once in 800 ms and keeps still under reduced motion", (_, file, selector) => {
    const found = endlessAnimations().filter((a) => a.file === file && a.selector === selector);
    expect(found.length).toBeGreaterThan(0);
    for (const animation of found) {
      if (!ON_THE_PHONE.has(file)) expect(animation.changesPerSecond).toBeLessThanOrEqual(MAX_CHANGES_PER_SECOND);
      expect(animation.stillWhenReduced).toBe(true);
    }
  });

  it.each(DRIVEN)("%s changes at most once in 800 ms", async (_, bring) => {
    const pet = await petPage(false);
    const { page, timers, surface } = pet;
    expect(bring(pet)).toBe(true);
    const before = surface.drawn.length;
    timers.advance(5 * MINUTE);
    expect((surface.drawn.length - before) / 300).toBeLessThanOrEqual(MAX_CHANGES_PER_SECOND);
    page.destroy();
  });

  // The clock steps once a second, or every other second as a bar: the
  // pet's own pictures change in those frames, not in frames of their own.
  it.each([
    ["a focus session", "focus", false],
    ["a break", "break", true],
    ["the break over", "rested", false],
  ])("in %s the pet moves at most once in 800 ms, in the frames the clock steps in", async (_, phase, sleeps) => {
    const { page, fake, timers, surface } = await petPage(false);
    const changedAt: number[] = [];
    const show = surface.show.bind(surface);
    surface.show = (cell, light) => {
      changedAt.push(timers.now);
      show(cell, light);
    };
    const beats = new Set<number>();
    const beat = page.player.beat.bind(page.player);
    page.player.beat = () => {
      beats.add(timers.now);
      beat();
    };
    const state = { phase, pausedLeft: null, endsAt: timers.now + 25 * MINUTE, length: 25 * MINUTE };
    fake.send("focus-changed", { state, moment: null });
    timers.advance(MINUTE);
    // The sleep strip of a break is decoded once it starts playing.
    if (sleeps) await vi.waitFor(() => expect(surface.drawn.at(-1)?.address).toBe(defaultSleepStrip));
    changedAt.length = 0;
    timers.advance(5 * MINUTE);
    expect(changedAt.length).toBeGreaterThan(0);
    expect(changedAt.length / 300).toBeLessThanOrEqual(MAX_CHANGES_PER_SECOND);
    expect(changedAt.filter((at) => !beats.has(at))).toEqual([]);
    page.destroy();
  });

  it("under reduced motion the pet keeps still, through the time it would have napped too", async () => {
    const { page, timers, surface } = await petPage(true);
    timers.advance(MINUTE);
    const before = surface.drawn.length;
    expect(before).toBeGreaterThan(0);
    timers.advance(20 * MINUTE);
    expect(surface.drawn.length).toBe(before);
    page.destroy();
  });
});
