import { beforeAll, describe, expect, it, vi } from "vitest";
import type { ClipSummary, Preferences } from "./settings";

let S: typeof import("./settings");
let M: typeof import("./memory");

beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async () => JSON.stringify({ ok: true, value: "en" }),
      },
    },
  };
  await (await import("../i18n/language")).languageReady;
  S = await import("./settings");
  M = await import("./memory");
  delete window.webkit;
});

const prefs = (extra: Partial<Preferences> = {}): Preferences => ({ ...S.clipDefaults, enabled: true, ...extra });

describe("the settings block", () => {
  it("formats sizes and retention periods", () => {
    expect([1023, 1536, 20480, 104857600].map(S.formatBytes)).toEqual(["1023 B", "1.5 KB", "20 KB", "100.0 MB"]);
    expect(S.retentionLabel(0)).toBe("No time limit");
    expect(S.retentionLabel(30)).toBe("30 days");
    expect(["notepad.exe", "notepad", "com.example.Editor", "Tool.EXE"].map(S.sourceLabel)).toEqual([
      "notepad",
      "notepad",
      "Editor",
      "EXE",
    ]);
  });

  it("warns before a shorter period and sends only what changed", async () => {
    const save = vi.fn(async () => {});
    const host = document.createElement("div");
    S.mountClipSettings(host, prefs({ retentionDays: 30 }), { save, clear: async () => {}, back() {}, error() {} });
    const select = host.querySelector<HTMLSelectElement>(".clip-retention")!;
    const warning = host.querySelector<HTMLElement>(".clip-shorten")!;
    const button = host.querySelector<HTMLButtonElement>(".clip-save")!;
    const choose = (days: number) => {
      select.value = String(days);
      select.dispatchEvent(new Event("change"));
      return [warning.hidden, button.textContent];
    };
    expect(choose(90)).toEqual([true, "Save settings"]);
    expect(choose(7)).toEqual([false, "Shorten and save"]);

    const [, images, ocr] = host.querySelectorAll<HTMLInputElement>("input[type=checkbox]");
    images.checked = false;
    images.dispatchEvent(new Event("change"));
    expect(ocr.disabled).toBe(true);
    button.click();
    expect(save).toHaveBeenCalledWith({ saveImages: false, retentionDays: 7 });
    expect(button.disabled).toBe(true);

    // From no limit, any period is shorter.
    S.mountClipSettings(host, prefs({ retentionDays: 0 }), { save, clear: async () => {}, back() {}, error() {} });
    host.querySelector<HTMLSelectElement>(".clip-retention")!.value = "90";
    host.querySelector(".clip-retention")!.dispatchEvent(new Event("change"));
    expect(host.querySelector<HTMLElement>(".clip-shorten")!.hidden).toBe(false);
  });
});

describe("the history view", () => {
  const clip = (id: number): ClipSummary => ({ id, kind: "text", preview: `c${id}`, source: "a.exe", at: 0, pinned: false });

  it("selects ranges with Shift, keeps listed selections on refresh and deletes them in list order", async () => {
    let rows = [1, 2, 3, 4, 5, 6].map(clip);
    const calls: [string, Record<string, unknown>][] = [];
    const handlers = new Map<string, () => void>();
    const call = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push([name, args]);
      if (name === "clip_preferences") return prefs() as T;
      if (name === "clip_search") return rows as T;
      if (name === "clip_delete_batch") rows = rows.filter((r) => !(args.ids as number[]).includes(r.id));
      return null as T;
    };
    const listen = <T,>(event: string, handler: (payload: T) => void) => {
      handlers.set(event, () => handler(null as T));
      return () => handlers.delete(event);
    };
    const host = document.createElement("div");
    document.body.append(host);
    const stop = M.mountClipboardMemory(host, call, listen);
    await vi.waitFor(() => expect(host.querySelectorAll(".clip-memory-row")).toHaveLength(6));
    host.querySelector<HTMLButtonElement>(".clip-select-toggle")!.click();
    const boxes = () => [...host.querySelectorAll<HTMLInputElement>(".clip-check")];
    boxes()[4].dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    boxes()[1].dispatchEvent(new MouseEvent("click", { shiftKey: true, bubbles: true, cancelable: true }));
    expect(boxes().map((b) => b.checked)).toEqual([false, true, true, true, true, false]);

    rows = rows.filter((r) => r.id !== 3);
    handlers.get("clip-updated")!();
    await vi.waitFor(() => expect(boxes()).toHaveLength(5));
    expect(host.querySelector(".clip-batch")!.textContent).toContain("Delete (3)");
    [...host.querySelectorAll<HTMLButtonElement>(".clip-batch button")][1].click();
    await vi.waitFor(() => expect(boxes()).toHaveLength(2));
    expect(calls.find(([name]) => name === "clip_delete_batch")![1]).toEqual({ ids: [2, 4, 5] });
    expect(host.querySelector(".clip-meta")!.textContent).toMatch(/^a · /);

    stop();
    expect(handlers.size).toBe(0);
    expect(host.childElementCount).toBe(0);
  });

  it("explains an empty list by the filter and by recording", async () => {
    const host = document.createElement("div");
    const call = async <T,>(name: string): Promise<T> =>
      (name === "clip_preferences" ? prefs({ enabled: false }) : name === "clip_search" ? [] : null) as T;
    const stop = M.mountClipboardMemory(host, call, null);
    const empty = () => host.querySelector(".clip-empty")!.textContent;
    await vi.waitFor(() => expect(empty()).toBe("Turn on recording to keep copied text, links, and images on this device."));
    host.querySelector<HTMLButtonElement>('[data-filter="image"]')!.click();
    await vi.waitFor(() => expect(empty()).toBe("No matching items"));
    expect(M.statusLine(prefs({ enabled: false, retentionDays: 0 }))).toBe("Recording off · No time limit");
    stop();
  });
});
