// The permission card on its own: which refusal leads to the settings, and
// that it goes away by its own buttons.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import { DEFAULT_GEOMETRY } from "./geometry";
import type * as Module from "./permCard";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./permCard");
});

describe("the permission card", () => {
  it("offers the access settings for files switched off, and only explains a file the account may not read", () => {
    const events: string[] = [];
    const card = M.permCard({ geometry: () => DEFAULT_GEOMETRY, openSettings: () => events.push("settings"), changed: () => events.push("changed") });
    card.show("appDataDenied");
    expect(card.element.querySelector(".perm-action")).toBeNull();
    card.element.querySelector<HTMLButtonElement>(".perm-close")!.click();
    expect(card.hidden).toBe(true);
    card.show("appDataOff");
    expect([card.hidden, card.element.dataset.kind]).toEqual([false, "appDataOff"]);
    card.element.querySelector<HTMLButtonElement>(".perm-action")!.click();
    expect(card.hidden).toBe(true);
    expect(events).toEqual(["changed", "changed", "changed", "settings", "changed"]);
  });
});
