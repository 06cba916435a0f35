import { describe, expect, it } from "vitest";
import { normaliseBehavior, wornOutfit } from "./behavior";
import { ActivityTracker, RandomScheduler, RuleEngine, latestOccurrence, readClock, readMemory, type Rule } from "./rules";

const MIN = 60_000;

function store(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function sequenceRandom(...values: number[]) {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

describe("behaviour and look", () => {
  it.each([
    [{}, { minSeconds: 45, maxSeconds: 120, clickAction: "open-nesto", doubleClickAction: null }],
    [{ minSeconds: 1, maxSeconds: 2 }, { minSeconds: 5, maxSeconds: 5 }],
    [{ minSeconds: 9999, maxSeconds: 99999 }, { minSeconds: 3600, maxSeconds: 7200 }],
    [{ interactionVersion: 2, clickAction: "jumping", doubleClickAction: "waving" }, { clickAction: "jumping", doubleClickAction: "waving" }],
    [{ interactionVersion: 1, clickAction: "jumping" }, { clickAction: "open-nesto" }],
    [{ interactionVersion: 2, clickAction: "dance" }, { clickAction: "open-nesto" }],
    [{ napMinutes: Infinity }, { napMinutes: 10 }],
    [{ napMinutes: 0 }, { napMinutes: 1 }],
    [{ weights: { waving: 5 } }, { weights: {} }],
  ])("normalises %j", (input, expected) => {
    expect(normaliseBehavior(input, null)).toMatchObject(expected);
  });

  it("takes the user's entry over the pet's own and leaves napMinutes out unless given", () => {
    const b = normaliseBehavior({ minSeconds: 60 }, { minSeconds: 90, napMinutes: 3 });
    expect(b.minSeconds).toBe(60);
    expect(b).not.toHaveProperty("napMinutes");
    expect(normaliseBehavior(undefined, { napMinutes: 3 }).napMinutes).toBe(3);
  });

  it("wears a preferred outfit only when the pet has it", () => {
    const wardrobe = { outfits: [{ id: "coat" }] };
    expect(wornOutfit(wardrobe, { outfit: "coat", schedule: [] })).toBe("coat");
    expect(wornOutfit(wardrobe, { outfit: "gone" })).toBe("default");
    expect(wornOutfit(wardrobe, { outfit: "auto" })).toBe("default");
    expect(wornOutfit({ outfits: [] }, { outfit: "coat" })).toBe("default");
    expect(wornOutfit(null, null)).toBe("default");
  });
});

// Local times around Wednesday 3 January 2024; a day offset of 3 is a
// Saturday, 5 the next Monday.
const at = (hour: number, minute: number, dayOffset = 0) => new Date(2024, 0, 3 + dayOffset, hour, minute).getTime();

describe("triggers due by the clock and the user's activity", () => {
  const START = at(8, 0);
  type Case = [string, Rule["when"], { now: number; last?: number; idleMs?: number; activeMs?: number }, boolean];
  const weekdays = [1, 2, 3, 4, 5];
  it.each<Case>([
    ["a clock time fires at its minute", { type: "clock", at: "09:00" }, { now: at(9, 0) }, true],
    ["a computer off until 09:20 still gets it", { type: "clock", at: "09:00" }, { now: at(9, 20) }, true],
    ["30 minutes late is too late", { type: "clock", at: "09:00" }, { now: at(9, 30) }, false],
    ["a minute early: yesterday's is long gone", { type: "clock", at: "09:00" }, { now: at(8, 59) }, false],
    ["fired since its time", { type: "clock", at: "09:00" }, { now: at(9, 10), last: at(9, 5) }, false],
    ["fired yesterday only", { type: "clock", at: "09:00" }, { now: at(9, 10), last: at(9, 5, -1) }, true],
    ["a wider window", { type: "clock", at: "09:00", windowMinutes: 60 }, { now: at(9, 45) }, true],
    ["every hour on the hour", { type: "clock", at: "*:00" }, { now: at(14, 10), last: at(13, 0) }, true],
    ["once an hour", { type: "clock", at: "*:00" }, { now: at(14, 10), last: at(14, 0) }, false],
    ["+7 reads as 07", { type: "clock", at: "+7:30" }, { now: at(7, 31) }, true],
    ["a weekday of the time, not of now", { type: "clock", at: "23:50", days: [3] }, { now: at(0, 10, 1) }, true],
    ["a weekday plan rule on Monday", { type: "clock", at: "07:30", days: weekdays }, { now: at(7, 40, 5) }, true],
    ["a weekday plan rule on Saturday", { type: "clock", at: "07:30", days: weekdays }, { now: at(7, 40, 3) }, false],
    ["every: not before its period", { type: "every", minutes: 5 }, { now: START + 5 * MIN - 1 }, false],
    ["every: a period after the rules started", { type: "every", minutes: 5 }, { now: START + 5 * MIN }, true],
    [
      "every: counted from the start, not from a firing of the last run",
      { type: "every", minutes: 5 },
      { now: START + MIN, last: START - 10 * MIN },
      false,
    ],
    ["every: a period after its firing", { type: "every", minutes: 5 }, { now: START + 10 * MIN, last: START + 5 * MIN }, true],
    ["idle long enough", { type: "idle", minutes: 10 }, { now: at(9, 0), idleMs: 10 * MIN }, true],
    ["idle not long enough", { type: "idle", minutes: 10 }, { now: at(9, 0), idleMs: 10 * MIN - 1 }, false],
    ["idle: fired in this stretch", { type: "idle", minutes: 10 }, { now: at(9, 0), idleMs: 12 * MIN, last: at(8, 50) }, false],
    ["idle: fired in an earlier stretch", { type: "idle", minutes: 10 }, { now: at(9, 0), idleMs: 12 * MIN, last: at(8, 40) }, true],
    ["active long enough", { type: "active", minutes: 60 }, { now: at(9, 0), activeMs: 60 * MIN }, true],
    ["active: fired in this stretch", { type: "active", minutes: 60 }, { now: at(9, 0), activeMs: 70 * MIN, last: at(8, 55) }, false],
    ["random never fires by the poll", { type: "random", weight: 100 }, { now: at(9, 0) }, false],
    ["events never fire by the poll", { type: "event", event: "click" }, { now: at(9, 0) }, false],
    ["pet-idle never fires by the poll", { type: "pet-idle", minutes: 1 }, { now: at(9, 0), idleMs: 60 * MIN }, false],
  ])("%s", (_, when, { now, last, idleMs = 0, activeMs = 0 }, fires) => {
    const rule: Rule = { id: "r", when, do: [{ play: "waving" }] };
    const engine = new RuleEngine("p", [rule], last === undefined ? {} : { r: last }, START, null, () => 0);
    const activeStart = activeMs > 0 ? now - activeMs - idleMs : null;
    expect(engine.timedPick(now, { idleMs, activeMs, activeStart })?.id ?? null).toBe(fires ? "r" : null);
    expect(engine.memory.r).toBe(fires ? now : last);
  });

  it("reads clock times as the host checks them", () => {
    expect(["09:30", "23:59", "*:05", "+7:30"].map(readClock)).toEqual([
      { hour: 9, minute: 30 },
      { hour: 23, minute: 59 },
      { hour: null, minute: 5 },
      { hour: 7, minute: 30 },
    ]);
    expect(["9:30", "24:00", "12:60", "*:5", "**:05", "09:30:00", "0930"].map(readClock)).toEqual(Array(7).fill(null));
    const now = new Date(2024, 0, 3, 8, 30).getTime();
    expect(latestOccurrence("09:00", now)?.getDate()).toBe(2);
    expect(latestOccurrence("*:45", now)?.getHours()).toBe(7);
    expect(latestOccurrence("*:15", now)?.getHours()).toBe(8);
  });

  it("counts an active stretch through a short pause and anew after five idle minutes", () => {
    const active: Rule = { id: "a", when: { type: "active", minutes: 60 }, do: [{ play: "waving" }] };
    const firstAt = (pauseMinutes: number): number | null => {
      const engine = new RuleEngine("p", [active], {}, 0, null);
      const tracker = new ActivityTracker();
      // In use from minute 0, a pause from minute 30, in use again after it.
      for (let minute = 0; minute <= 120; minute++) {
        const idle = minute >= 30 && minute < 30 + pauseMinutes ? (minute - 29) * MIN : 0;
        if (engine.timedPick(minute * MIN, tracker.measure(minute * MIN, idle))) return minute;
      }
      return null;
    };
    expect(firstAt(4)).toBe(60);
    expect(firstAt(5)).toBe(95);
  });

  it("reads broken storage as no memory", () => {
    expect(readMemory(store({ "pet-rules:p": "{oops" }), "p")).toEqual({});
    expect(readMemory(store({ "pet-rules:p": '{"a": 5, "b": "x"}' }), "p")).toEqual({ a: 5 });
  });
});

describe("pet-idle stages and events", () => {
  const stage = (id: string, minutes: number, chance?: number): Rule => ({
    id,
    when: { type: "pet-idle", minutes },
    do: [{ play: "sleep" }],
    ...(chance === undefined ? {} : { chance }),
  });

  it("fires each stage once per untouched stretch, the deepest one reached winning", () => {
    const s = store();
    const engine = new RuleEngine("p", [stage("short", 10), stage("deep", 30)], {}, 0, s, () => 0);
    expect(engine.petIdlePick(9 * MIN, 0)).toBeNull();
    expect(engine.petIdlePick(10 * MIN, 0)?.id).toBe("short");
    expect(engine.petIdlePick(29 * MIN, 0)).toBeNull();
    expect(engine.petIdlePick(30 * MIN, 0)?.id).toBe("deep");
    expect(engine.petIdlePick(31 * MIN, 0)).toBeNull();
    // A touch begins a new stretch; 35 minutes seen at once fire only the
    // deep stage, the short one counting as fired.
    expect(engine.petIdlePick(66 * MIN, 31 * MIN)?.id).toBe("deep");
    expect(JSON.parse(s.data.get("pet-rules:p")!)).toEqual({ short: 66 * MIN, deep: 66 * MIN });
    expect(engine.petIdlePick(80 * MIN, 31 * MIN)).toBeNull();
  });

  it("plays nothing when the deepest stage loses its draw, and picks at random among equals", () => {
    const lost = new RuleEngine("p", [stage("short", 10), stage("deep", 30, 0.5)], {}, 0, null, () => 0.7);
    expect(lost.petIdlePick(30 * MIN, 0)).toBeNull();
    expect(lost.memory).toEqual({ short: 30 * MIN, deep: 30 * MIN });
    const twins = [stage("nap", 10), stage("curl", 10)];
    expect(new RuleEngine("p", twins, {}, 0, null, sequenceRandom(0, 0, 0.2)).petIdlePick(10 * MIN, 0)?.id).toBe("nap");
    expect(new RuleEngine("p", twins, {}, 0, null, sequenceRandom(0, 0, 0.7)).petIdlePick(10 * MIN, 0)?.id).toBe("curl");
  });

  it.each<[string, Partial<Rule>, number | undefined, number, boolean, number | undefined]>([
    ["runs a ready rule", {}, undefined, 0.9, true, 0],
    ["a lost draw suppresses the default too, and counts as fired", { chance: 0.5 }, undefined, 0.5, false, 0],
    ["a cooldown not yet over suppresses it", { cooldownMinutes: 5 }, -4 * MIN, 0, false, -4 * MIN],
    ["a cooldown over runs it", { cooldownMinutes: 5 }, -5 * MIN, 0, true, 0],
  ])("an event rule: %s", (_, extra, last, draw, runs, remembered) => {
    const rule: Rule = { id: "c", when: { type: "event", event: "double-click" }, do: [{ play: "jumping" }], ...extra };
    const engine = new RuleEngine("p", [rule], last === undefined ? {} : { c: last }, 0, null, () => draw);
    expect(engine.fireEvent("double-click", 0)).toEqual({ found: true, run: runs ? rule : null });
    expect(engine.memory.c).toBe(remembered);
    expect(engine.fireEvent("click", 0)).toEqual({ found: false, run: null });
  });
});

describe("random scheduler", () => {
  it("does nothing without taught weights", () => {
    const s = new RandomScheduler(() => 0.5);
    s.reset(0, {});
    expect(s.deadline).toBeNull();
    expect(s.ask(1e9, { idle: 5 })).toBeNull();
  });

  it("waits for its deadline, picks by weight and never repeats the last pick", () => {
    const s = new RandomScheduler(sequenceRandom(0.5, 0, 0.5, 0, 0.5));
    const weights = { waving: 1, jumping: 1 };
    s.reset(0, weights);
    expect(s.deadline).toBe(1_800_000); // 3600000 / 2 · (0.5 + 0.5)
    expect(s.ask(1_799_999, weights)).toBeNull();
    expect(s.ask(1_800_000, weights)).toBe("waving");
    const waving = 140 + 140 + 140 + 280;
    expect(s.deadline).toBe(1_800_000 + waving + 1_800_000);
    expect(s.ask(s.deadline!, weights)).toBe("jumping");
  });

  it.each([
    [6, 10],
    [20, 3],
    [40, 1.5],
  ])("a random plan rule of weight %d plays about every %d minutes, alternating with another", (weight, minutes) => {
    const rule = (id: string): Rule => ({ id, when: { type: "random", weight }, do: [{ play: id }] });
    const engine = new RuleEngine("p", [rule("spin"), rule("hop"), { ...rule("off"), enabled: false }], {}, 0, null);
    const weights = engine.randomWeights();
    expect(weights).toEqual({ "rule:spin": weight, "rule:hop": weight });
    // At the middle draw the gap is the mean: an hour over the total weight.
    const s = new RandomScheduler(() => 0.5);
    const picks: [number, string | null][] = [];
    s.reset(0, weights);
    for (let i = 0; i < 4; i++) {
      const due = s.deadline!;
      picks.push([due, s.ask(due, weights)]);
    }
    const gap = (minutes * MIN) / 2;
    expect(picks).toEqual([
      [gap, "rule:hop"],
      [2 * gap, "rule:spin"],
      [3 * gap, "rule:hop"],
      [4 * gap, "rule:spin"],
    ]);
  });
});
