import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type { ChatSnipStatus, StoreHost } from "./tools";

let tools: typeof import("./tools");
beforeAll(async () => {
  await settleEnglish();
  tools = await import("./tools");
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the chat-snip status", () => {
  it("uses only the latest answer, ignores failures and asks again on a settings change", async () => {
    const pending: ((value: unknown) => void)[] = [];
    const failures: ((error: unknown) => void)[] = [];
    let settings: (() => void) | undefined;
    const host: StoreHost = {
      invoke: <T>() =>
        new Promise<T>((resolve, reject) => {
          pending.push(resolve as (value: unknown) => void);
          failures.push(reject);
        }),
      listen: <T>(event: string, handler: (payload: T) => void) => {
        if (event === "companion-settings") settings = () => handler(null as T);
      },
    };
    const seen: ChatSnipStatus[] = [];
    const store = tools.chatSnipStatusStore((status) => seen.push(status), host);
    expect(seen).toEqual([{ state: "off", shortcut: "" }]);
    settings!();
    pending[1]({ state: "ready", shortcut: " Control+Shift+4 " });
    pending[0]({ state: "no-vision-model", shortcut: "" }); // an older question
    await flush();
    expect(store.get()).toEqual({ state: "ready", shortcut: "Control+Shift+4" });
    store.refresh();
    failures[2]("crash");
    await flush();
    expect(store.get()).toEqual({ state: "ready", shortcut: "Control+Shift+4" });
    store.setPreview({ state: "no-vision-model" });
    expect(seen.at(-1)).toEqual({ state: "no-vision-model", shortcut: "Control+Shift+4" });
  });

  it("titles the button with the shortcut as the user reads it", () => {
    const title = (state: string, shortcut: string) => tools.chatSnipTitle({ state, shortcut });
    expect(title("ready", "")).toBe("Snip screen to ask");
    expect(title("ready", "Control+Super+Space")).toBe("Snip screen to ask (Ctrl+Win+Space)");
    expect(title("ready", "Alt+Numpad4")).toBe("Snip screen to ask (Alt+Num4)");
    expect(title("no-vision-model", "Control+Shift+4")).toBe("Needs a vision-capable model to snip and ask");
  });
});
