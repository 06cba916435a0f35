// The personality sheet inside the pet block: its row among the pet
// controls, and the pet it loads for as the hub switches pets.
import { beforeAll, expect, it } from "vitest";
import type { LibraryClient as LibraryClientType, StateSnapshot } from "../../library/client";
import { ManualTimers, RecordingSurface, fixtureDecoder, sheetPng, stripPng } from "../../pet/testSupport";
import { SheetCache } from "../../pet/sheetCache";
import type * as BlockModule from "./block";

let LibraryClient: typeof LibraryClientType;
let PetBlock: typeof BlockModule.PetBlock;
const files = new Map<string, Uint8Array>();

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  const { languageReady } = await import("../../i18n/language");
  await languageReady;
  delete window.webkit;
  const library = await import("../../library/client");
  LibraryClient = library.LibraryClient;
  files.set(library.defaultSleepStrip, await stripPng(16));
  ({ PetBlock } = await import("./block"));
  for (const id of ["kit", "bo"]) files.set(`sheet:${id}`, await sheetPng(9));
});

const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

it("opens from the pet controls and follows the pet the hub switches to", async () => {
  let state: StateSnapshot = {
    pets: [
      { id: "kit", displayName: "Kit", fingerprint: "k", revision: "1" },
      { id: "bo", displayName: "Bo", fingerprint: "b", revision: "1" },
    ],
    settings: { activeId: "kit", visible: true, paused: false, size: 160 },
    drafts: [],
    custom: {},
  } as StateSnapshot;
  const library: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_state: () => structuredClone(state),
    get_settings: () => structuredClone(state.settings),
    read_sprite: (args) => `sheet:${args.id}`,
    read_pet_thumbnail: () => "thumb",
  };
  const changed: ((snapshot: StateSnapshot) => void)[] = [];
  const client = new LibraryClient({
    inApp: true,
    storage: null,
    host: {
      async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
        if (!library[name]) throw `Command ${name} not found`;
        return library[name](args) as T;
      },
      listen<T>(event: string, handler: (payload: T) => void) {
        if (event === "library-changed") changed.push(handler as (snapshot: StateSnapshot) => void);
        return () => {};
      },
    },
  });
  const personaCalls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = async <T,>(name: string, args?: Record<string, unknown>): Promise<T> => {
    personaCalls.push([name, args]);
    const id = state.settings.activeId as string;
    return (name === "get_persona" ? { petId: id, text: `${id} text`, defaultText: "" } : null) as T;
  };

  const doc = document.implementation.createHTMLDocument();
  const panel = doc.createElement("section");
  const rail = doc.createElement("aside");
  doc.body.append(rail, panel);
  const block = new PetBlock({
    doc,
    panel,
    rail,
    client,
    shown: () => true,
    clock: new ManualTimers(),
    stage: { surface: new RecordingSurface(), sheets: new SheetCache(fixtureDecoder(files)) },
    invoke,
  });
  await block.start();
  await flush();
  expect(personaCalls).toEqual([]); // nothing is loaded before the sheet is needed

  const row = doc.querySelector<HTMLButtonElement>(".pet-controls .pet-persona-row")!;
  expect(row.textContent).toContain("Personality");
  row.click();
  await flush();
  const sheet = doc.querySelector<HTMLDialogElement>(".pet-block > dialog.pet-persona")!; // inside the hub's look
  expect(sheet.querySelector("h3")!.textContent).toBe("Kit's personality");
  expect(sheet.querySelector<HTMLTextAreaElement>("textarea")!.value).toBe("kit text");

  state = { ...state, settings: { ...state.settings, activeId: "bo" } };
  for (const handler of changed) handler(structuredClone(state));
  await flush();
  expect(sheet.querySelector("h3")!.textContent).toBe("Bo's personality");
  expect(sheet.querySelector<HTMLTextAreaElement>("textarea")!.value).toBe("bo text");
  sheet.querySelector<HTMLButtonElement>(".pet-persona-save")!.click();
  await flush();
  expect(personaCalls.at(-1)).toEqual(["save_persona", { petId: "bo", text: "bo text" }]);

  block.destroy();
  expect(sheet.isConnected).toBe(false);
});
