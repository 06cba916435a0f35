// The card's state on its own: written on the card with its mode, told to
// the parts, and a state it refuses is not taken.
import { describe, expect, it } from "vitest";
import { cardStage } from "./stage";

describe("the card's stage", () => {
  it("writes each state with the mode of the moment, and keeps out the states it refuses", () => {
    const card = document.createElement("div");
    const told: string[] = [];
    let approving = false;
    const stage = cardStage(card, {
      refuses: (next) => approving && next !== "authorization",
      changed: (state, mode) => told.push(`${state}/${mode}`),
    });
    stage.mode = "translate";
    expect(card.dataset.mode).toBeUndefined();
    stage.set("thinking");
    approving = true;
    stage.set("answer");
    stage.set("authorization");
    expect([stage.state, card.dataset.state, card.dataset.mode, told]).toEqual([
      "authorization", "authorization", "translate", ["thinking/translate", "authorization/translate"],
    ]);
  });
});
