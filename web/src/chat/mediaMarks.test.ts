import { beforeAll, describe, expect, it } from "vitest";
import type * as Marks from "./mediaMarks";

let M: typeof Marks;

beforeAll(async () => {
  window.webkit = {
    messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } },
  };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  M = await import("./mediaMarks");
});

describe("media markers", () => {
  it("split off a stored question in every language's form", () => {
    expect(M.splitMediaPrefix("［截图］［文件：a.txt、 b.md 、］hi", true)).toEqual({
      hadSnip: true, hadImage: false, files: ["a.txt", "b.md"], rest: "hi",
    });
    // Without a kept picture the screenshot marker is text.
    expect(M.splitMediaPrefix("［截图］hi", false)).toEqual({ hadSnip: false, hadImage: false, rest: "［截图］hi" });
    expect(M.splitMediaPrefix("[Image][File: x.md]ok", false)).toMatchObject({ hadImage: true, files: ["x.md"], rest: "ok" });
  });

  it.each([
    ["［图片］看这个", "[Image] 看这个"],
    ["[画像][ファイル: a.txt]", "[Image][File: a.txt]"],
    ["［截圖］，然后", "[Screenshot]，然后"],
    ["plain title", "plain title"],
    ["［截图］［文件：Screenshot text］What does it say?", "[Screenshot][File: Screenshot text] What does it say?"],
  ])("shows %s as %s in English", (title, shown) => {
    expect(M.localizeMediaMarks(title)).toBe(shown);
  });
});
