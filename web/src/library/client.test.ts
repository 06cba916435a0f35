import { beforeAll, describe, expect, it } from "vitest";
import type * as ClientModule from "./client";

type Client = typeof ClientModule;
let lib: Client;

// The texts are the English ones: the language module asks the shell once.
beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  const { languageReady } = await import("../i18n/language");
  await languageReady;
  delete window.webkit;
  lib = await import("./client");
});

class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

function fakeHost(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const host = {
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, args]);
      if (!answers[name]) throw `Command ${name} not found`;
      return (await answers[name](args)) as T;
    },
    listen: () => () => {},
  };
  return { host, calls, names: () => calls.map(([name]) => name) };
}

const wardrobePet = () => ({
  id: "pip",
  displayName: "Pip",
  wardrobe: {
    outfits: [
      { id: "hat", displayName: "Hat", spritesheetPath: "outfits/hat.png" },
      { id: "coat", displayName: "Coat", spritesheetPath: "outfits/coat.png" },
    ],
    schedule: [{ outfit: "hat", when: {} }, { outfit: "coat", when: {} }],
  },
});

describe("the library client outside the application", () => {
  it("keeps the preview across a reload and adds the sample pet once", async () => {
    const storage = new MemoryStorage();
    const first = new lib.LibraryClient({ inApp: false, storage });
    const seen: unknown[] = [];
    first.onLibraryChanged((snapshot) => seen.push(snapshot));
    await first.importExample();
    await first.importExample();

    const reloaded = await new lib.LibraryClient({ inApp: false, storage }).getState();
    expect(reloaded.pets).toEqual([
      {
        id: "motu",
        displayName: "Motu",
        description: expect.any(String),
        spriteVersionNumber: 2,
        spritesheetPath: "spritesheet.webp",
        fingerprint: "demo",
        revision: "1",
      },
    ]);
    expect(reloaded.settings).toMatchObject({ activeId: "motu", visible: false, paused: false, size: 160, position: null });
    expect(seen).toHaveLength(2);
    // Listeners get copies: changing one changes nothing stored.
    (seen[0] as ClientModule.StateSnapshot).pets.length = 0;
    expect((await first.getState()).pets).toHaveLength(1);
  });

  it("removes a pet with every entry of it and makes the first one left active", async () => {
    const storage = new MemoryStorage();
    const stored = {
      pets: [{ id: "a", displayName: "A" }, { id: "b", displayName: "B" }],
      drafts: [{ id: "d1", petId: "a" }, { id: "d2", petId: "b" }],
      custom: { a: {}, b: {} },
      settings: {
        activeId: "a",
        behaviors: { a: {}, b: {} },
        petWardrobePreferences: { a: { outfit: "x" } },
        petHorizontalFlip: { a: true },
        petActivityPreferences: { a: [] },
      },
    };
    storage.setItem(lib.PREVIEW_KEY, JSON.stringify(stored));
    const client = new lib.LibraryClient({ inApp: false, storage });
    await client.removePet("a");
    const state = await client.getState();
    expect(state.pets.map((p) => p.id)).toEqual(["b"]);
    expect(state.drafts).toEqual([{ id: "d2", petId: "b" }]);
    expect(state.custom).toEqual({ b: {} });
    expect(state.settings).toEqual({ activeId: "b", behaviors: { b: {} } });
  });

  it("deletes an outfit with its schedule entries and the preference that names it", async () => {
    const storage = new MemoryStorage();
    storage.setItem(
      lib.PREVIEW_KEY,
      JSON.stringify({ pets: [wardrobePet()], settings: { activeId: "pip", petWardrobePreferences: { pip: { outfit: "hat" } } } }),
    );
    const client = new lib.LibraryClient({ inApp: false, storage });
    await expect(client.deleteOutfit("pip", "nope")).rejects.toBe("Unknown outfit: nope");
    await expect(client.deleteOutfit("ghost", "hat")).rejects.toBe("Unknown outfit: hat");
    expect(await client.deleteOutfit("pip", "hat")).toBe("Hat");
    let state = await client.getState();
    expect(state.pets[0].wardrobe).toEqual({
      outfits: [{ id: "coat", displayName: "Coat", spritesheetPath: "outfits/coat.png" }],
      schedule: [{ outfit: "coat", when: {} }],
    });
    expect(state.settings.petWardrobePreferences).toBeUndefined();
    await client.deleteOutfit("pip", "coat");
    state = await client.getState();
    expect(state.pets[0].wardrobe).toBeUndefined();
  });

  it("stores outfit choices, mirrors and activity choices as the host would", async () => {
    const client = new lib.LibraryClient({ inApp: false, storage: new MemoryStorage() });
    await client.setWardrobePref("pip", { outfit: "hat" });
    await client.setFlip("pip", true);
    await client.setActivityPref("pip", ["spin"]);
    expect((await client.getSettings())).toMatchObject({
      petWardrobePreferences: { pip: { outfit: "hat" } },
      petHorizontalFlip: { pip: true },
      petActivityPreferences: { pip: ["spin"] },
    });
    await client.setWardrobePref("pip", { outfit: "auto" });
    await client.setFlip("pip", false);
    await client.setActivityPref("pip", null);
    const settings = await client.getSettings();
    expect(settings.petWardrobePreferences).toBeUndefined();
    expect(settings.petHorizontalFlip).toBeUndefined();
    expect(settings.petActivityPreferences).toBeUndefined();
  });

  it("refuses the disk operations with the in-app notices and calls no host", async () => {
    const { host, calls } = fakeHost({});
    const client = new lib.LibraryClient({ inApp: false, host, storage: null });
    const notice = "Import from disk in the desktop app. The web preview can play the sample.";
    await expect(client.importPet("/x.zip")).rejects.toBe(notice);
    await expect(client.importByDialog("package")).rejects.toBe(notice);
    await expect(client.exportByDialog({ id: "pip", displayName: "Pip" })).rejects.toBe("Export pet packs in the desktop app.");
    await expect(client.skillPaths("make-desktop-pet")).rejects.toBe("Please copy it in the Tovel app. This is a web preview.");
    expect(await client.readSheet("pip")).toBe(lib.sampleSheet);
    expect(calls).toEqual([]);
  });
});

