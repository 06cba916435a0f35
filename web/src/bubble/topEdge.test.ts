import { afterEach, describe, expect, it } from "vitest";
import { hideCutLine } from "./topEdge";

// jsdom lays nothing out: the area, its paragraphs and their lines get the
// boxes a laid-out bubble would give them (area top at 100, lines 20 high).
function scrolledArea(scrollTop: number, lineTops: number[]): HTMLElement {
  const area = document.createElement("div");
  const paragraph = document.createElement("p");
  paragraph.textContent = "some words";
  area.append(paragraph);
  document.body.append(area);
  const box = (top: number, height: number) => () => new DOMRect(0, top, 300, height);
  Object.defineProperty(area, "scrollTop", { value: scrollTop });
  Object.defineProperty(area, "clientHeight", { value: 180 });
  area.getBoundingClientRect = box(100, 180);
  paragraph.getBoundingClientRect = box(lineTops[0], lineTops.length * 20);
  const lines = lineTops.map((top) => new DOMRect(0, top, 300, 20));
  Range.prototype.getClientRects = function (this: Range) {
    return (this.startContainer === paragraph.firstChild ? lines : []) as unknown as DOMRectList;
  };
  return area;
}

afterEach(() => {
  document.body.replaceChildren();
  delete (Range.prototype as Partial<Range>).getClientRects;
});

describe("the message area's top edge", () => {
  it("hides what shows of the line the edge runs through, and nothing else", () => {
    const cases: [string, number, number[], number | null][] = [
      ["a line cut in half", 40, [90, 110], 10],
      ["a line that just shows its foot", 40, [81, 101], 1],
      ["lines meeting at the edge", 40, [80, 100], null],
      ["not scrolled", 0, [90, 110], null],
    ];
    for (const [what, scrollTop, lineTops, hidden] of cases) {
      const area = scrolledArea(scrollTop, lineTops);
      hideCutLine(area);
      const cut = area.style.getPropertyValue("--cut-line");
      expect([what, area.hasAttribute("data-cut-line"), cut]).toEqual([what, hidden !== null, hidden === null ? "" : `${hidden}px`]);
      area.remove();
    }
  });
});
