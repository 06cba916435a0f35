import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type * as Tips from "./tips";

// Loaded after the host bridge is in place, so the texts are English.
let T: typeof Tips;
let answers: Record<string, { ok: boolean; value: unknown }> = {};
const calls: [string, unknown][] = [];

function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const { cmd, args } = JSON.parse(text) as { cmd: string; args: unknown };
          calls.push([cmd, args]);
          return JSON.stringify(answers[cmd] ?? { ok: false, value: `Command ${cmd} not found` });
        },
      },
    },
  };
}

beforeAll(async () => {
  answers = { app_language: { ok: true, value: "en" } };
  enterShell();
  await (await import("../i18n/language")).languageReady;
  T = await import("./tips");
});

afterEach(() => {
  calls.length = 0;
  enterShell();
  T.resetPreview();
});

describe("availability", () => {
  const all = { translation: true, copyTwice: true, vision: true, memory: true, reminders: true };
  it.each([
    ["copy-translate", { translation: false }],
    ["copy-translate", { copyTwice: false }],
    ["menu-translate", { translation: false }],
    ["snip", { vision: false }],
    ["memory", { memory: false }],
    ["reminder", { reminders: false }],
  ])("%s needs its switch (%o)", (feature, change) => {
    expect(T.available(feature, all)).toBe(true);
    expect(T.available(feature, { ...all, ...change })).toBe(false);
  });

  it("sets no condition on the other features, chat-shortcut included", () => {
    const conditioned = ["copy-translate", "menu-translate", "snip", "memory", "reminder"];
    const others = T.FEATURES.filter((feature) => !conditioned.includes(feature));
    expect(others).toHaveLength(12);
    expect(others.filter((feature) => !T.available(feature, { chatShortcut: "" }))).toEqual([]);
  });

  it("counts web as known while a search service is set up", () => {
    const state = { ...T.previewState(), used: ["snip"], learned: ["todo"] };
    expect(["snip", "todo", "web", "panel"].map((f) => T.known(f, state, {}))).toEqual([true, true, false, false]);
    expect(T.known("web", state, { search: { service: "x" } })).toBe(true);
    expect(T.known("web", state, { search: null })).toBe(false);
  });
});

describe("tip texts", () => {
  it("fill the shortcuts in their display form and leave unset ones as written", () => {
    const settings = { chatShortcut: " Control+Alt+Space ", panelShortcut: "Super+Shift+1" };
    expect(T.tipText("chat-shortcut", settings)).toBe("Next time, just press Ctrl+Alt+Space to call me.");
    expect(T.tipText("panel", settings)).toBe("Press Win+Shift+1 to see the whole conversation in a side panel.");
    expect(T.tipText("chat-shortcut", { chatShortcut: "" })).toBe("Next time, just press {key} to call me.");
    expect(T.tipText("copy-translate", {})).toContain("press Ctrl+C twice");
  });

  it("use the default clipboard shortcut only where asked to", () => {
    expect(T.tipText("clipboard", {})).toContain("Press Ctrl+Shift+2 anytime");
    expect(T.shortcutArgs({}, false).clipboard).toBeUndefined();
    expect(T.copyKey(true)).toBe("⌘C");
  });
});

describe("the tips commands", () => {
  it("call the host with the feature and read its record", async () => {
    answers.tips_state = { ok: true, value: { guideShown: true, used: ["menu"], learned: [], told: ["hello"], off: false, petClicks: 2 } };
    answers.tips_used = { ok: false, value: "unknown feature x" };
    expect(await T.tipsState()).toEqual({ guideShown: true, used: ["menu"], learned: [], told: ["hello"], off: false });
    await T.tipsUsed("menu");
    await T.tipsLearned("todo");
    await T.tipsOff(true);
    await T.tipsGuideShown();
    expect(calls).toEqual([
      ["tips_state", {}],
      ["tips_used", { feature: "menu" }],
      ["tips_learned", { feature: "todo" }],
      ["tips_off", { off: true }],
      ["tips_guide_shown", {}],
    ]);
  });

  it("give the preview record when tips_state fails", async () => {
    delete answers.tips_state;
    expect(await T.tipsState()).toEqual(T.previewState());
  });

  it("work on a record in memory outside the program", async () => {
    delete window.webkit;
    await T.tipsUsed("menu");
    await T.tipsLearned("snip");
    await T.tipsLearned("snip");
    await T.tipsOff(true);
    await T.tipsGuideShown();
    expect(await T.tipsState()).toEqual({ guideShown: true, used: ["menu"], learned: ["snip"], told: [], off: true });
    expect((await T.tipSettings()).visionShortcut).toBe("Control+Shift+4");
    expect(calls).toEqual([]);
  });
});
