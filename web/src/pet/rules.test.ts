import { describe, expect, it } from "vitest";
import { normaliseBehavior, wornOutfit } from "./behavior";
import { ActivityTracker, RandomScheduler, RuleEngine, latestOccurrence, readMemory, type Rule } from "./rules";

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

describe("rule engine", () => {
  const nap: Rule = { id: "nap", when: { type: "pet-idle", minutes: 10 }, do: [{ play: "@sleep" }] };
  const longNap: Rule = { id: "long", when: { type: "pet-idle", minutes: 20 }, do: [{ play: "sleep" }] };

  it("fires a pet-idle rule once per touch, preferring the longest wait", () => {
    const s = store();
    const engine = new RuleEngine("p", [nap, longNap], {}, 0, s, () => 0);
    expect(engine.petIdlePick(9 * MIN, 0)).toBeNull();
    expect(engine.petIdlePick(10 * MIN, 0)?.id).toBe("nap");
    // Fired since the last touch: not again until the pet is touched.
    expect(engine.petIdlePick(30 * MIN, 0)?.id).toBe("long");
    expect(engine.petIdlePick(31 * MIN, 0)).toBeNull();
    expect(engine.petIdlePick(52 * MIN, 31 * MIN)?.id).toBe("long");
    expect(JSON.parse(s.data.get("pet-rules:p")!)).toEqual({ nap: 52 * MIN, long: 52 * MIN });
  });

  it("an event rule on cooldown suppresses the default without running", () => {
    const click: Rule = { id: "c", when: { type: "event", event: "click" }, do: [{ play: "jumping" }], cooldownMinutes: 5 };
    const engine = new RuleEngine("p", [click], { c: 0 }, 0, null, () => 0);
    expect(engine.fireEvent("click", 2 * MIN)).toEqual({ found: true, run: null });
    expect(engine.fireEvent("click", 6 * MIN).run?.id).toBe("c");
    expect(engine.fireEvent("hover", 6 * MIN)).toEqual({ found: false, run: null });
  });

  it("a failed chance still counts as fired", () => {
    const rule: Rule = { id: "r", when: { type: "event", event: "drop" }, do: [], chance: 0.3 };
    const engine = new RuleEngine("p", [rule], {}, 0, null, () => 0.5);
    expect(engine.fireEvent("drop", 1000).run).toBeNull();
    expect(engine.memory.r).toBe(1000);
  });

  it("judges clock, every, idle and active rules", () => {
    const at = new Date(2024, 0, 3, 9, 10).getTime(); // a Wednesday
    const clock: Rule = { id: "k", when: { type: "clock", at: "09:00", days: [3] }, do: [] };
    const every: Rule = { id: "e", when: { type: "every", minutes: 30 }, do: [] };
    const idle: Rule = { id: "i", when: { type: "idle", minutes: 5 }, do: [] };
    const quiet = { idleMs: 0, activeMs: 0, activeStart: null };
    expect(new RuleEngine("p", [clock], {}, 0, null).timedPick(at, quiet)?.id).toBe("k");
    expect(new RuleEngine("p", [clock], {}, 0, null).timedPick(at + 30 * MIN, quiet)).toBeNull();
    expect(new RuleEngine("p", [{ ...clock, when: { type: "clock", at: "09:00", days: [1] } }], {}, 0, null).timedPick(at, quiet)).toBeNull();
    expect(new RuleEngine("p", [every], {}, at - 29 * MIN, null).timedPick(at, quiet)).toBeNull();
    expect(new RuleEngine("p", [every], {}, at - 30 * MIN, null).timedPick(at, quiet)?.id).toBe("e");
    const idleEngine = new RuleEngine("p", [idle], {}, 0, null);
    expect(idleEngine.timedPick(at, { idleMs: 6 * MIN, activeMs: 0, activeStart: null })?.id).toBe("i");
    // The same idle stretch does not fire it twice.
    expect(idleEngine.timedPick(at + MIN, { idleMs: 7 * MIN, activeMs: 0, activeStart: null })).toBeNull();
  });

  it("finds the latest occurrence of a clock time", () => {
    const now = new Date(2024, 0, 3, 8, 30).getTime();
    expect(latestOccurrence("09:00", now)?.getDate()).toBe(2);
    expect(latestOccurrence("*:45", now)?.getHours()).toBe(7);
    expect(latestOccurrence("*:15", now)?.getHours()).toBe(8);
    expect(latestOccurrence("25:00", now)).toBeNull();
  });

  it("reads broken storage as no memory", () => {
    expect(readMemory(store({ "pet-rules:p": "{oops" }), "p")).toEqual({});
    expect(readMemory(store({ "pet-rules:p": '{"a": 5, "b": "x"}' }), "p")).toEqual({ a: 5 });
  });

  it("ends an active stretch after five idle minutes", () => {
    const tracker = new ActivityTracker();
    expect(tracker.measure(10 * MIN, MIN)).toEqual({ idleMs: MIN, activeMs: 0, activeStart: 9 * MIN });
    expect(tracker.measure(20 * MIN, 0).activeMs).toBe(11 * MIN);
    expect(tracker.measure(30 * MIN, 5 * MIN)).toEqual({ idleMs: 5 * MIN, activeMs: 0, activeStart: null });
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
});
