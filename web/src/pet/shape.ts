// The pet's outline, read from the alpha bytes kept of a decoded sheet: the
// hover masks, the opaque-pixel test and the head point.
import { CELL_HEIGHT, CELL_WIDTH, PLAYBACK } from "./manifest";

// One alpha byte per pixel, row-major.
export interface AlphaImage {
  readonly width: number;
  readonly height: number;
  readonly alpha: Uint8Array;
}

export interface HeadPoint {
  x: number; // fraction of the cell width
  y: number; // fraction of the cell height
}

const HIT_ALPHA = 35;
const SOLID_ALPHA = 40;
// A sheet drawn only faintly still needs an outline to hover over.
const MIN_SOLID_SHARE = 0.005;
const HEAD_MIN_PIXELS = 3;
const HEAD_DEPTH = 16;

// The alpha of a pixel; outside the image counts as transparent.
export function alphaAt(image: AlphaImage, x: number, y: number): number {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
  return image.alpha[y * image.width + x];
}

// The cell pixel under a point given as fractions of the cell, or null
// outside the cell.
export function cellPixel(fx: number, fy: number): { x: number; y: number } | null {
  const x = Math.floor(fx * CELL_WIDTH);
  const y = Math.floor(fy * CELL_HEIGHT);
  if (!(x >= 0 && x < CELL_WIDTH && y >= 0 && y < CELL_HEIGHT)) return null;
  return { x, y };
}

// Whether the point (fractions of the cell) is on an opaque pixel of the
// cell at (row, frame).
export function opaqueAt(image: AlphaImage, row: number, frame: number, fx: number, fy: number, flipped: boolean): boolean {
  const pixel = cellPixel(fx, fy);
  if (!pixel) return false;
  const x = flipped ? CELL_WIDTH - 1 - pixel.x : pixel.x;
  return alphaAt(image, frame * CELL_WIDTH + x, row * CELL_HEIGHT + pixel.y) > HIT_ALPHA;
}

// Where the doze marks sit: the middle of the topmost solid part of the
// cell, or null for a cell with no row of at least three solid pixels.
export function headPoint(image: AlphaImage, row: number, frame: number, flipped: boolean): HeadPoint | null {
  const left0 = frame * CELL_WIDTH;
  const top0 = row * CELL_HEIGHT;
  const solid = (x: number, y: number) => alphaAt(image, left0 + x, top0 + y) > SOLID_ALPHA;

  let top = -1;
  for (let y = 0; y < CELL_HEIGHT && top < 0; y++) {
    let count = 0;
    for (let x = 0; x < CELL_WIDTH && count < HEAD_MIN_PIXELS; x++) if (solid(x, y)) count++;
    if (count >= HEAD_MIN_PIXELS) top = y;
  }
  if (top < 0) return null;

  let left = CELL_WIDTH;
  let right = -1;
  for (let y = top; y < Math.min(CELL_HEIGHT, top + HEAD_DEPTH); y++) {
    for (let x = 0; x < CELL_WIDTH; x++) {
      if (!solid(x, y)) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
    }
  }
  const x = (left + right) / 2 / CELL_WIDTH;
  return { x: flipped ? 1 - x : x, y: top / CELL_HEIGHT };
}

// Marks every pixel within r pixels of a set one along both axes: first
// along each row, then along each column of that result.
export function dilate(mask: Uint8Array, width: number, height: number, r: number): Uint8Array {
  const rows = new Uint8Array(mask.length);
  for (let y = 0; y < height; y++) spread(mask, rows, y * width, 1, width, r);
  const out = new Uint8Array(mask.length);
  for (let x = 0; x < width; x++) spread(rows, out, x, width, height, r);
  return out;
}

// One line of a dilation: marks in `to` every place within r steps of a set
// place of `from`, walking `count` places `stride` apart from `start`.
function spread(from: Uint8Array, to: Uint8Array, start: number, stride: number, count: number, r: number): void {
  let last = -Infinity;
  for (let i = 0; i < count; i++) {
    if (from[start + i * stride]) last = i;
    if (i - last <= r) to[start + i * stride] = 1;
  }
  last = Infinity;
  for (let i = count - 1; i >= 0; i--) {
    if (from[start + i * stride]) last = i;
    if (last - i <= r) to[start + i * stride] = 1;
  }
}

function mirrorMask(mask: Uint8Array): Uint8Array {
  const out = new Uint8Array(mask.length);
  for (let y = 0; y < CELL_HEIGHT; y++) {
    const row = y * CELL_WIDTH;
    for (let x = 0; x < CELL_WIDTH; x++) out[row + x] = mask[row + CELL_WIDTH - 1 - x];
  }
  return out;
}

// The hover outline: the pointer enters within the reach of the body and
// stays hovering within the wider hold.
export class PetShape {
  constructor(
    readonly reach: Uint8Array,
    readonly hold: Uint8Array,
  ) {}

  // Whether the point (fractions of the cell) is inside the hold mask when
  // the pointer already hovers, else inside the reach mask.
  hit(fx: number, fy: number, held = false): boolean {
    const pixel = cellPixel(fx, fy);
    if (!pixel) return false;
    return (held ? this.hold : this.reach)[pixel.y * CELL_WIDTH + pixel.x] === 1;
  }

  mirrored(): PetShape {
    return new PetShape(mirrorMask(this.reach), mirrorMask(this.hold));
  }
}

// The shape of the first cell of a sheet, or null when it is empty.
export function buildShape(image: AlphaImage): PetShape | null {
  const size = CELL_WIDTH * CELL_HEIGHT;
  const solid = new Uint8Array(size);
  const faint = new Uint8Array(size);
  let solidCount = 0;
  let faintCount = 0;
  for (let y = 0; y < CELL_HEIGHT; y++) {
    for (let x = 0; x < CELL_WIDTH; x++) {
      const a = alphaAt(image, x, y);
      if (a > SOLID_ALPHA) {
        solid[y * CELL_WIDTH + x] = 1;
        solidCount++;
      }
      if (a > 0) {
        faint[y * CELL_WIDTH + x] = 1;
        faintCount++;
      }
    }
  }
  const mask = solidCount < MIN_SOLID_SHARE * size ? faint : solid;
  if ((mask === solid ? solidCount : faintCount) === 0) return null;
  return new PetShape(
    dilate(mask, CELL_WIDTH, CELL_HEIGHT, PLAYBACK.hoverReachPx),
    dilate(mask, CELL_WIDTH, CELL_HEIGHT, PLAYBACK.hoverHoldPx),
  );
}
