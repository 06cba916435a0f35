// What the parts of the pet page share: the host they talk to, the clock
// they wait on, the pet as the page sees it, and how a failed command is told.
import type { Pet } from "./snapshot";
import type { SpritePlayer } from "./sprite-player";

export interface PageHost {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface Clock {
  now(): number;
  after(ms: number, run: () => void): () => void;
}

// Subscribes to a host event until the page goes.
export type Listen = <T>(event: string, handler: (payload: T) => void) => void;

export function isMissingCommand(error: unknown): boolean {
  return typeof error === "string" && /^Command \S+ not found$/.test(error);
}

// A failure of a feature that is simply not there stays quiet.
export function logFailure(what: string, error: unknown): void {
  if (isMissingCommand(error)) return;
  console.warn(`${what} failed:`, error);
}

// The pet as every part of the page reads it. The page keeps the snapshot's
// side; each module keeps its own part, which the page passes on.
export interface PetScene {
  readonly clock: Clock;
  readonly canvas: HTMLCanvasElement;
  readonly player: SpritePlayer;
  readonly pet: Pet | null;
  readonly flipped: boolean;
}
