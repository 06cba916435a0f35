// The translate mode on its own: what it asks the host for, and the controls
// it shows for the answer of a selection and of typed text.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { MessageArea } from "./messageArea";
import type { Frame, Stage } from "./stage";
import type { TranslateMode } from "./translateMode";
import type { Turn } from "./turn";
import { englishTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./translateMode");
let Layout: typeof import("./layout");
let Stage: typeof import("./stage");
const ok = (value: unknown) => () => ({ ok: true, value });

beforeAll(async () => {
  host = await englishTestHost();
  [M, Layout, Stage] = await Promise.all([import("./translateMode"), import("./layout"), import("./stage")]);
});

afterAll(() => {
  delete window.webkit;
});

let mode: TranslateMode;
let stage: Stage;
let ui: ReturnType<typeof import("./layout").bubbleLayout>;
let finished: string[];

beforeEach(() => {
  host.calls.length = 0;
  host.answers = { companion_settings: ok({ translationTarget: "fr" }), translate_selection: ok({ text: "Bonjour", into: "fr" }) };
  finished = [];
  const root = document.createElement("div");
  document.body.replaceChildren(root);
  ui = Layout.bubbleLayout(root);
  stage = Stage.cardStage(ui.card, { refuses: () => false, changed: (state) => mode.showFor(state) });
  const frame = { stage, cancel() {}, reset() {}, clear: () => mode.clear(), close() {}, report() {} } as unknown as Frame;
  let running = false;
  let last = "";
  const turn = {
    get running() {
      return running;
    },
    get last() {
      return last;
    },
    start: (text: string) => {
      [running, last] = [true, text];
      return "token";
    },
    follow: (_: string, request: Promise<unknown>, answered: (reply: unknown) => void) =>
      void request.then((reply) => {
        running = false;
        answered(reply);
      }),
    cancel: () => (running = false),
    forget: () => (running = false),
  } as unknown as Turn;
  const area = { whole: "", shown: "Bonjour", finish: (text: string) => finished.push(text) } as unknown as MessageArea;
  mode = M.translateMode(ui, {
    frame, area, turn, clock: { frame() {}, now: () => 0 }, input: { clear() {}, focus() {} }, listen: () => {},
  });
});

const shown = (node: HTMLElement) => !node.hidden;

describe("the translate mode", () => {
  it("translates a selection once per generation, and offers to copy and replace its answer", async () => {
    expect(mode.intents.translate({ mode: "translate", source: "Guten Tag", generation: 7, target: 3 })).toBe(true);
    expect(mode.intents.translate({ mode: "translate", source: "Guten Tag", generation: 7, target: 3 })).toBe(false);
    await flush();
    expect(host.called("translate_selection")).toMatchObject([{ text: "Guten Tag", action: "translate", tone: "auto" }]);
    expect([finished, ui.sourceText.textContent, ui.source.open, shown(ui.tabs)]).toEqual([["Bonjour"], "Guten Tag", true, true]);
    stage.set("answer");
    expect([shown(ui.copy), shown(ui.replace), ui.intoLine.textContent]).toEqual([true, true, "In French"]);
  });

  it("offers typed text no tabs and no replacement", async () => {
    mode.typed("  Hello there ");
    await flush();
    stage.set("answer");
    expect(host.called("translate_selection")).toMatchObject([{ text: "  Hello there " }]);
    expect([ui.sourceText.textContent, shown(ui.tabs), shown(ui.copy), shown(ui.replace)]).toEqual(["Hello there", false, true, false]);
  });

  it("shows the capture of a selection without a stop until the translation asks", () => {
    mode.intents.selecting({ mode: "selecting" });
    expect([stage.state, mode.capturing]).toEqual(["thinking", true]);
    stage.set("answer");
    expect(mode.capturing).toBe(false);
  });
});
