// Decoded sprite images shared across the page: each address is decoded
// once and kept while someone uses it.
import { base64ToBytes } from "../base64";
import { decodeBlob } from "../blobImage";
import { CELL_HEIGHT } from "./manifest";
import { cutRows, wholeRows, type DecodedImage, type RowCodec, type SheetPicture, type SheetRows } from "./sheetRows";

export type ImageDecoder = (address: string) => Promise<DecodedImage>;

interface Entry {
  decoding: Promise<DecodedImage>;
  users: number;
}

export class SheetCache {
  private readonly entries = new Map<string, Entry>();

  // With a codec, sheets opened by rows are cut, and only the rows in use
  // stay decoded; their whole picture is not kept.
  constructor(
    private readonly decode: ImageDecoder = decodeImage,
    private readonly codec: RowCodec<unknown> | null = null,
  ) {}

  // The image at the address as rows; a whole one holds a use of the image
  // until it is closed.
  async openRows(address: string): Promise<SheetRows> {
    if (this.codec) return cutRows(address, this.codec);
    const image = await this.acquire(address);
    return wholeRows(image, address, () => this.release(address));
  }

  // Takes one use of the image at the address, decoding it unless it is
  // already held. A failed decoding is forgotten, so asking again retries;
  // its callers hold no use and must not release.
  acquire(address: string): Promise<DecodedImage> {
    const held = this.entries.get(address);
    if (held) {
      held.users++;
      return held.decoding;
    }
    const entry: Entry = { decoding: this.decode(address), users: 1 };
    this.entries.set(address, entry);
    entry.decoding.catch(() => {
      if (this.entries.get(address) === entry) this.entries.delete(address);
    });
    return entry.decoding;
  }

  // Gives back one use; the last one drops the image.
  release(address: string): void {
    const entry = this.entries.get(address);
    if (!entry) return;
    entry.users--;
    if (entry.users <= 0) this.entries.delete(address);
  }

  // How many uses the address has (0 when it is not held).
  users(address: string): number {
    return this.entries.get(address)?.users ?? 0;
  }
}

// Loads an image in the page and keeps the alpha byte of every pixel.
export async function decodeImage(address: string): Promise<DecodedImage> {
  const { source, width, height } = await loadImage(address);
  return { source, width, height, alpha: readAlpha(source, width, height) };
}

export async function loadImage(address: string): Promise<{ source: HTMLImageElement; width: number; height: number }> {
  const image = new Image();
  image.src = address;
  await image.decode();
  return { source: image, width: image.naturalWidth, height: image.naturalHeight };
}

// A whole sheet to be cut, decoded from an address of its own. Every page
// shares one web process and asks for a pet's sheet by the same data address:
// decoded under that address, the hub's copy of the sheet (14 MB of pixels)
// stayed held by the engine after the hub was gone. The pages may not fetch a
// data address, so its bytes are read here.
async function openSheet(address: string): Promise<SheetPicture> {
  const comma = address.indexOf(",");
  const head = comma < 0 ? "" : address.slice(0, comma);
  if (!head.startsWith("data:") || !head.endsWith(";base64")) return loadImage(address);
  const bytes = base64ToBytes(address.slice(comma + 1));
  const image = await decodeBlob(new Blob([bytes], { type: head.slice(5, -7) }));
  return { source: image, width: image.naturalWidth, height: image.naturalHeight };
}

// Rows read at a time: a sheet is 2288 rows, and a canvas of the whole sheet
// with its RGBA copy would keep four times the decoded picture alive until
// the page next collects garbage, which an idle page rarely does.
const BAND_ROWS = 104;

// The alpha bytes of the image, read a band of rows at a time through one
// small scratch canvas that is emptied afterwards.
function readAlpha(image: CanvasImageSource, width: number, height: number): Uint8Array {
  const alpha = new Uint8Array(width * height);
  const scratch = document.createElement("canvas");
  scratch.width = width;
  scratch.height = Math.max(1, Math.min(BAND_ROWS, height));
  try {
    const context = scratch.getContext("2d", { willReadFrequently: true });
    if (!context) throw new Error("no 2D canvas to read the sprite image");
    for (let top = 0; top < height; top += BAND_ROWS) {
      const rows = Math.min(BAND_ROWS, height - top);
      context.clearRect(0, 0, width, rows);
      context.drawImage(image, 0, top, width, rows, 0, 0, width, rows);
      const rgba = context.getImageData(0, 0, width, rows).data;
      const offset = top * width;
      for (let i = 0; i < width * rows; i++) alpha[offset + i] = rgba[i * 4 + 3];
    }
  } finally {
    // An emptied canvas gives its pixel buffer back at once.
    scratch.width = 0;
    scratch.height = 0;
  }
  return alpha;
}

// A picture that is not on the page gives its pixels back at once when its
// address goes, rather than when the page next collects garbage.
export function letGo(source: CanvasImageSource): void {
  if (source instanceof HTMLImageElement && !source.isConnected) source.removeAttribute("src");
}

// Keeps each row of a sheet as a PNG address, decoded into a picture of its
// own while it is in use. Addresses of data rather than blobs: a blob would
// be held by the network process as well.
export const canvasRowCodec: RowCodec<string> = {
  open: openSheet,
  close(picture) {
    letGo(picture.source);
  },
  async cut(image, row) {
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = CELL_HEIGHT;
    try {
      const context = canvas.getContext("2d");
      if (!context) throw new Error("no 2D canvas to cut the sprite sheet");
      context.drawImage(image.source, 0, row * CELL_HEIGHT, image.width, CELL_HEIGHT, 0, 0, image.width, CELL_HEIGHT);
      return canvas.toDataURL("image/png");
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  },
  async decode(piece) {
    return { image: await decodeImage(piece), address: piece };
  },
  drop(image) {
    letGo(image.source);
  },
};

// The cache of the page's other players, which keep their sheets whole.
export const pageSheets = new SheetCache();

// The cache of the players that show one pet large, the pet window's and
// the hub's stage: it cuts their sheets.
export const cutSheets = new SheetCache(decodeImage, canvasRowCodec as RowCodec<unknown>);
