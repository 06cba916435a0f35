// The pet page as its tests run it: a host that answers commands from a
// table and records what the page calls and sends, timers that move only
// when a test advances them, and sheets decoded from fixture files.
import type { PageHost, StateSnapshot } from "./page";
import { SheetCache } from "./sheetCache";
import { ManualTimers, RecordingSurface, fixtureDecoder } from "./testSupport";

// A command answered by a function gets its arguments; one missing from the
// table fails as the host fails an unknown command.
export function fakeHost(answers: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  const emitted: [string, unknown][] = [];
  // Several parts of the page may hear one event, as through the bridge.
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const host: PageHost = {
    async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      calls.push([name, args]);
      if (!(name in answers)) throw `Command ${name} not found`;
      const answer = answers[name];
      return (typeof answer === "function" ? answer(args) : answer) as T;
    },
    listen<T>(event: string, handler: (p: T) => void) {
      const list = handlers.get(event) ?? new Set();
      list.add(handler as (p: unknown) => void);
      handlers.set(event, list);
      return () => list.delete(handler as (p: unknown) => void);
    },
    async emit(event: string, payload?: unknown) {
      emitted.push([event, payload]);
    },
  };
  const send = (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler(payload));
  return { host, calls, emitted, send };
}

export interface MountOptions {
  answers?: Record<string, unknown>; // more commands, or other answers
  startAt?: number; // the clock's time at the start
  reduced?: boolean; // the system asks for reduced motion
}

// Starts the page on `snap`, whose active pet's sheet is "sheet:motu" of
// `files`. The page module loads on the first mount, so that a test can
// set up what it reads as it loads (the interface language) first.
export async function mountPetPage(
  files: Map<string, Uint8Array>,
  snap: StateSnapshot,
  { answers = {}, startAt = 0, reduced = false }: MountOptions = {},
) {
  const { PetPage } = await import("./page");
  const fake = fakeHost({ get_state: snap, read_sprite: "sheet:motu", open_nesto: null, ...answers });
  const timers = new ManualTimers();
  timers.now = startAt;
  const surface = new RecordingSurface();
  const page = new PetPage(document.createElement("div"), {
    host: fake.host,
    clock: { now: () => timers.now, after: (ms, run) => timers.after(ms, run) },
    frames: timers,
    sheets: new SheetCache(fixtureDecoder(files)),
    surface,
    storage: null,
    random: () => 0,
    reducedMotion: () => reduced,
  });
  await page.start();
  return { page, fake, timers, surface };
}
