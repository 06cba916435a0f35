// A sheet as the player reads it: row by row. A decoded sheet of eleven rows
// is 14 MB of pixels and 3.5 MB of alpha bytes, while the pet shows one row
// at a time; a cut sheet keeps each row compressed and only the rows in use
// decoded.
import { CELL_HEIGHT } from "./manifest";
import type { AlphaImage } from "./shape";

// A decoded image: what is drawn, and its alpha bytes for hit tests.
export interface DecodedImage extends AlphaImage {
  readonly source: CanvasImageSource;
}

// The decoded picture that holds a row, and the row's place in it.
export interface RowCell {
  image: DecodedImage;
  address: string;
  row: number;
}

export interface SheetRows {
  readonly width: number;
  readonly height: number;
  // The row's picture, or null while it is not decoded.
  cell(row: number): RowCell | null;
  // Resolves once cell(row) has the row; rejects when it cannot be decoded.
  want(row: number): Promise<void>;
  // Gives everything back; the rows must not be used afterwards.
  close(): void;
}

// The whole decoded picture, every row of it at hand.
export function wholeRows(image: DecodedImage, address: string, close: () => void): SheetRows {
  let open = true;
  return {
    width: image.width,
    height: image.height,
    cell: (row) => ({ image, address, row }),
    want: () => Promise.resolve(),
    close() {
      if (!open) return;
      open = false;
      close();
    },
  };
}

// A whole picture opened only to be cut.
export interface SheetPicture {
  readonly source: CanvasImageSource;
  readonly width: number;
  readonly height: number;
}

// How the rows of a cut sheet are kept and brought back.
export interface RowCodec<Piece> {
  // The picture at the address, decoded to be cut.
  open(address: string): Promise<SheetPicture>;
  // Gives the opened picture's pixels back.
  close(picture: SheetPicture): void;
  // The row of the picture, kept compressed.
  cut(picture: SheetPicture, row: number): Promise<Piece>;
  // A row brought back to pixels, with an address that shows it.
  decode(piece: Piece): Promise<{ image: DecodedImage; address: string }>;
  // Gives a decoded row's pixels back.
  drop(image: DecodedImage, address: string): void;
}

// Rows decoded at most at once besides the first, which stays decoded: it is
// the idle pose and the outline the pointer is tested against.
const DECODED_ROWS = 2;
// A row besides the first that no frame has used for this long is given
// back: the pet spends most of the day idle, and the two rows its last
// actions left decoded held 3 MB of pixels and alpha bytes for nothing.
export const UNUSED_ROW_MS = 30_000;

export interface RowClock {
  now(): number;
  after(ms: number, run: () => void): () => void;
}

const pageClock: RowClock = {
  now: () => performance.now(),
  after(ms, run) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

// Opens the picture at the address, cuts every row of it and gives the
// whole picture back.
export async function cutRows<Piece>(address: string, codec: RowCodec<Piece>, clock: RowClock = pageClock): Promise<SheetRows> {
  const image = await codec.open(address);
  const count = Math.max(1, Math.round(image.height / CELL_HEIGHT));
  const pieces: Piece[] = [];
  try {
    for (let row = 0; row < count; row++) pieces.push(await codec.cut(image, row));
  } finally {
    codec.close(image);
  }

  // Most recently used last.
  const decoded = new Map<number, { image: DecodedImage; address: string; used: number }>();
  const decoding = new Map<number, Promise<void>>();
  let open = true;
  let cancelSweep: (() => void) | null = null;

  const give = (row: number) => {
    const held = decoded.get(row);
    if (!held) return;
    decoded.delete(row);
    codec.drop(held.image, held.address);
  };
  // One timer at most, and none while only the first row is held.
  const sweep = () => {
    cancelSweep = null;
    const now = clock.now();
    let oldest: number | null = null;
    for (const [row, held] of decoded) {
      if (row === 0) continue;
      if (now - held.used >= UNUSED_ROW_MS) give(row);
      else oldest = oldest === null ? held.used : Math.min(oldest, held.used);
    }
    if (oldest !== null) cancelSweep = clock.after(UNUSED_ROW_MS - (now - oldest), sweep);
  };
  const armSweep = (row: number) => {
    if (row !== 0 && !cancelSweep) cancelSweep = clock.after(UNUSED_ROW_MS, sweep);
  };
  const touch = (row: number) => {
    const held = decoded.get(row);
    if (!held) return;
    decoded.delete(row);
    held.used = clock.now();
    decoded.set(row, held);
    armSweep(row);
  };
  const trim = () => {
    for (const row of decoded.keys()) {
      if (decoded.size <= DECODED_ROWS + (decoded.has(0) ? 1 : 0)) return;
      if (row !== 0) give(row);
    }
  };
  const want = (row: number): Promise<void> => {
    if (!open) return Promise.reject(new Error("the sheet was closed"));
    if (!Number.isInteger(row) || row < 0 || row >= count) return Promise.reject(new Error(`no row ${row} in the sheet`));
    if (decoded.has(row)) return Promise.resolve();
    const pending = decoding.get(row);
    if (pending) return pending;
    const started = codec.decode(pieces[row]).then(
      (held) => {
        decoding.delete(row);
        if (!open) {
          codec.drop(held.image, held.address);
          throw new Error("the sheet was closed");
        }
        decoded.set(row, { ...held, used: clock.now() });
        armSweep(row);
        trim();
      },
      (error: unknown) => {
        decoding.delete(row);
        throw error;
      },
    );
    decoding.set(row, started);
    return started;
  };

  return {
    width: image.width,
    height: image.height,
    cell(row) {
      const held = decoded.get(row);
      if (!held) return null;
      touch(row);
      return { image: held.image, address: held.address, row: 0 };
    },
    want,
    close() {
      if (!open) return;
      open = false;
      cancelSweep?.();
      cancelSweep = null;
      for (const held of decoded.values()) codec.drop(held.image, held.address);
      decoded.clear();
    },
  };
}
