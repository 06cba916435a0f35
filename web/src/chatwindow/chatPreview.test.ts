import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type * as Page from "./index";
import type * as Preview from "./chatPreview";
import type { PictureCodec } from "./attachments";
import { settleEnglish } from "../i18n/testEnglish";

let P: typeof Page;
let B: typeof Preview;

const codec: PictureCodec = {
  decode: async () => ({ width: 10, height: 10 }) as unknown as ImageBitmap,
  toPng: () => "data:image/png;base64,UE5H",
};

beforeAll(async () => {
  await settleEnglish();
  P = await import("./index");
  B = await import("./chatPreview");
});

let unmount: (() => void) | undefined;
afterEach(() => {
  unmount?.();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("the chat window outside the program", () => {
  async function mount() {
    const root = document.createElement("div");
    document.body.append(root);
    unmount = await P.mountChatWindow(root, { codec, preview: B.previewBackend() });
    const rows = () => [...root.querySelectorAll<HTMLElement>(".chat-log > .chat-row")];
    const send = (text: string) => {
      const area = root.querySelector("textarea")!;
      area.value = text;
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };
    return { root, rows, send };
  }

  it("shows a sample conversation and streams its own answer to a message", async () => {
    const { root, rows, send } = await mount();
    expect(rows()).toHaveLength(6);
    vi.useFakeTimers();
    send("hello there");
    await vi.advanceTimersByTimeAsync(300 + 30 * 5);
    const streaming = rows().at(-1)!.textContent!;
    expect(streaming.length).toBeGreaterThan(0);
    expect("（预览）收到：hello there").toContain(streaming.trim());
    await vi.advanceTimersByTimeAsync(30 * 40);
    await flush();
    expect(rows().at(-1)!.textContent).toContain("（预览）收到：hello there");
    expect(root.querySelector(".chat-stop")!.hasAttribute("hidden")).toBe(true);
  });

  it("stops an answer on the stop button, and loads other samples through its hooks", async () => {
    const { root, rows, send } = await mount();
    vi.useFakeTimers();
    send("stop me");
    await vi.advanceTimersByTimeAsync(100);
    root.querySelector<HTMLButtonElement>(".chat-stop")!.click();
    await vi.advanceTimersByTimeAsync(10);
    await flush();
    expect(rows().at(-1)!.textContent).toContain("Stopped");
    vi.useRealTimers();

    await window.__nesto!.chat("empty", "night");
    expect(rows()).toHaveLength(0);
    expect(document.documentElement.dataset.theme).toBe("night");
    await window.__nesto!.chat("image");
    expect(rows()[0].querySelector(".chat-tag")?.textContent ?? rows()[0].textContent).toContain("Image");
  });

  it("covers the window with the translations view of given records through its hook", async () => {
    const { root } = await mount();
    window.__nesto!.translations([{ id: 3, source: "Bonjour", result: "Hello", at: Date.now(), into: "en" }], true);
    await flush();
    const view = root.querySelector<HTMLElement>(".chat-translation")!;
    expect(view.hidden).toBe(false);
    expect([...view.querySelectorAll(".translations-entry-source")].map((entry) => entry.textContent)).toEqual(["Bonjour"]);
    expect(view.querySelector(".translations-failed")).toBeNull();
  });
});
