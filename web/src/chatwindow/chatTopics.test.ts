import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type * as Topics from "./chatTopics";
import type { TopicListCallbacks, TopicSummary } from "./chatTopics";

let T: typeof Topics;

beforeAll(async () => {
  window.webkit = {
    messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } },
  };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  T = await import("./chatTopics");
});

afterEach(() => document.body.replaceChildren());

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("topicList", () => {
  const DAY = 86_400_000;
  const summary = (id: number, lastAt: number, title = `topic ${id}`): TopicSummary => ({ id, title, lastAt, turns: 1, pet: "p" });

  function list(overrides: Partial<TopicListCallbacks> = {}) {
    const callbacks: TopicListCallbacks = {
      load: vi.fn(async () => []),
      open: vi.fn(),
      linked: vi.fn(async () => []),
      remove: vi.fn(async () => null),
      face: () => undefined,
      ...overrides,
    };
    const box = document.createElement("div");
    document.body.append(box);
    return { box, callbacks, list: T.topicList(box, callbacks) };
  }

  it("heads each day bucket once, in order, and marks the current topic", async () => {
    const now = Date.now();
    const midnight = new Date(now).setHours(0, 0, 0, 0);
    const topics = [
      summary(1, now), summary(2, now - 1), summary(3, midnight - DAY / 2),
      summary(4, midnight - 3 * DAY), summary(5, midnight - 30 * DAY),
    ];
    const { box, list: topicList } = list({ load: async () => topics });
    await topicList.mark(2);
    const headings = [...box.querySelectorAll(".chat-topics-day")].map((item) => item.textContent);
    expect(headings).toEqual(["Today", "Yesterday", "This week", "Earlier"]);
    const current = [...box.querySelectorAll(".topic-open")].map((button) => button.getAttribute("aria-current"));
    expect(current).toEqual([null, "true", null, null, null]);
  });

  it("shows why the list is empty or failed", async () => {
    let answer: () => Promise<TopicSummary[]> = async () => [];
    const { box, list: topicList } = list({ load: () => answer() });
    await topicList.refresh();
    expect(box.querySelector(".chat-topics-empty")!.textContent).toBe("No topics yet");
    box.querySelector<HTMLInputElement>("input")!.value = "zz";
    await topicList.refresh();
    expect(box.querySelector(".chat-topics-empty")!.textContent).toBe("Nothing found");
    answer = () => Promise.reject("Couldn't read topics");
    await topicList.refresh();
    expect(box.querySelector(".chat-topics-empty")!.textContent).toBe("Couldn't read topics");
  });

  it("deletes a topic with its tasks only when asked, sending the ids it showed", async () => {
    const remove = vi.fn(async () => null);
    const { box, list: topicList } = list({
      load: async () => [summary(9, Date.now(), "old chat")],
      linked: async () => [{ id: 4, name: "water plants" }, { id: 2, name: "stretch" }],
      remove,
    });
    await topicList.refresh();
    box.querySelector<HTMLButtonElement>(".topic-remove")!.click();
    await flush();
    const group = box.querySelector<HTMLFieldSetElement>(".topic-delete-confirm")!;
    expect(group.textContent).toContain("Delete “old chat”?");
    expect(group.textContent).toContain("water plants");
    const [chatOnly, both] = group.querySelectorAll<HTMLInputElement>('input[type="radio"]');
    expect(chatOnly.checked).toBe(true);
    both.click();
    group.querySelector<HTMLButtonElement>(".topic-confirm")!.click();
    await flush();
    expect(remove).toHaveBeenCalledWith(9, true, [4, 2]);
  });

  it("keeps the confirmation open with the failure when deleting fails", async () => {
    const { box, list: topicList } = list({
      load: async () => [summary(9, Date.now())],
      remove: async () => Promise.reject("The linked tasks have changed. Please look again and confirm."),
    });
    await topicList.refresh();
    box.querySelector<HTMLButtonElement>(".topic-remove")!.click();
    await flush();
    expect(box.querySelectorAll('input[type="radio"]')).toHaveLength(0);
    box.querySelector<HTMLButtonElement>(".topic-confirm")!.click();
    await flush();
    const group = box.querySelector<HTMLFieldSetElement>(".topic-delete-confirm")!;
    expect(group.disabled).toBe(false);
    expect(group.querySelector(".topic-alert")!.textContent).toBe("The linked tasks have changed. Please look again and confirm.");
  });
});
