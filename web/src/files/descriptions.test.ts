// The descriptions on their own: each path is asked for once, and a folder
// is known as one once the host says so.
import { beforeAll, describe, expect, it } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./descriptions";

let M: typeof Module;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./descriptions");
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the file descriptions", () => {
  it("asks for each path once, even while a question is out, and then names its kind and size", async () => {
    const asked: string[][] = [];
    let described = 0;
    const known = M.fileDescriptions(async <T>(_name: string, args?: Record<string, unknown>) => {
      const paths = args!.paths as string[];
      asked.push(paths);
      return paths.map((path) => ({ path, isDirectory: path === "/docs.pdf", exists: true, size: path === "/a.json" ? 2048 : null })) as T;
    }, () => (described += 1));
    expect([known.kindOf("/docs.pdf"), known.kindLabel("/a.json"), known.sizeText("/a.json")]).toEqual(["pdf", "JSON · .json", "—"]);
    known.describe(["/docs.pdf", "/a.json"]);
    known.describe(["/a.json", "/b.md"]);
    await settle();
    known.describe(["/docs.pdf", "/b.md"]);
    expect(asked).toEqual([["/docs.pdf", "/a.json"], ["/b.md"]]);
    expect([known.kindOf("/docs.pdf"), known.kindLabel("/docs.pdf"), known.sizeText("/a.json"), described]).toEqual([
      "folder",
      "Folder",
      "2.0 KB",
      2,
    ]);
  });
});
