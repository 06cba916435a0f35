// The pointer side of the pet: when a press becomes a drag, which way the pet
// runs while dragged, the queue of drag_pet calls, and the pet's input shape.
import { CELL_HEIGHT, CELL_WIDTH, PLAYBACK } from "./manifest";
import type { PetShape } from "./shape";

export type DragDirection = "running-right" | "running-left";

// Counts pointer moves from the press on: a move of the threshold or more
// on either axis since the last counted point is a step of the drag.
export class DragTracker {
  moved = false;
  direction: DragDirection | null = null;
  private lastX: number;
  private lastY: number;

  constructor(
    readonly grabX: number,
    readonly grabY: number,
  ) {
    this.lastX = grabX;
    this.lastY = grabY;
  }

  // Answers whether the move was counted.
  move(x: number, y: number): boolean {
    const dx = x - this.lastX;
    const dy = y - this.lastY;
    const step = PLAYBACK.dragThreshold;
    if (Math.abs(dx) < step && Math.abs(dy) < step) return false;
    this.moved = true;
    if (dx >= step) this.direction = "running-right";
    else if (dx <= -step) this.direction = "running-left";
    this.lastX = x;
    this.lastY = y;
    return true;
  }
}

// The running row for a drag direction; a flipped pet is drawn mirrored, so
// its rows swap.
export function dragAnimation(direction: DragDirection | null, flipped: boolean): DragDirection | null {
  if (!direction || !flipped) return direction;
  return direction === "running-right" ? "running-left" : "running-right";
}

export interface DragCall {
  grabX: number;
  grabY: number;
  release: boolean;
}

// drag_pet calls one at a time, in order. A waiting move is replaced by a
// newer entry, so the window never trails the pointer; a release is never
// replaced. Failures are only logged.
export class DragQueue {
  private waiting: DragCall[] = [];
  private running = false;

  constructor(private readonly send: (call: DragCall) => Promise<unknown>) {}

  push(call: DragCall): void {
    const last = this.waiting[this.waiting.length - 1];
    if (last && !last.release) this.waiting[this.waiting.length - 1] = call;
    else this.waiting.push(call);
    if (!this.running) void this.drain();
  }

  get idle(): boolean {
    return !this.running && this.waiting.length === 0;
  }

  private async drain(): Promise<void> {
    this.running = true;
    for (let next = this.waiting.shift(); next; next = this.waiting.shift()) {
      try {
        await this.send(next);
      } catch (error) {
        console.warn("drag_pet failed:", error);
      }
    }
    this.running = false;
  }
}

// The pet's outline as rectangles in cell pixels [x, y, width, height]: the
// runs of each row, and rows with the same runs merged. The reach outline,
// or the wider hold outline while the pointer already hovers.
export function shapeRuns(shape: PetShape | null, held = false): number[][] {
  if (!shape) return [];
  const mask = held ? shape.hold : shape.reach;
  const out: number[][] = [];
  let open = new Map<string, number[]>();
  for (let y = 0; y < CELL_HEIGHT; y++) {
    const next = new Map<string, number[]>();
    for (let x = 0; x < CELL_WIDTH; x++) {
      if (!mask[y * CELL_WIDTH + x]) continue;
      const start = x;
      while (x + 1 < CELL_WIDTH && mask[y * CELL_WIDTH + x + 1]) x++;
      const key = `${start}:${x}`;
      const above = open.get(key);
      if (above) {
        above[3]++;
        next.set(key, above);
      } else {
        const run = [start, y, x - start + 1, 1];
        out.push(run);
        next.set(key, run);
      }
    }
    open = next;
  }
  return out;
}
