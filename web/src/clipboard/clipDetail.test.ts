// A clip's detail on its own: a picture with its recognised text, which can
// be copied, and nothing drawn for a panel already gone.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./clipDetail";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./clipDetail");
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const picture = { id: 3, kind: "image" as const, preview: "a cat", source: "x", at: 0, pinned: false };

describe("the clipboard detail", () => {
  it("shows a picture's size and text with a copy of the text, and draws nothing once the panel is gone", async () => {
    const calls: [string, unknown][] = [];
    const done: string[] = [];
    let alive = true;
    const detail = M.clipDetail({
      call: async <T>(name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        return (name === "clip_detail" ? { id: 3, kind: "image", width: 20, height: 10, bytes: 2048, ocr: "hello" } : null) as T;
      },
      alive: () => alive,
      fail: (error) => done.push(`fail:${error}`),
      status: (text) => done.push(`status:${text}`),
      back: () => done.push("back"),
      opened: () => done.push("opened"),
    });
    document.body.replaceChildren(detail.element);
    detail.show(picture);
    await settle();
    expect(detail.element.querySelector(".clip-meta")!.textContent).toBe("20×10 · 2.0 KB");
    expect(detail.element.querySelector("pre")!.textContent).toBe("hello");
    detail.element.querySelector<HTMLButtonElement>(".clip-copy-ocr")!.click();
    detail.element.querySelector<HTMLButtonElement>(".clip-back")!.click();
    await settle();
    expect(calls.at(-1)).toEqual(["clip_copy_text", { text: "hello" }]);
    expect(done).toEqual(["opened", "back", "status:Copied"]);
    detail.hide();
    alive = false;
    detail.show({ ...picture, kind: "text" });
    await settle();
    expect([detail.element.hidden, detail.element.childElementCount]).toEqual([true, 0]);
  });
});
