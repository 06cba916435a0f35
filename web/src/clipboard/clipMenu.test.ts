// The row menu on its own: its entries for a text and a picture, and where
// it opens in the panel.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./clipMenu";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./clipMenu");
});

const clip = (kind: "text" | "image", pinned: boolean) => ({ id: 4, kind, preview: "p", source: "x", at: 0, pinned });
const rect = (top: number, height: number) => () => ({ top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top }) as DOMRect;

describe("the clipboard row menu", () => {
  it("offers what suits the clip, opens below its button where there is room and above where not", () => {
    const done: string[] = [];
    const menu = M.clipMenu({
      copy: (chosen) => done.push(`copy:${chosen.id}`),
      detail: () => done.push("detail"),
      pin: (_chosen, index) => done.push(`pin@${index}`),
      remove: () => done.push("remove"),
    });
    const panel = document.createElement("div");
    panel.getBoundingClientRect = rect(100, 300);
    const button = document.createElement("button");
    panel.append(button, menu.element);
    document.body.replaceChildren(panel);
    Object.defineProperty(menu.element, "offsetHeight", { value: 120 });

    button.getBoundingClientRect = rect(150, 20);
    menu.open(2, clip("image", true), button, panel);
    const labels = [...menu.element.querySelectorAll("button")].map((entry) => entry.firstChild!.textContent);
    expect(labels).toEqual(["Copy only", "View image", "Unpin", "Delete entry"]);
    expect([menu.element.style.top, menu.openFor, document.activeElement?.textContent]).toEqual(["70px", 2, "Copy onlyCtrl+↵"]);
    menu.element.querySelectorAll<HTMLButtonElement>("button")[2].click();

    button.getBoundingClientRect = rect(330, 20);
    menu.open(5, clip("text", false), button, panel);
    expect(menu.element.style.top).toBe(`${330 - 100 - 120}px`);
    expect(menu.element.querySelectorAll("button")[1].textContent).toBe("View full text");
    menu.hide();
    expect([menu.shown, menu.openFor, done]).toEqual([false, null, ["pin@2"]]);
  });
});
