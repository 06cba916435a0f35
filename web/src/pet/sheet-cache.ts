// Decoded sprite images shared across the page: each address is decoded
// once and kept while someone uses it.
import type { AlphaImage } from "./shape";

// A decoded image: what is drawn, and its alpha bytes for hit tests.
export interface DecodedImage extends AlphaImage {
  readonly source: CanvasImageSource;
}

export type ImageDecoder = (address: string) => Promise<DecodedImage>;

interface Entry {
  decoding: Promise<DecodedImage>;
  users: number;
}

export class SheetCache {
  private readonly entries = new Map<string, Entry>();

  constructor(private readonly decode: ImageDecoder = decodeImage) {}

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

// Loads an image in the page and keeps the alpha byte of every pixel, read
// once through a scratch canvas.
export async function decodeImage(address: string): Promise<DecodedImage> {
  const image = new Image();
  image.src = address;
  await image.decode();
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const scratch = document.createElement("canvas");
  scratch.width = width;
  scratch.height = height;
  const context = scratch.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("no 2D canvas to read the sprite image");
  context.drawImage(image, 0, 0);
  const rgba = context.getImageData(0, 0, width, height).data;
  const alpha = new Uint8Array(width * height);
  for (let i = 0; i < alpha.length; i++) alpha[i] = rgba[i * 4 + 3];
  return { source: image, width, height, alpha };
}

// The one cache of the page.
export const pageSheets = new SheetCache();
