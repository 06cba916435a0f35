// The notice on its own: it clears itself after a while, and says when it
// came and went.
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_GEOMETRY } from "./geometry";
import { notice } from "./notice";

afterEach(() => vi.useRealTimers());

describe("the scene's notice", () => {
  it("stays for a while from its latest text, and reports each change", () => {
    vi.useFakeTimers();
    let changes = 0;
    const line = notice({ geometry: () => DEFAULT_GEOMETRY, fileBoxes: () => [], changed: () => (changes += 1) });
    line.show("one");
    vi.advanceTimersByTime(2000);
    line.show("two");
    vi.advanceTimersByTime(2000);
    expect([line.shown, line.element.textContent, changes]).toEqual([true, "two", 2]);
    vi.advanceTimersByTime(500);
    expect([line.shown, changes]).toEqual([false, 3]);
    expect(line.element.style.top).not.toBe("");
  });
});
