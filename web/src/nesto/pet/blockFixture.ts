// The pet block mounted on a fake host, for the block's page tests.
import type { LibraryClient as LibraryClientType, StateSnapshot } from "../../library/client";
import { ManualTimers, RecordingSurface, fixtureDecoder, sheetPng, stripPng } from "../../pet/testSupport";
import { SheetCache } from "../../pet/sheetCache";
import type * as BlockModule from "./block";
import type { FocusClient } from "../../focus/focus";

let LibraryClient: typeof LibraryClientType;
let PetBlock: typeof BlockModule.PetBlock;
export const files = new Map<string, Uint8Array>();

export async function prepareBlock(): Promise<void> {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  const { languageReady } = await import("../../i18n/language");
  await languageReady;
  delete window.webkit;
  const library = await import("../../library/client");
  LibraryClient = library.LibraryClient;
  files.set(library.defaultSleepStrip, await stripPng(16));
  ({ PetBlock } = await import("./block"));
  for (const id of ["pip", "bo", "motu"]) files.set(`sheet:${id}`, await sheetPng(9));
  files.set("strip", await stripPng(2));
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
export async function flush(times = 6) {
  for (let i = 0; i < times; i++) await settle();
}

export type Answer = (args: Record<string, unknown>) => unknown;

// A host with the library's commands: the snapshot it serves follows the
// settings it saves, and library-changed can be sent by hand.
export function fakeHost(initial: StateSnapshot, answers: Record<string, Answer> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  let state = structuredClone(initial);
  const send = (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h(payload));
  const base: Record<string, Answer> = {
    get_state: () => structuredClone(state),
    get_settings: () => structuredClone(state.settings),
    save_settings: (args) => {
      state = { ...state, settings: args.settings as StateSnapshot["settings"] };
      queueMicrotask(() => send("library-changed", structuredClone(state)));
      return null;
    },
    read_sprite: (args) => `sheet:${args.id}`,
    read_pet_thumbnail: () => "thumb",
    ...answers,
  };
  const host = {
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, args]);
      if (!base[name]) throw `Command ${name} not found`;
      return (await base[name](args)) as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      const list = handlers.get(event) ?? [];
      list.push(handler as (payload: unknown) => void);
      handlers.set(event, list);
      return () => {};
    },
  };
  return {
    host,
    calls,
    send,
    sent: (name: string) => calls.filter(([n]) => n === name).map(([, args]) => args),
    setState: (next: StateSnapshot) => (state = structuredClone(next)),
  };
}

export const pet = (id: string, displayName: string, extra: Record<string, unknown> = {}) => ({
  id,
  displayName,
  fingerprint: `fp-${id}`,
  revision: "1",
  ...extra,
});

export function snapshotOf(pets: ReturnType<typeof pet>[], settings: Record<string, unknown> = {}): StateSnapshot {
  return { pets, settings: { activeId: pets[0]?.id ?? null, visible: true, paused: false, size: 160, ...settings }, drafts: [], custom: {} };
}

export async function mount(
  initial: StateSnapshot,
  answers: Record<string, Answer> = {},
  options: { inApp?: boolean; shown?: () => boolean; focus?: FocusClient } = {},
) {
  const fake = fakeHost(initial, answers);
  const doc = document.implementation.createHTMLDocument();
  const panel = doc.createElement("section");
  const rail = doc.createElement("aside");
  const elsewhere = doc.createElement("section");
  doc.body.append(rail, panel, elsewhere);
  const timers = new ManualTimers();
  let dropHandler: (event: BlockModule.DropEvent) => void = () => {};
  const client = new LibraryClient({ inApp: options.inApp ?? true, host: fake.host, storage: null });
  const copied: string[] = [];
  const surface = new RecordingSurface();
  const decoder = fixtureDecoder(files);
  const block = new PetBlock({
    doc,
    panel,
    rail,
    client,
    shown: options.shown ?? (() => true),
    clock: timers,
    listenDrops: (handler) => {
      dropHandler = handler;
      return () => {};
    },
    stage: { surface, sheets: new SheetCache(decoder) },
    clipboard: () => ({ writeText: async (text: string) => void copied.push(text) }) as unknown as Clipboard,
    devicePixelRatio: () => 2,
    focus: options.focus,
  });
  await block.start();
  await flush();
  const q = <T extends Element = HTMLElement>(selector: string) => doc.querySelector<T & HTMLElement>(selector)!;
  const lcd = () => q(".pet-lcd").textContent;
  const click = (el: Element) => (el as HTMLElement).dispatchEvent(new MouseEvent("click", { bubbles: true }));
  const menuItem = (label: string) => [...doc.querySelectorAll<HTMLElement>(".pet-menu-item")].find((i) => i.textContent === label)!;
  return { ...fake, doc, panel, rail, elsewhere, block, timers, q, lcd, click, menuItem, copied, surface, decoder, drop: (e: BlockModule.DropEvent) => dropHandler(e) };
}
