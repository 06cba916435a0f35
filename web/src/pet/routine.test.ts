import { describe, expect, it } from "vitest";

import { routine, type Routine } from "./routine";
import { RuleEngine, type Rule } from "./rules";
import type { PetScene } from "./scene";
import { ManualTimers } from "./testSupport";

const MINUTE = 60_000;

const nap = (minutes: number, extra: Partial<Rule> = {}): Rule => ({
  id: `nap-${minutes}`,
  label: "nap",
  when: { type: "pet-idle", minutes },
  do: [{ play: "sleep" }],
  ...extra,
});

// A still pet whose routine runs on manual timers; `armed` counts every timer
// the routine sets, which is what would wake the page.
function setUp(rules: Rule[]) {
  const timers = new ManualTimers();
  let armed = 0;
  const played: string[] = [];
  const engine = new RuleEngine("kit", rules, {}, 0, null, () => 0);
  const scene = {
    clock: {
      now: () => timers.now,
      after: (ms: number, run: () => void) => {
        armed++;
        return timers.after(ms, run);
      },
    },
    host: { invoke: () => Promise.reject("offline"), listen: () => () => {}, emit: async () => {} },
    player: {
      has: () => true,
      sustaining: () => false,
      endSustained: () => false,
      play: () => {},
      playSteps: (name: string) => played.push(name),
    },
    engine,
    shown: true,
    paused: false,
    drag: null,
    focusBase: null,
    glassesShown: false,
    motion: null,
    busy: () => false,
    update: () => {},
  } as unknown as PetScene;
  const r: Routine = routine(scene, {
    stopPastimes: () => {},
    resumePastimes: () => {},
    lastInputAt: () => 0,
    previewEnded: () => {},
  });
  return { timers, engine, played, r, armed: () => armed };
}

describe("pet-idle rules", () => {
  it("sleep until the earliest can be due, fire on time, and wait for the next touch", () => {
    const { timers, played, r, armed } = setUp([nap(10), nap(3)]);
    r.touched();
    r.startTicks();
    timers.advance(3 * MINUTE - 1);
    expect(played).toEqual([]);
    // A look a second would have set some 180 timers by now; the timed
    // rules' tick sets one per 15 s.
    expect(armed()).toBeLessThan(20);
    timers.advance(1);
    expect(played).toEqual(["sleep"]);
    r.stopSequence();
    timers.advance(7 * MINUTE);
    expect(played).toEqual(["sleep", "sleep"]);

    // Both fired since the touch: only the 15 s tick remains until a touch.
    r.stopSequence();
    const before = armed();
    timers.advance(60 * MINUTE);
    expect(armed() - before).toBe(4 * 60);
    r.touched();
    timers.advance(3 * MINUTE);
    expect(played).toEqual(["sleep", "sleep", "sleep"]);
  });

  it("a rule fired since the touch waits for the next one, and its cooldown holds it back", () => {
    const { timers, engine, played, r, armed } = setUp([nap(2, { cooldownMinutes: 30 })]);
    engine.memory["nap-2"] = 0;
    r.touched();
    r.startTicks();
    timers.advance(MINUTE);
    r.touched();
    timers.advance(30 * MINUTE - MINUTE - 1);
    expect(played).toEqual([]);
    expect(armed()).toBeLessThan(130);
    timers.advance(1);
    expect(played).toEqual(["sleep"]);
  });

  it("rules that arrive later are looked at when the ticks are started again, and none run while stopped", () => {
    const { timers, engine, played, r } = setUp([]);
    r.touched();
    r.startTicks();
    timers.advance(5 * MINUTE);
    engine.rules = [nap(1)];
    r.startTicks();
    timers.advance(1000);
    expect(played).toEqual(["sleep"]);

    r.stopSequence();
    r.touched();
    r.stopTicks();
    expect(timers.waiting).toBe(0);
    timers.advance(10 * MINUTE);
    expect(played).toEqual(["sleep"]);
  });
});
