import { describe, expect, it } from "vitest";
import { gazePose } from "./gaze";

// A vector pointing in direction k (0 up, clockwise in 22.5° steps), long
// enough for CSS pixels.
function towards(k: number, length = 40): { dx: number; dy: number } {
  const angle = (k * Math.PI) / 8;
  return { dx: Math.sin(angle) * length, dy: -Math.cos(angle) * length };
}

describe("gazePose", () => {
  it("maps the 16 directions onto the two gaze rows, clockwise from up", () => {
    const seen = new Set<string>();
    for (let k = 0; k < 16; k++) {
      const pose = gazePose(towards(k), false);
      expect(pose, `direction ${k}`).toEqual({ direction: k, row: 9 + Math.floor(k / 8), frame: k % 8 });
      seen.add(`${pose.row}/${pose.frame}`);
    }
    expect(seen.size).toBe(16);
  });

  it.each<[string, { dx: number; dy: number }, number]>([
    ["right", { dx: 10, dy: 0 }, 4],
    ["down", { dx: 0, dy: 10 }, 8],
    ["left", { dx: -10, dy: 0 }, 12],
    ["just left of up rounds to up", { dx: -1, dy: -100 }, 0],
    ["just short of a half step stays", towards(2.49), 2],
    ["just past a half step turns", towards(2.51), 3],
    ["just short of a full turn is up", towards(15.6), 0],
  ])("%s", (_, vector, direction) => {
    expect(gazePose(vector, false).direction).toBe(direction);
  });

  it("a mirrored pet takes the pose of the opposite side", () => {
    for (let k = 0; k < 16; k++) {
      const mirrored = (16 - k) % 16;
      expect(gazePose(towards(k), true), `direction ${k}`).toEqual({
        direction: mirrored,
        row: 9 + Math.floor(mirrored / 8),
        frame: mirrored % 8,
      });
    }
    // Looking right while mirrored draws the sheet's left-looking pose.
    expect(gazePose({ dx: 5, dy: 0 }, true)).toEqual({ direction: 12, row: 10, frame: 4 });
  });
});
