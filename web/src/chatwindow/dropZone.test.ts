// The drop zone on its own: the host's drops land only on the frame and not
// while it is blocked; the page's own drops hand their files on.
import { afterEach, describe, expect, it, vi } from "vitest";
import { dropZone, type WindowDrop } from "./dropZone";

afterEach(() => {
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

describe("the chat window's drop zone", () => {
  it("takes the host's dropped paths on the frame only, and none while blocked", () => {
    const frame = document.createElement("div");
    const view = document.createElement("div");
    const inside = document.createElement("p");
    frame.append(view, inside);
    document.body.replaceChildren(frame);
    let send: (drop: WindowDrop) => void = () => {};
    let blocked = false;
    const taken: string[][] = [];
    dropZone(view, frame, {
      listen: <T>(_event: string, handler: (payload: T) => void) => void (send = handler as (drop: WindowDrop) => void),
      blocked: () => blocked,
      files: () => {},
      paths: (paths) => taken.push(paths),
    });
    const spot = vi.fn<(x: number, y: number) => Element | null>(() => inside);
    document.elementFromPoint = spot;
    vi.stubGlobal("devicePixelRatio", 2);
    send({ type: "over", position: { x: 10, y: 10 } });
    expect(view.hasAttribute("data-dropping")).toBe(true);
    blocked = true;
    send({ type: "drop", paths: ["/a.txt"], position: { x: 10, y: 10 } });
    expect(view.hasAttribute("data-dropping")).toBe(false);
    send({ type: "over" });
    expect(view.hasAttribute("data-dropping")).toBe(false);
    blocked = false;
    spot.mockReturnValue(document.body);
    send({ type: "drop", paths: ["/b.txt"], position: { x: 10, y: 10 } });
    spot.mockReturnValue(inside);
    send({ type: "drop", paths: ["/c.txt", 7 as unknown as string], position: { x: 40, y: 20 } });
    expect(taken).toEqual([["/c.txt"]]);
    expect(spot).toHaveBeenLastCalledWith(20, 10);
    vi.unstubAllGlobals();
  });

  it("hands on the files of the page's own drop once the drag ends", () => {
    const view = document.createElement("div");
    const dropped: File[][] = [];
    dropZone(view, document.createElement("div"), { listen: () => {}, blocked: () => false, files: (list) => dropped.push(list), paths: () => {} });
    const file = new File(["x"], "a.txt");
    const drag = (type: string, files: File[] = []) => {
      const event = new Event(type, { cancelable: true }) as DragEvent;
      Object.defineProperty(event, "dataTransfer", { value: { types: ["Files"], files } });
      view.dispatchEvent(event);
      return event;
    };
    drag("dragenter");
    drag("dragenter");
    drag("dragleave");
    expect(view.hasAttribute("data-dropping")).toBe(true);
    expect(drag("drop", [file]).defaultPrevented).toBe(true);
    expect(view.hasAttribute("data-dropping")).toBe(false);
    expect(dropped).toEqual([[file]]);
  });
});
