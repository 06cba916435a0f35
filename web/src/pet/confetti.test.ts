import { describe, expect, it } from "vitest";
import { confetti, type ConfettiContext } from "./confetti";

// Records the pieces of each frame: their colour, alpha and place.
class PieceRecorder implements ConfettiContext {
  fillStyle: string | CanvasGradient | CanvasPattern = "";
  globalAlpha = 1;
  frames: { alpha: number; colour: string; x: number; y: number }[][] = [];
  clears = 0;
  private at = { x: 0, y: 0 };
  save(): void {}
  restore(): void {}
  rotate(): void {}
  translate(x: number, y: number): void {
    this.at = { x, y };
  }
  clearRect(): void {
    this.clears++;
    this.frames.push([]);
  }
  fillRect(): void {
    this.frames.at(-1)!.push({ alpha: this.globalAlpha, colour: String(this.fillStyle), ...this.at });
  }
}

function launch(reducedMotion = false) {
  const canvas = document.createElement("canvas");
  canvas.getBoundingClientRect = () => ({ width: 200, height: 100 }) as DOMRect;
  canvas.style.setProperty("--confetti-2", " #ff0000 ");
  const context = new PieceRecorder();
  const queued: ((now: number) => void)[] = [];
  let seed = 1;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  confetti(canvas, { x: 0.5, y: 0.8 }, { reducedMotion, context, random, pixelRatio: 2, frame: (run) => queued.push(run) });
  // Runs the queued frame at the given time; false when none is queued.
  const frameAt = (now: number): boolean => {
    const run = queued.shift();
    run?.(now);
    return run !== undefined;
  };
  return { canvas, context, frameAt };
}

describe("confetti", () => {
  it("bursts 30 pieces from the origin, rises, fades over the last 450 ms and clears at 1.6 s", () => {
    const { canvas, context, frameAt } = launch();
    expect([canvas.width, canvas.height]).toEqual([400, 200]);
    const times = [1000, 1016, 1200, 2150, 2375, 2599];
    for (const t of times) expect(frameAt(t)).toBe(true);
    const [first, early, , fadeStart, fading, last] = context.frames;
    expect(first).toHaveLength(30);
    expect(first.every((p) => Math.abs(p.x - 200) < 1 && Math.abs(p.y - 160) < 1)).toBe(true);
    expect(early.every((p) => p.y < 160)).toBe(true); // rising
    expect(new Set(first.map((p) => p.colour))).toEqual(new Set(["#f3c518", "#ff0000"]));
    expect(fadeStart[0].alpha).toBe(1);
    expect(fading[0].alpha).toBeCloseTo(0.5, 5);
    expect(last[0].alpha).toBeGreaterThan(0);
    expect(frameAt(2600)).toBe(true);
    expect(context.frames.at(-1)).toEqual([]); // cleared, nothing drawn
    expect(frameAt(2616)).toBe(false);
  });

  it("does nothing under reduced motion", () => {
    const { context, frameAt } = launch(true);
    expect(frameAt(0)).toBe(false);
    expect(context.clears).toBe(0);
  });
});
