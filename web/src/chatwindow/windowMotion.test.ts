// The window's leaving on its own: one close at a time, after the leaving
// animation, and a failed hide said.
import { afterEach, describe, expect, it, vi } from "vitest";
import { windowMotion } from "./windowMotion";

afterEach(() => vi.useRealTimers());

describe("the chat window's motion", () => {
  it("hides once per close, after the animation, and reports a hide that failed", async () => {
    vi.useFakeTimers();
    const frame = document.createElement("div");
    const failures: unknown[] = [];
    let hides = 0;
    const motion = windowMotion(frame, {
      hide: async () => {
        hides += 1;
        throw new Error("gone");
      },
      failed: (error) => failures.push(error),
    });
    expect(frame.hasAttribute("data-entering")).toBe(true);
    const first = motion.close();
    void motion.close();
    expect([motion.closing, frame.hasAttribute("data-leaving"), frame.hasAttribute("data-entering")]).toEqual([true, true, false]);
    expect(hides).toBe(0);
    await vi.runAllTimersAsync();
    await first;
    expect(hides).toBe(1);
    expect(failures.map(String)).toEqual(["Error: gone"]);
    expect([motion.closing, frame.hasAttribute("data-leaving")]).toEqual([false, false]);
    motion.enter();
    expect(frame.hasAttribute("data-entering")).toBe(true);
  });
});