describe("the library client in the application", () => {
  it("imports through the open dialog, and a cancelled dialog imports nothing", async () => {
    const answers: (string | null)[] = ["/home/u/pip.zip", null];
    const { host, calls, names } = fakeHost({
      [lib.DIALOG_OPEN]: () => answers.shift(),
      import_pet: () => ({ pet: { id: "pip" }, updated: false }),
    });
    const client = new lib.LibraryClient({ inApp: true, host });
    expect(await client.importByDialog("package")).toEqual({ pet: { id: "pip" }, updated: false });
    expect(await client.importByDialog("folder")).toBeNull();
    expect(names()).toEqual([lib.DIALOG_OPEN, "import_pet", lib.DIALOG_OPEN]);
    expect(calls[0][1]).toEqual({
      title: "Choose a pet package",
      directory: false,
      multiple: false,
      filters: [{ name: "Pet package", extensions: ["zip", "json"] }],
    });
    expect(calls[1][1]).toEqual({ path: "/home/u/pip.zip" });
    expect(calls[2][1]).toEqual({ title: "Choose a pet package folder", directory: true, multiple: false });
  });

  it("exports through the save dialog with the proposed file name", async () => {
    const { host, calls, names } = fakeHost({ [lib.DIALOG_SAVE]: () => "/tmp/out.zip", export_pet: () => null });
    const client = new lib.LibraryClient({ inApp: true, host });
    expect(await client.exportByDialog({ id: "pip", displayName: "a/b:c" })).toBe("/tmp/out.zip");
    expect(names()).toEqual([lib.DIALOG_SAVE, "export_pet"]);
    expect(calls[0][1]).toEqual({
      title: "Export pet pack",
      defaultPath: "abc.zip",
      filters: [{ name: "Pet package", extensions: ["zip"] }],
    });
    expect(calls[1][1]).toEqual({ id: "pip", path: "/tmp/out.zip" });
  });

  it.each([
    ["a/b:c", "abc.zip"],
    ['  \\/:*?"<>|  ', "pip.zip"],
    [" Pip * ", "Pip.zip"],
    ["", "pip.zip"],
  ])("proposes %j as %s", (displayName, expected) => {
    expect(lib.exportFileName({ id: "pip", displayName })).toBe(expected);
  });

  it("asks for a sleep strip only where there is one and falls back for the sample pet", async () => {
    const { host, calls } = fakeHost({
      read_sprite: (args) => {
        if (args.id === "motu") throw "missing";
        return `strip:${args.id}:${args.outfit ?? "default"}`;
      },
    });
    const client = new lib.LibraryClient({ inApp: true, host });
    const pet = {
      id: "pip",
      displayName: "Pip",
      sleepStrip: "sleep.png",
      wardrobe: { outfits: [{ id: "hat", displayName: "Hat", spritesheetPath: "h.png", sleepStrip: "hs.png" }, { id: "coat", displayName: "Coat", spritesheetPath: "c.png" }] },
    };
    expect(await client.readSleepStrip(pet, "hat")).toBe("strip:pip:hat");
    expect(await client.readSleepStrip(pet, "coat")).toBe("strip:pip:default");
    expect(await client.readSleepStrip({ id: "bare", displayName: "Bare" })).toBe(lib.defaultSleepStrip);
    expect(await client.readSleepStrip({ id: "motu", displayName: "Motu", sleepStrip: "s.png" })).toBe(lib.defaultSleepStrip);
    await expect(client.readSleepStrip({ id: "other", displayName: "O", sleepStrip: "s.png" }, "default")).resolves.toBe("strip:other:default");
    expect(calls.map(([, args]) => args)).toEqual([
      { id: "pip", sleep: true, outfit: "hat" },
      { id: "pip", sleep: true },
      { id: "motu", sleep: true },
      { id: "other", sleep: true },
    ]);
  });

  it("falls back to the sheet when a pet has no thumbnail", async () => {
    const { host, names } = fakeHost({ read_sprite: () => "sheet", read_pet_thumbnail: () => Promise.reject("none") });
    const client = new lib.LibraryClient({ inApp: true, host });
    expect(await client.readPetThumbnail("pip")).toBe("sheet");
    expect(names()).toEqual(["read_pet_thumbnail", "read_sprite"]);
  });
});
