// The composer on its own: what a message says and carries, when nothing is
// sent, the recalled question, and a screenshot's draft.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./composer";
import type { Composer } from "./composer";
import type { Outgoing } from "./conversation";

let M: typeof Module;
let parts: {
  tray: typeof import("./attachmentTray");
  status: typeof import("./status");
  search: typeof import("./searchToggle");
};
beforeAll(async () => {
  await settleEnglish();
  M = await import("./composer");
  parts = { tray: await import("./attachmentTray"), status: await import("./status"), search: await import("./searchToggle") };
});

const sent: Outgoing[] = [];
let busy: boolean;
let asked: string | undefined;
const shot = { data: "UE5H", preview: "data:image/png;base64,UE5H" };

function make(): Composer {
  const status = parts.status.statusLine();
  const tray = parts.tray.attachmentTray({
    codec: { decode: async () => ({ width: 1, height: 1 }) as unknown as ImageBitmap, toPng: () => shot.preview },
    invoke: async () => undefined as never,
    status,
    adding: () => {},
    added: () => {},
  });
  const search = parts.search.searchToggle({ openSettings: () => {} });
  search.apply({ enabled: true, search: { id: "web" } });
  const row = M.composer(
    { tray, status, search, snip: document.createElement("button") },
    { busy: () => busy, send: (turn) => sent.push(turn), stop: () => {}, lastAsked: () => asked },
  );
  document.body.replaceChildren(row.element);
  return row;
}

const key = (row: Composer, init: KeyboardEventInit) =>
  row.textarea.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));

beforeEach(() => {
  sent.length = 0;
  busy = false;
  asked = undefined;
});

describe("the chat window's composer", () => {
  it("asks about a picture sent alone, with the web search pressed once, and empties itself", () => {
    const row = make();
    row.element.querySelector<HTMLButtonElement>(".chat-globe")!.click();
    row.attachScreenshot(shot, undefined);
    key(row, { key: "Enter" });
    key(row, { key: "Enter" });
    expect(sent).toEqual([{ text: "What is this?", picture: shot, forceSearch: true, files: [] }]);
    expect(row.empty).toBe(true);
  });

  it("sends nothing while a turn runs, on Shift+Enter, or inside a composition", () => {
    const row = make();
    row.textarea.value = "hello";
    busy = true;
    key(row, { key: "Enter" });
    busy = false;
    key(row, { key: "Enter", shiftKey: true });
    key(row, { key: "Enter", isComposing: true });
    expect(sent).toEqual([]);
    expect(row.textarea.value).toBe("hello");
  });

  it("brings the last question back into an empty field only", () => {
    const row = make();
    key(row, { key: "ArrowUp" });
    expect(row.textarea.value).toBe("");
    asked = "what was that?";
    row.textarea.value = "typed";
    key(row, { key: "ArrowUp" });
    expect(row.textarea.value).toBe("typed");
    row.textarea.value = "";
    key(row, { key: "ArrowUp" });
    expect(row.textarea.value).toBe("what was that?");
  });

  it("takes a screenshot's draft only into a field the user left empty", () => {
    const row = make();
    row.attachScreenshot(shot, "draft before the snip");
    expect(row.textarea.value).toBe("draft before the snip");
    row.textarea.value = "typed since";
    row.attachScreenshot(shot, "another draft");
    expect(row.textarea.value).toBe("typed since");
    expect(document.activeElement).toBe(row.textarea);
  });
});
