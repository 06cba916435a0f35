import { beforeAll, describe, expect, it } from "vitest";
import { flush, mount, pet, prepareBlock, settle, snapshotOf } from "./blockFixture";

beforeAll(prepareBlock);

describe("the pet block without pets", () => {
  it("shows the empty panel, disables the switches, hides the wardrobe and waits", async () => {
    const { q, lcd, doc } = await mount(snapshotOf([]));
    expect(q(".pet-empty").hidden).toBe(false);
    expect(q(".pet-empty").textContent).toContain("No companion yet");
    expect(q(".pet-meet").textContent).toBe("Import the sample kitten");
    expect([...doc.querySelectorAll<HTMLButtonElement>(".pet-switch")].map((s) => s.disabled)).toEqual([true, true]);
    expect(q(".pet-wardrobe-trigger").hidden).toBe(true);
    expect(q(".pet-title").textContent).toBe("Tovel");
    expect(q(".pet-desc").textContent).toBe("A little companion keeping you company on your desktop.");
    expect(q(".pet-actions-tiles").children).toHaveLength(0);
    expect(lcd()).toBe("No companion yet");
  });
});

describe("the pet list", () => {
  it("inserts names and descriptions as text, never as markup", async () => {
    const evil = '<img src=x onerror="window.hacked=1">';
    const { q, doc, click } = await mount(
      snapshotOf([
        pet("pip", evil, {
          description: `<b>${evil}</b>`,
          wardrobe: { outfits: [{ id: "hat", displayName: evil, spritesheetPath: "h.png" }] },
          activities: [{ id: "spin", displayName: evil, spritesheetPath: "s.png", frameCount: 1, fps: 8 }],
        }),
      ]),
      { read_outfit_thumbnail: () => "t", read_pet_asset: () => "strip" },
    );
    expect(q(".pet-tile-name").textContent).toBe(evil);
    expect(q(".pet-title").textContent).toBe(evil);
    expect(q(".pet-desc").textContent).toBe(`<b>${evil}</b>`);
    click(q(".pet-wardrobe-trigger"));
    expect(q('.pet-outfit[data-outfit="hat"] .pet-outfit-name').textContent).toBe(evil);
    click(q('.pet-actions-tabs [data-tab="learned"]'));
    expect(q('[data-action="activity:spin"]').textContent).toContain(evil);
    expect(doc.querySelector("img, b")).toBeNull();
  });

  it("marks the active pet and a pet with a draft, and a click saves the choice", async () => {
    const snapshot = snapshotOf([pet("pip", "Pip"), pet("bo", "Bo")]);
    snapshot.drafts = [{ id: "d", petId: "bo" }];
    const { doc, click, sent, q } = await mount(snapshot);
    const tiles = [...doc.querySelectorAll<HTMLElement>(".pet-tile")];
    expect(tiles.map((t) => [t.dataset.petId, t.getAttribute("aria-pressed"), !!t.querySelector(".pet-tile-badge")])).toEqual([
      ["pip", "true", false],
      ["bo", "false", true],
    ]);
    click(tiles[1]);
    await flush();
    expect(sent("save_settings").map((a) => (a.settings as { activeId: string }).activeId)).toEqual(["bo"]);
    expect(q(".pet-title").textContent).toBe("Bo");
  });
});

