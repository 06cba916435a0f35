// The bubble's message area on its own: the answer's pace, and where the
// view stands as content comes in.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import type * as Module from "./messageArea";
import type { MessageArea } from "./messageArea";
import { englishTestHost, Frames } from "./testHost";

let M: typeof Module;

beforeAll(async () => {
  await englishTestHost();
  M = await import("./messageArea");
});

let frames: Frames;
let area: MessageArea;
let parts: Module.MessageElements;
let running = true;
const drained: string[] = [];

beforeEach(() => {
  frames = new Frames();
  parts = {
    messages: document.createElement("div"),
    thread: document.createElement("div"),
    mine: document.createElement("p"),
    answer: document.createElement("div"),
  };
  parts.messages.append(parts.thread, parts.mine, parts.answer);
  document.body.replaceChildren(parts.messages);
  drained.length = 0;
  running = true;
  area = M.messageArea(parts, frames.clock, { cps: 30, maxCps: 60, backlog: 24 }, {
    running: () => running,
    painting: () => {},
    painted: () => {},
    drained: () => drained.push(area.shown),
  });
});

describe("the answer in the message area", () => {
  it("shows streamed text at its reading pace, and tells once when a finished answer is all shown", () => {
    area.push("0123456789".repeat(2));
    frames.run(1 / 3);
    expect(area.shown).toHaveLength(10);
    expect(area.whole).toBe("0123456789".repeat(2));
    area.finish(`${"0123456789".repeat(2)} and **the rest**`);
    frames.run(1.3);
    expect(parts.answer.textContent!.trim()).toBe("01234567890123456789 and the rest");
    expect(parts.answer.querySelector("strong")?.textContent).toBe("the rest");
    frames.run(1);
    expect(drained).toEqual(["01234567890123456789 and **the rest**"]);
  });

  it("puts a rewritten answer in place at once, and shows the stopped text when nothing came", () => {
    area.push("first draft");
    frames.run(0.1);
    area.rewind("second");
    expect(parts.answer.textContent!.trim()).toBe("second");
    area.finish("another answer altogether");
    expect(area.shown).toBe("another answer altogether");
    frames.run(0.1);
    expect(drained).toEqual(["another answer altogether"]);

    area.clear();
    area.stop("Stopped");
    frames.run(0.1);
    expect([parts.answer.textContent!.trim(), drained.at(-1)]).toEqual(["Stopped", "Stopped"]);
  });
});

describe("where the message area's view stands", () => {
  // `content` pixels in an area 180 pixels high; the scroll position stays in range.
  function geometry(content: () => number) {
    const { messages } = parts;
    let top = 0;
    const end = () => Math.max(0, content() - 180);
    Object.defineProperty(messages, "scrollHeight", { get: content });
    Object.defineProperty(messages, "clientHeight", { get: () => 180 });
    Object.defineProperty(messages, "scrollTop", {
      get: () => (top = Math.min(top, end())),
      set: (value: number) => (top = Math.max(0, Math.min(value, end()))),
    });
    return {
      end,
      wheelTo(to: number) {
        messages.dispatchEvent(new WheelEvent("wheel", { deltaY: -120 }));
        messages.scrollTop = to;
        messages.dispatchEvent(new Event("scroll"));
      },
    };
  }

  it("keeps the end in view until the user scrolls away, and again with new content", () => {
    let height = 400;
    const view = geometry(() => height);
    area.keepLatest();
    expect(parts.messages.scrollTop).toBe(view.end());
    view.wheelTo(100);
    height = 600;
    area.keepLatest();
    expect(parts.messages.scrollTop).toBe(100);
    expect(area.overflowing()).toBe(true);
    area.clear();
    area.keepLatest();
    expect(parts.messages.scrollTop).toBe(view.end());
  });

  it("shows a card taller than the area from its top", () => {
    geometry(() => 1000);
    const card = document.createElement("div");
    parts.messages.append(card);
    parts.messages.getBoundingClientRect = () => DOMRect.fromRect({ y: 0, height: 180 });
    card.getBoundingClientRect = () => DOMRect.fromRect({ y: 300, height: 400 });
    area.reveal(card);
    expect(parts.messages.scrollTop).toBe(300);
  });
});
