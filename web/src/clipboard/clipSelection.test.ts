// The choosing mode on its own.
import { describe, expect, it } from "vitest";
import { clipSelection } from "./clipSelection";

const clips = [1, 2, 3, 4].map((id) => ({ id, kind: "text" as const, preview: "", source: "", at: 0, pinned: false }));

describe("the clipboard's choosing mode", () => {
  it("extends a choice from its anchor, chooses all or none, and forgets clips no longer listed", () => {
    const chosen = clipSelection();
    chosen.set(true);
    chosen.toggle(clips, 0, false);
    chosen.toggle(clips, 2, true);
    expect(chosen.listed(clips)).toEqual([1, 2, 3]);
    chosen.prune(clips.slice(1));
    expect(chosen.listed(clips)).toEqual([2, 3]);
    // The anchor went with the new list: Shift turns over one row.
    chosen.toggle(clips, 3, true);
    expect(chosen.listed(clips)).toEqual([2, 3, 4]);
    chosen.toggleAll(clips);
    expect(chosen.listed(clips)).toEqual([1, 2, 3, 4]);
    chosen.toggleAll(clips);
    expect(chosen.listed(clips)).toEqual([]);
    chosen.toggle(clips, 1, false);
    chosen.set(false);
    expect([chosen.selecting, chosen.listed(clips)]).toEqual([false, []]);
  });
});