describe("renaming", () => {
  async function editing() {
    const m = await mount(snapshotOf([pet("pip", "Pip")]), { rename_pet: () => null });
    const title = m.q(".pet-title");
    title.dispatchEvent(new MouseEvent("dblclick"));
    const type = (text: string) => {
      title.textContent = text;
      title.dispatchEvent(new InputEvent("input"));
    };
    const key = (k: string) => title.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true }));
    return { ...m, title, type, key };
  }

  it("cuts the name to 12 characters counting an emoji as one, and sends the trimmed name", async () => {
    const { title, type, key, sent, lcd } = await editing();
    expect(title.getAttribute("contenteditable")).toBe("plaintext-only");
    expect(title.getAttribute("aria-busy")).toBe("true"); // keeps the hub from being released
    type(" 🐱abcdefghijklmnop");
    expect(title.textContent).toBe(" 🐱abcdefghij");
    key("Enter");
    await flush();
    expect(sent("rename_pet")).toEqual([{ id: "pip", name: "🐱abcdefghij" }]);
    expect(title.hasAttribute("contenteditable")).toBe(false);
    expect(title.hasAttribute("aria-busy")).toBe(false);
    expect(lcd()).toBe("Renamed to 🐱abcdefghij");
  });

  it("restores the old name for blanks, an unchanged name or Escape, sending nothing", async () => {
    for (const [text, finish] of [["   ", "Enter"], ["Pip", "Enter"], ["Other", "Escape"]]) {
      const { title, type, key, sent } = await editing();
      type(text);
      key(finish);
      await flush();
      expect(title.textContent).toBe("Pip");
      expect(sent("rename_pet")).toEqual([]);
    }
  });

  it("keeps the edited text when the library changes meanwhile, and puts the old name back on failure", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip")]), { rename_pet: () => Promise.reject("Error: name taken") });
    const title = m.q(".pet-title");
    title.dispatchEvent(new MouseEvent("dblclick"));
    title.textContent = "Pipkin";
    m.send("library-changed", snapshotOf([pet("pip", "Pip", { description: "changed" })]));
    await flush();
    expect(title.textContent).toBe("Pipkin");
    expect(m.q(".pet-desc").textContent).toBe("changed");
    title.dispatchEvent(new FocusEvent("blur"));
    await flush();
    expect(m.sent("rename_pet")).toEqual([{ id: "pip", name: "Pipkin" }]);
    expect(title.textContent).toBe("Pip");
    expect(m.lcd()).toBe("name taken");
  });
});

describe("the tile menu", () => {
  it("renames a pet that is not selected after selecting it", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip"), pet("bo", "Bo")]), { rename_pet: () => null });
    const bo = m.q('.pet-tile[data-pet-id="bo"]');
    bo.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    m.click(m.menuItem("Rename"));
    await flush();
    expect(m.sent("save_settings").map((a) => (a.settings as { activeId: string }).activeId)).toEqual(["bo"]);
    const title = m.q(".pet-title");
    expect(title.dataset.editing).toBe("true");
    expect(title.textContent).toBe("Bo");
    title.textContent = "Bobo";
    title.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
    await flush();
    expect(m.sent("rename_pet")).toEqual([{ id: "bo", name: "Bobo" }]);
  });

  it("removes a pet after the confirmation", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip")]), { remove_pet: () => null });
    m.q(".pet-tile").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect([...m.doc.querySelectorAll(".pet-menu-item")].map((i) => i.textContent)).toEqual(["Rename", "Export pet pack…", "Delete this pet…"]);
    m.click(m.menuItem("Delete this pet…"));
    const confirm = m.q(".pet-confirm");
    expect(confirm.querySelector("h3")!.textContent).toBe("Delete “Pip”?");
    const danger = confirm.querySelector<HTMLButtonElement>(".pet-danger")!;
    expect(danger.textContent).toBe("Delete “Pip”");
    m.click(danger);
    await flush();
    expect(m.sent("remove_pet")).toEqual([{ id: "pip" }]);
    expect(m.lcd()).toBe("Deleted Pip");
  });

  it("exports through the save dialog; a cancel ends silently", async () => {
    const answers: (string | null)[] = [null, "/tmp/Pip.zip"];
    const m = await mount(snapshotOf([pet("pip", "Pip")]), {
      "plugin:dialog|save": () => answers.shift(),
      export_pet: () => null,
    });
    for (let i = 0; i < 2; i++) {
      m.q(".pet-tile").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      m.click(m.menuItem("Export pet pack…"));
      await flush();
    }
    expect(m.sent("export_pet")).toEqual([{ id: "pip", path: "/tmp/Pip.zip" }]);
    expect(m.lcd()).toBe("Exported “Pip”");
  });
});

