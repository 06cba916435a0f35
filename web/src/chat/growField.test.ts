import { describe, expect, it } from "vitest";
import { growField } from "./growField";

const MAX = 160;

// A field whose text is `text` pixels tall: laid out at its own height when
// its height is auto. Records the overflow it had each time it was measured
// and every height it was given.
function field(text: number) {
  const area = document.createElement("textarea");
  const measuredWith: string[] = [];
  const heights: string[] = [];
  const box = () => (area.style.height === "auto" || area.style.height === "" ? text : parseFloat(area.style.height));
  Object.defineProperty(area, "scrollHeight", {
    get: () => {
      measuredWith.push(area.style.overflowY || "auto");
      return Math.max(text, box());
    },
  });
  Object.defineProperty(area, "clientHeight", { get: () => box() });
  const style = area.style;
  const set = Object.getOwnPropertyDescriptor(CSSStyleDeclaration.prototype, "height")!.set!;
  Object.defineProperty(style, "height", {
    get: () => style.getPropertyValue("height"),
    set: (value: string) => {
      heights.push(value);
      set.call(style, value);
    },
  });
  return {
    area,
    measuredWith,
    heights,
    type(tall: number) {
      text = tall;
      growField(area, MAX);
    },
  };
}

describe("a field that grows with its text", () => {
  it.each([
    { text: 18, height: "18px", overflow: "hidden" },
    { text: MAX, height: `${MAX}px`, overflow: "hidden" },
    { text: 300, height: `${MAX}px`, overflow: "auto" },
  ])("takes $height for text $text px tall, measured only while it cannot scroll", ({ text, height, overflow }) => {
    const f = field(18);
    f.type(text);
    expect(f.area.style.height).toBe(height);
    expect(f.area.style.overflowY).toBe(overflow);
    expect(f.measuredWith).not.toContain("auto");
  });

  it("leaves a field at its limit alone while its text stays taller, and shrinks it when the text does", () => {
    const f = field(18);
    f.type(300);
    f.heights.length = 0;
    f.type(320);
    expect(f.heights).toEqual([]);
    expect(f.area.style.overflowY).toBe("auto");
    f.type(40);
    expect(f.area.style.height).toBe("40px");
    expect(f.area.style.overflowY).toBe("hidden");
  });

  it("keeps a hidden field at its natural height", () => {
    const f = field(0);
    f.type(0);
    expect(f.area.style.height).toBe("auto");
  });
});
