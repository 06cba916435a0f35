import { describe, expect, it } from "vitest";
import { DragQueue, DragTracker, dragAnimation, shapeRuns, type DragCall } from "./interaction";
import { CELL_HEIGHT, CELL_WIDTH } from "./manifest";
import { PetShape } from "./shape";

describe("drag tracking", () => {
  it("counts moves of 4 pixels or more since the last counted point", () => {
    const drag = new DragTracker(100, 100);
    expect(drag.move(103, 97)).toBe(false);
    expect(drag.moved).toBe(false);
    expect(drag.move(100, 104)).toBe(true);
    expect(drag.direction).toBeNull(); // vertical only
    expect(drag.move(104, 104)).toBe(true);
    expect(drag.direction).toBe("running-right");
    expect(drag.move(106, 104)).toBe(false); // 2 from the last counted point
    expect(drag.move(100, 104)).toBe(true);
    expect(drag.direction).toBe("running-left");
  });

  it("swaps the running rows of a flipped pet", () => {
    expect(dragAnimation("running-left", true)).toBe("running-right");
    expect(dragAnimation("running-left", false)).toBe("running-left");
    expect(dragAnimation(null, true)).toBeNull();
  });

  it("sends one call at a time; a newer entry replaces a waiting move, never a waiting release", async () => {
    const sent: DragCall[] = [];
    let finish: (() => void) | null = null;
    const queue = new DragQueue((call) => {
      sent.push(call);
      return new Promise<void>((resolve) => (finish = resolve));
    });
    const move = (x: number): DragCall => ({ grabX: x, grabY: 0, release: false });
    queue.push(move(1));
    queue.push(move(2));
    queue.push(move(3));
    queue.push({ grabX: 3, grabY: 0, release: true });
    queue.push(move(4));
    queue.push(move(5));
    expect(sent).toEqual([move(1)]);
    for (let i = 0; i < 3; i++) {
      finish!();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(sent).toEqual([move(1), { grabX: 3, grabY: 0, release: true }, move(5)]);
  });

  it("keeps going after a failed call", async () => {
    const sent: number[] = [];
    const queue = new DragQueue(async (call) => {
      sent.push(call.grabX);
      if (call.grabX === 1) throw "Command drag_pet not found";
    });
    queue.push({ grabX: 1, grabY: 0, release: true });
    queue.push({ grabX: 2, grabY: 0, release: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([1, 2]);
    expect(queue.idle).toBe(true);
  });
});

describe("input shape runs", () => {
  it("merges equal rows into rectangles and keeps separate runs apart", () => {
    const mask = new Uint8Array(CELL_WIDTH * CELL_HEIGHT);
    const set = (x0: number, x1: number, y: number) => {
      for (let x = x0; x <= x1; x++) mask[y * CELL_WIDTH + x] = 1;
    };
    for (let y = 10; y < 20; y++) set(5, 9, y);
    set(50, 60, 15);
    set(5, 12, 20);
    set(180, 191, 207);
    expect(shapeRuns(new PetShape(mask, mask))).toEqual([
      [5, 10, 5, 10],
      [50, 15, 11, 1],
      [5, 20, 8, 1],
      [180, 207, 12, 1],
    ]);
    expect(shapeRuns(null)).toEqual([]);
  });
});
