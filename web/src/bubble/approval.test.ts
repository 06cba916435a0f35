import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Page from "./page";

let P: typeof Page;
type Reply = { ok: boolean; value: unknown };
let answers: Record<string, (args: Record<string, unknown>) => Reply>;
const calls: [string, Record<string, unknown>][] = [];

// The bubble window's bridge: answers by command name, records the calls;
// unknown commands fail as the host's dispatch does.
beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const { cmd, args = {} } = JSON.parse(text) as { cmd: string; args?: Record<string, unknown> };
          calls.push([cmd, args]);
          return JSON.stringify(answers[cmd]?.(args) ?? { ok: false, value: `Command ${cmd} not found` });
        },
      },
    },
  };
  answers = { app_language: () => ({ ok: true, value: "en" }) };
  await (await import("../i18n/language")).languageReady;
  P = await import("./page");
});

let unmount: (() => void) | undefined;
let root: HTMLElement;

beforeEach(() => {
  calls.length = 0;
  answers = {
    bubble_intent: () => ({ ok: true, value: null }),
    size_bubble: () => ({ ok: true, value: null }),
    approve_tool: () => ({ ok: true, value: null }),
  };
});

afterEach(() => {
  unmount?.();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const hostEvent = (name: string, payload: unknown) => window.__TOVEL__!.event(name, payload);
const $ = (selector: string) => root.querySelector<HTMLElement>(selector)!;
const choices = () => [...root.querySelectorAll<HTMLButtonElement>("[data-choices] button")];
const cardState = () => $(".bubble-card").dataset.state;
const approvals = () => calls.filter(([cmd]) => cmd === "approve_tool").map(([, args]) => args);

async function mount(): Promise<void> {
  root = document.createElement("div");
  document.body.append(root);
  unmount = P.mountBubble(root, { frame: () => {}, now: () => 0 });
  await flush();
}

let at = 0;
async function ask(request: Record<string, unknown>): Promise<void> {
  hostEvent("bubble-open", { mode: "authorization", at: ++at, request });
  await flush();
}

const key = (name: string) =>
  document.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));

describe("the approval card", () => {
  it.each([
    ["the web reader", "网页读取", "Web reader · web_read", ["once", "deny", "always"]],
    ["a server of the user", "Files", "Files · read_file", ["once", "deny"]],
  ])("offers %s its choices and sends each as approve_tool", async (_, service, title, offered) => {
    await mount();
    const tool = service === "网页读取" ? "web_read" : "read_file";
    for (const choice of offered) {
      await ask({ id: `ap-${choice}`, token: "t", service, tool, args: null });
      expect($("[data-note] p").textContent).toBe(title);
      expect($("[data-note] code").textContent).toBe("");
      expect(choices().map((b) => b.dataset.choice)).toEqual(offered);
      choices().find((b) => b.dataset.choice === choice)!.click();
      await flush();
      // A success changes nothing by itself: the host's closing does.
      expect([cardState(), $("[data-note] p").textContent]).toEqual(["authorization", title]);
    }
    expect(approvals()).toEqual(offered.map((choice) => ({ id: `ap-${choice}`, choice })));
  });

  it("counts down only while its request is the pending one", async () => {
    vi.useFakeTimers();
    await mount();
    await ask({ id: "a", service: "Files", tool: "read_file", args: "{\"path\":\"notes.txt\"}" });
    expect($("[data-note] code").textContent).toBe("{\"path\":\"notes.txt\"}");
    const line = () => $(".bubble-countdown").textContent;
    expect(line()).toBe("Denied automatically in 120 seconds");
    vi.advanceTimersByTime(119_000);
    expect(line()).toBe("Denied automatically in 1 second");
    vi.advanceTimersByTime(5_000);
    expect(line()).toBe("Denied automatically in 0 seconds");
    // The page only counts: the choices stay usable until the host closes.
    expect(choices().every((b) => !b.disabled)).toBe(true);
  });

  it("shows the later of two questions and closes only on its own id", async () => {
    await mount();
    await ask({ id: "first", service: "Files", tool: "read_file", args: { path: "a" } });
    await ask({ id: "second", service: "网页读取", tool: "web_read", args: { url: "https://x.example" } });
    expect($("[data-note] code").textContent).toBe('{"url":"https://x.example"}');
    hostEvent("brain-event", { method: "approval.closed", params: { token: "t", id: "first" } });
    expect(cardState()).toBe("authorization");
    // Other states wait while the question is open.
    hostEvent("bubble-open", { mode: "input", at: ++at });
    await flush();
    expect(cardState()).toBe("authorization");

    hostEvent("brain-event", { method: "approval.closed", params: { token: "t", id: "second" } });
    expect(cardState()).toBe("tool");
    expect($("[data-note]").textContent).toBe("Using a tool…");
    expect(choices().every((b) => b.disabled)).toBe(true);
  });

  it("shows that the request ended when the host refuses the answer", async () => {
    answers.approve_tool = () => ({ ok: false, value: "请求已结束" });
    await mount();
    await ask({ id: "late", service: "Files", tool: "read_file" });
    choices()[1].click();
    await flush();
    expect(approvals()).toEqual([{ id: "late", choice: "deny" }]);
    expect($("[data-note]").textContent).toBe("The permission request has ended");
  });

  it("moves the pressed mark with the arrow keys and takes Enter as Allow", async () => {
    await mount();
    await ask({ id: "k", service: "网页读取", tool: "web_read" });
    const pressed = () => choices().map((b) => b.getAttribute("aria-pressed"));
    expect(document.activeElement).toBe(choices()[0]);
    expect(pressed()).toEqual(["true", "false", "false"]);
    key("ArrowLeft");
    expect(document.activeElement).toBe(choices()[2]);
    expect(pressed()).toEqual(["false", "false", "true"]);
    key("ArrowRight");
    expect(document.activeElement).toBe(choices()[0]);
    (document.activeElement as HTMLElement).blur();
    key("Enter");
    await flush();
    expect(approvals()).toEqual([{ id: "k", choice: "once" }]);
  });

  it("opens the ordinary input for an approval without a request", async () => {
    await mount();
    hostEvent("bubble-open", { mode: "authorization", at: ++at });
    await flush();
    expect(cardState()).toBe("input");
  });
});
