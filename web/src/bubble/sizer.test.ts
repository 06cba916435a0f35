// The bubble's window size on its own: asked for when the shell's size
// changes and only then, with the history button and the host's anchor.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { MessageArea } from "./messageArea";
import type { Sizer } from "./sizer";
import type { CardState, Mode } from "./stage";
import { englishTestHost, flush, type TestHost } from "./testHost";

let host: TestHost;
let M: typeof import("./sizer");
let bridge: typeof import("../bridge");

beforeAll(async () => {
  host = await englishTestHost();
  [M, bridge] = await Promise.all([import("./sizer"), import("../bridge")]);
});

afterAll(() => {
  delete window.webkit;
});

let root: HTMLElement;
let shell: HTMLElement;
let history: HTMLButtonElement;
let sizer: Sizer;
let size = { width: 320, height: 140 };
let overflowing = false;
let mode: Mode = "chat";
let state: CardState = "input";
const failures: unknown[] = [];
const unhooks: (() => void)[] = [];

beforeEach(() => {
  for (const unhook of unhooks.splice(0)) unhook();
  host.calls.length = 0;
  host.answers = { size_bubble: () => ({ ok: true, value: null }) };
  root = document.createElement("div");
  shell = document.createElement("div");
  history = document.createElement("button");
  root.append(shell);
  document.body.replaceChildren(root);
  Object.defineProperty(shell, "offsetWidth", { get: () => size.width });
  Object.defineProperty(shell, "offsetHeight", { get: () => size.height });
  size = { width: 320, height: 140 };
  overflowing = false;
  mode = "chat";
  state = "input";
  failures.length = 0;
  const area = { keepLatest() {}, trimTopEdge() {}, overflowing: () => overflowing } as unknown as MessageArea;
  sizer = M.bubbleSizer(root, { shell, answer: document.createElement("div"), history }, area, {
    mode: () => mode,
    state: () => state,
    failed: (error) => failures.push(error),
    listen: (event, handler) => unhooks.push(bridge.listen(event, handler)),
  });
});

describe("the bubble's size", () => {
  it("asks the host for a new size only, again after it forgot, and never while the window is borrowed", async () => {
    sizer.resize();
    sizer.resize();
    size = { width: 330, height: 200 };
    sizer.resize();
    sizer.forget();
    sizer.resize();
    root.inert = true;
    size = { width: 340, height: 210 };
    sizer.resize();
    host.answers.size_bubble = () => ({ ok: false, value: "The bubble can't take that size" });
    root.inert = false;
    sizer.resize();
    await flush();
    expect(host.called("size_bubble")).toEqual([
      { width: 320, height: 140 }, { width: 330, height: 200 }, { width: 330, height: 200 }, { width: 340, height: 210 },
    ]);
    expect(failures).toEqual(["The bubble can't take that size"]);
  });

  it.each([
    ["a chat that fits", "chat", "answer", false, null],
    ["a chat that overflows", "chat", "answer", true, "See all"],
    ["a translation's answer", "translate", "answer", false, "See translations"],
    ["a translation still thinking", "translate", "thinking", false, null],
  ] as const)("offers the history for %s: %s", (_, given, now, over, label) => {
    [mode, state, overflowing] = [given, now, over];
    sizer.resize();
    expect(history.hidden ? null : history.textContent).toBe(label);
  });

  it("stands on the side of the pet the host says, over the pet, as tall as it may", () => {
    host.event("bubble-anchor", { side: "below", x: 88, maxHeight: 420 });
    host.event("bubble-anchor", { side: "sideways" });
    expect([shell.dataset.side, root.style.getPropertyValue("--pet-x"), root.style.getPropertyValue("--bubble-available")])
      .toEqual(["below", "88px", "420px"]);
  });
});
