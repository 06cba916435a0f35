// The text layer on its own: the lines as text with blanks only where they
// belong, and a selection read only inside the layer or the plain text.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./textLayer";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./textLayer");
});

const line = (t: string, row: number, x = 0) => ({ t, x, y: row * 0.2, w: 0.2, h: 0.1, row });

describe("the snip card's text layer", () => {
  it("joins the pieces of a row with a blank only between words, breaks between rows, and reads only its own selection", () => {
    const frame = document.createElement("div");
    frame.style.width = "400px";
    frame.style.height = "200px";
    const layer = M.textLayer(frame);
    const plain = document.createElement("div");
    plain.textContent = "plain text";
    const outside = document.createElement("p");
    outside.textContent = "elsewhere";
    frame.append(layer.element);
    document.body.replaceChildren(frame, plain, outside);
    layer.build([line(" Hello ", 0), line("world", 0, 0.5), line("（注）", 1), line("你好", 1, 0.5), line("<br>", 2)]);
    const spans = [...layer.element.querySelectorAll(".snip-text-line")].map((span) => span.textContent);
    expect(spans).toEqual(["Hello ", "world", "（注）", "你好", "<br>"]);
    expect(layer.element.querySelectorAll("br")).toHaveLength(3);
    expect((layer.element.querySelector(".snip-text-line") as HTMLElement).style.top).toBe(`${(0.1 * 200 - 0.86 * 20) / 2}px`);

    const select = (from: Node, to: Node) => {
      const range = document.createRange();
      range.setStart(from, 0);
      range.setEnd(to, to.textContent!.length);
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
    };
    const [first, second] = layer.element.querySelectorAll(".snip-text-line");
    select(first.firstChild!, second.firstChild!);
    expect([layer.selection(plain), layer.holdsSelection()]).toEqual(["Hello world", true]);
    select(plain.firstChild!, plain.firstChild!);
    expect([layer.selection(plain), layer.holdsSelection()]).toEqual(["plain text", false]);
    select(first.firstChild!, outside.firstChild!);
    expect(layer.selection(plain)).toBe("");
  });

  it("keeps the selection's text as copied: no blanks before line ends, at most one empty line", () => {
    expect(M.normaliseSelection(" a\u00a0b  \n\n\n\nc \t\n")).toBe("a b\n\nc");
  });
});
