import { describe, expect, it } from "vitest";
import { fileKind, formatSize, HeldList, placePanel, readState, type HeldItem } from "./items";

function listWith(items: HeldItem[] = []) {
  let id = 0;
  return new HeldList({ items, lastRemoved: [] }, { now: () => 5, newId: () => `n${++id}` });
}

const file = (id: string, path: string, snippet = false): HeldItem => ({
  id,
  kind: "file",
  paths: [path],
  name: path.split("/").pop() ?? path,
  addedAt: 1,
  locked: false,
  snippet,
});

describe("the held list", () => {
  it("adds only paths it does not hold yet", () => {
    const list = listWith([file("a", "/x/a.txt")]);
    const added = list.add(["/x/a.txt", "/x/b.pdf", "/x/b.pdf", "C:\\docs\\c.doc"], false);
    expect(added.map((item) => item.name)).toEqual(["b.pdf", "c.doc"]);
    expect(list.state.items).toHaveLength(3);
  });

  it("merges a pile and two new files into one stack in the pile's place", () => {
    const list = listWith([file("z", "/z"), file("a", "/a", true)]);
    const added = list.add(["/b", "/c"], false);
    const id = list.merge(["a", ...added.map((item) => item.id)]);
    expect(list.state.items.map((item) => item.id)).toEqual(["z", id]);
    expect(list.state.items[1]).toMatchObject({ kind: "stack", name: "3 items", paths: ["/a", "/b", "/c"], snippet: false });
  });

  it("takes a path out of a stack of two and keeps it as the last removal", () => {
    const list = listWith([{ ...file("s", "/a"), kind: "stack", paths: ["/a", "/b"], name: "2 items" }]);
    list.removePaths("s", ["/a"]);
    expect(list.state.items[0]).toMatchObject({ kind: "file", name: "b", paths: ["/b"] });
    expect(list.state.lastRemoved).toEqual([expect.objectContaining({ paths: ["/a"], kind: "file" })]);
    list.removePaths("s", ["/b"]);
    expect(list.state.items).toEqual([]);
    expect(list.state.lastRemoved.map((item) => item.id)).toEqual(["s"]);
  });

  it("reads only well-formed items from a document", () => {
    const state = readState({ state: { items: [file("a", "/a"), { id: 3 }, { id: "b", paths: [] }], lastRemoved: "x" } });
    expect(state.items.map((item) => item.id)).toEqual(["a"]);
    expect(state.lastRemoved).toEqual([]);
    expect(readState(null)).toEqual({ items: [], lastRemoved: [] });
  });
});

describe("kinds and sizes", () => {
  it.each([
    ["/a/Report.PDF", false, "pdf"],
    ["/a/photo.jpeg", false, "image"],
    ["/a/notes.md", false, "markdown"],
    ["/a/archive.tar.gz", false, "archive"],
    ["/a/.bashrc", false, "generic"],
    ["/a/photos.png", true, "folder"],
  ])("%s is %s", (path, isDirectory, kind) => {
    expect(fileKind(path, isDirectory as boolean)).toBe(kind);
  });

  it.each([
    [null, "—"],
    [1, "1 b"],
    [1023, "1023 b"],
    [1536, "1.5 KB"],
    [10 * 1024 * 1024, "10 MB"],
    [5 * 1024 ** 5, "5120 TB"],
  ])("%s bytes read %s", (size, text) => {
    expect(formatSize(size, (n) => `${n} b`)).toBe(text);
  });
});

describe("the panel's place", () => {
  const work = { x: 0, y: 0, width: 1920, height: 1040 };
  it("opens on the left of a pile near the right edge", () => {
    const box = placePanel({ x: 1600, y: 400, width: 240, height: 208 }, work);
    expect(box).toEqual({ x: 1232, y: 354, width: 360, height: 300 });
  });
  it("opens below when neither side has 160 px and below has 80", () => {
    const narrow = { x: 0, y: 0, width: 400, height: 800 };
    const box = placePanel({ x: 100, y: 100, width: 200, height: 208 }, narrow);
    expect(box).toEqual({ x: 40, y: 316, width: 360, height: 300 });
  });
});
