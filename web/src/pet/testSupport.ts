// Test fixtures for the sprite player: real PNG sprite sheets made from
// pixels, a decoder for them (the page's own decoder needs a browser canvas),
// hand-stepped timers and a drawing context that records what it draws.
import { CELL_HEIGHT, CELL_WIDTH, SHEET_COLUMNS } from "./manifest";
import type { ImageDecoder } from "./sheetCache";
import type { DecodedImage, RowCodec } from "./sheetRows";
import type { FrameTimers, ShownCell, SpriteSurface } from "./spritePlayer";

// ---- PNG ----

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

async function transform(bytes: Uint8Array<ArrayBuffer>, through: CompressionStream | DecompressionStream): Promise<Uint8Array> {
  const input = new ReadableStream<BufferSource>({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });
  const reader = input.pipeThrough(through).getReader();
  const parts: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    length += value.length;
  }
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// Encodes 8-bit RGBA pixels as a PNG file.
export async function encodePng(width: number, height: number, rgba: Uint8Array): Promise<Uint8Array> {
  const stride = width * 4;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; y++) raw.set(rgba.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const parts = [
    new Uint8Array(SIGNATURE),
    chunk("IHDR", header),
    chunk("IDAT", await transform(raw, new CompressionStream("deflate"))),
    chunk("IEND", new Uint8Array(0)),
  ];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Decodes an 8-bit RGB or RGBA PNG without interlacing into RGBA pixels.
export async function decodePng(bytes: Uint8Array): Promise<{ width: number; height: number; rgba: Uint8Array }> {
  if (!SIGNATURE.every((b, i) => bytes[i] === b)) throw new Error("not a PNG file");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Uint8Array[] = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length)) {
      throw new Error(`PNG chunk ${type} is damaged`);
    }
    if (type === "IHDR") {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || (colour !== 6 && colour !== 2) || interlace !== 0) throw new Error("unsupported PNG form");
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (!channels) throw new Error("PNG without a header");
  const joined = new Uint8Array(data.reduce((n, d) => n + d.length, 0));
  data.reduce((at, d) => (joined.set(d, at), at + d.length), 0);
  const raw = await transform(joined, new DecompressionStream("deflate"));

  const stride = width * channels;
  if (raw.length < (stride + 1) * height) throw new Error("PNG pixel data is short");
  const pixels = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[out + x - channels] : 0;
      const b = y > 0 ? pixels[out - stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[out - stride + x - channels] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (predictor === undefined) throw new Error(`unknown PNG filter ${filter}`);
      pixels[out + x] = (line[x] + predictor) & 0xff;
    }
  }
  if (channels === 4) return { width, height, rgba: pixels };
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba.set(pixels.subarray(i * 3, i * 3 + 3), i * 4);
    rgba[i * 4 + 3] = 255;
  }
  return { width, height, rgba };
}

// ---- Drawn sheets ----

// Cells holding a drawing in each row of a sheet, from the left.
const USED_CELLS = [6, 8, 8, 4, 5, 8, 6, 6, 6, 8, 8];

// Every drawn cell holds the same figure, asymmetric so that mirroring
// shows: a body at x 40..119, y 50..199, and three bands at y 100..109 whose
// alpha sits at the thresholds: 35 at x 130..139, 36 at x 140..149 and 41 at
// x 150..159. A 2×2 tag whose place depends on the cell tells cells apart.
export const FIGURE = {
  body: { left: 40, right: 119, top: 50, bottom: 199 },
  bands: { top: 100, bottom: 109, alpha35: 130, alpha36: 140, alpha41: 150 },
};

export function tagPixel(row: number, frame: number): { x: number; y: number } {
  return { x: 2 + (frame % SHEET_COLUMNS) * 4, y: 2 + (row + Math.floor(frame / SHEET_COLUMNS)) * 4 };
}

// The point (fractions of the cell) at the middle of a pixel.
export function fractionOf(x: number, y: number): [number, number] {
  return [(x + 0.5) / CELL_WIDTH, (y + 0.5) / CELL_HEIGHT];
}

function fill(rgba: Uint8Array, width: number, x0: number, y0: number, x1: number, y1: number, alpha: number): void {
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const i = (y * width + x) * 4;
      rgba[i] = 200;
      rgba[i + 1] = 120;
      rgba[i + 2] = 40;
      rgba[i + 3] = alpha;
    }
  }
}

function drawFigure(rgba: Uint8Array, width: number, left: number, top: number, tag: { x: number; y: number }): void {
  const { body, bands } = FIGURE;
  fill(rgba, width, left + body.left, top + body.top, left + body.right, top + body.bottom, 255);
  fill(rgba, width, left + bands.alpha35, top + bands.top, left + bands.alpha35 + 9, top + bands.bottom, 35);
  fill(rgba, width, left + bands.alpha36, top + bands.top, left + bands.alpha36 + 9, top + bands.bottom, 36);
  fill(rgba, width, left + bands.alpha41, top + bands.top, left + bands.alpha41 + 9, top + bands.bottom, 41);
  fill(rgba, width, left + tag.x, top + tag.y, left + tag.x + 1, top + tag.y + 1, 255);
}

// A sheet of 9 (version 1) or 11 (version 2) rows as a PNG file.
export async function sheetPng(rows: 9 | 11): Promise<Uint8Array> {
  const width = SHEET_COLUMNS * CELL_WIDTH;
  const height = rows * CELL_HEIGHT;
  const rgba = new Uint8Array(width * height * 4);
  for (let row = 0; row < rows; row++) {
    for (let frame = 0; frame < USED_CELLS[row]; frame++) {
      drawFigure(rgba, width, frame * CELL_WIDTH, row * CELL_HEIGHT, tagPixel(row, frame));
    }
  }
  return encodePng(width, height, rgba);
}

