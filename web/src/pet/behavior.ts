// The pet's behaviour as the page uses it, and the look it wears: both are
// read fresh from each state snapshot.
import { isAnimation } from "./manifest";

export interface Behavior {
  interactionVersion: 2;
  enabled: true;
  weights: Record<string, number>;
  minSeconds: number;
  maxSeconds: number;
  napMinutes?: number;
  clickAction: string;
  doubleClickAction: string | null;
}

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// The user's behaviour entry for the pet wins over the pet's own; random
// weights are never taken from either, so random actions come only from
// taught rules.
export function normaliseBehavior(fromSettings: unknown, fromPet: unknown): Behavior {
  const given = [fromSettings, fromPet].find((v) => typeof v === "object" && v !== null && !Array.isArray(v)) as
    | Record<string, unknown>
    | undefined;
  const input = given ?? {};
  const minSeconds = clamp(finite(input.minSeconds) ?? 45, 5, 3600);
  const maxSeconds = clamp(finite(input.maxSeconds) ?? 120, minSeconds, 7200);
  const current = input.interactionVersion === 2;
  const named = (value: unknown): value is string => current && typeof value === "string" && isAnimation(value);
  const behavior: Behavior = {
    interactionVersion: 2,
    enabled: true,
    weights: {},
    minSeconds,
    maxSeconds,
    clickAction: named(input.clickAction) ? input.clickAction : "open-nesto",
    doubleClickAction: named(input.doubleClickAction) ? input.doubleClickAction : null,
  };
  if (input.napMinutes !== undefined) behavior.napMinutes = clamp(finite(input.napMinutes) ?? 10, 1, 10080);
  return behavior;
}

export interface OutfitLike {
  id: string;
  displayName?: string;
  sleepStrip?: string | null;
}

export interface WardrobeLike {
  outfits?: OutfitLike[];
}

// The outfit the preference names when the pet has it, else the base look.
// Schedules are stored but never decide the look.
export function wornOutfit(wardrobe: WardrobeLike | null | undefined, preference: unknown): string {
  const outfits = wardrobe?.outfits ?? [];
  if (outfits.length === 0) return "default";
  const wanted = (preference as { outfit?: unknown } | null | undefined)?.outfit;
  if (typeof wanted !== "string") return "default";
  return outfits.some((o) => o.id === wanted) ? wanted : "default";
}
