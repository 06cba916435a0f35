import { beforeAll, describe, expect, it } from "vitest";
import { FAILURE_CODES, failureText } from "./failures";
import { languageReady, registry, type Table } from "./language";
// Outside the shell at "/", so the page is in the default language.
import zh from "../../../apps/shared/locales/zh.json";

const tables = import.meta.glob<Table>(
  ["../../../apps/shared/locales/*.json", "!../../../apps/shared/locales/registry.json"],
  { import: "default", eager: true },
);

beforeAll(async () => {
  await languageReady;
});

describe("failureText", () => {
  it.each<[string, unknown, string]>([
    ["a bare code", "timeout", zh["error.timeout"]],
    ["a code after the prefix", "Error: timeout", zh["error.timeout"]],
    ["a code right after the colon", "Error:network", zh["error.network"]],
    ["a code after mixed blanks", "Error: \t\n auth", zh["error.auth"]],
    ["an Error object with a code", new Error("screenPermissionOff"), zh["error.screenPermissionOff"]],
    ["a host text", "保存设置失败: disk full", "保存设置失败: disk full"],
    ["a host text after the prefix", "Error: Couldn't save the settings", "Couldn't save the settings"],
    ["a code with a trailing blank", "Error: timeout ", "timeout "],
    ["a code in another case", "Timeout", "Timeout"],
    ["a lower-case prefix", "error: timeout", "error: timeout"],
    ["a prefix not at the start", "Failed. Error: timeout", "Failed. Error: timeout"],
    ["another error's prefix", new TypeError("timeout"), "TypeError: timeout"],
    ["the prefix twice", "Error: Error: timeout", "Error: timeout"],
    ["an inherited property name", "constructor", "constructor"],
    ["the key instead of the code", "error.timeout", "error.timeout"],
  ])("shows %s as its message", (_, failure, text) => {
    expect(failureText(failure)).toBe(text);
  });

  it("maps every code to its own message", () => {
    for (const code of FAILURE_CODES) {
      expect(failureText(`Error: ${code}`)).toBe(zh[`error.${code}`]);
    }
  });
});

describe("the failure codes", () => {
  it("are exactly the catalogue's error keys", () => {
    const errorKeys = Object.keys(zh).filter((key) => key.startsWith("error."));
    expect([...FAILURE_CODES].map((code) => `error.${code}`).sort()).toEqual(errorKeys.sort());
  });

  it("have a message in every language", () => {
    const missing = registry.locales.flatMap(({ id }) => {
      const table = tables[`../../../apps/shared/locales/${id}.json`] ?? {};
      return FAILURE_CODES.filter((code) => !table[`error.${code}`]).map((code) => `${id}: error.${code}`);
    });
    expect(missing).toEqual([]);
  });
});
