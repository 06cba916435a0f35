// What the pet page reads from the host's snapshot of the pet library.
import type { OutfitLike } from "./behavior";
import type { Rule } from "./rules";

export interface Activity {
  id: string;
  outfitId?: string;
  spritesheetPath: string;
  frameCount: number;
  fps: number;
  outfitVariants?: { outfitId: string; spritesheetPath: string; frameCount: number; fps: number }[] | null;
}

export interface Pet {
  id: string;
  fingerprint?: string;
  revision?: string;
  sleepStrip?: string | null;
  behavior?: unknown;
  gazeAnchor?: { x: number; y: number } | null;
  wardrobe?: { outfits?: OutfitLike[] } | null;
  activities?: Activity[] | null;
}

export interface PetSettings {
  activeId?: string | null;
  visible?: boolean;
  paused?: boolean;
  behaviors?: Record<string, unknown>;
  petHorizontalFlip?: Record<string, boolean>;
  petWardrobePreferences?: Record<string, unknown>;
  petActivityPreferences?: Record<string, string[]>;
  [key: string]: unknown;
}

export interface TaughtAction {
  loopFrames?: [number, number] | null;
  durations?: number[];
}

export interface Layer {
  actions: Record<string, TaughtAction>;
  rules: Rule[];
}

export interface StateSnapshot {
  pets: Pet[];
  settings: PetSettings;
  drafts?: unknown;
  custom?: Record<string, unknown>;
}

function emptyLayer(): Layer {
  return { actions: {}, rules: [] };
}

export function layerOf(snapshot: StateSnapshot, petId: string): { layer: Layer; version: unknown } {
  const entry = snapshot.custom?.[petId] as { layer?: Partial<Layer>; history?: { current?: unknown } } | undefined;
  const raw = (entry?.layer ?? entry) as Partial<Layer> | undefined;
  if (!raw || typeof raw !== "object") return { layer: emptyLayer(), version: null };
  return {
    layer: { actions: raw.actions ?? {}, rules: Array.isArray(raw.rules) ? raw.rules : [] },
    version: entry?.history?.current ?? null,
  };
}
