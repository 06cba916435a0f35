// The picture viewer on its own: the stored picture replaces the preview,
// a picture the host no longer has leaves the preview with a word, and
// Escape ends it.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./imageViewer";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./imageViewer");
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the picture viewer", () => {
  it("shows the stored picture, or says only the preview is left", async () => {
    const frame = document.createElement("div");
    document.body.replaceChildren(frame);
    const invoke = async <T>(_name: string, args?: Record<string, unknown>) => {
      if (args?.turn === 1) return "data:full" as T;
      throw new Error("gone");
    };
    M.openImageViewer(frame, invoke, "data:small", 1);
    await flush();
    const shown = frame.querySelector<HTMLImageElement>(".chat-viewer img")!;
    expect(shown.getAttribute("src")).toBe("data:full");
    shown.click();
    expect(shown.hasAttribute("data-fit")).toBe(false);
    frame.querySelector(".chat-viewer")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(frame.querySelector(".chat-viewer")).toBeNull();

    M.openImageViewer(frame, invoke, "data:small", 2);
    await flush();
    const kept = frame.querySelector<HTMLImageElement>(".chat-viewer img")!;
    expect(kept.getAttribute("src")).toBe("data:small");
    expect(kept.alt).toBe("Only the preview can be shown");
    expect(document.activeElement).toBe(frame.querySelector(".chat-viewer-close"));
  });
});
