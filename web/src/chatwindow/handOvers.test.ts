// The hand-overs on their own: in what order an opening takes them, and
// that the field gets the keyboard only when nothing came.
import { describe, expect, it } from "vitest";
import { handOvers, type HandOverHooks } from "./handOvers";

function make(answers: Record<string, unknown>) {
  const events: string[] = [];
  const hooks: HandOverHooks = {
    invoke: async <T>(name: string, args?: Record<string, unknown>) => {
      events.push(args ? `${name}:${JSON.stringify(args)}` : name);
      if (!(name in answers)) throw new Error("not found");
      return answers[name] as T;
    },
    opening: () => events.push("opening"),
    ensureLoaded: async () => void events.push("ensureLoaded"),
    reload: async () => void events.push("reload"),
    switchTopic: async (call) => {
      await call();
      return true;
    },
    scrollToTurn: (id) => events.push(`scroll:${id}`),
    attachScreenshot: (shot, draft) => events.push(`shot:${shot.preview}:${draft}`),
    attachPaths: async (paths) => void events.push(`paths:${paths.join(",")}`),
    showTranslations: () => events.push("translations"),
    focus: () => events.push("focus"),
  };
  return { handed: handOvers(hooks), events };
}

describe("the chat window's hand-overs", () => {
  it("opens at a handed turn and takes the screenshot and files that wait, without taking the keyboard", async () => {
    const { handed, events } = make({
      take_chat_turn: [4, 12],
      reopen_chat_topic: null,
      take_pending_snip_image: { data: "D", preview: "P", draftText: "why?" },
      take_pending_chat_files: ["/a.txt", 3],
    });
    await handed.open();
    expect(events).toEqual([
      "opening",
      "take_chat_turn",
      'reopen_chat_topic:{"id":4}',
      "scroll:12",
      "take_pending_snip_image",
      "ensureLoaded",
      "shot:P:why?",
      "take_pending_chat_files",
      "ensureLoaded",
      "paths:/a.txt",
    ]);
  });

  it("reloads and gives the field the keyboard when nothing waits, and ignores malformed answers", async () => {
    const { handed, events } = make({ take_chat_turn: [4], take_pending_snip_image: { data: 1 }, take_pending_chat_files: [] });
    await handed.open();
    expect(events).toEqual(["opening", "take_chat_turn", "reload", "take_pending_snip_image", "take_pending_chat_files", "focus"]);
    const shown = make({ take_translations_request: true });
    await shown.handed.translationsRequest();
    const failing = make({});
    await failing.handed.translationsRequest();
    expect([shown.events.at(-1), failing.events.at(-1)]).toEqual(["translations", "take_translations_request"]);
  });
});
