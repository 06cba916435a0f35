import { beforeAll, describe, expect, it } from "vitest";

let saveFailureText: typeof import("./record").saveFailureText;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../../i18n/language")).languageReady;
  delete window.webkit;
  ({ saveFailureText } = await import("./record"));
});

describe("the text of a failed save", () => {
  it.each([
    ["backup:2:missingKey", "Backup model 2: Please enter a key. The previous settings are kept."],
    ["Error: backup:1:timeout", "Backup model 1: That took too long. Want to try again? The previous settings are kept."],
    ["search:missingKey", "Search service: Please enter a key. The previous settings are kept."],
    ["search:HTTP 502 from the gateway", "Search service: HTTP 502 from the gateway The previous settings are kept."],
    ["Error:  auth", "The service rejected this key. Check it or use another one."],
    ["backup:x:missingKey", "backup:x:missingKey"],
    ["Backup API keys do not match the configured models", "Backup API keys do not match the configured models"],
  ])("%s", (failure, shown) => {
    expect(saveFailureText(failure)).toBe(shown);
  });
});
