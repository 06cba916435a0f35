import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type * as LookModule from "./look";
import { Popups } from "./pet/popup";
import { settleEnglish } from "../i18n/testEnglish";

let L: typeof LookModule;

beforeAll(async () => {
  await settleEnglish();
  L = await import("./look");
});

afterEach(() => {
  // Also drops the timers of a theme's cross-fade, so that no marker is
  // left for the next test.
  vi.useRealTimers();
  delete document.documentElement.dataset.theme;
  delete document.documentElement.dataset.skin;
  delete document.documentElement.dataset.themeFade;
});

function mount(saved: boolean, now: () => Date) {
  const rail = document.createElement("aside");
  document.body.replaceChildren(rail);
  const changes: unknown[] = [];
  const look = L.createHubLook({
    doc: document,
    rail,
    inApp: false,
    invoke: (async () => false) as LookModule.HubLookOptions["invoke"],
    save: async (change) => {
      changes.push(change);
      return saved;
    },
    popups: new Popups(document),
    now,
  });
  document.body.append(look.picker);
  const choose = async (theme: string) => {
    look.key.click();
    document.querySelector<HTMLElement>(`.nesto-theme-menu [data-theme="${theme}"]`)!.click();
    await vi.waitFor(() => expect(changes.length).toBeGreaterThan(0));
    await Promise.resolve();
  };
  return { look, changes, choose };
}

describe("the hub's look", () => {
  it("takes the theme and the skin of the settings and saves the menu's choice before it applies it", async () => {
    const { look, changes, choose } = mount(true, () => new Date(2025, 2, 7, 12));
    await look.show({ theme: "day", skin: "nesto" });
    expect([document.documentElement.dataset.theme, document.documentElement.dataset.skin]).toEqual(["day", "nesto"]);
    await choose("night");
    expect(changes).toEqual([{ theme: "night" }]);
    await vi.waitFor(() => expect(document.documentElement.dataset.theme).toBe("night"));
    document.querySelector<HTMLButtonElement>('.nesto-skin-choice[data-skin="native"]')!.click();
    await vi.waitFor(() => expect(document.documentElement.dataset.skin).toBe("native"));
    expect(changes).toEqual([{ theme: "night" }, { skin: "native" }]);
  });

  it("keeps the theme when the save fails", async () => {
    const { look, choose } = mount(false, () => new Date(2025, 2, 7, 12));
    await look.show({ theme: "day" });
    await choose("night");
    expect(document.documentElement.dataset.theme).toBe("day");
  });

  it("turns the clock theme when the hour comes", async () => {
    vi.useFakeTimers();
    let clock = new Date(2025, 2, 7, 18, 59);
    const { look } = mount(true, () => clock);
    await look.show({ theme: "clock", skin: "native" });
    expect(document.documentElement.dataset.theme).toBe("day");
    clock = new Date(2025, 2, 7, 19, 0);
    look.recheck();
    expect(document.documentElement.dataset.theme).toBe("night");
  });
});

describe("the native skin's change of theme", () => {
  const root = document.documentElement;

  afterEach(() => {
    delete (document as { startViewTransition?: unknown }).startViewTransition;
    vi.unstubAllGlobals();
  });

  it("cross-fades with a marker that outlasts the last of quick changes, never through the view transition", async () => {
    vi.useFakeTimers();
    const viewTransition = vi.fn((update: () => void) => update());
    Object.assign(document, { startViewTransition: viewTransition });
    let clock = new Date(2025, 2, 7, 18, 59);
    const { look } = mount(true, () => clock);
    await look.show({ theme: "clock", skin: "native" });
    expect([root.dataset.theme, root.dataset.themeFade]).toEqual(["day", undefined]);

    clock = new Date(2025, 2, 7, 19, 0);
    look.recheck();
    // Theme and marker change together, so the new colours start their
    // transitions from the old ones.
    expect([root.dataset.theme, root.dataset.themeFade]).toEqual(["night", ""]);
    vi.advanceTimersByTime(200);
    clock = new Date(2025, 2, 8, 7, 0);
    look.recheck();
    expect(root.dataset.theme).toBe("day");
    vi.advanceTimersByTime(200);
    expect(root.dataset.themeFade).toBe("");
    vi.advanceTimersByTime(200);
    expect(root.dataset.themeFade).toBeUndefined();
    expect(viewTransition).not.toHaveBeenCalled();
  });

  it("turns at once while motion is reduced", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), addEventListener() {}, removeEventListener() {} }));
    let clock = new Date(2025, 2, 7, 18, 59);
    const { look } = mount(true, () => clock);
    await look.show({ theme: "clock", skin: "native" });
    clock = new Date(2025, 2, 7, 19, 0);
    look.recheck();
    expect([root.dataset.theme, root.dataset.themeFade]).toEqual(["night", undefined]);
  });
});
