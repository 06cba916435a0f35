// The region report on its own: the host hears of a change only, again after
// a failed report or a `forget`.
import { describe, expect, it } from "vitest";
import { regionReport } from "./regions";

describe("the region report", () => {
  it("sends what shows with a size, only when it changed, and again when told to forget", async () => {
    const sent: unknown[] = [];
    let fail = false;
    const shown = document.createElement("div");
    shown.getBoundingClientRect = () => ({ left: 1, top: 2, width: 3, height: 4 }) as DOMRect;
    const empty = document.createElement("div");
    let open = false;
    const report = regionReport(
      async <T>(_name: string, args?: Record<string, unknown>) => {
        sent.push(args);
        if (fail) throw new Error("no");
        return null as T;
      },
      () => ({ elements: [shown, empty], origin: { x: 0, y: 0 }, open }),
    );
    report.send();
    report.send();
    expect(sent).toEqual([{ regions: [{ x: 1, y: 2, width: 3, height: 4 }], origin: { x: 0, y: 0 }, open: false }]);
    open = true;
    fail = true;
    report.send();
    await Promise.resolve();
    await Promise.resolve();
    report.send();
    fail = false;
    report.forget();
    report.send();
    expect(sent).toHaveLength(4);
  });
});
