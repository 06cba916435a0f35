import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { enterTestHost, flush, type TestHost } from "../bubble/testHost";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Card from "./card";

let C: typeof Card;
let host: TestHost;
let root: HTMLElement;
let unmount: (() => void) | undefined;

beforeAll(async () => {
  await settleEnglish();
  C = await import("./card");
});

beforeEach(() => {
  host = enterTestHost();
  host.answers = {
    snip_card: () => ({ ok: true, value: null }),
    get_state: () => ({ ok: true, value: { settings: null } }),
    size_snip_card: () => ({ ok: true, value: null }),
    snip_topics: () => ({ ok: true, value: { current: null, topics: [] } }),
    snip_card_ask: () => ({ ok: true, value: null }),
    snip_card_close: () => ({ ok: true, value: null }),
  };
});

afterEach(() => {
  unmount?.();
  unmount = undefined;
  document.getSelection()?.removeAllRanges();
  document.body.replaceChildren();
  delete window.webkit;
});

const card = (over: Partial<Card.CardPayload> = {}): Card.CardPayload => ({
  generation: 3,
  preview: "data:image/png;base64,AAAA",
  canVision: false,
  brainEnabled: true,
  translation: true,
  ocr: null,
  ...over,
});

const line = (t: string, x: number, row: number): Card.OcrLine => ({ t, x, y: 0.1 + row * 0.3, w: 0.3, h: 0.2, row });

async function mount(): Promise<void> {
  root = document.createElement("div");
  root.id = "app";
  document.body.append(root);
  unmount = C.mountSnipCard(root);
  await flush();
}

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;

// Selects the text of the text layer's entries from `first` to `last`.
function selectEntries(first: number, last: number): void {
  const entries = root.querySelectorAll(".snip-text-line");
  const range = document.createRange();
  range.setStart(entries[first].firstChild!, 0);
  range.setEnd(entries[last].firstChild!, entries[last].textContent!.length);
  const selection = document.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
  document.dispatchEvent(new Event("selectionchange"));
}

describe("spacing and sizes", () => {
  it("puts a blank only between Latin letters or digits away from brackets and punctuation", () => {
    const cases: [string | undefined, string | undefined, boolean][] = [
      ["o", "w", true],
      ["好", "世", false],
      ["文", "a", true],
      ["(", "a", false],
      ["a", ",", false],
      ["a", ")", false],
      ["。", "a", false],
      ["é", "é", false],
      ["안", "하", false],
      [undefined, "a", false],
    ];
    for (const [a, b, want] of cases) expect(C.blankBetween(a, b), `${a} ${b}`).toBe(want);
  });

  it("shows one preview pixel per physical pixel, shrunk to 760 by 520", () => {
    expect(C.pictureSize(1500, 600, 1.5)).toEqual({ width: 760, height: 304 });
    expect(C.pictureSize(400, 100, 2)).toEqual({ width: 200, height: 50 });
    expect(C.pictureSize(300, 3000, 1)).toEqual({ width: 52, height: 520 });
  });

  it("normalises a selection for copying", () => {
    expect(C.normaliseSelection("\u00a0a b  \n\n\n\nc\t\n")).toBe("a b\n\nc");
  });
});

