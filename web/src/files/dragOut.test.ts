// The drag out on its own: when a press becomes a drag, what the host is
// asked, and what the user is told.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./dragOut";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./dragOut");
  HTMLCanvasElement.prototype.toBlob = function (done: BlobCallback) {
    done({ arrayBuffer: async () => new Uint8Array([1]).buffer } as unknown as Blob);
  };
});

let calls: string[];
let existing: string[];
let verdict: unknown;
let events: string[];
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function make() {
  const drag = M.dragOut({
    invoke: async <T>(name: string) => {
      calls.push(name);
      if (name === "lab_existing") return existing as T;
      if (name === "lab_drag" && verdict instanceof Error) throw verdict;
      return (name === "lab_drag" ? verdict : "icon") as T;
    },
    notify: (text) => events.push(`notice:${text}`),
    unreadable: () => events.push("unreadable"),
    ended: () => events.push("ended"),
  });
  const node = document.createElement("div");
  document.body.replaceChildren(node);
  drag.source(node, () => ["/a", "/b"], () => events.push("before"));
  return { drag, node };
}

const pointer = (node: Element, type: string, x: number, buttons = 1) =>
  node.dispatchEvent(Object.assign(new Event(type, { bubbles: true }), { button: 0, buttons, clientX: x, clientY: 0, pointerId: 1 }));

beforeEach(() => {
  calls = [];
  existing = ["/a", "/b"];
  verdict = "Dropped";
  events = [];
});

describe("the drag out", () => {
  it("starts only after the pointer moved 6 px, and a click that ends it is no click", async () => {
    const { drag, node } = make();
    pointer(node, "pointerdown", 0);
    pointer(node, "pointermove", 5);
    expect(calls).toEqual([]);
    pointer(node, "pointermove", 7);
    expect(drag.dragging).toBe(true);
    await settle();
    expect(calls).toEqual(["lab_existing", "lab_preview", "lab_drag"]);
    expect(events).toEqual(["before", "notice:Handed to the app", "ended"]);
    expect([drag.clicked(node), drag.clicked(node), drag.dragging]).toEqual([false, true, false]);
  });

  it.each([
    ["a file moved away", () => (existing = ["/a"]), ["notice:The original file has moved. Please drag it in again", "ended"]],
    ["a file it may not read", () => (verdict = new Error("file_unreadable")), ["unreadable", "ended"]],
    ["another failure", () => (verdict = new Error("busy")), ["notice:Not delivered this time. The files stay here", "ended"]],
  ])("says so for %s", async (_case, arrange, said) => {
    arrange();
    const { node } = make();
    pointer(node, "pointerdown", 0);
    pointer(node, "pointermove", 10);
    await settle();
    expect(events.slice(1)).toEqual(said);
  });
});
