// The footer on its own: the buttons of the current clip, or of the choice.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./clipFooter";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./clipFooter");
});

describe("the clipboard footer", () => {
  it("offers the current clip's commands, or while choosing the choice's, none of them while a command runs", () => {
    const footer = M.clipFooter({ paste() {}, copy() {}, remove() {}, selectAll() {}, deleteSelected() {}, done() {} });
    const shown = () => [...footer.element.querySelectorAll<HTMLButtonElement>("button")].filter((b) => !b.hidden).map((b) => `${b.textContent}${b.disabled ? " (off)" : ""}`);
    footer.update({ choosing: false, actionable: true, busy: false, listed: 3, chosen: 0 });
    expect(shown()).toEqual(["↵Paste", "Ctrl+↵Copy only", "Ctrl+DelDelete"]);
    footer.update({ choosing: true, actionable: true, busy: false, listed: 3, chosen: 3 });
    expect(shown()).toEqual(["Unselect all", "Delete (3)", "Done"]);
    footer.update({ choosing: true, actionable: false, busy: true, listed: 3, chosen: 1 });
    expect(shown()).toEqual(["Select all (off)", "Delete (1) (off)", "Done (off)"]);
  });
});
