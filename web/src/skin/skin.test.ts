import { afterEach, describe, expect, it, vi } from "vitest";
import { applySkin, followSettings, resolveTheme, skinOf, watchMaterial } from "./skin";
import { Spring, pressEffect, runSprings } from "./spring";

const at = (hour: number, minute = 0) => new Date(2025, 2, 7, hour, minute);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function freshDocument(): Document {
  return document.implementation.createHTMLDocument();
}

// A host that records window_material and answers with `answer`.
function materialHost(answer: (args: Record<string, unknown>) => unknown = () => true) {
  const sent: Record<string, unknown>[] = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    if (name !== "window_material") throw new Error(`unexpected ${name}`);
    sent.push(args);
    return answer(args);
  }) as unknown as <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  return { sent, invoke };
}

afterEach(() => vi.restoreAllMocks());

describe("the theme in force", () => {
  it.each([
    ["clock", at(19), false, "night"],
    ["clock", at(18, 59), false, "day"],
    ["clock", at(7), true, "day"],
    ["clock", at(6, 59), false, "night"],
    ["clock", at(0), false, "night"],
    ["day", at(23), true, "day"],
    ["night", at(12), false, "night"],
    ["system", at(12), true, "night"],
    [undefined, at(12), false, "day"],
    ["sepia", at(12), true, "night"],
  ])("%s at %s with a dark system is %s", (choice, now, dark, theme) => {
    expect(resolveTheme(choice, now, dark)).toBe(theme);
  });

  it("takes any skin but nesto for the native one", () => {
    expect([skinOf("nesto"), skinOf("native"), skinOf("Nesto"), skinOf(null)]).toEqual(["nesto", "native", "native", "native"]);
  });
});

describe("the material watcher", () => {
  it("asks for the hub's material in the native skin, and again only when the pair changes", async () => {
    const doc = freshDocument();
    const root = doc.documentElement;
    root.dataset.skin = "native";
    root.dataset.theme = "day";
    const host = materialHost();
    watchMaterial(doc, "nesto", host.invoke);
    await flush();
    expect(host.sent).toEqual([{ on: true, dark: false }]);
    expect(root.dataset.material).toBe("on");

    root.classList.add("unrelated");
    await flush();
    root.dataset.theme = "night";
    await flush();
    root.dataset.skin = "nesto";
    await flush();
    expect(host.sent).toEqual([
      { on: true, dark: false },
      { on: true, dark: true },
      { on: false, dark: true },
    ]);
  });

  it("keeps the page's own backgrounds when the host draws no material", async () => {
    for (const answer of [() => false, () => Promise.reject(new Error("gone"))]) {
      const doc = freshDocument();
      doc.documentElement.dataset.material = "on";
      doc.documentElement.dataset.skin = "native";
      watchMaterial(doc, "chat", materialHost(answer).invoke);
      await flush();
      expect(doc.documentElement.dataset.material).toBeUndefined();
    }
  });

  it("lets the bubble ask only once its clipboard panel shows", async () => {
    const doc = freshDocument();
    const root = doc.documentElement;
    root.dataset.skin = "native";
    const host = materialHost();
    watchMaterial(doc, "bubble", host.invoke);
    await flush();
    expect(host.sent).toEqual([]);
    root.classList.add("clip-active");
    await flush();
    root.classList.remove("clip-active");
    await flush();
    expect(host.sent).toEqual([
      { on: true, dark: false },
      { on: false, dark: false },
    ]);
  });

  it("leaves windows without a material alone", async () => {
    const doc = freshDocument();
    doc.documentElement.dataset.skin = "native";
    const host = materialHost();
    watchMaterial(doc, "pet", host.invoke);
    await flush();
    expect(host.sent).toEqual([]);
  });
});

describe("applying a skin", () => {
  it("sets the attribute after its sheets have loaded, and a newer request wins over a slower one", async () => {
    const doc = freshDocument();
    let finishNesto = () => {};
    const sheets = {
      native: [() => Promise.resolve()],
      nesto: [() => new Promise<void>((resolve) => (finishNesto = resolve))],
    };
    const slow = applySkin(doc, "nesto", { sheets });
    await flush();
    expect(doc.documentElement.dataset.skin).toBeUndefined();
    await applySkin(doc, "native", { sheets });
    expect(doc.documentElement.dataset.skin).toBe("native");
    finishNesto();
    await slow;
    expect(doc.documentElement.dataset.skin).toBe("native");
  });

  it("follows the settings of the state snapshot and of every library-changed", async () => {
    const doc = freshDocument();
    const handlers = new Map<string, (payload: unknown) => void>();
    const invoke = (async (name: string) => {
      if (name === "get_state") return { settings: { theme: "clock", skin: "nesto" } };
      return false;
    }) as <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
    const sheets = { native: [() => Promise.resolve()], nesto: [() => Promise.resolve()] };
    await followSettings(doc, {
      label: "clock",
      invoke,
      listen: <T>(event: string, handler: (payload: T) => void) => handlers.set(event, handler as (p: unknown) => void),
      now: () => at(21),
      sheets,
    });
    expect([doc.documentElement.dataset.theme, doc.documentElement.dataset.skin]).toEqual(["night", "nesto"]);
    handlers.get("library-changed")!({ settings: { theme: "day", skin: "native" } });
    await flush();
    expect([doc.documentElement.dataset.theme, doc.documentElement.dataset.skin]).toEqual(["day", "native"]);
  });
});

describe("the spring", () => {
  it("comes to rest on its target in fixed small steps, whatever the frame rate", () => {
    const smooth = new Spring(0);
    const choppy = new Spring(0);
    smooth.target = choppy.target = 100;
    let frames = 0;
    while (!smooth.advance(1 / 60) && frames < 1000) frames++;
    for (let i = 0; i < 1000 && !choppy.advance(0.5); i++);
    expect(frames).toBeGreaterThan(5);
    expect(frames).toBeLessThan(300);
    expect([smooth.value, smooth.velocity, choppy.value]).toEqual([100, 0, 100]);
  });

  it("jumps to its target when motion is reduced", () => {
    const win = { matchMedia: () => ({ matches: true }), requestAnimationFrame: vi.fn() } as unknown as Window;
    const spring = new Spring(0);
    spring.target = 1;
    const paint = vi.fn();
    runSprings(win, [spring], paint);
    expect(spring.value).toBe(1);
    expect(paint).toHaveBeenCalledOnce();
    expect(win.requestAnimationFrame).not.toHaveBeenCalled();
  });

  it("squeezes a pressed control and springs it back when the pointer lets go", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    window.matchMedia = vi.fn().mockReturnValue({ matches: false }) as unknown as typeof window.matchMedia;
    let now = 0;
    const run = (count: number) => {
      for (let i = 0; i < count && frames.length; i++) frames.shift()!((now += 16));
    };
    const button = document.createElement("button");
    pressEffect(button);
    button.dispatchEvent(new Event("pointerdown"));
    run(200);
    expect(button.style.transform).toBe("scale(1.06, 0.94)");
    button.dispatchEvent(new Event("pointerleave"));
    run(3);
    expect(button.style.transform).not.toBe("scale(1.06, 0.94)");
    run(400);
    expect(button.style.transform).toBe("");
  });
});
