// A pet folder for the end-to-end tests: a version-1 sheet written as a real
// PNG (one small orange square in every cell that must be drawn) and its
// pet.json, in the data folder the program is started with.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const CELL_W = 192;
const CELL_H = 208;
// Frames drawn in each row of a version-1 sheet (9 rows of 8 cells).
const USED = [6, 8, 8, 4, 5, 8, 6, 6, 6];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// The CRC-32 that PNG chunks and ZIP entries carry.
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGBA PNG of `width` x `height` whose pixels `paint(x, y)` gives
// as [r, g, b, a], or null for a transparent one.
export function rgbaPng(width, height, paint) {
  const stride = width * 4 + 1;
  const raw = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const pixel = paint(x, y);
      if (pixel) raw.set(pixel, y * stride + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A small opaque square in the middle of a cell.
const inSquare = (x, y) => x % CELL_W >= 92 && x % CELL_W < 100 && y % CELL_H >= 100 && y % CELL_H < 108;

// An 8-bit RGBA PNG of a version-1 sheet with a small opaque square in the
// middle of every cell that an animation uses.
export function sheetPng() {
  return rgbaPng(8 * CELL_W, USED.length * CELL_H, (x, y) =>
    Math.floor(x / CELL_W) < USED[Math.floor(y / CELL_H)] && inSquare(x, y) ? [240, 150, 60, 255] : null,
  );
}

// The square each row of rowSheetPng() draws, in a cell's pixels: the idle
// row's in the middle, where the pet is grabbed, every other row's at a place
// of its own along the top.
export function rowSquare(row) {
  return row === 0 ? { x: 88, y: 96, size: 16 } : { x: 8 + (row - 1) * 22, y: 8, size: 16 };
}

// A version-1 sheet whose rows each draw their square at their own place, so
// that a frame left behind by another row shows beside the one drawn now.
export function rowSheetPng() {
  return rgbaPng(8 * CELL_W, USED.length * CELL_H, (x, y) => {
    const row = Math.floor(y / CELL_H);
    if (Math.floor(x / CELL_W) >= USED[row]) return null;
    const square = rowSquare(row);
    const [cx, cy] = [x % CELL_W, y % CELL_H];
    const inside = cx >= square.x && cx < square.x + square.size && cy >= square.y && cy < square.y + square.size;
    return inside ? [240, 150, 60, 255] : null;
  });
}

// An action strip of `frames` cells, each a large square of `rgb`.
export function stripPng(frames, rgb) {
  return rgbaPng(frames * CELL_W, CELL_H, (x, y) =>
    x % CELL_W >= 48 && x % CELL_W < 144 && y >= 56 && y < 152 ? [...rgb, 255] : null,
  );
}

// Writes pets/<id> into `dataHome`'s data folder, with `sheet` (a PNG) as
// its sheet; answers the pet.json path.
export function writeFixturePet(dataHome, { id = 'pip', displayName = 'Pip', sheet = sheetPng() } = {}) {
  const pet = join(dataHome, 'app.tovel.desktop', 'pets', id);
  mkdirSync(pet, { recursive: true, mode: 0o700 });
  writeFileSync(join(pet, 'spritesheet-0123456789abcdef.png'), sheet);
  const petJson = join(pet, 'pet.json');
  writeFileSync(
    petJson,
    JSON.stringify({
      id,
      displayName,
      description: 'A fixture pet',
      spriteVersionNumber: 1,
      spritesheetPath: 'spritesheet-0123456789abcdef.png',
      revision: '1.0.0',
      behavior: { enabled: true },
    }),
  );
  return petJson;
}
