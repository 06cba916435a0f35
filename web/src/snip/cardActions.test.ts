// The card's buttons and question on their own: what is asked, copied and
// translated, with a selection and without.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { settleEnglish } from "../i18n/testEnglish";
import type * as Module from "./cardActions";
import type { TopicChooser } from "./topicChooser";

let M: typeof Module;
let t: (key: string) => string;
beforeAll(async () => {
  await settleEnglish();
  M = await import("./cardActions");
  ({ t } = await import("../i18n/language"));
});
afterEach(() => vi.useRealTimers());

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function make(state: { selection: string; text: string; generation?: number; ready?: boolean; refuse?: string[] }) {
  const calls: [string, unknown][] = [];
  const said: string[] = [];
  const topics = { chosen: 4, ready: state.ready ?? true } as TopicChooser;
  const actions = M.cardActions({
    call: async <T>(name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      if (state.refuse?.includes(name)) throw new Error("snip.expired");
      return null as T;
    },
    selection: () => state.selection,
    text: () => state.text,
    generation: () => state.generation,
    topics,
    status: (text) => said.push(text),
  });
  document.body.replaceChildren(actions.buttons, actions.form);
  actions.refresh();
  return { actions, calls, said, button: (name: string) => document.querySelector<HTMLButtonElement>(`.snip-${name}`)! };
}

describe("the snip card's actions", () => {
  it("asks about the selected text with the typed question, in the chosen topic, and empties the field", async () => {
    const { actions, calls, said } = make({ selection: "Hello", text: "Hello world", generation: 3 });
    actions.question.value = "  ";
    actions.question.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    expect(calls).toEqual([["snip_card_ask", { generation: 3, question: expect.stringContaining("Hello"), topic: 4 }]]);
    expect(said).toEqual([t("snip.sent")]);
    expect(actions.question.value).toBe("");
  });

  it.each([
    ["no card is open", { generation: undefined }],
    ["the topics are still loading", { generation: 3, ready: false }],
  ])("asks nothing while %s", async (_case, state) => {
    const { actions, calls } = make({ selection: "", text: "x", ...state });
    actions.form.requestSubmit();
    await settle();
    expect(calls).toEqual([]);
  });

  it("copies the selection, else the whole text, and says for a while how it went", async () => {
    vi.useFakeTimers();
    const state = { selection: "", text: "", generation: 3, refuse: ["copy_translation"] };
    const { actions, calls, button } = make(state);
    expect([button("copy-text").disabled, button("translate").disabled]).toEqual([true, true]);
    state.text = "Hello world";
    actions.refresh();
    button("copy-text").click();
    await settle();
    expect(button("copy-text").textContent).toBe("Try again");
    vi.advanceTimersByTime(1400);
    expect(button("copy-text").textContent).toBe("Copy text");
    state.selection = "world";
    actions.refresh();
    button("translate").click();
    expect(calls.map(([, args]) => (args as { text?: string }).text)).toEqual(["Hello world", "world"]);
    expect(button("copy-text").textContent).toBe("Copy selection");
  });
});