describe("importing", () => {
  it("reports a new pet, an update, a draft and a failure from the import menu", async () => {
    const results: unknown[] = [
      { pet: { id: "pip" }, updated: false },
      { pet: { id: "pip" }, updated: true },
      { draft: { summary: "a spin" } },
      // Made only when asked for: a rejection made up front would count as unhandled.
      () => Promise.reject("Error:  sheet too small"),
    ];
    const m = await mount(snapshotOf([]), {
      "plugin:dialog|open": () => "/tmp/p.zip",
      import_pet: () => {
        const next = results.shift();
        return typeof next === "function" ? next() : next;
      },
    });
    const lines: string[] = [];
    for (let i = 0; i < 4; i++) {
      m.click(m.q(".pet-import-key"));
      m.click(m.menuItem("Import a pet package (ZIP or pet.json)"));
      await flush();
      lines.push(m.lcd()!);
    }
    expect(lines).toEqual([
      "A new companion is here",
      "Companion updated. Its position and settings are kept",
      "New action to review: a spin",
      "Import failed: sheet too small",
    ]);
  });

  it("reports drafts and refusals that arrive through the inbox", async () => {
    const m = await mount(snapshotOf([]));
    m.send("draft-arrived", "a spin");
    expect(m.lcd()).toBe("New action to review: a spin");
    m.send("draft-failed", "Error: the sheet is too small");
    expect(m.lcd()).toBe("The package didn't pass the check: the sheet is too small");
  });

  it("imports every path dropped on the block, one after another", async () => {
    let running = 0;
    let overlapped = false;
    const m = await mount(snapshotOf([]), {
      import_pet: async () => {
        running++;
        if (running > 1) overlapped = true;
        await settle();
        running--;
        return { pet: { id: "x" }, updated: false };
      },
    });
    m.drop({ type: "enter", paths: ["/a.zip"], position: { x: 0, y: 0 } });
    expect(m.q(".pet-drop-cue").hidden).toBe(false);
    m.doc.elementFromPoint = () => m.panel;
    m.drop({ type: "drop", paths: ["/a.zip", "/b"], position: { x: 20, y: 20 } });
    expect(m.q(".pet-drop-cue").hidden).toBe(true);
    await flush(10);
    expect(m.sent("import_pet")).toEqual([{ path: "/a.zip" }, { path: "/b" }]);
    expect(overlapped).toBe(false);
  });

  it("ignores drops elsewhere and while another block is shown", async () => {
    let shown = true;
    const m = await mount(snapshotOf([]), { import_pet: () => ({ pet: {}, updated: false }) }, { shown: () => shown });
    const points: [number, number][] = [];
    m.doc.elementFromPoint = (x, y) => {
      points.push([x, y]);
      return m.elsewhere;
    };
    m.drop({ type: "drop", paths: ["/a.zip"], position: { x: 40, y: 60 } });
    expect(points).toEqual([[20, 30]]); // physical pixels over the device pixel ratio
    shown = false;
    m.drop({ type: "enter", paths: ["/a.zip"], position: { x: 0, y: 0 } });
    expect(m.q(".pet-drop-cue").hidden).toBe(true);
    m.doc.elementFromPoint = () => m.panel;
    m.drop({ type: "drop", paths: ["/a.zip"], position: { x: 0, y: 0 } });
    await flush();
    expect(m.sent("import_pet")).toEqual([]);
  });
});

