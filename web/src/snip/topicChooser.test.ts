// The topic chooser on its own: only the latest load fills it, and it comes
// back on only for the card it was loaded for.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./topicChooser";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./topicChooser");
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the snip card's topic chooser", () => {
  it("lists the newest answer with the open topic chosen, and stays off for a card that closed meanwhile", async () => {
    const answers: ((value: unknown) => void)[] = [];
    let failures = 0;
    const topics = M.topicChooser(<T>() => new Promise<T>((resolve) => answers.push(resolve as (value: unknown) => void)), () => (failures += 1));
    const first = topics.load(undefined, () => true);
    const second = topics.load(undefined, () => true);
    expect(topics.ready).toBe(false);
    answers[1]({ current: 7, topics: [{ id: 5, title: "" }, { id: 7, title: "Cats" }] });
    answers[0]({ current: null, topics: [{ id: 1, title: "old" }] });
    await Promise.all([first, second]);
    expect([...topics.element.options].map((option) => option.textContent)).toEqual(["New topic", "Untitled topic", "Current · Cats"]);
    expect([topics.chosen, topics.ready]).toEqual([7, true]);
    const closed = topics.load(5, () => false);
    answers[2]({ current: 7, topics: [{ id: 5, title: "" }] });
    await closed;
    expect([topics.chosen, topics.ready, failures]).toEqual([5, false, 0]);
  });

  it("says a failed load, and a new topic is chosen meanwhile", async () => {
    let failures = 0;
    const topics = M.topicChooser(async () => Promise.reject(new Error("no")), () => (failures += 1));
    await topics.load(undefined, () => true);
    await settle();
    expect([failures, topics.chosen, topics.ready]).toEqual([1, null, true]);
  });
});
