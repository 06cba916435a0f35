import { afterEach, describe, expect, it } from "vitest";
import { watchCaretLook } from "./caretLook";

const sent: [string, unknown][] = [];

function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text) as { emit: string; payload: unknown };
          sent.push([message.emit, message.payload]);
          return JSON.stringify({ ok: true, value: null });
        },
      },
    },
  };
}

afterEach(() => {
  delete window.webkit;
  sent.length = 0;
  document.body.replaceChildren();
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("watchCaretLook", () => {
  it("looks once per frame while the field has the focus, and stops on blur", async () => {
    enterShell();
    const field = document.createElement("textarea");
    document.body.append(field);
    const frames: (() => void)[] = [];
    const stop = watchCaretLook(field, "chat", (callback) => void frames.push(callback));
    field.dispatchEvent(new Event("input"));
    expect(frames).toHaveLength(0); // not focused yet
    field.focus();
    field.dispatchEvent(new Event("input"));
    field.dispatchEvent(new Event("keyup"));
    expect(frames).toHaveLength(1); // the focus, the input and the key share one frame
    frames.splice(0).forEach((frame) => frame());
    await flush();
    expect(sent.map(([name]) => name)).toEqual(["bubble-look"]);
    expect(sent[0][1]).toMatchObject({ source: "chat", typing: true });
    field.blur();
    await flush();
    expect(sent.at(-1)).toEqual(["bubble-look-clear", "chat"]);
    stop();
    field.focus();
    expect(frames).toHaveLength(0);
  });

  it("does nothing outside the application shell", () => {
    const field = document.createElement("textarea");
    document.body.append(field);
    const frames: (() => void)[] = [];
    watchCaretLook(field, "chat", (callback) => void frames.push(callback));
    field.focus();
    field.dispatchEvent(new Event("input"));
    expect(frames).toEqual([]);
  });
});
