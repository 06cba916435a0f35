// The search bar on its own: which changes search, and a composition seen.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./searchBar";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./searchBar");
});

describe("the clipboard search bar", () => {
  it("searches on typing and on another filter, tells a composition, and hides the select switch for an empty list", () => {
    const done: string[] = [];
    const bar = M.searchBar({ search: () => done.push(`search:${bar.filter}`), settings: () => done.push("settings"), close: () => done.push("close"), selectMode: () => done.push("select") });
    document.body.replaceChildren(bar.header, bar.filters);
    const tab = (name: string) => bar.filters.querySelector<HTMLButtonElement>(`[data-filter=${name}]`)!;
    tab("all").click();
    tab("image").click();
    bar.field.dispatchEvent(new Event("input"));
    bar.field.dispatchEvent(new Event("compositionstart"));
    expect(bar.composing).toBe(true);
    bar.field.dispatchEvent(new Event("compositionend"));
    expect(done).toEqual(["search:image", "search:image"]);
    bar.update(false, 0);
    const toggle = bar.filters.querySelector<HTMLButtonElement>(".clip-select-toggle")!;
    expect([toggle.hidden, tab("image").getAttribute("aria-selected"), tab("all").getAttribute("aria-selected")]).toEqual([true, "true", "false"]);
    bar.update(true, 0);
    expect(toggle.hidden).toBe(false);
    bar.activeRow("clip-4");
    expect(bar.field.getAttribute("aria-activedescendant")).toBe("clip-4");
    bar.activeRow(null);
    expect(bar.field.hasAttribute("aria-activedescendant")).toBe(false);
  });
});
