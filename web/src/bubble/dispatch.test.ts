// How intents reach the bubble's parts, on its own: each intent once, the
// host's event before the answer asked for at the start, and what happens
// to an intent no part takes.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { IntentHandlers } from "./stage";
import { enterTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./dispatch");
let bridge: typeof import("../bridge");

beforeAll(async () => {
  host = enterTestHost();
  [M, bridge] = await Promise.all([import("./dispatch"), import("../bridge")]);
});

afterAll(() => {
  delete window.webkit;
});

const seen: string[] = [];
const unhooks: (() => void)[] = [];

function start(intent: unknown): Promise<void> {
  for (const unhook of unhooks.splice(0)) unhook();
  host.answers = { bubble_intent: () => ({ ok: true, value: intent }) };
  const handlers: IntentHandlers = {
    tip: (payload) => seen.push(`tip:${String(payload.tip)}`) > 0,
    translate: () => seen.push("translate") > 0,
    // Declines: the bubble opens for chat instead.
    "return-input": () => seen.push("return-input") < 0,
  };
  return M.intentDispatch(handlers, {
    opening: () => seen.push("opening"),
    popIn: () => seen.push("pop"),
    clipGivesWay: () => seen.push("clip"),
    missing: () => seen.push("missing"),
    openForChat: () => seen.push("chat"),
    resize: () => {},
    listen: (event, handler) => unhooks.push(bridge.listen(event, handler)),
  }).start();
}

beforeEach(() => {
  seen.length = 0;
});

describe("intents in the bubble", () => {
  it("dispatches an intent once; the same again only shows the bubble", async () => {
    await start(null);
    host.event("bubble-open", { mode: "tip", tip: "menu", at: 5 });
    host.event("bubble-open", { mode: "tip", tip: "menu", at: 5 });
    expect(seen).toEqual(["opening", "pop", "tip:menu", "opening"]);
  });

  it("takes the intent it asked for at the start only when the host sent none meanwhile", async () => {
    await start({ mode: "tip", tip: "early", at: 1 });
    expect(seen).toEqual(["opening", "pop", "tip:early"]);
    seen.length = 0;
    const started = start({ mode: "tip", tip: "older", at: 1 });
    host.event("bubble-open", { mode: "tip", tip: "newer", at: 2 });
    await started;
    await flush();
    expect(seen).toEqual(["opening", "pop", "tip:newer"]);
  });

  it("closes on an intent no part takes, opens for chat on one declined, and lets a translation past the clipboard panel", async () => {
    await start(null);
    host.event("bubble-open", { mode: "nothing-known", at: 1 });
    host.event("bubble-open", { mode: "return-input", at: 2 });
    host.event("bubble-open", { mode: "translate", at: 3, generation: 1 });
    expect(seen.filter((step) => step !== "opening" && step !== "pop")).toEqual([
      "missing", "return-input", "chat", "clip", "translate",
    ]);
  });
});
