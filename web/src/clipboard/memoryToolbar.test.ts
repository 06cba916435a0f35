// The history toolbar on its own: a filter searches once, and the choice's
// bar shows only while rows are chosen.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./memoryToolbar";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./memoryToolbar");
});

describe("the clipboard history toolbar", () => {
  it("searches on another filter only, and shows the choice's bar while choosing", () => {
    let searches = 0;
    const bar = M.memoryToolbar({ search: () => (searches += 1), selectMode() {}, selectAll() {}, deleteSelected() {}, done() {} });
    const tab = (name: string) => bar.toolbar.querySelector<HTMLButtonElement>(`[data-filter=${name}]`)!;
    tab("all").click();
    tab("text").click();
    expect([searches, bar.filter, tab("text").getAttribute("aria-selected"), tab("all").getAttribute("aria-selected")]).toEqual([1, "text", "true", "false"]);
    bar.update({ selecting: false, listed: 0, chosen: 0, deleting: false });
    expect([bar.batch.hidden, bar.toolbar.querySelector<HTMLElement>(".clip-select-toggle")!.hidden]).toEqual([true, true]);
    bar.update({ selecting: true, listed: 2, chosen: 2, deleting: true });
    expect([...bar.batch.querySelectorAll("button")].map((b) => [b.textContent, b.disabled])).toEqual([
      ["Unselect all", true],
      ["Delete (2)", true],
      ["Done", true],
    ]);
    bar.dispose();
  });
});
