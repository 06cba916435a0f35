// The translation history on its own: only the latest load draws, a failed
// load says why, and what a click on an entry hands back.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { enterTestHost, flush, type TestHost } from "../bubble/testHost";
import type * as Module from "./translationHistory";

let host: TestHost;
let M: typeof Module;
beforeAll(async () => {
  host = enterTestHost();
  host.answers.app_language = () => ({ ok: true, value: "en" });
  await (await import("../i18n/language")).languageReady;
  M = await import("./translationHistory");
});

const record = (id: number, source: string, result: string) => ({ id, source, result, at: Date.now(), into: null });
const picked: number[] = [];
const replies: ((value: { ok: boolean; value: unknown }) => void)[] = [];

beforeEach(() => {
  picked.length = 0;
  replies.length = 0;
  host.answers = { translation_history: () => new Promise((resolve) => replies.push(resolve)) };
});
afterEach(() => document.body.replaceChildren());

function make() {
  const history = M.translationHistory({ inShell: true, copy: async () => {}, pick: (chosen) => picked.push(chosen.id) });
  history.element.hidden = false;
  document.body.append(history.element);
  return history;
}
const entries = () => [...document.querySelectorAll<HTMLElement>(".translations-entry")].map((item) => item.dataset.id);

describe("the translation history", () => {
  it("draws the latest load only, and nothing of a load it was told to forget", async () => {
    const history = make();
    void history.reload();
    void history.reload();
    replies[1]({ ok: true, value: [record(2, "b", "B")] });
    replies[0]({ ok: true, value: [record(1, "a", "A")] });
    await flush();
    expect(entries()).toEqual(["2"]);
    void history.reload();
    history.forget();
    replies[2]({ ok: true, value: [] });
    await flush();
    expect(entries()).toEqual(["2"]);
    document.querySelector<HTMLElement>(".translations-entry")!.click();
    expect(picked).toEqual([2]);
    void history.reload();
    replies[3]({ ok: false, value: "history.locked" });
    await flush();
    expect([entries(), document.querySelector(".translations-failed") !== null]).toEqual([[], true]);
  });

  it("holds a delete question until it is answered, and a search redraw takes it away", async () => {
    const history = make();
    history.preview([record(1, "cat", "chat"), record(2, "dog", "chien")]);
    document.querySelector<HTMLButtonElement>(".translations-entry-delete")!.click();
    expect(history.asking()).toBe(true);
    const search = document.querySelector<HTMLInputElement>(".translations-search")!;
    search.value = "DOG";
    search.dispatchEvent(new Event("input"));
    expect([entries(), history.asking()]).toEqual([["2"], false]);
    history.stored();
    expect(search.value).toBe("");
  });
});
