import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type * as Card from "./homeCard";

let C: typeof Card;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../../i18n/language")).languageReady;
  delete window.webkit;
  C = await import("./homeCard");
});

afterEach(() => document.body.replaceChildren());

const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function view(user: string[]) {
  return {
    profile: { text: "", used: 0, limit: 2000, migration: null },
    user: { entries: user, used: 0, limit: 2000 },
    notes: { entries: ["a note"], used: 6, limit: 2200 },
    petId: "cat",
  };
}

// A card in the page with a host whose memory_view answers `answer`.
function mount(answer: () => unknown) {
  const handlers: Record<string, () => void> = {};
  const host = {
    answer,
    views: 0,
    invoke: async <T,>(name: string): Promise<T> => {
      if (name !== "memory_view") throw `Command ${name} not found`;
      host.views++;
      return (await host.answer()) as T;
    },
    listen: <T,>(event: string, handler: (payload: T) => void) => {
      handlers[event] = handler as () => void;
      return () => {};
    },
  };
  const card = C.mountMemoryCard({ doc: document, invoke: host.invoke, listen: host.listen, inApp: true });
  document.body.append(card.element);
  const $ = (selector: string) => card.element.querySelector<HTMLElement>(selector)!;
  const texts = () => [$(".memory-card-count").textContent, ...[...card.element.querySelectorAll("li, p, button")].map((n) => n.textContent)];
  return { card, host, handlers, $, texts };
}

describe("the memory home card", () => {
  it.each([
    [["Likes tea", "Has a cat", "Walks at night"], ["3 things", "Walks at night", "Has a cat", "Open memory"]],
    [["Likes tea"], ["1 thing", "Likes tea", "Open memory"]],
    [[], ["", "Nothing yet. Chat a bit and it will note things about you, or write them yourself.", "Write about you"]],
  ])("shows the newest user entries of %j", async (entries, shown) => {
    const { card, texts } = await mount(() => view(entries));
    await card.reload();
    expect(texts()).toEqual(shown);
  });

  it("counts a failed read as no entries, and reloads on focus and on new settings", async () => {
    const { card, host, handlers, texts } = mount(() => Promise.reject("The shared memory is malformed"));
    await card.reload();
    expect(texts()[1]).toBe("Nothing yet. Chat a bit and it will note things about you, or write them yourself.");

    host.answer = () => view(["Likes tea"]);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(texts()).toEqual(["1 thing", "Likes tea", "Open memory"]);

    host.answer = () => view(["Likes tea", "Has a cat"]);
    handlers["companion-settings"]();
    await settle();
    expect(texts()[0]).toBe("2 things");
  });

  it("opens the memory block from either button", async () => {
    const opened: unknown[] = [];
    document.body.addEventListener("show-block", (event) => opened.push((event as CustomEvent).detail));
    const { card, host, $ } = mount(() => view([]));
    await card.reload();
    $("button").click();
    host.answer = () => view(["Likes tea"]);
    await card.reload();
    $("button").click();
    expect(opened).toEqual(["memory", "memory"]);
  });

  it.each([
    [{ enabled: true, memory: true }, true],
    [{ enabled: true, memory: false }, false],
    [{ enabled: false, memory: true }, false],
    [null, false],
  ])("is offered for settings %j: %s", (settings, offered) => {
    expect(C.memoryCardOffered(settings)).toBe(offered);
  });
});