// A one-row strip of `frames` cells as a PNG file; frame n carries the tag
// of row 0, frame n.
export async function stripPng(frames: number): Promise<Uint8Array> {
  const width = frames * CELL_WIDTH;
  const rgba = new Uint8Array(width * CELL_HEIGHT * 4);
  for (let frame = 0; frame < frames; frame++) drawFigure(rgba, width, frame * CELL_WIDTH, 0, tagPixel(0, frame));
  return encodePng(width, CELL_HEIGHT, rgba);
}

// What the fixture decoder hands the drawing context in place of an image.
export interface FixtureSource {
  address: string;
}

// The alpha bytes of each fixture file, decoded once for all tests.
const alphaOfFile = new WeakMap<Uint8Array, Promise<{ width: number; height: number; alpha: Uint8Array }>>();

async function readAlpha(bytes: Uint8Array): Promise<{ width: number; height: number; alpha: Uint8Array }> {
  const { width, height, rgba } = await decodePng(bytes);
  const alpha = new Uint8Array(width * height);
  for (let i = 0; i < alpha.length; i++) alpha[i] = rgba[i * 4 + 3];
  return { width, height, alpha };
}

// Decodes the PNG files of a table of addresses, counting the decodings.
export function fixtureDecoder(files: Map<string, Uint8Array>): ImageDecoder & { calls: string[] } {
  const calls: string[] = [];
  const decode = async (address: string): Promise<DecodedImage> => {
    calls.push(address);
    const bytes = files.get(address);
    if (!bytes) throw new Error(`no image at ${address}`);
    let reading = alphaOfFile.get(bytes);
    if (!reading) {
      reading = readAlpha(bytes);
      alphaOfFile.set(bytes, reading);
    }
    const { width, height, alpha } = await reading;
    const source: FixtureSource = { address };
    return { width, height, alpha, source: source as unknown as CanvasImageSource };
  };
  return Object.assign(decode, { calls });
}

// Cuts the fixture decoder's pictures into rows of their own alpha bytes,
// as the page's codec cuts a sheet; a decoded row is shown as
// `address:row`. While `hold` is set, decodings wait until `letGo()`;
// `dropped` holds the decoded rows given back.
export function fixtureRowCodec(decoder: ImageDecoder) {
  type Piece = { address: string; row: number; alpha: Uint8Array; width: number };
  const waiting: (() => void)[] = [];
  const dropped = new WeakSet<DecodedImage>();
  const control = {
    hold: false,
    dropped,
    async letGo() {
      for (const run of waiting.splice(0)) run();
      for (let i = 0; i < 4; i++) await Promise.resolve();
    },
  };
  const codec: RowCodec<Piece> = {
    open: (address) => decoder(address),
    close() {},
    async cut(picture, row) {
      const { alpha, width, source } = picture as DecodedImage;
      const size = width * CELL_HEIGHT;
      const address = (source as unknown as FixtureSource).address;
      return { address, row, alpha: alpha.slice(row * size, (row + 1) * size), width };
    },
    decode(piece) {
      const made = {
        image: { source: {} as CanvasImageSource, width: piece.width, height: CELL_HEIGHT, alpha: piece.alpha },
        address: `${piece.address}:${piece.row}`,
      };
      return control.hold ? new Promise((resolve) => waiting.push(() => resolve(made))) : Promise.resolve(made);
    },
    drop(image) {
      dropped.add(image);
    },
  };
  return Object.assign(control, { codec: codec as RowCodec<unknown> });
}

// ---- Time ----

interface Pending {
  at: number;
  order: number;
  run: () => void;
  live: boolean;
}

// Timers that move only when a test advances them.
export class ManualTimers implements FrameTimers {
  now = 0;
  private order = 0;
  private pending: Pending[] = [];

  after(ms: number, run: () => void): () => void {
    const entry: Pending = { at: this.now + ms, order: this.order++, run, live: true };
    this.pending.push(entry);
    return () => {
      entry.live = false;
    };
  }

  // Runs, in time order, every timer due within the next `ms` milliseconds,
  // including those that running timers set.
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const next = this.earliest();
      if (!next || next.at > end) break;
      this.fire(next);
    }
    this.now = end;
  }

  // Runs the earliest timer and answers how long after the previous moment
  // it was due, or null when none is set.
  step(): number | null {
    const next = this.earliest();
    if (!next) return null;
    const waited = next.at - this.now;
    this.fire(next);
    return waited;
  }

  get waiting(): number {
    return this.pending.filter((p) => p.live).length;
  }

  private earliest(): Pending | undefined {
    this.pending = this.pending.filter((p) => p.live);
    return this.pending.reduce<Pending | undefined>(
      (best, p) => (!best || p.at < best.at || (p.at === best.at && p.order < best.order) ? p : best),
      undefined,
    );
  }

  private fire(entry: Pending): void {
    entry.live = false;
    this.now = entry.at;
    entry.run();
  }
}

// ---- Drawing ----

export interface DrawnPose {
  address: string;
  row: number;
  frame: number;
  mirrored: boolean;
  light: string | null;
}

// A surface that records every cell it is asked to show.
export class RecordingSurface implements SpriteSurface {
  readonly drawn: DrawnPose[] = [];

  show(cell: ShownCell, light: string | null): void {
    this.drawn.push({ address: cell.address, row: cell.row, frame: cell.frame, mirrored: cell.mirrored, light });
  }

  // The last pose shown, as "address row/frame" with "~" when mirrored.
  get last(): string {
    const pose = this.drawn.at(-1);
    return pose ? poseText(pose) : "";
  }
}

export function poseText(pose: DrawnPose): string {
  return `${pose.address} ${pose.row}/${pose.frame}${pose.mirrored ? "~" : ""}`;
}
