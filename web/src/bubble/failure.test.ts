// Failures in the bubble on their own: the sentence below what had
// streamed, and where the action button leads for each failure.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { FailureCard } from "./failure";
import type { MessageArea } from "./messageArea";
import type { Frame, Mode } from "./stage";
import { englishTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./failure");
let Stage: typeof import("./stage");

beforeAll(async () => {
  host = await englishTestHost();
  [M, Stage] = await Promise.all([import("./failure"), import("./stage")]);
});

afterAll(() => {
  delete window.webkit;
});

let card: FailureCard;
let action: HTMLButtonElement;
let shown: string;
let last: string;
const done: string[] = [];

function make(mode: Mode, streamed = ""): FailureCard {
  const stage = Stage.cardStage(document.createElement("div"), { refuses: () => false, changed: () => {} });
  stage.mode = mode;
  const frame = { stage, cancel() {}, reset() {}, clear() {}, close: () => done.push("close"), report() {} } as unknown as Frame;
  action = document.createElement("button");
  shown = "";
  const area = { whole: streamed, showText: (text: string) => (shown = text) } as unknown as MessageArea;
  const turn = {
    forget: () => done.push("forget"),
    get last() {
      return last;
    },
    submit: (text: string, given: Mode) => done.push(`submit:${text}:${given}`),
    openForChat: () => done.push("open"),
  };
  return M.failureCard(action, { frame, area, turn });
}

beforeEach(() => {
  host.calls.length = 0;
  host.answers = {};
  done.length = 0;
  last = "the question";
});

describe("a failure in the bubble", () => {
  it("says what went wrong below what had streamed, and forgets the request", () => {
    card = make("chat", "  Half an answer ");
    card.show("timeout");
    expect(shown).toBe("Half an answer\n\nThat took too long. Want to try again?");
    expect([action.textContent, done]).toEqual(["Try again", ["forget"]]);
  });

  it.each([
    ["screenPermission", "chat", "Try again", ["start_snip", {}]],
    ["screenPermissionOff", "chat", "Open Permissions", ["open_companion_page", { history: false, section: "access" }]],
    ["screenPortal", "chat", "Try again", ["start_snip", {}]],
    ["timeout", "vision", "Try again", ["start_snip", {}]],
    ["vision", "vision", "Open Settings", ["open_companion_page", { history: false }]],
    ["permission", "chat", "Open System Settings", ["open_permission_settings", { kind: "accessibility" }]],
    ["clipboard", "translate", "Try again", ["retry_selection", {}]],
    ["auth", "chat", "Open Settings", ["open_companion_page", { history: false }]],
  ] as const)("for %s in mode %s offers %s", async (code, mode, label, call) => {
    card = make(mode);
    card.show(code);
    expect(action.textContent).toBe(label);
    action.click();
    await flush();
    expect(host.calls).toEqual([call]);
  });

  it("retries the last request in its mode, or opens the input without one", () => {
    card = make("translate");
    card.show("timeout");
    action.click();
    last = "";
    action.click();
    expect(done).toEqual(["forget", "submit:the question:translate", "open"]);
  });

  it.each([
    ["ends the waiting snip and closes", false, ["close"]],
    ["ends the waiting snip and leaves the bubble to the chat that returns", true, []],
  ])("%s", async (_, returns, closes) => {
    card = make("chat");
    card.intents["snip-wait"]({ mode: "snip-wait", generation: 7, returns });
    expect([shown, action.textContent]).toEqual([
      "Waiting for the desktop to hand over the screenshot. If it shows a dialog, answer it there.", "Cancel",
    ]);
    action.click();
    await flush();
    expect([host.calls, done]).toEqual([[["cancel_snip", { generation: 7 }]], closes]);
  });
});
