// The store on its own: one save per task whatever it changed, saves one
// after another, and a refused save takes the list back.
import { beforeAll, describe, expect, it } from "vitest";
import type * as Module from "./heldStore";
import { HeldList } from "./items";

let M: typeof Module;
beforeAll(async () => {
  await (await import("../i18n/language")).languageReady;
  M = await import("./heldStore");
});

const item = (id: string, path: string) => ({ id, kind: "file" as const, paths: [path], name: path, addedAt: 0, locked: false, snippet: false });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the held store", () => {
  it("saves once per task with the piles' places, and goes back to the stored list when a save is refused", async () => {
    const list = new HeldList({ items: [item("a", "/a")], lastRemoved: [] }, { now: () => 0, newId: () => "n" });
    const saves: unknown[] = [];
    const events: string[] = [];
    let refuse = false;
    const store = M.heldStore(
      async <T>(name: string, args?: Record<string, unknown>) => {
        if (name === "lab_load") return { state: { items: [item("a", "/a")], lastRemoved: [] } } as T;
        saves.push(args?.view);
        if (refuse) throw "files.full";
        return null as T;
      },
      list,
      { draw: () => events.push("draw"), positions: () => ({ a: { x: 1, y: 2 } }), refused: (text) => events.push(`refused:${text}`) },
    );
    list.add(["/b"], false);
    store.commit();
    store.commit();
    await settle();
    expect(saves).toEqual([{ state: list.state, positions: { a: { x: 1, y: 2 } }, layoutVersion: 4 }]);
    expect(events).toEqual(["draw"]);
    refuse = true;
    list.add(["/c"], false);
    store.commit();
    await settle();
    await settle();
    expect(list.state.items.map((held) => held.paths[0])).toEqual(["/a"]);
    expect(events.slice(1, 3)).toEqual(["draw", "draw"]);
    expect(events[3]).toMatch(/^refused:./);
  });
});