describe("the skill line", () => {
  const paths = { manifest: "/opt/skills/make-desktop-pet/SKILL.md", dataRoot: "/d", inbox: "/d/inbox" };

  it("fetches the skill paths and copies the four-line task", async () => {
    const m = await mount(snapshotOf([]), { bundled_skill_paths: () => paths });
    m.click(m.q(".pet-import-key"));
    m.click(m.menuItem("Have AI make a new pet…"));
    const copy = m.q<HTMLButtonElement>(".pet-skill-copy");
    expect(m.q(".pet-skill-code").textContent).toBe("Looking for the instructions…");
    expect(copy.disabled).toBe(true);
    await flush();
    expect(m.sent("bundled_skill_paths")).toEqual([{ name: "make-desktop-pet" }]);
    const task = [
      "Please read the local skill instructions “/opt/skills/make-desktop-pet/SKILL.md” and follow its steps to do what's asked below.",
      "When running the skill scripts, set the environment variable TOVEL_DATA to “/d”. The inbox for this delivery is “/d/inbox”.",
      "Read-only rule: never modify the skills folder, app files, or Tovel's data directory; keep working files in a separate empty folder.",
      "Make me a new pet for Tovel:",
    ].join("\n");
    expect(m.q(".pet-skill-code").textContent).toBe(task);
    m.click(copy);
    await flush();
    expect(m.copied).toEqual([task]);
    expect(m.doc.querySelector(".pet-skill")).toBeNull();
    expect(m.lcd()).toBe("Copied. Paste it to an AI and say what you have in mind");
  });

  it("leaves a failure's text in the code box and the copy key disabled", async () => {
    for (const [inApp, text] of [
      [true, "Command bundled_skill_paths not found"],
      [false, "Please copy it in the Tovel app. This is a web preview."],
    ] as const) {
      const m = await mount(snapshotOf([]), {}, { inApp });
      m.click(m.q(".pet-import-key"));
      m.click(m.menuItem("Have AI make a new pet…"));
      await flush();
      expect(m.q(".pet-skill-code").textContent).toBe(text);
      expect(m.q<HTMLButtonElement>(".pet-skill-copy").disabled).toBe(true);
    }
  });
});

describe("settings changes", () => {
  it("chains saves so quick changes never overwrite each other", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip")]));
    const [desk, motion] = [...m.doc.querySelectorAll<HTMLElement>(".pet-switch")];
    m.click(desk);
    m.click(motion);
    await flush();
    const saved = m.sent("save_settings").map((a) => a.settings as Record<string, unknown>);
    expect(saved.map((s) => [s.visible, s.paused])).toEqual([
      [false, false],
      [false, true],
    ]);
    expect(m.lcd()).toBe("Resting here");
  });

  it("saves the size once, a moment after the last change, only when it changed", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip")]));
    const knob = m.q(".pet-knob");
    const key = (k: string) => knob.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true }));
    key("ArrowUp");
    key("ArrowUp");
    expect(knob.textContent).toContain("200px");
    m.timers.advance(249);
    expect(m.sent("save_settings")).toEqual([]);
    m.timers.advance(1);
    await flush();
    expect(m.sent("save_settings").map((a) => (a.settings as { size: number }).size)).toEqual([200]);
    key("ArrowUp");
    key("ArrowDown");
    m.timers.advance(250);
    await flush();
    expect(m.sent("save_settings")).toHaveLength(1);
    for (let i = 0; i < 20; i++) key("ArrowUp");
    expect(knob.textContent).toContain("280px");
  });

  it("re-renders and shows the error when a save fails", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip")]), { save_settings: () => Promise.reject("Error: disk full") });
    m.click(m.q(".pet-switch"));
    await flush();
    expect(m.lcd()).toBe("disk full");
    expect(m.q(".pet-switch").getAttribute("aria-checked")).toBe("true");
  });
});

