import { beforeAll, describe, expect, it } from "vitest";
import type * as ErrorText from "./errorText";
import en from "../../../apps/shared/locales/en.json";

let mod: typeof ErrorText;

// The module is imported before the page's language has loaded, as a page
// chunk may be; its sentences must still come out in that language.
beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  mod = await import("./errorText");
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
});

const table: Record<string, string> = en;

describe("errorText", () => {
  it("maps every failure code, and only those, to its sentence", () => {
    expect(Object.keys(mod.errorText)).toEqual([...mod.FAILURE_CODES]);
    for (const code of mod.FAILURE_CODES) {
      expect(mod.errorText[code]).toBe(table[`error.${code}`]);
      expect(mod.errorText[code]).not.toBe("");
    }
    expect(mod.errorText.timeout).toBe("That took too long. Want to try again?");
    expect(mod.errorText.stopped).toBe("Stopped");
  });

  it.each<[string, unknown, string]>([
    ["a thrown code", new Error("timeout"), "That took too long. Want to try again?"],
    ["a bare code", "timeout", "That took too long. Want to try again?"],
    ["a code after the prefix", "Error: crash", "Oops, my mind wandered. Say that again?"],
    ["a host text", "Error: Couldn't save the settings", "Couldn't save the settings"],
    ["an unknown text", "chat.stopFirst", "chat.stopFirst"],
  ])("turns %s into the line a page shows", (_, failure, line) => {
    expect(mod.failureText(failure)).toBe(line);
  });

  it("cannot be changed by a page", () => {
    expect(() => {
      (mod.errorText as Record<string, string>).timeout = "x";
    }).toThrow(TypeError);
  });
});
