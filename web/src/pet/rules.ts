// Taught rules: when each last fired, which one is due, and the random
// scheduler that their random rules feed.
import { animation } from "./manifest";

export type Step = { play: string; repeat?: number } | { wait: number };

export type RuleWhen =
  | { type: "clock"; at: string; days?: number[]; windowMinutes?: number }
  | { type: "every"; minutes: number }
  | { type: "random"; weight: number }
  | { type: "event"; event: string }
  | { type: "pet-idle"; minutes: number; includeDefaultSleep?: boolean }
  | { type: "idle"; minutes: number }
  | { type: "active"; minutes: number };

export interface Rule {
  id: string;
  label?: string;
  enabled?: boolean;
  when: RuleWhen;
  do: Step[];
  chance?: number;
  cooldownMinutes?: number;
}

export type Memory = Record<string, number>;
export type Random = () => number;

// Browser storage as far as the rule memory needs it.
export interface MemoryStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function memoryKey(petId: string): string {
  return `pet-rules:${petId}`;
}

// Unreadable or malformed storage counts as no memory.
export function readMemory(store: MemoryStore | null, petId: string): Memory {
  try {
    const parsed: unknown = JSON.parse(store?.getItem(memoryKey(petId)) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    const memory: Memory = {};
    for (const [id, at] of Object.entries(parsed)) if (typeof at === "number" && Number.isFinite(at)) memory[id] = at;
    return memory;
  } catch {
    return {};
  }
}

const MINUTE = 60_000;

// A two-character part of a clock time: two digits, or "+" and one digit
// (the host accepts "+7" as 7), up to `max`; else null.
function clockPart(text: string, max: number): number | null {
  if (!/^(\d\d|\+\d)$/.test(text)) return null;
  const value = Number(text);
  return value <= max ? value : null;
}

// "HH:MM" as the host's checks read it: hour null for "*" (every hour).
export function readClock(at: string): { hour: number | null; minute: number } | null {
  const colon = at.indexOf(":");
  if (colon < 0) return null;
  const hourText = at.slice(0, colon);
  const minute = clockPart(at.slice(colon + 1), 59);
  const hour = hourText === "*" ? null : clockPart(hourText, 23);
  if (minute === null || (hour === null && hourText !== "*")) return null;
  return { hour, minute };
}

// The latest moment at or before `now`, in local time, that "HH:MM" (hour
// may be "*") names, or null for a malformed time.
export function latestOccurrence(at: string, now: number): Date | null {
  const clock = readClock(at);
  if (!clock) return null;
  const moment = new Date(now);
  moment.setSeconds(0, 0);
  if (clock.hour === null) {
    moment.setMinutes(clock.minute);
    if (moment.getTime() > now) moment.setHours(moment.getHours() - 1);
    return moment;
  }
  moment.setHours(clock.hour, clock.minute);
  if (moment.getTime() > now) moment.setDate(moment.getDate() - 1);
  return moment;
}

// How long the machine has been idle and active, for idle and active rules.
export interface Activity {
  idleMs: number;
  activeMs: number;
  // When the current active stretch began, or null without one.
  activeStart: number | null;
}

// Follows the user's active stretches: five idle minutes end one.
export class ActivityTracker {
  private start: number | null = null;

  measure(now: number, idleMs: number): Activity {
    if (idleMs >= 5 * MINUTE) this.start = null;
    else this.start ??= now - idleMs;
    const activeMs = this.start === null ? 0 : Math.max(0, now - this.start - idleMs);
    return { idleMs, activeMs, activeStart: this.start };
  }
}

export class RuleEngine {
  rules: Rule[];

  constructor(
    readonly petId: string,
    rules: Rule[],
    readonly memory: Memory,
    readonly startedAt: number,
    private readonly store: MemoryStore | null,
    private readonly random: Random = Math.random,
  ) {
    this.rules = rules;
  }

  ready(rule: Rule, now: number): boolean {
    if (rule.enabled === false) return false;
    const last = this.memory[rule.id];
    return last === undefined || now - last >= (rule.cooldownMinutes ?? 0) * MINUTE;
  }

  // Marks the rule as fired now; answers whether its chance lets it run.
  take(rule: Rule, now: number): boolean {
    this.memory[rule.id] = now;
    return this.random() < (rule.chance ?? 1);
  }

  save(): void {
    try {
      this.store?.setItem(memoryKey(this.petId), JSON.stringify(this.memory));
    } catch (error) {
      console.warn("the taught-rule memory could not be stored:", error);
    }
  }

  eventRule(event: string): Rule | undefined {
    return this.rules.find((r) => r.enabled !== false && r.when.type === "event" && r.when.event === event);
  }

  // The event's rule to run, if any, and whether one exists at all (an
  // existing rule suppresses the default reaction even when it cannot run).
  fireEvent(event: string, now: number): { found: boolean; run: Rule | null } {
    const rule = this.eventRule(event);
    if (!rule) return { found: false, run: null };
    const ready = this.ready(rule, now);
    const passed = ready && this.take(rule, now);
    this.save();
    return { found: true, run: passed ? rule : null };
  }

  // The deepest pet-idle stage reached since the last touch. Every stage
  // due counts as fired, so each fires at most once per untouched stretch;
  // when the deepest one loses its draw, nothing plays (a shallower stage
  // is not a stand-in for it).
  petIdlePick(now: number, touchedAt: number): Rule | null {
    let deepest = -Infinity;
    let candidates: Rule[] = [];
    let changed = false;
    for (const rule of this.rules) {
      const when = rule.when;
      if (when.type !== "pet-idle" || !this.ready(rule, now)) continue;
      const last = this.memory[rule.id];
      if (now - touchedAt < when.minutes * MINUTE || (last !== undefined && last >= touchedAt)) continue;
      changed = true;
      const passed = this.take(rule, now);
      if (when.minutes > deepest) {
        deepest = when.minutes;
        candidates = [];
      }
      if (passed && when.minutes === deepest) candidates.push(rule);
    }
    if (changed) this.save();
    if (candidates.length === 0) return null;
    return candidates[Math.floor(this.random() * candidates.length)] ?? candidates[0];
  }

  // The first clock, every, idle or active rule that is ready, due and taken.
  timedPick(now: number, activity: Activity): Rule | null {
    let changed = false;
    try {
      for (const rule of this.rules) {
        if (!this.ready(rule, now) || !this.due(rule, now, activity)) continue;
        changed = true;
        if (this.take(rule, now)) return rule;
      }
      return null;
    } finally {
      if (changed) this.save();
    }
  }

  randomWeights(): Record<string, number> {
    const weights: Record<string, number> = {};
    for (const r of this.rules) {
      if (r.enabled === false || r.when.type !== "random") continue;
      weights[`rule:${r.id}`] = r.when.weight;
    }
    return weights;
  }

  private due(rule: Rule, now: number, activity: Activity): boolean {
    const last = this.memory[rule.id];
    const when = rule.when;
    switch (when.type) {
      case "clock": {
        const moment = latestOccurrence(when.at, now);
        if (!moment) return false;
        const t = moment.getTime();
        if (last !== undefined && last >= t) return false;
        if (now - t >= (when.windowMinutes ?? 30) * MINUTE) return false;
        return !when.days || when.days.includes(moment.getDay());
      }
      case "every":
        return now - Math.max(last ?? -Infinity, this.startedAt) >= when.minutes * MINUTE;
      case "idle":
        return activity.idleMs >= when.minutes * MINUTE && (last === undefined || last < now - activity.idleMs);
      case "active":
        return (
          activity.activeMs >= when.minutes * MINUTE &&
          (last === undefined || (activity.activeStart !== null && last < activity.activeStart))
        );
      default:
        return false;
    }
  }
}

// Picks random actions by weight at random intervals.
export class RandomScheduler {
  deadline: number | null = null;
  private previous: string | null = null;

  constructor(private readonly random: Random = Math.random) {}

  static candidates(weights: Record<string, number>): [string, number][] {
    return Object.entries(weights).filter(([name, w]) => name !== "idle" && Number.isFinite(w) && w > 0);
  }

  private interval(total: number): number {
    return (3_600_000 / total) * (0.5 + this.random());
  }

  // Sets the next deadline only; nothing with no weight at all.
  reset(now: number, weights: Record<string, number>): void {
    const total = RandomScheduler.candidates(weights).reduce((n, [, w]) => n + w, 0);
    this.deadline = total > 0 ? now + this.interval(total) : null;
  }

  // At the deadline, the next pick (never the previous one while another
  // remains); before it, or without candidates, null.
  ask(now: number, weights: Record<string, number>): string | null {
    const all = RandomScheduler.candidates(weights);
    const total = all.reduce((n, [, w]) => n + w, 0);
    if (total <= 0) {
      this.deadline = null;
      return null;
    }
    if (this.deadline === null) {
      this.deadline = now + this.interval(total);
      return null;
    }
    if (now < this.deadline) return null;
    const pool = all.length > 1 ? all.filter(([name]) => name !== this.previous) : all;
    const poolTotal = pool.reduce((n, [, w]) => n + w, 0);
    let draw = this.random() * poolTotal;
    let pick = pool[pool.length - 1][0];
    for (const [name, w] of pool) {
      if (draw < w) {
        pick = name;
        break;
      }
      draw -= w;
    }
    this.previous = pick;
    const length = animation(pick)?.durations.reduce((n, d) => n + d, 0) ?? 0;
    this.deadline = now + length + this.interval(total);
    return pick;
  }
}
