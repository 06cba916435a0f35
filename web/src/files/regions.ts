// The rectangles of what the scene shows, which the host fits the pet
// window to and lets the pointer through elsewhere. The page redraws often;
// the host hears only of a change. It owns the report it sent last.
import type { Box } from "./items";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface Shown {
  elements: Element[];
  origin: { x: number; y: number };
  open: boolean;
}

export interface RegionReport {
  send(): void;
  // The host may have dropped the regions it had (a new pet size).
  forget(): void;
}

export function regionReport(invoke: Invoke, shown: () => Shown): RegionReport {
  let last: string | null = null;
  return {
    send() {
      const { elements, origin, open } = shown();
      const regions: Box[] = [];
      for (const node of elements) {
        const r = node.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) regions.push({ x: r.left, y: r.top, width: r.width, height: r.height });
      }
      const report = { regions, origin, open };
      const key = JSON.stringify(report);
      if (key === last) return;
      last = key;
      invoke("lab_regions", report).catch(() => {
        if (last === key) last = null;
      });
    },
    forget: () => void (last = null),
  };
}
