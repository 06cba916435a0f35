import { afterEach, describe, expect, it, vi } from "vitest";
import { createIndicator } from "./indicator";

function tabAt(left: number, width: number): HTMLElement {
  const tab = document.createElement("button");
  Object.defineProperty(tab, "offsetLeft", { value: left });
  Object.defineProperty(tab, "offsetWidth", { value: width });
  return tab;
}

// Frames run only when the test says so, 16 ms apart.
function fakeFrames() {
  let queued: FrameRequestCallback[] = [];
  let now = 0;
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => queued.push(cb));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {
    queued = [];
  });
  return {
    run(frames: number) {
      for (let i = 0; i < frames && queued.length; i++) {
        const due = queued;
        queued = [];
        now += 16;
        for (const cb of due) cb(now);
      }
    },
    pending: () => queued.length,
  };
}

function reducedMotion(reduce: boolean) {
  window.matchMedia = vi.fn().mockReturnValue({ matches: reduce }) as unknown as typeof window.matchMedia;
}

afterEach(() => vi.restoreAllMocks());

describe("the tab indicator", () => {
  it("springs to the selected tab and comes to rest exactly under it", () => {
    reducedMotion(false);
    const frames = fakeFrames();
    const bar = document.createElement("span");
    const indicator = createIndicator(bar);
    indicator.moveTo(tabAt(0, 60), false);
    expect(bar.style.transform).toBe("translateX(0px)");

    indicator.moveTo(tabAt(200, 80), true);
    frames.run(3);
    const partway = Number(/translateX\((.+)px\)/.exec(bar.style.transform)![1]);
    expect(partway).toBeGreaterThan(0);
    expect(partway).toBeLessThan(200);

    frames.run(600);
    expect(frames.pending()).toBe(0);
    expect(bar.style.transform).toBe("translateX(200px)");
    expect(bar.style.width).toBe("80px");
  });

  it("jumps when the user prefers reduced motion", () => {
    reducedMotion(true);
    const frames = fakeFrames();
    const bar = document.createElement("span");
    createIndicator(bar).moveTo(tabAt(120, 70), true);
    expect(frames.pending()).toBe(0);
    expect(bar.style.transform).toBe("translateX(120px)");
    expect(bar.style.width).toBe("70px");
  });
});
