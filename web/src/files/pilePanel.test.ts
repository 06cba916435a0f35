// The pile's panel on its own: what a row's menu and drag take, and what its
// count and buttons say of the choice.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./pilePanel";
import type { PanelParts } from "./pilePanel";

let M: typeof Module;
let S: typeof import("./fileSelection");
beforeAll(async () => {
  await settleEnglish();
  M = await import("./pilePanel");
  S = await import("./fileSelection");
});

const item = { id: "a", kind: "stack" as const, paths: ["/a", "/b", "/c"], name: "a", addedAt: 0, locked: false, snippet: false };

function make() {
  const events: string[] = [];
  const menus: (() => void)[] = [];
  const drags: (() => string[])[] = [];
  const befores: (() => void)[] = [];
  const selection = S.fileSelection();
  const parts: PanelParts = {
    selection,
    descriptions: { describe: () => {}, kindOf: () => "generic", kindLabel: () => "File", sizeText: () => "—" },
    actions: { toPhone: async (paths) => void events.push(`phone:${paths}`), toPet: async () => {}, reveal: () => {}, petChat: () => ({ enabled: false, petName: "" }) },
    menu: { open: (_item, paths) => events.push(`menu:${paths}`), on: (_node, open) => menus.push(open) },
    drag: { dragging: false, clicked: () => true, source: (_node, paths, before) => (drags.push(paths), befores.push(before ?? (() => {}))) },
    remove: (_item, paths) => events.push(`remove:${paths}`),
    redraw: () => events.push("redraw"),
  };
  let panel = M.pilePanel(item, parts);
  const again = () => (panel = M.pilePanel(item, parts));
  return { selection, events, menus, drags, befores, panel: () => panel, again };
}

describe("the pile's panel", () => {
  it("takes the chosen rows for a menu or a drag on one of them, and an unchosen row alone", () => {
    const { selection, events, menus, drags, befores } = make();
    selection.add(["/a", "/c"]);
    menus[0]();
    expect(drags[2]()).toEqual(["/a", "/c"]);
    menus[1]();
    expect(events).toEqual(["menu:/a,/c", "redraw", "menu:/b"]);
    selection.clear();
    expect(drags[0]()).toEqual(["/a"]);
    befores[0]();
    expect(selection.all()).toEqual(["/a"]);
  });

  it("counts the choice, and its buttons act on the chosen files or on all of them", () => {
    const { selection, events, panel, again } = make();
    panel().querySelector<HTMLButtonElement>(".send-phone")!.click();
    expect(panel().querySelector<HTMLButtonElement>(".remove-selected")!.hidden).toBe(true);
    const rows = panel().querySelectorAll<HTMLInputElement>(".row-check");
    rows[1].checked = true;
    rows[1].dispatchEvent(new Event("change"));
    again();
    expect(panel().querySelector(".panel-count")!.textContent).toMatch(/3.*1/);
    const all = panel().querySelector<HTMLInputElement>(".select-all")!;
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    panel().querySelector<HTMLButtonElement>(".send-phone")!.click();
    panel().querySelector<HTMLButtonElement>(".remove-selected")!.click();
    expect(events).toEqual(["phone:/a,/b,/c", "redraw", "phone:/b", "remove:/b"]);
    expect(selection.size).toBe(1);
  });

  it.each([
    ["short names give the kind its width", [40, 30], 150, 64, [150, 64]],
    ["the kind takes what the names leave", [40, 60], 150, 64, [132, 64]],
    ["and what the sizes leave", [40, 60], 150, 48, [148, 48]],
    ["long names share the room half and half", [300, 200], 150, 64, [96, 64]],
    ["a short kind keeps the style sheet's widths", [40], 70, 48, [null, null]],
  ])("%s", (_case, nameWidths, kindWidth, sizeWidth, [kind, size]) => {
    const { panel } = make();
    const cells = (name: string) => [...panel().querySelectorAll<HTMLElement>(name)];
    // The name column is 102 px and the kind column 90 px wide; each
    // cell's text is as wide as the case says.
    const text = new Map<HTMLElement, number>();
    cells(".row-name").forEach((cell, index) => {
      Object.defineProperty(cell, "offsetWidth", { value: 102 });
      text.set(cell, nameWidths[index] ?? 10);
    });
    cells(".row-kind").forEach((cell) => {
      Object.defineProperty(cell, "offsetWidth", { value: 90 });
      text.set(cell, kindWidth);
    });
    cells(".row-size").forEach((cell) => text.set(cell, sizeWidth));
    M.fitColumns(panel(), (cell) => text.get(cell) ?? 0);
    const width = (name: string) => panel().style.getPropertyValue(name) || null;
    expect([width("--kind-width"), width("--size-width")]).toEqual([kind === null ? null : `${kind}px`, size === null ? null : `${size}px`]);
  });
});
