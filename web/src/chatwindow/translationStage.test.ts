// The translations stage on its own: its own stream, what the language bar
// translates again, and what it tells the view.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { enterTestHost, flush, type TestHost } from "../bubble/testHost";
import type { TranslateBar } from "../chat/translateBar";
import type * as Module from "./translationStage";

let host: TestHost;
let M: typeof Module;
beforeAll(async () => {
  host = enterTestHost();
  host.answers.app_language = () => ({ ok: true, value: "en" });
  await (await import("../i18n/language")).languageReady;
  M = await import("./translationStage");
});

const ok = (value: unknown) => () => ({ ok: true, value });
const events: string[] = [];
const bar = { tone: document.createElement("select"), languages: document.createElement("div"), toneValue: "casual", partnerValue: "fr" } as unknown as TranslateBar;
let reply: (value: { ok: boolean; value: unknown }) => void;

beforeEach(() => {
  host.calls.length = 0;
  events.length = 0;
  host.answers = {
    cancel_chat: ok(null),
    translate_selection: () => new Promise((resolve) => (reply = resolve)),
  };
});
afterEach(() => document.body.replaceChildren());

function make() {
  const stage = M.translationStage({
    inShell: true,
    bar,
    copy: async () => {},
    starting: () => events.push("starting"),
    stored: () => events.push("stored"),
  });
  document.body.append(stage.element);
  return stage;
}

const result = () => document.querySelector(".translations-result")!.textContent!.trim();

describe("the translations stage", () => {
  it("streams its own request only and reports the stored answer", async () => {
    const stage = make();
    stage.field.value = " Guten Tag ";
    stage.field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    const [, args] = host.calls.find(([name]) => name === "translate_selection")! as [string, Record<string, unknown>];
    expect(args).toMatchObject({ text: "Guten Tag", action: "translate", tone: "casual" });
    stage.brainEvent({ method: "chat.delta", params: { token: "another", delta: "NO" } });
    stage.brainEvent({ method: "chat.delta", params: { token: args.token, delta: "Bon" } });
    expect([result(), stage.running]).toEqual(["Bon", true]);
    reply({ ok: true, value: { text: "Bonjour", into: "fr" } });
    await flush();
    expect([result(), stage.running]).toEqual(["Bonjour", false]);
    expect(events).toEqual(["starting", "stored"]);
  });

  it("translates the shown record again from the bar once the field is emptied, cancelling the running one", async () => {
    const stage = make();
    expect(stage.translated()).toBe(false);
    stage.showRecord({ id: 1, source: "cat", result: "chat", at: 0, into: "fr" });
    expect(stage.translated()).toBe(true);
    stage.field.value = "";
    stage.translate();
    expect(host.called("translate_selection")).toEqual([]);
    stage.translate(true);
    stage.translate(true);
    const asked = host.called("translate_selection") as Record<string, unknown>[];
    expect(asked.map((args) => args.text)).toEqual(["cat", "cat"]);
    expect(host.called("cancel_chat")).toEqual([{ token: asked[0].token }]);
    reply({ ok: false, value: "stopped" });
    await flush();
    expect(events).toEqual(["starting", "starting"]);
  });
});
