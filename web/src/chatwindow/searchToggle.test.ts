// The globe on its own: where search is possible it marks the next message
// once; where it is not it leads to the settings.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./searchToggle";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./searchToggle");
});

describe("the search toggle", () => {
  it("searches the next message once, and is let go when search goes away", () => {
    let opened = 0;
    const toggle = M.searchToggle({ openSettings: () => (opened += 1) });
    toggle.element.click();
    expect(opened).toBe(1);
    expect(toggle.takeOnce()).toBe(false);
    toggle.apply({ enabled: true, search: { id: "web" } });
    toggle.element.click();
    expect([toggle.takeOnce(), toggle.takeOnce()]).toEqual([true, false]);
    toggle.element.click();
    toggle.apply({ enabled: false, search: { id: "web" } });
    expect(toggle.element.getAttribute("aria-pressed")).toBe("false");
    expect(toggle.takeOnce()).toBe(false);
    expect(opened).toBe(1);
  });

  it.each([
    ["a search service", { enabled: true, search: { id: "x" } }, true],
    ["no service", { enabled: true, search: null, followSearch: false }, false],
    ["the assistant off", { enabled: false, search: { id: "x" } }, false],
    ["nothing read", null, false],
  ])("with %s, offers search: %s", (_case, settings, available) => {
    const toggle = M.searchToggle({ openSettings: () => {} });
    toggle.apply(settings);
    expect(toggle.element.getAttribute("aria-label")).toBe(available ? "Search the web for this" : "Open web search settings");
  });
});
