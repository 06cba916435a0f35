import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flightFrames, watchPhoneArrivals, type Receive } from "./arrivals";

function harness(options: { reduced?: boolean; held?: Set<string> } = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const host = {
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  const container = document.createElement("div");
  const pet = document.createElement("div");
  container.append(pet);
  document.body.append(container);
  const received: Parameters<Receive>[] = [];
  const held = options.held ?? new Set<string>();
  // Every arrival joins the one pile, as the scene does.
  const receive: Receive = (paths, x, y, snippet) => {
    received.push([paths, x, y, snippet]);
    if (paths.every((path) => held.has(path))) return null;
    paths.forEach((path) => held.add(path));
    if (!container.querySelector(".pile")) {
      const pile = document.createElement("div");
      pile.className = "pile";
      pile.dataset.id = "pile-1";
      const top = document.createElement("button");
      top.className = "pile-top";
      pile.append(top);
      container.append(pile);
    }
    return "pile-1";
  };
  watchPhoneArrivals(container, pet, receive, host, { reducedMotion: () => options.reduced === true });
  const arrive = (payload: unknown) => handlers.get("phone-arrived")?.(payload);
  const cards = () => [...container.querySelectorAll<HTMLElement>(".phone-fly")];
  const pile = () => container.querySelector<HTMLElement>(".pile")!;
  return { container, received, arrive, cards, pile };
}

describe("phone arrivals", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it("hold each arrival as a snippet and fly cards into the pile 140 ms apart, then the pile gulps", () => {
    const h = harness();
    h.arrive({ path: "/phone/Photo.jpeg", text: "" });
    h.arrive({ path: "/phone/note.txt", text: "hello" });
    expect(h.received.map(([paths, , , snippet]) => [paths, snippet])).toEqual([
      [["/phone/Photo.jpeg"], true],
      [["/phone/note.txt"], true],
    ]);

    vi.advanceTimersByTime(0);
    expect(h.cards().map((card) => card.textContent)).toEqual(["JPEG"]);
    vi.advanceTimersByTime(139);
    expect(h.cards()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(h.cards()).toHaveLength(2);
    expect(h.cards()[1].dataset.text).toBe("true");
    expect(h.cards()[1].textContent).toBe("");

    vi.advanceTimersByTime(620);
    expect(h.cards()).toHaveLength(1);
    expect(h.pile().dataset.gulp).toBe("true");
    vi.advanceTimersByTime(840);
    expect(h.cards()).toHaveLength(0);
    expect(h.pile().dataset.gulp).toBeUndefined();
  });

  it("fly nothing for a file already held, a payload without a path, or with reduced motion", () => {
    const h = harness({ held: new Set(["/phone/a.pdf"]) });
    h.arrive({ path: "/phone/a.pdf", text: "" });
    h.arrive({ text: "no path" });
    h.arrive(null);
    vi.advanceTimersByTime(2000);
    expect(h.received).toHaveLength(1);
    expect(h.cards()).toHaveLength(0);

    const still = harness({ reduced: true });
    still.arrive({ path: "/phone/b.pdf", text: "" });
    vi.advanceTimersByTime(2000);
    expect(still.received).toHaveLength(1);
    expect(still.cards()).toHaveLength(0);
    expect(still.pile().dataset.gulp).toBeUndefined();
  });

  it("arc the flight 34 px above the higher end, peaking at 45 % of the time", () => {
    const frames = flightFrames({ x: 100, y: 40 }, { x: 300, y: 200 });
    expect(frames.map((frame) => frame.offset)).toEqual([0, 0.45, 1]);
    expect(frames[1].transform).toBe("translate(180px, -18px) scale(1.05) rotate(8deg)");
    expect(frames.map((frame) => frame.opacity)).toEqual([0, 1, 0.4]);
    expect(frames[2].transform).toBe("translate(280px, 176px) scale(0.32) rotate(0deg)");
  });
});