describe("the wardrobe", () => {
  const dressed = () =>
    snapshotOf([
      pet("pip", "Pip", {
        wardrobe: { outfits: [{ id: "hat", displayName: "Hat", spritesheetPath: "h.png" }], schedule: [] },
      }),
    ], { petWardrobePreferences: { pip: { outfit: "hat" } } });

  it("labels the trigger with the worn outfit, and a card click chooses the outfit", async () => {
    const m = await mount(dressed(), { set_pet_wardrobe_pref: () => null, read_outfit_thumbnail: () => "t" });
    const trigger = m.q(".pet-wardrobe-trigger");
    expect(trigger.textContent).toBe("Wardrobe · Hat");
    m.click(trigger);
    const cards = [...m.doc.querySelectorAll<HTMLElement>(".pet-outfit")];
    expect(cards.map((c) => [c.dataset.outfit, c.getAttribute("aria-pressed")])).toEqual([
      ["default", "false"],
      ["hat", "true"],
    ]);
    m.click(cards[0]);
    m.click(cards[1]);
    await flush();
    expect(m.sent("set_pet_wardrobe_pref")).toEqual([
      { petId: "pip", preference: null },
      { petId: "pip", preference: { outfit: "hat" } },
    ]);
  });

  it("deletes an outfit only after the confirmation row, and Escape cancels the pending mark first", async () => {
    const m = await mount(dressed(), { delete_pet_outfit: () => "Hat", read_outfit_thumbnail: () => "t" });
    m.click(m.q(".pet-wardrobe-trigger"));
    m.click(m.q(".pet-outfit-delete"));
    expect(m.q(".pet-wardrobe-confirm").textContent).toContain("Delete “Hat”?");
    m.doc.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
    expect(m.doc.querySelector(".pet-wardrobe-confirm")).toBeNull();
    expect(m.q(".pet-wardrobe").hidden).toBe(false);
    m.click(m.q(".pet-outfit-delete"));
    m.click(m.q(".pet-wardrobe-confirm .pet-danger"));
    await flush();
    expect(m.sent("delete_pet_outfit")).toEqual([{ petId: "pip", outfitId: "hat" }]);
    expect(m.lcd()).toBe("Deleted “Hat”");
  });

  it("asks again for an outfit thumbnail that failed, and keeps one that loaded", async () => {
    let fail = true;
    const m = await mount(dressed(), {
      read_outfit_thumbnail: () => (fail ? Promise.reject("not yet") : "t"),
    });
    const trigger = m.q(".pet-wardrobe-trigger");
    m.click(trigger);
    await flush();
    fail = false;
    m.click(trigger);
    m.click(trigger);
    await flush();
    m.click(trigger);
    m.click(trigger);
    await flush();
    expect(m.sent("read_outfit_thumbnail")).toHaveLength(2);
  });

  it("lets Escape close an open pop-up without closing the pane", async () => {
    const m = await mount(dressed(), { read_outfit_thumbnail: () => "t" });
    m.click(m.q(".pet-wardrobe-trigger"));
    m.q(".pet-tile").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(m.doc.querySelector(".pet-menu")).not.toBeNull();
    const escape = () => m.doc.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
    escape();
    expect(m.doc.querySelector(".pet-menu")).toBeNull();
    expect(m.q(".pet-wardrobe").hidden).toBe(false);
    escape();
    expect(m.q(".pet-wardrobe").hidden).toBe(true);
  });
});

