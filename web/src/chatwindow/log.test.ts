// The chat log on its own: how an answer stands in its bubble.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./log";
import "./chatWindow.css";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./log");
});

describe("the chat log", () => {
  it("leaves only the bubble's padding above the answer's first line and below its last", () => {
    const box = document.createElement("div");
    document.body.replaceChildren(box);
    const log = M.chatLog(box, { viewImage: () => {} });
    log.set([{ role: "pet", text: "First paragraph.\n\n- a point\n- another\n\nLast paragraph.", at: Date.now() }]);
    const blocks = [...box.querySelectorAll<HTMLElement>(".chat-bubble .rich-reply > div")];
    expect(blocks).toHaveLength(3);
    expect(getComputedStyle(blocks[0].firstElementChild!).marginTop).toBe("0px");
    expect(getComputedStyle(blocks[2].lastElementChild!).marginBottom).toBe("0px");
    expect(getComputedStyle(blocks[1].firstElementChild!).marginTop).not.toBe("0px");
  });
});
