// The panel's rows on their own: only the newest search draws, the current
// row follows its clip or keeps its place, and the empty list says why.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./clipRows";
import type { ClipSummary } from "./settings";

let M: typeof Module;
let S: typeof import("./clipSelection");
beforeAll(async () => {
  await settleEnglish();
  M = await import("./clipRows");
  S = await import("./clipSelection");
});

const clip = (id: number, extra: Partial<ClipSummary> = {}): ClipSummary => ({ id, kind: "text", preview: `clip ${id}`, source: "editor", at: Date.now(), pinned: false, ...extra });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function make(options: { query?: string; recording?: boolean } = {}) {
  const answers: ((list: ClipSummary[]) => void)[] = [];
  const events: string[] = [];
  const selection = S.clipSelection();
  const rows = M.clipRows({
    call: <T>() => new Promise<T>((resolve) => answers.push(resolve as (list: ClipSummary[]) => void)),
    query: () => options.query ?? "",
    filter: () => "all",
    selection,
    recording: () => options.recording ?? true,
    alive: () => true,
    fail: (error) => events.push(`fail:${error}`),
    paste: (chosen) => events.push(`paste:${chosen.id}`),
    remove: (chosen, index) => events.push(`remove:${chosen.id}@${index}`),
    openMenu: (index) => events.push(`menu:${index}`),
    enable: () => events.push("enable"),
    changed: () => {},
    focusLost: () => {},
  });
  document.body.replaceChildren(rows.element);
  return { rows, answers, events, selection };
}
const titles = () => [...document.querySelectorAll(".clip-title")].map((node) => node.textContent);

describe("the panel's rows", () => {
  it("draws only the newest search, and sets the unpinned rows apart from the pinned", async () => {
    const { rows, answers } = make();
    void rows.search();
    void rows.search();
    answers[1]([clip(1, { pinned: true }), clip(2)]);
    answers[0]([clip(9)]);
    await settle();
    expect(titles()).toEqual(["clip 1", "clip 2"]);
    expect(document.querySelectorAll(".clip-group-start")).toHaveLength(1);
  });

  it("follows the current clip to its new place, else keeps the row's place", async () => {
    const { rows, answers } = make();
    void rows.search();
    answers[0]([clip(1), clip(2), clip(3)]);
    await settle();
    rows.step(1);
    rows.step(1);
    rows.step(1);
    expect(rows.currentClip()?.id).toBe(3);
    void rows.search();
    answers[1]([clip(3), clip(1), clip(2)]);
    await settle();
    expect(rows.current).toBe(0);
    void rows.search(false, 5);
    answers[2]([clip(1), clip(2)]);
    await settle();
    expect(rows.currentClip()?.id).toBe(2);
  });

  it("pastes on a click, or turns the row's choice over while rows are chosen", async () => {
    const { rows, answers, events, selection } = make();
    void rows.search();
    answers[0]([clip(1), clip(2), clip(3)]);
    await settle();
    document.querySelectorAll<HTMLElement>(".clip-item")[1].click();
    document.querySelectorAll<HTMLElement>(".clip-more")[0].click();
    expect(events).toEqual(["paste:2", "menu:0"]);
    selection.set(true);
    rows.draw();
    document.querySelectorAll<HTMLElement>(".clip-item")[0].click();
    document.querySelectorAll<HTMLElement>(".clip-item")[2].dispatchEvent(new MouseEvent("click", { shiftKey: true, bubbles: true }));
    expect(selection.listed(rows.list)).toEqual([1, 2, 3]);
    expect(document.querySelectorAll(".clip-quick-delete")).toHaveLength(0);
  });

  it.each([
    ["no match", { query: "x" }, "No matching items", false],
    ["recording on", {}, "Copied text, links, and images will appear here.", false],
    ["recording off", { recording: false }, "Turn on recording to keep copied text, links, and images on this device.", true],
  ])("says why the list is empty: %s", async (_case, options, text, enable) => {
    const { rows, answers } = make(options);
    void rows.search();
    answers[0]([]);
    await settle();
    expect(document.querySelector(".clip-empty")!.textContent).toBe(text);
    expect(document.querySelector(".clip-enable") !== null).toBe(enable);
  });
});