describe("activities on the action strip", () => {
  const active = () =>
    snapshotOf(
      [
        pet("pip", "Pip", {
          activities: [
            { id: "spin", displayName: "Spin", spritesheetPath: "a/spin.png", frameCount: 2, fps: 8 },
            { id: "nap", displayName: "Nap", spritesheetPath: "a/nap.png", frameCount: 2, fps: 8 },
          ],
        }),
      ],
      { petActivityPreferences: { pip: ["spin", "gone"] } },
    );

  it("sends null once every activity plays automatically again", async () => {
    const m = await mount(active(), { set_pet_activity_pref: () => null, read_pet_asset: () => "strip" });
    m.click(m.q('.pet-actions-tabs [data-tab="learned"]'));
    const nap = m.q('[data-action="activity:nap"]');
    expect(nap.dataset.muted).toBe("true");
    nap.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    m.click(m.q(".pet-activity-settings .pet-switch"));
    await flush();
    expect(m.sent("set_pet_activity_pref")).toEqual([{ petId: "pip", enabled: null }]);
  });

  it("offers an activity only in the looks it is drawn for", async () => {
    const hat = { id: "hat", displayName: "Hat", spritesheetPath: "outfits/hat.png" };
    const spin = {
      id: "spin",
      displayName: "Spin",
      outfitId: "hat",
      spritesheetPath: "activities/spin.png",
      frameCount: 2,
      fps: 8,
      outfitVariants: [{ outfitId: "default", spritesheetPath: "activities/spin.default.png", frameCount: 2, fps: 8 }],
    };
    const wearing = (outfitId: string | null, variants: unknown[] | null) =>
      snapshotOf([pet("pip", "Pip", { wardrobe: { outfits: [hat] }, activities: [{ ...spin, outfitVariants: variants }] })], {
        petWardrobePreferences: outfitId ? { pip: { outfit: outfitId } } : {},
      });
    const m = await mount(wearing("hat", null), { read_pet_asset: () => "strip" });
    m.click(m.q('.pet-actions-tabs [data-tab="learned"]'));
    const tile = () => m.q('[data-action="activity:spin"]');
    const assets = () => m.sent("read_pet_asset").map((a) => a.path);
    expect(tile().dataset.unavailable).toBeUndefined();
    expect(assets()).toEqual(["activities/spin.png"]);

    m.send("library-changed", wearing(null, null));
    await flush();
    expect(tile().dataset.unavailable).toBe("true");
    m.click(tile());
    expect(m.lcd()).toBe("Not available for the current outfit");

    m.send("library-changed", wearing(null, spin.outfitVariants));
    await flush();
    expect(tile().dataset.unavailable).toBeUndefined();
    expect(assets()).toContain("activities/spin.default.png");
  });

  it("lists the built-in actions in order with sleep for the sample pet", async () => {
    const m = await mount(snapshotOf([pet("motu", "Motu")]), { play_action: () => null });
    const names = [...m.doc.querySelectorAll<HTMLElement>(".pet-action")].map((a) => a.dataset.action);
    expect(names).toEqual(["idle", "sleep", "waving", "jumping", "running", "review", "waiting", "failed", "running-right", "running-left"]);
    m.click(m.q('[data-action="jumping"]'));
    await flush();
    expect(m.sent("play_action")).toEqual([{ action: "jumping" }]);
  });
});

describe("the stage", () => {
  it("loads a sheet once per pet, files and outfit, falling back to the pet's own sheet", async () => {
    let failOutfit = true;
    const m = await mount(snapshotOf([pet("pip", "Pip")]), {
      read_sprite: (args) => {
        if (args.outfit === "hat" && failOutfit) throw "no outfit sheet";
        return `sheet:${args.id}`;
      },
    });
    const sheets = () => m.sent("read_sprite").filter((a) => !a.sleep);
    expect(sheets()).toEqual([{ id: "pip" }]);
    m.send("library-changed", snapshotOf([pet("pip", "Pip", { description: "same files" })]));
    await flush();
    expect(sheets()).toHaveLength(1);

    // A worn outfit whose sheet fails falls back to the pet's own sheet.
    const hat = { wardrobe: { outfits: [{ id: "hat", displayName: "Hat", spritesheetPath: "h.png" }] } };
    const wearing = snapshotOf([pet("pip", "Pip", hat)], { petWardrobePreferences: { pip: { outfit: "hat" } } });
    m.send("library-changed", wearing);
    await flush();
    expect(sheets().slice(1)).toEqual([{ id: "pip", outfit: "hat" }, { id: "pip" }]);

    failOutfit = false;
    m.send("library-changed", snapshotOf([pet("pip", "Pip", { ...hat, revision: "2" })], { petWardrobePreferences: { pip: { outfit: "hat" } } }));
    await flush();
    expect(sheets().slice(3)).toEqual([{ id: "pip", outfit: "hat" }]);
    expect(m.surface.last).toMatch(/^sheet:pip /);
  });

  it("mirrors the pet as its settings say and drops an arrived pet in, waving", async () => {
    const m = await mount(snapshotOf([pet("pip", "Pip")], { petHorizontalFlip: { pip: true } }));
    expect(m.surface.last).toMatch(/~$/);
    m.send("pet-arrived", { name: "Pip", updated: true });
    expect(m.lcd()).toBe("Pip is updated");
    expect(m.q(".pet-stage-sprite").classList.contains("dropping")).toBe(true);
    m.timers.advance(650);
    expect(m.surface.last).toBe("sheet:pip 3/0~"); // the waving row
  });
});
