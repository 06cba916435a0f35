import { describe, expect, it } from "vitest";
import { CELL_HEIGHT, CELL_WIDTH } from "./manifest";
import { buildShape, dilate, headPoint, type AlphaImage } from "./shape";
import { fractionOf } from "./testSupport";

// A one-cell image with the given pixels set to their alphas.
function cell(pixels: [x: number, y: number, alpha: number][]): AlphaImage {
  const alpha = new Uint8Array(CELL_WIDTH * CELL_HEIGHT);
  for (const [x, y, a] of pixels) alpha[y * CELL_WIDTH + x] = a;
  return { width: CELL_WIDTH, height: CELL_HEIGHT, alpha };
}

function block(x0: number, y0: number, x1: number, y1: number, alpha: number): [number, number, number][] {
  const out: [number, number, number][] = [];
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) out.push([x, y, alpha]);
  return out;
}

describe("dilate", () => {
  it("grows a point into a square of side 2r + 1, clipped at the edges", () => {
    const mask = new Uint8Array(7 * 5);
    mask[2 * 7 + 1] = 1; // x 1, y 2
    const grown = dilate(mask, 7, 5, 1);
    const rows = [...Array(5)].map((_, y) => [...grown.subarray(y * 7, y * 7 + 7)].join(""));
    expect(rows).toEqual(["0000000", "1110000", "1110000", "1110000", "0000000"]);
    const wide = dilate(mask, 7, 5, 3);
    expect([...wide.subarray(0, 7)].join("")).toBe("1111100");
  });
});

describe("PetShape", () => {
  const shape = buildShape(cell(block(80, 100, 99, 119, 41)))!;

  it.each<[string, number, number, boolean, boolean]>([
    ["inside the body", 90, 110, false, true],
    ["6 pixels off diagonally is within reach", 74, 94, false, true],
    ["7 pixels off is out of reach", 73, 93, false, false],
    ["7 pixels off is still held", 73, 93, true, true],
    ["16 pixels off is held", 115, 135, true, true],
    ["17 pixels off is let go", 116, 110, true, false],
  ])("%s", (_, x, y, held, expected) => {
    const [fx, fy] = fractionOf(x, y);
    expect(shape.hit(fx, fy, held)).toBe(expected);
  });

  it("misses outside the cell and mirrors both masks", () => {
    expect(shape.hit(-0.01, 0.5)).toBe(false);
    expect(shape.hit(1, 0.5)).toBe(false);
    expect(shape.hit(Number.NaN, 0.5)).toBe(false);
    // A figure on the left of the cell is on the right once mirrored, in
    // both masks.
    const left = buildShape(cell(block(20, 100, 59, 119, 255)))!.mirrored();
    const [fx, fy] = fractionOf(30, 110);
    const [mx] = fractionOf(CELL_WIDTH - 1 - 30, 110);
    expect(left.hit(mx, fy)).toBe(true);
    expect(left.hit(fx, fy)).toBe(false);
    const [hx] = fractionOf(CELL_WIDTH - 1 - 4, 110); // 16 pixels left of the figure
    expect(left.hit(hx, fy, true)).toBe(true);
    expect(left.hit(hx, fy, false)).toBe(false);
  });

  it("counts faint pixels when hardly anything is solid, and nothing when empty", () => {
    // 199 solid pixels are under half a percent of the cell: the faint
    // square around them counts too.
    const faint = cell([...block(20, 20, 59, 59, 10), ...block(0, 200, 198, 200, 255)]);
    expect(buildShape(faint)!.hit(...fractionOf(40, 40))).toBe(true);
    // 200 solid pixels are enough: faint ones are left out.
    const solid = cell([...block(20, 20, 59, 59, 10), ...block(0, 200, 199, 200, 255)]);
    expect(buildShape(solid)!.hit(...fractionOf(40, 40))).toBe(false);
    expect(buildShape(cell([]))).toBeNull();
    expect(buildShape(cell(block(0, 0, 50, 50, 40)))).not.toBeNull();
  });
});

describe("headPoint", () => {
  it("centres on the top rows of the figure and skips specks", () => {
    const image = cell([
      [5, 10, 255],
      [6, 10, 255], // two pixels: not yet a head
      ...block(60, 30, 99, 45, 255),
      ...block(40, 46, 139, 60, 255), // below the 16 rows that count
    ]);
    expect(headPoint(image, 0, 0, false)).toEqual({ x: (60 + 99) / 2 / 192, y: 30 / 208 });
    expect(headPoint(image, 0, 0, true)).toEqual({ x: 1 - (60 + 99) / 2 / 192, y: 30 / 208 });
    expect(headPoint(cell(block(0, 0, 191, 207, 40)), 0, 0, false)).toBeNull();
  });
});
