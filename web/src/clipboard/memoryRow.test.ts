// One history row on its own: the clip opens in full below it and closes
// again, and while rows are chosen a click chooses instead.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./memoryRow";
import type { RowHooks } from "./memoryRow";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./memoryRow");
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const text = { id: 2, kind: "text" as const, preview: "hello", source: "org.example.Desk", at: Date.now(), pinned: true };

function hooks(chosen: boolean | null, done: string[]): RowHooks {
  return {
    call: async <T>(name: string) => {
      done.push(name);
      return "hello, world" as T;
    },
    alive: () => true,
    show: (line) => done.push(`show:${line}`),
    fail: () => {},
    chosen: () => chosen,
    flip: (index, shift) => done.push(`flip:${index}:${shift}`),
    edit: (action, id) => done.push(`${action}:${id}`),
  };
}

describe("a clipboard history row", () => {
  it("opens the whole text under itself and closes it on the next click, and offers copy, delete and unpin", async () => {
    const done: string[] = [];
    const row = M.memoryRow(text, 4, hooks(null, done));
    expect(row.querySelector(".clip-meta")!.textContent).toMatch(/^Pinned · Desk · /);
    row.querySelector<HTMLElement>(".clip-preview")!.click();
    await settle();
    const detail = row.querySelector<HTMLElement>(".clip-memory-detail")!;
    expect([detail.hidden, detail.textContent]).toEqual([false, "hello, world"]);
    row.querySelector<HTMLElement>(".clip-preview")!.click();
    await settle();
    expect([detail.hidden, detail.childElementCount]).toEqual([true, 0]);
    row.querySelector<HTMLElement>(".clip-trash")!.click();
    row.querySelector<HTMLElement>(".clip-row-menu-items button")!.click();
    expect(done).toEqual(["clip_full", "delete:2", "pin:2"]);
  });

  it("chooses instead while rows are chosen, with Shift passed on", () => {
    const done: string[] = [];
    const row = M.memoryRow(text, 4, hooks(true, done));
    expect([row.classList.contains("clip-selected"), row.querySelector(".clip-copy")]).toEqual([true, null]);
    row.querySelector<HTMLElement>(".clip-preview")!.dispatchEvent(new MouseEvent("click", { shiftKey: true, bubbles: true }));
    row.querySelector<HTMLElement>(".clip-check")!.click();
    expect(done).toEqual(["flip:4:true", "flip:4:false"]);
  });
});
