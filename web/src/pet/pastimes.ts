// What the pet does by itself while nothing else asks: now and then a
// random action by the weights of its behaviour and taught rules, and every
// few minutes one of its activities.
import { RandomScheduler, type Step } from "./rules";
import type { PetScene } from "./scene";

const ACTIVITY_GAP = 300_000;

export interface PastimeHooks {
  runSequence(steps: Step[], source: string): void;
  // The activities whose strips loaded for the worn look.
  loadedActivities(): readonly string[];
}

export interface Pastimes {
  // Starts the random actions and the activities afresh.
  resume(): void;
  stop(): void;
  scheduleActivity(): void;
  // No activity until the next one is scheduled.
  holdActivities(): void;
  // An activity that fell due while the pet was busy was skipped: schedules
  // the next unless one is waiting.
  catchUpActivity(): void;
  // Another pet starts with no activity played.
  forget(): void;
}

export function pastimes(scene: PetScene, random: () => number, hooks: PastimeHooks): Pastimes {
  const scheduler = new RandomScheduler(random);
  let randomTimer: (() => void) | null = null;
  let activityTimer: (() => void) | null = null;
  const activityPlayed = new Map<string, number>();
  let lastActivity: string | null = null;

  function weights(): Record<string, number> {
    return { ...scene.behavior.weights, ...(scene.engine?.randomWeights() ?? {}) };
  }

  function restartRandom(): void {
    randomTimer?.();
    randomTimer = null;
    scheduler.reset(scene.clock.now(), weights());
    askRandom();
  }

  function askRandom(): void {
    randomTimer?.();
    randomTimer = null;
    if (scene.busy()) return;
    const pick = scheduler.ask(scene.clock.now(), weights());
    if (pick?.startsWith("rule:")) {
      const rule = scene.engine?.rules.find((r) => `rule:${r.id}` === pick);
      if (rule) hooks.runSequence(rule.do, "random");
    } else if (pick) {
      scene.transient = pick;
      scene.update();
    }
    if (scheduler.deadline === null || scene.busy()) return;
    randomTimer = scene.clock.after(Math.max(30, scheduler.deadline - scene.clock.now()), () => askRandom());
  }

  function enabledActivities(): string[] {
    const pet = scene.pet;
    if (!pet) return [];
    const listed = scene.snapshot?.settings.petActivityPreferences?.[pet.id];
    const all = (pet.activities ?? []).map((a) => a.id);
    return listed ? listed.filter((id) => all.includes(id)) : all;
  }

  function scheduleActivity(): void {
    activityTimer?.();
    activityTimer = null;
    const loaded = enabledActivities().filter((id) => hooks.loadedActivities().includes(id));
    if (loaded.length === 0 || scene.busy(true)) return;
    activityTimer = scene.clock.after(120_000 + Math.floor(random() * 120_000), () => {
      activityTimer = null;
      if (scene.busy(true)) return;
      const now = scene.clock.now();
      const ready = enabledActivities().filter((id) => hooks.loadedActivities().includes(id));
      const fresh = ready.filter(
        (id) => now - (activityPlayed.get(id) ?? -Infinity) >= ACTIVITY_GAP && (ready.length < 2 || id !== lastActivity),
      );
      if (fresh.length === 0) {
        scheduleActivity();
        return;
      }
      const id = fresh[Math.floor(random() * fresh.length)] ?? fresh[0];
      activityPlayed.set(id, now);
      lastActivity = id;
      scene.transient = `activity:${id}`;
      scene.update();
    });
  }

  function stopTimers(): void {
    randomTimer?.();
    randomTimer = null;
    activityTimer?.();
    activityTimer = null;
  }

  return {
    resume() {
      restartRandom();
      scheduleActivity();
    },
    stop: stopTimers,
    scheduleActivity,
    holdActivities() {
      activityTimer?.();
      activityTimer = null;
    },
    catchUpActivity() {
      if (!activityTimer) scheduleActivity();
    },
    forget: () => activityPlayed.clear(),
  };
}
