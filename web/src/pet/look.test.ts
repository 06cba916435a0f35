import { describe, expect, it } from "vitest";
import { anchorFraction, gazeTarget, pointerNear, readBubbleLook } from "./look";

describe("gaze target", () => {
  const anchor = { x: 100, y: 100 };
  const bubble = { source: "bubble", x: 160, y: 40, until: 1500 };

  it.each([
    ["a live bubble look wins over a recent double-click", { now: 1000, bubble, doubleClickAt: 900 }, { dx: 60, dy: -60 }],
    ["an expired bubble look falls back to the pointer", { now: 1500, bubble, doubleClickAt: 900 }, { dx: -40, dy: 20 }],
    ["the pointer counts only within 5 s of a double-click", { now: 5900, bubble: null, doubleClickAt: 900 }, null],
    ["without a double-click the pet does not look", { now: 10, bubble: null, doubleClickAt: null }, null],
  ])("%s", (_, inputs, expected) => {
    expect(gazeTarget({ anchor, pointer: { x: 60, y: 120 }, ...inputs })).toEqual(expected);
  });

  it("a pointer within a pixel of the anchor gives no direction", () => {
    const near = { now: 10, anchor, bubble: null, doubleClickAt: 0 };
    expect(gazeTarget({ ...near, pointer: { x: 100.7, y: 100.7 } })).toBeNull();
    expect(gazeTarget({ ...near, pointer: { x: 101, y: 101 } })).toEqual({ dx: 1, dy: 1 });
    expect(gazeTarget({ ...near, pointer: null })).toBeNull();
  });

  it("mirrors the pet's anchor with the pet and uses the centre without one", () => {
    expect(anchorFraction({ x: 0.3, y: 0.2 }, true)).toEqual({ x: 0.7, y: 0.2 });
    expect(anchorFraction(null, false)).toEqual({ x: 0.5, y: 0.5 });
    expect(anchorFraction({ x: Number.NaN, y: 0.2 }, false)).toEqual({ x: 0.5, y: 0.5 });
  });

  it("reads a bubble look for 1500 ms and refuses malformed ones", () => {
    expect(readBubbleLook({ source: "chat", x: 1, y: 2, typing: true }, 100)).toEqual({ source: "chat", x: 1, y: 2, until: 1600 });
    expect(readBubbleLook({ source: "chat", x: "1", y: 2 }, 0)).toBeNull();
    expect(readBubbleLook({ x: 1, y: 2 }, 0)).toBeNull();
    expect(readBubbleLook(null, 0)).toBeNull();
  });
});

describe("pointer near the pet", () => {
  // A 300 by 200 window at (1000, 500), the eyes far away at (2000, 2000).
  const viewport = { x: 1000, y: 500, width: 300, height: 200 };
  const far = { x: 2000, y: 2000 };
  it.each([
    ["24 px left of the window", { x: 976, y: 600 }, far, null, true],
    ["25 px left of the window", { x: 975, y: 600 }, far, null, false],
    ["24 px below the window", { x: 1100, y: 724 }, far, null, true],
    ["400 px from the eyes", { x: 0, y: 0 }, { x: 240, y: 320 }, null, true],
    ["401 px from the eyes", { x: 0, y: 0 }, { x: 401, y: 0 }, null, false],
    ["far, but awake after a double-click 4.9 s ago", { x: 0, y: 0 }, far, 100, true],
    ["far, 5 s after the double-click", { x: 0, y: 0 }, far, 0, false],
  ])("%s", (_name, pointer, anchor, doubleClickAt, near) => {
    expect(pointerNear({ now: 5000, pointer, viewport, anchor, doubleClickAt })).toBe(near);
  });
});
