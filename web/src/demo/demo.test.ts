import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as DemoModule from "./demo";
import type * as ScenesModule from "./scenes";
import type * as StageModule from "./stage";
import { settleEnglish } from "../i18n/testEnglish";

// Loaded once the page language is English.
let D: typeof DemoModule;
let S: typeof ScenesModule;
let St: typeof StageModule;

// Display frames run only when a test says so, 16 ms apart unless told.
let queued: FrameRequestCallback[] = [];
let now = 0;
function frames(count: number, gap = 16): void {
  for (let i = 0; i < count; i++) {
    const due = queued;
    queued = [];
    now += gap;
    for (const callback of due) callback(now);
  }
}

// The observer the player watches its stage with; a test moves it on and off screen.
let observed: ((entries: { isIntersecting: boolean }[]) => void) | null = null;
class FakeObserver {
  constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
    observed = callback;
  }
  observe() {}
  disconnect() {}
}

const reduced = (on: boolean) => {
  window.matchMedia = vi.fn().mockReturnValue({ matches: on, addEventListener() {} }) as unknown as typeof window.matchMedia;
};

beforeAll(async () => {
  await settleEnglish();
  D = await import("./demo");
  S = await import("./scenes");
  St = await import("./stage");
});

beforeEach(() => {
  queued = [];
  now = 0;
  reduced(false);
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => queued.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {
    queued = [];
  });
  vi.stubGlobal("IntersectionObserver", FakeObserver);
});
afterEach(() => vi.unstubAllGlobals());

const shortcuts = (chat: string) => D.sceneShortcuts({ chatShortcut: chat, visionShortcut: "Control+Shift+4", panelShortcut: "Control+Shift+1", clipboardShortcut: "Control+Shift+2" }, false);

describe("the scenes", () => {
  it("are the fourteen of the list, each with three captions and three stills inside its loop", () => {
    for (const id of S.SCENE_IDS) {
      const scene = S.buildScene(id, shortcuts("Control+Space"));
      expect(scene.id).toBe(id);
      expect(scene.captions).toHaveLength(3);
      expect(scene.captions[0].at).toBe(0);
      expect(scene.stills.every((moment) => moment > 0 && moment < scene.length)).toBe(true);
      expect(scene.cues.every((cue) => cue.at < scene.length)).toBe(true);
      // Every part a cue names is in the markup.
      const root = scene.markup(document);
      const desk: StageModule.Desk = { root, part: (name) => root.querySelector(`[data-part="${name}"]`), pet: { play() {}, gaze() {} } };
      expect(() => St.applyUntil(desk, St.ordered(scene.cues), scene.length)).not.toThrow();
    }
    expect(S.buildScene("make-pet", shortcuts("")).examplePet).toBe(true);
  });

  it("opens the chat by a click on the pet while no chat shortcut is set", () => {
    expect(S.buildScene("chat-shortcut", shortcuts("")).captions[0].text).toBe("Click it on your desktop");
    expect(S.buildScene("chat-shortcut", shortcuts("Control+Shift+Space")).captions[0].text).toBe("Press Ctrl+Shift+Space anytime");
  });
});

