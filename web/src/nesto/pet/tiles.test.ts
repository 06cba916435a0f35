import { describe, expect, it } from "vitest";
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";
import { pedestalOf } from "./stage";
import { rowBounds, tellingFrame, tileLayout } from "./tiles";

// RGBA frames of four pixels each: [alpha, red] per pixel.
const frame = (...pixels: [number, number][]) => pixels.flatMap(([a, r]) => [r, 0, 0, a]);

describe("the telling frame of a row", () => {
  it.each([
    ["the frame that differs most", [frame([255, 9], [0, 0]), frame([255, 9], [30, 0]), frame([0, 9], [255, 200])], 2],
    ["red counts as much as alpha", [frame([255, 0]), frame([255, 50]), frame([245, 0])], 1],
    ["never a frame that draws nothing", [frame([255, 0], [255, 0]), frame([10, 0], [20, 0]), frame([255, 0], [250, 0])], 2],
    ["the first when no other draws anything", [frame([255, 0]), frame([0, 0]), frame([24, 0])], 0],
    ["the first of equals", [frame([255, 0]), frame([100, 0]), frame([100, 0])], 1],
    ["a row of one frame", [frame([255, 0])], 0],
  ])("%s", (_name, frames, expected) => {
    expect(tellingFrame(frames)).toBe(expected);
  });
});

// A sheet of one row and two frames whose alpha is 255 inside the given
// rectangles (in cell coordinates), one per frame.
function sheet(rects: [number, number, number, number][]) {
  const width = CELL_WIDTH * rects.length;
  const alpha = new Uint8Array(width * CELL_HEIGHT);
  rects.forEach(([l, t, r, b], f) => {
    for (let y = t; y < b; y++) for (let x = l; x < r; x++) alpha[y * width + f * CELL_WIDTH + x] = 255;
  });
  return { width, height: CELL_HEIGHT, alpha };
}

describe("the tile layout", () => {
  it("fits the bounds of every frame of the row, centred and standing above the bottom", () => {
    const image = sheet([
      [80, 100, 100, 200],
      [90, 60, 120, 190],
    ]);
    const bounds = rowBounds(image, 0, 2)!;
    expect(bounds).toEqual({ left: 80, top: 60, right: 120, bottom: 200 });
    const { scale, x, y } = tileLayout(bounds, 96, 104);
    expect(scale).toBeCloseTo(Math.min(0.62, (0.92 * 96) / 40, (0.9 * 104) / 140));
    expect(x + (80 + 20) * scale).toBeCloseTo(48); // the bounds' centre at the tile's centre
    expect(y + 200 * scale).toBeCloseTo(104 - 6);
  });

  it("caps the scale at 0.62 for a small pet and uses the whole cell for an empty row", () => {
    expect(tileLayout({ left: 90, top: 90, right: 100, bottom: 100 }, 96, 104).scale).toBe(0.62);
    expect(rowBounds(sheet([[0, 0, 0, 0]]), 0, 1)).toBeNull();
    expect(tileLayout(null, 96, 104).scale).toBeCloseTo((0.9 * 104) / CELL_HEIGHT);
  });
});

describe("the pedestal", () => {
  it("stands under the opaque pixels of the first cell, mirrored with the pet", () => {
    const image = sheet([[20, 50, 60, 104]]);
    const alphaNear = Uint8Array.from(image.alpha);
    alphaNear[150 * image.width + 100] = 40; // too faint to count
    const standing = pedestalOf({ ...image, alpha: alphaNear }, false)!;
    expect(standing.bottom).toBeCloseTo(104 / CELL_HEIGHT);
    expect(standing.centre).toBeCloseTo(40 / CELL_WIDTH);
    expect(standing.width).toBeCloseTo(40 / CELL_WIDTH);
    expect(pedestalOf(image, true)!.centre).toBeCloseTo(1 - 40 / CELL_WIDTH);
    expect(pedestalOf(sheet([[0, 0, 0, 0]]), false)).toBeNull();
  });
});
