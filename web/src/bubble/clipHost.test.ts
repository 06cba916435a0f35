// The clipboard panel in the bubble, on its own: it borrows the window from
// the bubble's content and gives it back, sized again and free to close.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { englishTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./clipHost");
let bridge: typeof import("../bridge");
const ok = (value: unknown) => () => ({ ok: true, value });

beforeAll(async () => {
  host = await englishTestHost();
  [M, bridge] = await Promise.all([import("./clipHost"), import("../bridge")]);
});

afterAll(() => {
  delete window.webkit;
});

const steps: string[] = [];
const unhooks: (() => void)[] = [];

beforeEach(() => {
  for (const unhook of unhooks.splice(0)) unhook();
  host.calls.length = 0;
  host.answers = {
    clip_session: ok({ id: 5 }),
    clip_preferences: ok({ enabled: true, excluded: "", retentionDays: 7 }),
    clip_search: ok([]),
    clip_close: ok(null),
  };
  steps.length = 0;
});

describe("the clipboard panel in the bubble", () => {
  it("opens the panel the host had open, holds the bubble while it shows, and gives the window back", async () => {
    const root = document.createElement("div");
    const field = document.createElement("textarea");
    root.append(field);
    document.body.replaceChildren(root);
    field.focus();
    const clip = M.clipHost(root, {
      closing: { stopFade: () => steps.push("stopFade"), hold: () => steps.push("hold"), arm: () => steps.push("arm") },
      sizer: { forget: () => steps.push("forget"), resize: () => steps.push("resize") },
      listen: (event, handler) => unhooks.push(bridge.listen(event, handler)),
    });
    clip.start();
    await vi.waitFor(() => expect(document.querySelector(".clip-panel")).not.toBeNull());
    expect([root.inert, clip.session, steps]).toEqual([true, 5, ["stopFade", "hold"]]);

    // An answer the user asked for makes the host close it.
    clip.giveWay();
    await flush();
    expect(host.called("clip_close")).toEqual([{ session: 5 }]);
    host.event("clip-closed", { id: 4 });
    expect(root.inert).toBe(true);
    host.event("clip-closed", { id: 5 });
    expect([root.inert, clip.session, document.activeElement, steps.slice(2)]).toEqual([false, 0, field, ["forget", "resize", "arm"]]);
    clip.dispose();
  });
});
