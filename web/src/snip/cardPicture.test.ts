// The card's picture on its own: one preview pixel per physical pixel, the
// card at least 360 px wide, and each new size told.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./cardPicture";
import type { TextLayer } from "./textLayer";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./cardPicture");
});
afterEach(() => vi.unstubAllGlobals());

describe("the snip card's picture", () => {
  it("shows the picture at its physical size, shrunk to fit, and sizes the card to it", () => {
    expect(M.pictureSize(1520, 400, 2)).toEqual({ width: 760, height: 200 });
    expect(M.pictureSize(3040, 400, 1)).toEqual({ width: 760, height: 100 });
    vi.stubGlobal("devicePixelRatio", 2);
    const shell = document.createElement("div");
    const card = document.createElement("section");
    let laidOut = 0;
    let sized = 0;
    const { picture } = M.cardPicture({
      shell,
      card,
      layer: () => ({ element: document.createElement("div"), layout: () => void (laidOut += 1) }) as unknown as TextLayer,
      sized: () => (sized += 1),
    });
    const image = picture.frame.querySelector("img")!;
    Object.defineProperty(image, "naturalWidth", { value: 400 });
    Object.defineProperty(image, "naturalHeight", { value: 100 });
    picture.show("data:image/png;base64,AA");
    image.dispatchEvent(new Event("load"));
    expect([picture.frame.style.width, picture.frame.style.height, shell.style.width]).toEqual(["200px", "50px", "360px"]);
    picture.show("data:image/png;base64,AA");
    expect([laidOut, sized]).toEqual([2, 2]);
  });
});
