// What the parts of the pet page share: the host they talk to, the clock
// they wait on, the pet as the page sees it, and how a failed command is told.
import type { Behavior } from "./behavior";
import type { DragTracker } from "./interaction";
import type { RuleEngine, Step } from "./rules";
import type { Pet, StateSnapshot } from "./snapshot";
import type { SpritePlayer } from "./spritePlayer";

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

// What the routine runs: a taught rule's steps, a preview's, or the
// assistant's, and how far it got.
export type SequenceSource = string;

export interface Sequence {
  steps: Step[];
  index: number;
  source: SequenceSource;
}

// The assistant's settings as far as the pet follows them; the companion
// reads and keeps them.
export interface AssistantSettings {
  enabled: boolean;
  vision: boolean;
  translation: boolean;
}

// The pet as every part of the page reads it. The page keeps what it reads
// of the library and the one-off action; the rest it passes on from the
// module that owns it.
export interface PetScene {
  readonly host: PageHost;
  readonly clock: Clock;
  readonly sprite: HTMLElement;
  readonly player: SpritePlayer;

  // The library as last read, and the active pet in it.
  readonly snapshot: StateSnapshot | null;
  readonly pet: Pet | null;
  readonly shown: boolean;
  readonly paused: boolean;
  readonly behavior: Behavior;
  readonly flipped: boolean;
  // A one-off action asked for; it plays once and ends.
  transient: string | null;

  // The repertoire's: the outfit whose sheet is loaded, and the rule engine.
  readonly worn: string;
  readonly engine: RuleEngine | null;
  // The routine's.
  readonly sequence: Sequence | null;
  // The pointer's.
  readonly drag: DragTracker | null;
  readonly hovered: boolean;
  // The companion's; `motion` is what the assistant's work asks for, or null.
  readonly assistant: AssistantSettings;
  readonly glassesShown: boolean;
  readonly motion: string | null;

  // What the focus timer holds the pet to, as a name the player knows.
  readonly focusBase: string | null;
  // Whether the focus timer holds the pet at all (its sleep may have no clip).
  readonly focusHolds: boolean;
  // The pet sleeps in a taught hold: only a click on its body wakes it.
  readonly clickOnly: boolean;
  // Plays what the page state asks for now.
  update(): void;
  // Whether something holds the pet from doing things by itself; activities
  // wait for more than random actions do.
  busy(forActivities?: boolean): boolean;
}
