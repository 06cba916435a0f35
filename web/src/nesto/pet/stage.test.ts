import { beforeAll, describe, expect, it } from "vitest";
import type { LibraryClient, Pet } from "../../library/client";
import { CELL_HEIGHT, animation } from "../../pet/manifest";
import { SheetCache } from "../../pet/sheetCache";
import { FIGURE, ManualTimers, RecordingSurface, fixtureDecoder, fixtureRowCodec, sheetPng, tagPixel } from "../../pet/testSupport";
import { BASE_ORDER } from "./actions";
import { Stage, type RowPicture } from "./stage";

const files = new Map<string, Uint8Array>();

beforeAll(async () => {
  files.set("v2", await sheetPng(11));
});

function cutSheets() {
  const decoder = fixtureDecoder(files);
  const rows = fixtureRowCodec(decoder);
  return { sheets: new SheetCache(decoder, rows.codec), dropped: rows.dropped };
}

describe("the stage on a cut sheet", () => {
  it("stands on the first row and hands every tile its own row while it is still decoded", async () => {
    const { sheets, dropped } = cutSheets();
    const client = { readSheet: async () => "v2" } as unknown as LibraryClient;
    const stage = new Stage(document, client, new ManualTimers(), { surface: new RecordingSurface(), sheets });
    await stage.show({ id: "pip", displayName: "Pip" } as Pet, "default", false, false);
    expect(stage.pedestal.hidden).toBe(false);
    expect(Number(stage.pedestal.style.getPropertyValue("--pedestal-bottom"))).toBeCloseTo((FIGURE.body.bottom + 1) / CELL_HEIGHT);

    // Asked for all at once, as the tiles of the actions are drawn.
    const handed: { name: string; picture: RowPicture; givenBack: boolean }[] = [];
    await Promise.all(
      BASE_ORDER.map((name) => stage.withPicture(name, (picture) => handed.push({ name, picture, givenBack: dropped.has(picture.image) }))),
    );
    expect(handed.map((h) => h.name)).toEqual([...BASE_ORDER]);
    for (const { name, picture, givenBack } of handed) {
      expect(givenBack, name).toBe(false);
      const row = animation(name)!.row;
      const tag = tagPixel(row, 0);
      const { image } = picture;
      expect(image.alpha[(picture.row * CELL_HEIGHT + tag.y) * image.width + tag.x], name).toBe(255);
      expect(picture.address).toBe(`v2:${row}`);
      expect(picture.durations).toEqual(animation(name)!.durations);
    }
  });

  it("hands nothing before a sheet or for an unknown name, and a failed turn holds up no other", async () => {
    const { sheets } = cutSheets();
    const client = { readSheet: async () => "v2" } as unknown as LibraryClient;
    const stage = new Stage(document, client, new ManualTimers(), { surface: new RecordingSurface(), sheets });
    const names: string[] = [];
    await stage.withPicture("idle", () => names.push("idle"));
    await stage.show({ id: "pip", displayName: "Pip" } as Pet, "default", false, false);
    const failing = stage.withPicture("jumping", () => {
      throw new Error("cannot draw");
    });
    const later = ["no-such-action", "waving"].map((name) => stage.withPicture(name, () => names.push(name)));
    await expect(failing).rejects.toThrow("cannot draw");
    await Promise.all(later);
    expect(names).toEqual(["waving"]);
  });
});
