// The hub's history list on its own: only the newest search draws, the next
// page joins what is listed, and a new search forgets chosen clips it no
// longer lists.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./memoryList";
import type { ClipSummary } from "./settings";

let M: typeof Module;
let S: typeof import("./clipSelection");
beforeAll(async () => {
  await settleEnglish();
  M = await import("./memoryList");
  S = await import("./clipSelection");
});

const clip = (id: number): ClipSummary => ({ id, kind: "text", preview: `clip ${id}`, source: "x", at: Date.now(), pinned: false });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the clipboard history list", () => {
  it("draws the newest search, appends the next page, and a new search drops chosen clips it no longer lists", async () => {
    const answers: ((list: ClipSummary[]) => void)[] = [];
    const offsets: unknown[] = [];
    const selection = S.clipSelection();
    const list = M.memoryList({
      call: <T>(_name: string, args?: Record<string, unknown>) => {
        offsets.push(args?.offset);
        return new Promise<T>((resolve) => answers.push(resolve as (list: ClipSummary[]) => void));
      },
      alive: () => true,
      show: () => {},
      fail: () => {},
      edit: () => {},
      query: () => "",
      filter: () => "all",
      selection,
      recording: () => true,
      drawn: () => {},
    });
    document.body.replaceChildren(...list.elements);
    const ids = () => [...document.querySelectorAll<HTMLElement>(".clip-memory-row")].map((row) => Number(row.dataset.id));
    void list.search();
    void list.search();
    answers[1](Array.from({ length: 30 }, (_, index) => clip(index + 1)));
    answers[0]([clip(99)]);
    await settle();
    expect(ids()).toHaveLength(30);
    selection.set(true);
    selection.toggle(list.items, 0, false);
    selection.toggle(list.items, 29, false);
    document.querySelector<HTMLButtonElement>(".clip-next")!.click();
    answers[2]([clip(31)]);
    await settle();
    expect([ids().length, offsets[2], document.querySelector<HTMLElement>(".clip-next")!.hidden]).toEqual([31, 30, true]);
    expect(selection.listed(list.items)).toEqual([1, 30]);
    void list.search();
    answers[3]([clip(1), clip(2)]);
    await settle();
    expect(selection.listed([clip(1), clip(30)])).toEqual([1]);
  });
});
