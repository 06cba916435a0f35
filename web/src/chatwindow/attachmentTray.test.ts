// The tray on its own: what it attaches from paths and files, which refusal
// stays in the status line, and what it hands over.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bytesToBase64 } from "../base64";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./attachmentTray";
import type { PictureCodec } from "./attachments";

let M: typeof Module;
let S: typeof import("./status");
beforeAll(async () => {
  await settleEnglish();
  M = await import("./attachmentTray");
  S = await import("./status");
});

// Every blob decodes, but the one of type image/broken.
const codec: PictureCodec = {
  decode: async (blob) => {
    if (blob.type === "image/broken") throw new Error("undecodable");
    return { width: 10, height: 10 } as unknown as ImageBitmap;
  },
  toPng: () => "data:image/png;base64,UE5H",
};

const events: string[] = [];
let sources: Record<string, string>;

function make() {
  const status = S.statusLine();
  const tray = M.attachmentTray({
    codec,
    status,
    invoke: async <T>(name: string, args?: Record<string, unknown>) => {
      const path = String(args?.path);
      if (!(path in sources)) throw new Error("files.moved");
      events.push(`${name}:${path}`);
      return sources[path] as T;
    },
    adding: () => events.push("adding"),
    added: () => events.push("added"),
  });
  return { tray, status };
}

beforeEach(() => {
  events.length = 0;
  sources = { "/p/cat.png": bytesToBase64(new Uint8Array([1, 2])), "/p/notes.txt": bytesToBase64(new TextEncoder().encode("a note")) };
});

describe("the attachment tray", () => {
  it("attaches a picture and a document from paths, and keeps the last refusal in view", async () => {
    const { tray, status } = make();
    await tray.addPaths(["/p/cat.png", "/p/song.mp3", "/p/notes.txt"]);
    expect(tray.picture?.preview).toBe("data:image/png;base64,UE5H");
    expect(tray.fileCount).toBe(1);
    expect(tray.chips.textContent).toContain("notes.txt");
    expect(status.text).toBe("You can drop images, or txt, md, docx, html and pdf files");
    expect(events).toEqual(["adding", "chat_image_source:/p/cat.png", "library_source:/p/notes.txt", "added"]);
  });

  it("says why nothing was attached and does not report an attachment", async () => {
    const { tray, status } = make();
    await tray.addFiles([new File(["x"], "a.png", { type: "image/broken" })]);
    expect(status.text).toBe("This image can't be opened");
    await tray.addFiles([new File(["x"], "a.zip", { type: "application/zip" })]);
    expect(status.text).toBe("Only images, or txt, md, docx, html and pdf files");
    expect(events).toEqual(["adding", "adding"]);
    expect(tray.picture).toBeNull();
  });

  it("hands over what it holds once, and drops a file the user removed", async () => {
    const { tray } = make();
    await tray.addPaths(["/p/cat.png", "/p/notes.txt"]);
    await tray.addFiles([new File(["more"], "more.md", { type: "" })]);
    tray.chips.querySelector<HTMLButtonElement>(".chat-chip-remove")!.click();
    const taken = tray.take();
    expect(taken.picture).not.toBeNull();
    expect(taken.files.map((file) => [file.name, file.text])).toEqual([["more.md", "more"]]);
    expect([tray.picture, tray.fileCount, tray.pictureBox.hidden, tray.chips.hidden]).toEqual([null, 0, true, true]);
  });
});
