// Where the scene puts things, as functions of the host's geometry.
import { describe, expect, it } from "vitest";
import { cardPlace, geometryHolder, noticePlace, panelPlace, pilePlace, type Geometry } from "./geometry";

const geometry: Geometry = {
  origin: { x: 200, y: 150 },
  work: { x: 0, y: 0, width: 800, height: 600 },
  pet: { width: 192, height: 208, body: { x: 0.25, y: 0.25, width: 0.5, height: 0.5 } },
};

describe("the scene's geometry", () => {
  it("staggers the piles at the pet body's top right", () => {
    expect([pilePlace(geometry, 0), pilePlace(geometry, 2)]).toEqual([
      { x: 0.75 * 192 - 24 + 200, y: 52 + 150 },
      { x: 0.75 * 192 - 24 + 8 + 200, y: 52 + 8 + 150 },
    ]);
  });

  it("puts the notice at the pet's foot, below the files when it would cover one, else above", () => {
    const size = { width: 100, height: 40 };
    expect(noticePlace(geometry, size, [])).toEqual({ x: 246, y: 150 + 208 - 44 });
    const beside = { x: 250, y: 300, width: 60, height: 80 };
    expect(noticePlace(geometry, size, [beside])).toEqual({ x: 246, y: 388 });
    // No room below inside the work area: the row above the files.
    const low = { ...geometry, work: { ...geometry.work, height: 400 } };
    expect(noticePlace(low, size, [beside])).toEqual({ x: 246, y: 150 - 8 - 40 });
  });

  it("puts the card above the pet where it stays inside the work area, else below, and clamps it sideways", () => {
    expect(cardPlace(geometry, { width: 256, height: 110 })).toEqual({ x: 168, y: 32 });
    const top = { ...geometry, origin: { x: 0, y: 20 } };
    expect(cardPlace(top, { width: 256, height: 110 })).toEqual({ x: 12, y: 20 + 208 + 8 });
  });

  it("places the panel relative to its pile, inside the work area", () => {
    const box = panelPlace(geometry, 0, { width: 64, height: 80 });
    const pile = pilePlace(geometry, 0);
    const onScreen = { x: pile.x + box.x, y: pile.y + box.y };
    expect(onScreen.x + box.width).toBeLessThanOrEqual(800);
    expect(onScreen.y + box.height).toBeLessThanOrEqual(600);
    expect(onScreen.x >= pile.x + 64 || onScreen.x + box.width <= pile.x).toBe(true);
  });

  it("holds the last geometry and calls a report that changes nothing no change", () => {
    const held = geometryHolder(geometry);
    expect(held.update({ origin: { x: 200, y: 150 } })).toBe(false);
    expect(held.update({ origin: { x: 10, y: 10 } })).toBe(true);
    expect(held.get()).toEqual({ ...geometry, origin: { x: 10, y: 10 } });
  });
});
