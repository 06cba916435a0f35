// The menu and the actions on their own: the entries offered, a choice of
// an older menu ignored, and failures said.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./fileMenu";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./fileMenu");
});

const item = { id: "a", kind: "stack" as const, paths: ["/a", "/b"], name: "a", addedAt: 0, locked: false, snippet: false };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function make(chat: { enabled: boolean; petName: string } | undefined) {
  const calls: [string, unknown][] = [];
  const notices: string[] = [];
  const removed: string[][] = [];
  let choose: (choice: unknown) => void = () => {};
  const menus: { items: { id?: string; label?: string }[] }[] = [];
  const host: Module.MenuHost = {
    invoke: async <T>(name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      if (name === "reveal_file") throw new Error("files.moved");
      return { sent: 2, open: true } as T;
    },
    listen: <T>(_event: string, handler: (payload: T) => void) => {
      choose = handler as (choice: unknown) => void;
      return () => {};
    },
    emit: async (_event, payload) => void menus.push(payload as (typeof menus)[number]),
  };
  const actions = M.fileActions(host, (text) => notices.push(text), () => chat);
  const menu = M.fileMenu(host, actions, (_item, paths) => removed.push(paths));
  return { menu, calls, notices, removed, menus, choose: (id: unknown) => choose({ id }) };
}

describe("the files' menu", () => {
  it("offers the pet's chat only when it can take files, and runs a choice of the latest menu once", async () => {
    const { menu, menus, choose, removed } = make({ enabled: true, petName: "" });
    menu.open(item, ["/a"]);
    menu.open(item, ["/b"]);
    expect(menus[1].items.map((entry) => entry.label ?? "—")).toEqual(["Send to phone", "Send to Tovel", "Show in file manager", "—", "Remove from holding"]);
    choose("files:1:3");
    choose("files:2:3");
    choose("files:2:3");
    choose("pet:quit");
    expect(removed).toEqual([["/b"]]);
    const none = make(undefined);
    none.menu.open(item, ["/a"]);
    expect(none.menus[0].items).toHaveLength(4);
  });

  it("says where a send went, and why showing a file failed", async () => {
    const { menu, menus, choose, calls, notices } = make(undefined);
    menu.open(item, ["/a", "/b"]);
    choose(menus[0].items[0].id);
    menu.open(item, ["/a", "/b"]);
    choose(menus[1].items[1].id);
    await settle();
    expect(calls).toEqual([["phone_send", { paths: ["/a", "/b"] }], ["reveal_file", { path: "/a" }]]);
    expect(notices).toHaveLength(2);
    expect(notices[1]).not.toBe(notices[0]);
  });

  it("opens on a right click of what it is put on, and no further", () => {
    const { menu } = make(undefined);
    const outer = document.createElement("div");
    const node = document.createElement("span");
    outer.append(node);
    let opened = 0;
    let bubbled = 0;
    outer.addEventListener("contextmenu", () => (bubbled += 1));
    menu.on(node, () => (opened += 1));
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    node.dispatchEvent(event);
    expect([opened, bubbled, event.defaultPrevented]).toEqual([1, 0, true]);
  });
});
