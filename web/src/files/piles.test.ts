// The piles on their own: what a click opens, what a new geometry moves, and
// the panel that waits for the pointer's button.
import { beforeAll, describe, expect, it } from "vitest";
import type * as Module from "./piles";
import type { DragOut } from "./dragOut";
import { DEFAULT_GEOMETRY, type Geometry } from "./geometry";
import { HeldList } from "./items";

let M: typeof Module;
let S: typeof import("./fileSelection");
beforeAll(async () => {
  await (await import("../i18n/language")).languageReady;
  M = await import("./piles");
  S = await import("./fileSelection");
});

const item = (id: string, ...paths: string[]) => ({ id, kind: "stack" as const, paths, name: id, addedAt: 0, locked: false, snippet: false });

function make() {
  let geometry: Geometry = DEFAULT_GEOMETRY;
  let dragging = false;
  const events: string[] = [];
  const list = new HeldList({ items: [item("a", "/a.pdf", "/b.txt")], lastRemoved: [] }, { now: () => 0, newId: () => "n" });
  const selection = S.fileSelection();
  const drag: DragOut = { get dragging() { return dragging; }, source: () => {}, clicked: () => true };
  const view = M.piles({
    list,
    geometry: () => geometry,
    selection,
    descriptions: { describe: (paths) => events.push(`describe:${paths.length}`), kindOf: () => "pdf", kindLabel: () => "PDF", sizeText: () => "1 KB" },
    actions: { toPhone: async () => {}, toPet: async () => {}, reveal: () => {}, petChat: () => undefined },
    menu: { open: () => {}, on: () => {} },
    drag,
    remove: () => {},
    redraw: () => view.draw(),
    drawn: () => events.push("drawn"),
  });
  document.body.replaceChildren(view.element);
  view.draw();
  return { view, list, selection, events, move: (next: Geometry) => (geometry = next), drag: (on: boolean) => (dragging = on) };
}

const top = () => document.querySelector<HTMLElement>(".pile-top")!;
const panel = () => document.querySelector<HTMLElement>(".panel");

describe("the piles", () => {
  it("opens a pile's placed panel on a click, afresh each time, and closes it on the next", () => {
    const { view, selection, events } = make();
    selection.add(["/a.pdf"]);
    top().click();
    expect([view.openId, selection.size, panel()?.classList.contains("placed")]).toEqual(["a", 0, true]);
    expect(document.querySelectorAll(".row")).toHaveLength(2);
    top().click();
    expect([view.openId, panel()]).toEqual([null, null]);
    expect(events).toEqual(["describe:2", "drawn", "describe:2", "drawn", "describe:2", "drawn"]);
  });

  it("moves the piles on a new geometry, but places the open panel only once the button is up or the drag is over", () => {
    const { view, move, drag } = make();
    top().click();
    const before = panel()!.style.left;
    const element = document.querySelector(".pile");
    view.pointer(true);
    move({ ...DEFAULT_GEOMETRY, pet: { ...DEFAULT_GEOMETRY.pet, body: { x: 0.5, y: 0.2, width: 0.3, height: 0.6 } } });
    view.relayout();
    expect(document.querySelector(".pile")).toBe(element);
    expect(panel()!.style.left).toBe(before);
    drag(true);
    expect(view.pointer(false)).toBe(true);
    expect(panel()!.style.left).not.toBe(before);
    const placed = panel()!.style.left;
    move({ ...DEFAULT_GEOMETRY, origin: { x: 30, y: 0 } });
    view.relayout();
    expect(panel()!.style.left).toBe(placed);
    drag(false);
    expect(view.settle()).toBe(true);
    expect(view.settle()).toBe(false);
  });

  it("keeps a pressed pile's tooltip away until the pointer goes elsewhere, though the click draws the pile again", () => {
    make();
    const tooltip = "/a.pdf\n/b.txt";
    expect(top().title).toBe(tooltip);
    top().dispatchEvent(new Event("pointerdown", { bubbles: true }));
    top().click();
    expect(document.querySelector(".panel")).not.toBeNull();
    expect(top().hasAttribute("title")).toBe(false);
    top().querySelector(".count")!.dispatchEvent(new Event("pointerover", { bubbles: true }));
    expect(top().hasAttribute("title")).toBe(false);
    document.querySelector(".panel")!.dispatchEvent(new Event("pointerover", { bubbles: true }));
    expect(top().title).toBe(tooltip);
  });

  it("forgets the open pile once its item is gone", () => {
    const { view, list } = make();
    top().click();
    list.state.items = [];
    view.draw();
    expect([view.openId, document.body.dataset.holding]).toEqual([null, "false"]);
  });
});
