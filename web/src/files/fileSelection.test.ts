// The panel's choice of rows on its own.
import { describe, expect, it } from "vitest";
import { fileSelection } from "./fileSelection";

const paths = ["a", "b", "c", "d", "e"];

describe("the choice of rows", () => {
  it("extends from the anchor with Shift, turns a row over without, and forgets what is no longer held", () => {
    const chosen = fileSelection();
    chosen.click(paths, "b", false);
    chosen.click(paths, "d", true);
    expect(chosen.of(paths)).toEqual(["b", "c", "d"]);
    chosen.click(paths, "c", false);
    expect(chosen.of(paths)).toEqual(["b", "d"]);
    chosen.drop(["c", "d"]);
    // The anchor went with its row: Shift+click chooses only the row.
    chosen.click(paths, "e", true);
    expect(chosen.of(paths)).toEqual(["b", "e"]);
    expect(chosen.chosenOr(paths)).toEqual(["b", "e"]);
    chosen.reset();
    expect(chosen.chosenOr(paths)).toEqual(paths);
  });

  it("keeps a chosen row's company for a menu or a drag on it, and chooses an unchosen row alone", () => {
    const chosen = fileSelection();
    chosen.add(["a", "b"]);
    expect(chosen.only("a", true)).toBe(false);
    expect(chosen.all()).toEqual(["a", "b"]);
    expect(chosen.only("c", false)).toBe(true);
    expect(chosen.all()).toEqual(["c"]);
    // Without the anchor the range still starts where it was.
    chosen.set("a", true);
    chosen.only("e", false);
    chosen.click(paths, "c", true);
    expect(chosen.of(paths)).toEqual(["a", "b", "c", "e"]);
    chosen.clear();
    chosen.click(paths, "b", true);
    expect(chosen.of(paths)).toEqual(["a", "b"]);
  });
});
