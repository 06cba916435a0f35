import { describe, expect, it } from "vitest";
import { dozePlacement } from "./doze";
import { draftActions, readStepsPreview } from "./preview";

describe("steps preview", () => {
  it("reads the payload and refuses malformed steps", () => {
    expect(readStepsPreview({ petId: "motu", draftId: "d", steps: [{ play: "spin", repeat: 2 }, { wait: 300 }] })).toEqual({
      petId: "motu",
      draftId: "d",
      steps: [{ play: "spin", repeat: 2 }, { wait: 300 }],
    });
    expect(readStepsPreview({ petId: "motu", steps: [] })?.draftId).toBeNull();
    expect(readStepsPreview({ petId: "motu", steps: [{ jump: 1 }] })).toBeNull();
    expect(readStepsPreview({ petId: "motu", steps: "spin" })).toBeNull();
    expect(readStepsPreview({ steps: [] })).toBeNull();
  });

  it("takes the frames of the draft's added actions from its preview layer", () => {
    const spin = { label: "Spin", image: "actions/spin.png", durations: [100, 120], loopFrames: [1, 2] };
    const hop = { label: "Hop", image: "actions/hop.png", durations: [90] };
    const old = { label: "Old", image: "assets/0123456789abcdef.png", durations: [80] };
    const drafts = [
      { id: "d1", petId: "other", addedActions: ["spin"], preview: { actions: { spin }, rules: [] } },
      // `old` is the pet's own action, kept in the preview but not added.
      { id: "d1", petId: "motu", addedActions: ["spin", "hop", "gone"], preview: { actions: { spin, hop, old }, rules: [] } },
      { id: "d2", petId: "motu", addedActions: ["bad"], preview: { actions: { bad: { durations: "x" } }, rules: [] } },
    ];
    expect(draftActions(drafts, "d1", "motu")).toEqual({
      spin: { durations: [100, 120], loopFrames: [1, 2] },
      hop: { durations: [90], loopFrames: null },
    });
    expect(draftActions(drafts, "d2", "motu")).toEqual({});
    expect(draftActions(drafts, "d3", "motu")).toEqual({});
    expect(draftActions(undefined, "d1", "motu")).toEqual({});
  });
});

describe("doze placement", () => {
  it.each([
    [{ action: "@sleep", on: true, top: { x: 0.4, y: 0.3 } }, { x: 0.4, y: 0.3, left: false }],
    [{ action: "sleep", on: true, top: { x: 0.8, y: 0.2 } }, { x: 0.8, y: 0.2, left: true }],
    [{ action: "@sleep", on: false, top: null }, null],
    [{ action: "stretch", on: true, top: { x: 0.4, y: 0.3 } }, null],
  ])("%o", (hold, expected) => {
    expect(dozePlacement(hold)).toEqual(expected);
  });
});
