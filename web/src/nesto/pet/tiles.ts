// The pictures of the action tiles: the most telling frame of a row, fitted
// to where the pet is drawn in that row, and the row played while hovered.
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";
import type { AlphaImage } from "../../pet/shape";
import { letGo, loadImage } from "../../pet/sheetCache";
import type { FrameTimers } from "../../pet/spritePlayer";
import type { RowPicture } from "./stage";

const OPAQUE = 24;
const MAX_SCALE = 0.62;
const FOOT_GAP = 6;

export interface Bounds {
  left: number;
  top: number;
  right: number; // exclusive
  bottom: number; // exclusive
}

// The frame that shows the action best: among the frames from the second on
// that draw anything, the one whose alpha and red differ most from the first
// frame. `frames` hold RGBA pixels of equal size; the first frame when none
// qualifies.
export function tellingFrame(frames: readonly ArrayLike<number>[]): number {
  const first = frames[0];
  let best = 0;
  let bestScore = -1;
  for (let i = 1; i < frames.length; i++) {
    const data = frames[i];
    let drawn = false;
    let score = 0;
    for (let p = 0; p < data.length; p += 4) {
      if (data[p + 3] > OPAQUE) drawn = true;
      score += Math.abs(data[p + 3] - first[p + 3]) + Math.abs(data[p] - first[p]);
    }
    if (drawn && score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

// The opaque bounds of a row's frames, laid over each other in cell
// coordinates; null when the row is empty.
export function rowBounds(image: AlphaImage, row: number, frames: number): Bounds | null {
  let left = CELL_WIDTH;
  let top = CELL_HEIGHT;
  let right = 0;
  let bottom = 0;
  for (let f = 0; f < frames; f++) {
    for (let y = 0; y < CELL_HEIGHT; y++) {
      const sy = row * CELL_HEIGHT + y;
      if (sy >= image.height) break;
      for (let x = 0; x < CELL_WIDTH; x++) {
        const sx = f * CELL_WIDTH + x;
        if (sx >= image.width || image.alpha[sy * image.width + sx] <= OPAQUE) continue;
        left = Math.min(left, x);
        top = Math.min(top, y);
        right = Math.max(right, x + 1);
        bottom = Math.max(bottom, y + 1);
      }
    }
  }
  return right > left ? { left, top, right, bottom } : null;
}

// Where a cell is drawn in a tile so that the bounds fill it: at most 0.62,
// 92 % of its width and 90 % of its height, centred, 6 pixels above the
// bottom.
export function tileLayout(bounds: Bounds | null, width: number, height: number): { scale: number; x: number; y: number } {
  const box = bounds ?? { left: 0, top: 0, right: CELL_WIDTH, bottom: CELL_HEIGHT };
  const w = box.right - box.left;
  const h = box.bottom - box.top;
  const scale = Math.min(MAX_SCALE, (0.92 * width) / w, (0.9 * height) / h);
  return {
    scale,
    x: width / 2 - (box.left + w / 2) * scale,
    y: height - FOOT_GAP - box.bottom * scale,
  };
}

// The RGBA pixels of each frame of a row at a quarter of its size.
function quarterFrames(doc: Document, source: CanvasImageSource, row: number, frames: number): Uint8ClampedArray[] | null {
  const w = CELL_WIDTH / 4;
  const h = CELL_HEIGHT / 4;
  const scratch = doc.createElement("canvas");
  scratch.width = w * frames;
  scratch.height = h;
  const context = scratch.getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(source, 0, row * CELL_HEIGHT, CELL_WIDTH * frames, CELL_HEIGHT, 0, 0, w * frames, h);
  const out: Uint8ClampedArray[] = [];
  for (let f = 0; f < frames; f++) out.push(context.getImageData(f * w, 0, w, h).data);
  return out;
}

// A row playing in a tile: the picture loaded for it and how to stop it.
interface Playing {
  source: CanvasImageSource;
  stop: (() => void) | null;
}

// Draws a row's picture into a tile canvas and plays the row while the
// pointer is over the tile (not with reduced motion), marked data-playing
// from its first frame until the pointer leaves. The tile keeps only
// the picture's address: the row is loaded again for as long as it plays,
// so the tiles of a pet do not hold its decoded sheet.
export function showRow(
  tile: HTMLElement,
  canvas: HTMLCanvasElement,
  picture: RowPicture,
  timers: FrameTimers,
  reduced: () => boolean,
): void {
  const context = canvas.getContext("2d");
  if (!context) return;
  const { image, row, address, durations } = picture;
  const frames = durations.length;
  const layout = tileLayout(rowBounds(image, row, frames), canvas.width, canvas.height);
  const draw = (source: CanvasImageSource, frame: number) => {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(
      source,
      frame * CELL_WIDTH,
      row * CELL_HEIGHT,
      CELL_WIDTH,
      CELL_HEIGHT,
      layout.x,
      layout.y,
      CELL_WIDTH * layout.scale,
      CELL_HEIGHT * layout.scale,
    );
  };
  const quarter = quarterFrames(canvas.ownerDocument, image.source, row, frames);
  const still = quarter ? tellingFrame(quarter) : 0;
  draw(image.source, still);
  // Counts the hovers, so a row that loads after the pointer left is let go.
  let hovers = 0;
  let playing: Playing | null = null;
  tile.addEventListener("pointerenter", () => {
    if (reduced() || playing) return;
    const hover = ++hovers;
    loadImage(address).then(
      ({ source }) => {
        if (hover !== hovers || playing) {
          letGo(source);
          return;
        }
        const shown: Playing = { source, stop: null };
        playing = shown;
        tile.dataset.playing = "";
        let frame = 0;
        const next = () => {
          draw(source, frame);
          const wait = durations[frame];
          frame = (frame + 1) % frames;
          shown.stop = timers.after(wait, next);
        };
        next();
      },
      () => {},
    );
  });
  tile.addEventListener("pointerleave", () => {
    hovers++;
    const shown = playing;
    if (!shown) return;
    playing = null;
    delete tile.dataset.playing;
    shown.stop?.();
    draw(shown.source, still);
    letGo(shown.source);
  });
}
