// The snip button on its own: when it shows, and how a snip's failure is
// worded with the way to its fix.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./snipButton";
import type { StatusLine } from "./status";

let M: typeof Module;
let S: typeof import("./status");
beforeAll(async () => {
  await settleEnglish();
  M = await import("./snipButton");
  S = await import("./status");
});

const calls: string[] = [];
let snipFailure: string | null;
let busy: boolean;
let status: StatusLine;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function make(state: string) {
  status = S.statusLine();
  const invoke = async <T>(name: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push(`${name}${args ? JSON.stringify(args) : ""}`);
    if (name === "chat_snip_status") return { state, shortcut: "Control+Shift+4" } as T;
    if (name === "start_chat_snip" && snipFailure) throw new Error(snipFailure);
    return null as T;
  };
  return M.snipButton({ busy: () => busy, status, invoke, host: { invoke, listen: () => {} } });
}

beforeEach(() => {
  calls.length = 0;
  snipFailure = null;
  busy = false;
});

describe("the chat window's snip button", () => {
  it("shows while a snip can start, with its shortcut, and starts one unless a turn runs", async () => {
    const snip = make("ready");
    await flush();
    expect([snip.element.hidden, snip.element.title]).toEqual([false, "Snip screen to ask (Ctrl+Shift+4)"]);
    busy = true;
    snip.element.click();
    expect(status.text).toBe("Stop the previous message first");
    busy = false;
    snip.element.click();
    await flush();
    expect(calls.filter((call) => call.startsWith("start_chat_snip"))).toEqual(['start_chat_snip{"draftText":null}']);
    const off = make("off");
    await flush();
    expect(off.element.hidden).toBe(true);
  });

  it("words a refused screen with the way to the program's access settings", async () => {
    const snip = make("ready");
    await flush();
    snipFailure = "screenPermissionOff";
    snip.element.click();
    await flush();
    const link = status.element.querySelector<HTMLButtonElement>(".chat-status-link")!;
    expect(link.textContent).toBe("Open Permissions");
    link.click();
    expect(calls.at(-1)).toBe('open_companion_page{"history":false,"section":"access"}');
    snipFailure = "vision";
    snip.element.click();
    await flush();
    expect(status.element.querySelector(".chat-status-link")).toBeNull();
  });
});
