// The panel's keys on their own: what each key does where the panel stands.
import { describe, expect, it } from "vitest";
import { panelKeys, type KeyTargets } from "./panelKeys";

const clip = { id: 1, kind: "text" as const, preview: "a", source: "x", at: 0, pinned: false };

type Where = { selecting?: boolean; settings?: boolean; aside?: boolean; busy?: boolean; composing?: boolean; plain?: boolean };

function press(init: KeyboardEventInit, where: Where = {}, onField = true): string[] {
  const done: string[] = [];
  const field = document.createElement("input");
  const other = document.createElement("button");
  const targets: KeyTargets = {
    field,
    composing: () => where.composing ?? false,
    selecting: () => where.selecting ?? false,
    settingsShown: () => where.settings ?? false,
    asideShown: () => where.aside ?? where.settings ?? false,
    plainList: () => where.plain ?? !(where.aside ?? where.settings ?? false),
    busy: () => where.busy ?? false,
    current: () => clip,
    endSelecting: () => done.push("endSelecting"),
    back: () => done.push("back"),
    close: () => done.push("close"),
    remove: () => done.push("remove"),
    paste: () => done.push("paste"),
    copy: () => done.push("copy"),
    toggleCurrent: () => done.push("toggle"),
    step: (by) => done.push(`step:${by}`),
  };
  const handle = panelKeys(targets);
  const target: HTMLElement = onField ? field : other;
  target.addEventListener("keydown", handle);
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  return done;
}

describe("the clipboard panel's keys", () => {
  it.each<[string, KeyboardEventInit, Where, boolean, string[]]>([
    ["Escape closes the plain panel", { key: "Escape" }, {}, true, ["close"]],
    ["Escape leaves the choosing mode first", { key: "Escape" }, { selecting: true, aside: true }, true, ["endSelecting"]],
    ["Escape steps back from a detail or menu", { key: "Escape" }, { aside: true }, true, ["back"]],
    ["Enter pastes from the field", { key: "Enter" }, {}, true, ["paste"]],
    ["Enter elsewhere does not paste", { key: "Enter" }, {}, false, []],
    ["Ctrl+Enter copies from anywhere", { key: "Enter", ctrlKey: true }, {}, false, ["copy"]],
    ["a held Ctrl+Enter copies once", { key: "Enter", ctrlKey: true, repeat: true }, {}, true, []],
    ["Enter turns the current row's choice over while choosing", { key: "Enter" }, { selecting: true }, true, ["toggle"]],
    ["Enter does nothing over the settings", { key: "Enter" }, { settings: true }, true, []],
    ["Ctrl+Delete deletes the current clip", { key: "Delete", ctrlKey: true }, {}, true, ["remove"]],
    ["but not while a command runs", { key: "Delete", ctrlKey: true }, { busy: true }, true, []],
    ["nor under a menu", { key: "Delete", ctrlKey: true }, { plain: false }, true, []],
    ["the arrows move the current row", { key: "ArrowUp" }, {}, true, ["step:-1"]],
    ["but only from the field", { key: "ArrowDown" }, {}, false, []],
    ["no key acts inside a composition", { key: "Escape" }, { composing: true }, true, []],
  ])("%s", (_case, init, where, onField, done) => {
    expect(press(init, where, onField)).toEqual(done);
  });

  it("keeps every key from the bubble behind the panel", () => {
    const field = document.createElement("input");
    const panel = document.createElement("div");
    const behind = document.createElement("div");
    behind.append(panel);
    panel.append(field);
    let reached = 0;
    behind.addEventListener("keydown", () => (reached += 1));
    panel.addEventListener("keydown", panelKeys({ field } as unknown as KeyTargets));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true, isComposing: true }));
    expect(reached).toBe(0);
  });
});
