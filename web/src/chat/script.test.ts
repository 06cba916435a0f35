// The script of a text, and where its lines may break for it.
import { describe, expect, it } from "vitest";
import { markScript, textScript } from "./script";

describe("the script of a text", () => {
  it.each([
    ["질문이 있으면 언제든지 물어보세요.", "hangul"],
    ["Tovel은 좋아요", "hangul"],
    ["東京の天気はどうですか", "kana"],
    ["カタカナ", "kana"],
    ["今天天气很好", "han"],
    ["東京都", "han"],
    ["Any questions? Just ask.", null],
    ["", null],
  ])("%j is %s", (text, script) => {
    expect(textScript(text)).toBe(script);
  });

  it("marks an element with its script and the language of Korean or Japanese, and clears what no longer fits", () => {
    const line = document.createElement("p");
    markScript(line, "안녕하세요");
    expect([line.dataset.script, line.lang]).toEqual(["hangul", "ko"]);
    line.textContent = "你好";
    markScript(line);
    expect([line.dataset.script, line.getAttribute("lang")]).toEqual(["han", null]);
    markScript(line, "hello");
    expect([line.dataset.script, line.getAttribute("lang")]).toEqual([undefined, null]);
  });
});