describe("a playing demonstration", () => {
  const mount = (feature = "panel", options: Partial<DemoModule.DemoOptions> = {}) => {
    const host = document.createElement("div");
    document.body.append(host);
    const demo = D.mountDemo(host, feature, { sheet: () => Promise.reject(new Error("no sheet")), ...options });
    return { host, demo };
  };

  // Mounted as in the program: the settings are read, and their changes heard.
  const mountInApp = async (feature: string, settings: Record<string, unknown>) => {
    const handlers: ((payload: unknown) => void)[] = [];
    const invoke = vi.fn(async (name: string) => (name === "companion_settings" ? settings : null));
    const mounted = mount(feature, {
      inApp: true,
      invoke: invoke as unknown as DemoModule.Invoke,
      listen: (<T>(_: string, handler: (payload: T) => void) => void handlers.push(handler as (payload: unknown) => void)) as DemoModule.Listen,
    });
    await Promise.resolve();
    await Promise.resolve();
    return { ...mounted, handlers };
  };

  it("advances by at most 100 ms a frame, and nothing on the first frame after a pause", () => {
    const { host, demo } = mount();
    frames(1);
    frames(3);
    expect(demo.position!()).toBe(48);
    frames(1, 5000);
    expect(demo.position!()).toBe(148);
    host.querySelector<HTMLButtonElement>(".demo-toggle")!.click();
    expect(host.querySelector(".demo-toggle")!.getAttribute("aria-label")).toBe("Play demo");
    frames(2);
    host.querySelector<HTMLButtonElement>(".demo-toggle")!.click();
    frames(1, 3000);
    expect(demo.position!()).toBe(148);
    frames(1);
    expect(demo.position!()).toBe(164);
    demo.destroy();
    expect(host.childElementCount).toBe(0);
  });

  it("keeps its place while it is scrolled out of view", () => {
    const { demo } = mount();
    frames(5);
    const kept = demo.position!();
    observed!([{ isIntersecting: false }]);
    frames(10);
    expect(demo.position!()).toBe(kept);
    observed!([{ isIntersecting: true }]);
    frames(2);
    expect(demo.position!()).toBe(kept + 16);
    demo.destroy();
  });

  it("lights its captions, fades at the end and starts its loop afresh", () => {
    const { host, demo } = mount("panel");
    frames(1);
    demo.step!(1800);
    const lit = () => [...host.querySelectorAll(".demo-caption")].map((item) => item.hasAttribute("data-lit"));
    expect(lit()).toEqual([true, true, false]);
    expect(host.querySelector('[data-part="panel"]')!.hasAttribute("hidden")).toBe(false);
    demo.step!(7000 - 1800 - 300);
    expect(host.querySelector(".demo-stage")!.hasAttribute("data-fading")).toBe(true);
    demo.step!(400);
    expect(demo.position!()).toBe(0);
    expect(lit()).toEqual([true, false, false]);
    expect(host.querySelector('[data-part="panel"]')!.hasAttribute("hidden")).toBe(true);
    demo.destroy();
  });

  it("builds itself again for new shortcuts, and only for those", async () => {
    const { host, demo, handlers } = await mountInApp("chat-shortcut", { chatShortcut: "" });
    const stage = () => host.querySelector(".demo-stage");
    const first = stage();
    expect(host.querySelector(".demo-caption")!.textContent).toBe("Click it on your desktop");
    handlers.forEach((handler) => handler({ chatShortcut: "", memory: false, visionShortcut: "Control+Shift+4", panelShortcut: "Control+Shift+1", clipboardShortcut: "Control+Shift+2" }));
    expect(stage()).toBe(first);
    handlers.forEach((handler) => handler({ chatShortcut: "Alt+K", visionShortcut: "Control+Shift+4", panelShortcut: "Control+Shift+1", clipboardShortcut: "Control+Shift+2" }));
    expect(stage()).not.toBe(first);
    expect(host.querySelector(".demo-caption")!.textContent).toBe("Press Alt+K anytime");
    demo.destroy();
  });

  it("teaches the pet's menu for the snip until the host takes its key", async () => {
    const keys = { visionShortcut: "Control+Shift+4", panelShortcut: "Control+Shift+1", clipboardShortcut: "Control+Shift+2" };
    const { host, demo, handlers } = await mountInApp("snip", { ...keys, enabled: false, vision: true });
    const caption = () => host.querySelector(".demo-caption")!.textContent;
    expect(caption()).toBe("Right-click your pet and pick “Screenshot: ask or copy text”");
    frames(1);
    demo.step!(960);
    expect(host.querySelector('[data-part="menu-snip"]')!.hasAttribute("data-hot")).toBe(true);
    expect(host.querySelector('[data-part="keys"]')!.childElementCount).toBe(0);
    demo.step!(200);
    expect(host.querySelector<HTMLElement>('[data-part="menu"]')!.hidden).toBe(true);

    handlers.forEach((handler) => handler({ ...keys, enabled: true, vision: false }));
    expect(caption()).toBe("Right-click your pet and pick “Screenshot: ask or copy text”");
    handlers.forEach((handler) => handler({ ...keys, enabled: true, vision: true }));
    expect(caption()).toBe("Press Ctrl+Shift+4");
    expect(host.querySelector('[data-part="menu"]')).toBeNull();
    demo.destroy();
  });

  it("shows three numbered still frames when motion is reduced", () => {
    reduced(true);
    const { host, demo } = mount("memory");
    const captions = [...host.querySelectorAll(".demo-still .demo-caption")].map((item) => item.textContent);
    expect(captions).toEqual(["1. Say “remember…”", "2. It's saved, and you can undo it", "3. It's all in “Memory”, ready to edit"]);
    // The last still already shows the memory panel the scene opens at 4.6 s.
    const stills = host.querySelectorAll(".demo-still");
    expect(stills[2].querySelector('[data-part="memory"]')!.hasAttribute("hidden")).toBe(false);
    expect(stills[0].querySelector('[data-part="memory"]')!.hasAttribute("hidden")).toBe(true);
    expect(queued).toHaveLength(0);
    demo.destroy();
  });

  it("mounts nothing for a feature without a scene", () => {
    const { host, demo } = mount("library");
    expect(host.childElementCount).toBe(0);
    demo.destroy();
  });
});