describe("the card page", () => {
  it("waits for recognition, then lays the text over the picture as text only", async () => {
    await mount();
    host.event("snip-card", card());
    await flush();
    expect($(".snip-status").textContent).toBe("Recognizing text…");
    expect($(".snip-footer").hidden).toBe(true);
    expect($<HTMLButtonElement>(".snip-copy-text").disabled).toBe(true);
    expect($<HTMLButtonElement>(".snip-translate").disabled).toBe(true);
    expect($<HTMLImageElement>(".snip-image").getAttribute("src")).toBe("data:image/png;base64,AAAA");

    // An older card's result changes nothing.
    host.event("snip-card-ocr", { generation: 2, ocr: { lines: [line("old", 0, 0)], text: "old" } });
    expect($(".snip-text-layer").textContent).toBe("");

    const hostile = '<img src=x onerror="alert(1)">';
    const text = `Hello world\n你好世界\n${hostile}`;
    host.event("snip-card-ocr", {
      generation: 3,
      ocr: {
        lines: [line("Hello", 0, 0), line("world", 0.4, 0), line("你好", 0, 1), line("世界", 0.4, 1), line(hostile, 0, 2)],
        text,
      },
    });
    const entries = [...root.querySelectorAll(".snip-text-line")].map((node) => node.textContent);
    expect(entries).toEqual(["Hello ", "world", "你好", "世界", hostile]);
    expect(root.querySelectorAll(".snip-text-layer br")).toHaveLength(3);
    expect(root.querySelector(".snip-text-layer img")).toBeNull();
    expect($(".snip-plain-text").textContent).toBe(text);
    expect(root.querySelector(".snip-plain-text img")).toBeNull();
    expect($(".snip-status").textContent).toBe("Drag over the image to select text");
    expect($(".snip-footer").hidden).toBe(false);
    expect($<HTMLButtonElement>(".snip-copy-text").disabled).toBe(false);
  });

  it("tells the host its size again once the recognised text is in", async () => {
    await mount();
    host.event("snip-card", card());
    await flush();
    const before = host.called("size_snip_card").length;
    host.event("snip-card-ocr", { generation: 2, ocr: { lines: [line("old", 0, 0)], text: "old" } });
    await flush();
    expect(host.called("size_snip_card")).toHaveLength(before);
    host.event("snip-card-ocr", { generation: 3, ocr: { lines: [line("Hello", 0, 0)], text: "Hello" } });
    await flush();
    expect(host.called("size_snip_card").slice(before)).toEqual([expect.objectContaining({ generation: 3 })]);
  });

  it("names each recognition outcome", async () => {
    await mount();
    host.event("snip-card", card({ ocr: { lines: [], text: "", error: "ocrLanguage" } }));
    expect($(".snip-status").textContent).toContain("language pack");
    host.event("snip-card", card({ ocr: { lines: [], text: "", error: "recognize" } }));
    expect($(".snip-status").textContent).toBe("Text recognition failed. You can still copy the image");
    host.event("snip-card", card({ ocr: { lines: [], text: "" } }));
    expect($(".snip-status").textContent).toBe("No text found in the image");
    expect($(".snip-footer").hidden).toBe(true);
  });

  it("lists topics as text with the open one chosen, and hides what the switches leave out", async () => {
    host.answers.snip_topics = () => ({
      ok: true,
      value: { current: 7, topics: [{ id: 7, title: "<b>Lunch</b>" }, { id: 5, title: "" }] },
    });
    await mount();
    host.event("snip-card", card());
    await flush();
    const options = [...root.querySelectorAll<HTMLOptionElement>(".snip-topics option")];
    expect(options.map((option) => [option.value, option.textContent])).toEqual([
      ["", "New topic"],
      ["7", "Current · <b>Lunch</b>"],
      ["5", "Untitled topic"],
    ]);
    expect(root.querySelector(".snip-topics b")).toBeNull();
    expect($<HTMLSelectElement>(".snip-topics").value).toBe("7");
    expect($(".snip-hint").hidden).toBe(true);

    host.event("snip-card", card({ generation: 4, brainEnabled: false, translation: false }));
    await flush();
    expect($(".snip-ask").hidden).toBe(true);
    expect($(".snip-destination").hidden).toBe(true);
    expect($(".snip-translate").hidden).toBe(true);
    expect($(".snip-hint").hidden).toBe(false);
    expect($(".snip-hint").textContent).toBe("Set up a model to translate and ask too (double-click the pet to set it up)");
  });

  it("asks about the picture or the selected text in the chosen topic", async () => {
    host.answers.snip_topics = () => ({ ok: true, value: { current: 7, topics: [{ id: 7, title: "Lunch" }] } });
    await mount();
    host.event("snip-card", card({ ocr: { lines: [line("Total", 0, 0), line("42", 0.4, 0)], text: "Total 42" } }));
    await flush();
    const box = $<HTMLTextAreaElement>(".snip-question");

    // Enter during an input method's composition does not send.
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true }));
    await flush();
    expect(host.called("snip_card_ask")).toEqual([]);

    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await flush();
    expect(host.called("snip_card_ask").at(-1)).toEqual({ generation: 3, question: "What is this?", topic: 7 });
    expect($(".snip-status").textContent).toBe("Sent. The answer appears in the bubble above your pet");

    selectEntries(0, 1);
    expect($(".snip-copy-text").textContent).toBe("Copy selection");
    // The end element follows the drag to where the selection ends.
    expect(root.querySelectorAll(".snip-text-line")[1].nextElementSibling?.className).toContain("snip-text-end");
    expect(box.placeholder).toBe("Ask about the selected text… (Enter to send)");
    $<HTMLSelectElement>(".snip-topics").value = "";
    // The bubble opened under the pet this time.
    host.answers.snip_card_ask = () => ({ ok: true, value: { side: "below" } });
    $(".snip-send").click();
    await flush();
    expect(host.called("snip_card_ask").at(-1)).toEqual({
      generation: 3,
      question: "This text from the screenshot: “Total 42”\nWhat does this mean?",
      topic: null,
    });
    expect($(".snip-status").textContent).toBe("Sent. The answer appears in the bubble below your pet");

    host.answers.snip_card_ask = () => ({ ok: false, value: "disabled" });
    box.value = "Why?";
    $(".snip-send").click();
    await flush();
    // A failure word is shown through its sentence.
    expect($(".snip-status").textContent).toBe("Duvaziviv IV is off");
    expect(box.value).toBe("Why?");
  });

  it("sends the text to translate and says on the card where the translation went", async () => {
    host.answers.snip_card_translate = () => ({ ok: true, value: null });
    await mount();
    host.event("snip-card", card({ ocr: { lines: [line("Total", 0, 0)], text: "Total" } }));
    await flush();
    $(".snip-translate").click();
    await flush();
    expect(host.called("snip_card_translate")).toEqual([{ text: "Total" }]);
    expect($(".snip-status").textContent).toBe("The translation appears in the bubble above your pet");

    host.answers.snip_card_translate = () => ({ ok: false, value: "Nothing to translate" });
    $(".snip-translate").click();
    await flush();
    expect($(".snip-status").textContent).toBe("Nothing to translate");
  });

  it("copies the picture, says so, and closes with Escape", async () => {
    host.answers.snip_copy_image = () => ({ ok: false, value: "Can't write to the clipboard right now" });
    await mount();
    host.event("snip-card", card());
    await flush();
    $(".snip-copy-image").click();
    await flush();
    expect(host.called("snip_copy_image")).toEqual([{ generation: 3 }]);
    expect($(".snip-copy-image").textContent).toBe("Try again");

    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flush();
    expect(host.called("snip_card_close")).toEqual([{ generation: 3 }]);
    // A closed card takes no more results.
    host.event("snip-card-ocr", { generation: 3, ocr: { lines: [line("late", 0, 0)], text: "late" } });
    expect($(".snip-text-layer").textContent).toBe("");
  });

  it("moves its window by the header, but not by the close button or the picture", async () => {
    host.answers["plugin:window|start_dragging"] = () => ({ ok: true, value: null });
    await mount();
    host.event("snip-card", card());
    await flush();
    const press = (selector: string, button = 0) =>
      $(selector).dispatchEvent(new MouseEvent("mousedown", { button, bubbles: true }));
    press(".snip-title");
    press(".snip-header", 2);
    press(".snip-close");
    press(".snip-image");
    await flush();
    expect(host.called("plugin:window|start_dragging")).toHaveLength(1);
  });

  // The card's style sheet applies here (the test build loads it): the
  // header's box covers the card's top padding, its side padding and the
  // gap down to the picture, where a press would otherwise start a text
  // selection of the whole card.
  it("takes the whole strip above the picture as its header", async () => {
    await mount();
    const px = (value: string) => Number.parseFloat(value) || 0;
    const shell = getComputedStyle($(".snip-card"));
    const header = getComputedStyle($(".snip-header"));
    const gap = px(shell.rowGap) || px(shell.gap);
    expect([px(header.marginTop), px(header.marginLeft), px(header.marginRight), px(header.marginBottom)]).toEqual([
      -px(shell.paddingTop),
      -px(shell.paddingLeft),
      -px(shell.paddingRight),
      -gap,
    ]);
    expect(gap).toBeGreaterThan(0);
    expect(px(shell.paddingTop)).toBeGreaterThan(0);
  });
});
