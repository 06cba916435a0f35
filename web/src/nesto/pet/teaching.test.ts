import { beforeAll, describe, expect, it } from "vitest";
import type { StateSnapshot } from "../../library/client";
import { flush, mount, pet, prepareBlock, snapshotOf } from "./blockFixture";
import type * as TeachingModule from "./teaching";
import type * as DialModule from "./dial";
import type * as ForgetModule from "./forget";
import type { FocusClient } from "../../focus/focus";

let model: typeof TeachingModule;
let dial: typeof DialModule;
let forget: typeof ForgetModule;

beforeAll(async () => {
  await prepareBlock();
  model = await import("./teaching");
  dial = await import("./dial");
  forget = await import("./forget");
});

const action = (label: string) => ({ label, image: "assets/0123456789abcdef.png", durations: [100, 100] });

function layer(): TeachingModule.Layer {
  return {
    actions: { wiggle: action("Wiggle"), hop: action("Hop"), waving: action("Big wave") },
    rules: [
      { id: "double-wiggle", label: "Wiggle on double", when: { type: "event", event: "double-click" }, do: [{ play: "wiggle" }] },
      { id: "old-rule", label: "Old rule", when: { type: "every", minutes: 30 }, do: [{ play: "wiggle", repeat: 2 }] },
      { id: "daily-hop", label: "Morning hop", when: { type: "clock", at: "08:30", days: [1, 2, 3, 4, 5] }, do: [{ play: "hop" }] },
    ],
  };
}

describe("rule sentences", () => {
  const rule = (when: TeachingModule.Trigger, extra: Partial<TeachingModule.Rule> = {}): TeachingModule.Rule => ({
    id: "r",
    label: "R",
    when,
    do: [{ play: "wiggle" }],
    ...extra,
  });
  it.each([
    ["on the hour", rule({ type: "clock", at: "*:00" }), "every hour on the hour: Wiggle"],
    ["at a minute of every hour", rule({ type: "clock", at: "*:15" }), "at minute 15 of every hour: Wiggle"],
    ["weekends", rule({ type: "clock", at: "23:00", days: [6, 0] }), "every day at 23:00 (weekends): Wiggle"],
    ["weekdays", rule({ type: "clock", at: "07:05", days: [1, 2, 3, 4, 5] }), "every day at 07:05 (weekdays): Wiggle"],
    ["named days", rule({ type: "clock", at: "07:05", days: [3, 1] }), "every day at 07:05 (Mon, Wed): Wiggle"],
    ["all seven days", rule({ type: "clock", at: "07:05", days: [0, 1, 2, 3, 4, 5, 6] }), "every day at 07:05: Wiggle"],
    ["a chance", rule({ type: "event", event: "double-click" }, { chance: 0.254 }), "on double-click · 25% chance: Wiggle"],
    ["a sure chance", rule({ type: "event", event: "click" }, { chance: 1 }), "on click: Wiggle"],
    ["an unknown event", rule({ type: "event", event: "shake" }), "shake: Wiggle"],
    ["idle minutes", rule({ type: "idle", minutes: 5 }), "after 5 min away from the computer: Wiggle"],
    [
      "several steps",
      rule({ type: "random", weight: 6 }, { do: [{ play: "wiggle", repeat: 3 }, { wait: 1500 }, { play: "waving" }, { play: "review" }, { play: "zap" }] }),
      "now and then (about 6 an hour): Wiggle ×3 → pause 1.5 s → Big wave → Look around → zap",
    ],
  ])("reads %s", (_name, given, sentence) => {
    expect(model.ruleSentence(given, layer())).toBe(sentence);
  });
});

describe("plans of learned actions", () => {
  const shaped = (changes: Partial<TeachingModule.Rule>) => model.planAction({ ...layer().rules[0], ...changes }, layer());
  it.each([
    ["a double-click", {}, "wiggle"],
    ["a random rule", { when: { type: "random", weight: 20 } }, "wiggle"],
    ["a daily clock", { when: { type: "clock", at: "09:00" } }, "wiggle"],
    ["a weekday clock", { when: { type: "clock", at: "09:00", days: [1, 2, 3, 4, 5] } }, "wiggle"],
    ["other days", { when: { type: "clock", at: "09:00", days: [1, 2, 3] } }, null],
    ["an hourly clock", { when: { type: "clock", at: "*:30" } }, null],
    ["a catch-up window", { when: { type: "clock", at: "09:00", windowMinutes: 10 } }, null],
    ["a disabled rule", { enabled: false }, null],
    ["a chance", { chance: 0.5 }, null],
    ["a cooldown", { cooldownMinutes: 5 }, null],
    ["a repeat", { do: [{ play: "wiggle", repeat: 2 }] }, null],
    ["two steps", { do: [{ play: "wiggle" }, { wait: 100 }] }, null],
    ["a base action", { do: [{ play: "waving" }] }, null],
    ["an action the layer lacks", { do: [{ play: "spin" }] }, null],
    ["another event", { when: { type: "event", event: "click" } }, null],
  ] as [string, Partial<TeachingModule.Rule>, string | null][])("%s", (_name, changes, played) => {
    expect(shaped(changes)).toBe(played);
  });

  it("derives the switches, the older rules and the caption note", () => {
    const current = layer();
    current.rules.push({ id: "rnd", label: "Now", when: { type: "random", weight: 29.9 }, do: [{ play: "wiggle" }] });
    expect(model.planOf(current, "wiggle")).toEqual({ double: true, random: 29.9, clock: null });
    expect(model.planOf(current, "hop")).toEqual({ double: false, random: null, clock: { at: "08:30", weekdays: true } });
    expect(model.earlierRules(current, "wiggle").map((r) => r.id)).toEqual(["old-rule"]);
    expect(model.planNote(current, "wiggle")).toBe("on double-click, now and then (Sometimes), plus earlier rules");
    expect(model.planNote(current, "hop")).toBe("weekdays at 08:30");
    expect(model.doubleHolder(current, "hop")).toEqual({ label: "Wiggle" });
  });

  it("names the rate of a weight by its bounds", () => {
    expect([30, 29.99, 12, 11.99, 6].map(model.rateOf)).toEqual(["often", "some", "some", "rare", "rare"]);
  });
});

describe("the timer dial", () => {
  it("puts midnight at the top and runs clockwise", () => {
    const round = (p: { x: number; y: number }) => [Math.round(p.x), Math.round(p.y)];
    expect([0, 360, 720, 1080, 1440].map((m) => round(dial.dialPoint(m, 10)))).toEqual([
      [60, 50],
      [70, 60],
      [60, 70],
      [50, 60],
      [60, 50],
    ]);
    expect(["00:00", "7:05", "23:59", "24:00", "12:60", "*:00", "noon"].map(dial.minuteOfDay)).toEqual([0, 425, 1439, null, null, null, null]);
  });

  it("marks the layer's clock rules and the draft's added ones as pending", () => {
    const current = layer();
    current.rules.push({ id: "hourly", label: "Chime", when: { type: "clock", at: "*:00" }, do: [{ play: "hop" }] });
    const draft = {
      id: "d1",
      petId: "pip",
      summary: "",
      receivedAt: 0,
      addedActions: [],
      addedRules: ["night"],
      removedActions: [],
      removedRules: [],
      preview: { actions: current.actions, rules: [...current.rules, { id: "night", label: "Night", when: { type: "clock" as const, at: "22:15" }, do: [{ play: "hop" }] }] },
    };
    expect(dial.dialMarks(current, draft)).toEqual([
      { kind: "dot", at: "08:30", label: "Morning hop", pending: false, minute: 510 },
      { kind: "ring", at: "*:00", label: "Chime", pending: false, minute: null },
      { kind: "dot", at: "22:15", label: "Night", pending: true, minute: 1335 },
    ]);
  });
});

describe("the dial's clock", () => {
  it("counts the layer's timers and is drawn again at the next full minute", async () => {
    const { ManualTimers } = await import("../../pet/testSupport");
    const timers = new ManualTimers();
    let now = new Date(2026, 0, 5, 8, 59, 45, 500);
    const shown = new dial.TimerDial(document, timers, () => now);
    const texts = () => [...shown.element.querySelectorAll("text")].map((t) => t.textContent);
    shown.show(layer(), null);
    expect(texts()).toEqual(["8:59 AM", "1 timer"]);
    now = new Date(2026, 0, 5, 9, 0, 0, 0);
    timers.advance(14_499);
    expect(texts()[0]).toBe("8:59 AM");
    timers.advance(1);
    expect(texts()[0]).toBe("9:00 AM");
    shown.show({ actions: {}, rules: [] }, null);
    expect(texts()).toEqual(["9:00 AM", "No timers yet"]);
    // A running focus session stands in the caption while it lasts.
    shown.showSession("Focusing · No. 1");
    expect(texts()).toEqual(["9:00 AM", "Focusing · No. 1"]);
    shown.showSession(null);
    expect(texts()).toEqual(["9:00 AM", "No timers yet"]);
    shown.stop();
  });

  // The box each text takes, from its anchor, baseline, size and length.
  const boxes = (svg: Element) =>
    [...svg.querySelectorAll("text")].map((text) => {
      const px = text.classList.contains("pet-dial-time") ? 12 : 8;
      const width = Number(text.getAttribute("textLength") ?? dial.captionWidth(text.textContent ?? "", px));
      const [x, y] = [Number(text.getAttribute("x")), Number(text.getAttribute("y"))];
      return { left: x - width / 2, right: x + width / 2, top: y - px, bottom: y + 2 };
    });
  // Whether the segment from (x1, y1) to (x2, y2) runs through the box.
  const crosses = (x1: number, y1: number, x2: number, y2: number, box: ReturnType<typeof boxes>[number]) => {
    for (let step = 0; step <= 100; step++) {
      const [x, y] = [x1 + ((x2 - x1) * step) / 100, y1 + ((y2 - y1) * step) / 100];
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) return true;
    }
    return false;
  };

  it.each(["00:00", "03:10", "05:59", "06:00", "08:24", "11:30", "12:00", "14:45", "17:59", "18:00", "21:40", "23:59"])(
    "at %s keeps the hand out of the time and the caption, and both inside the ticks",
    async (at) => {
      const { ManualTimers } = await import("../../pet/testSupport");
      const [hour, minute] = at.split(":").map(Number);
      const shown = new dial.TimerDial(document, new ManualTimers(), () => new Date(2026, 0, 5, hour, minute));
      shown.show({ actions: {}, rules: [] }, null);
      const hand = shown.element.querySelector(".pet-dial-hand")!;
      const [x1, y1, x2, y2] = ["x1", "y1", "x2", "y2"].map((name) => Number(hand.getAttribute(name)));
      for (const box of boxes(shown.element)) {
        expect(crosses(x1, y1, x2, y2, box)).toBe(false);
        for (const [x, y] of [[box.left, box.top], [box.right, box.top], [box.left, box.bottom], [box.right, box.bottom]])
          expect(Math.hypot(x - 60, y - 60)).toBeLessThanOrEqual(43);
      }
      shown.stop();
    },
  );
});

describe("the dial during a focus session", () => {
  it("shows the running session in place of the timers, and the timers again after it", async () => {
    const { defaultState } = await import("../../focus/focus");
    type Change = Parameters<Parameters<FocusClient["listen"]>[0]>[0];
    let tell: (change: Change) => void = () => {};
    const focus: FocusClient = {
      load: async () => ({ ...defaultState(), phase: "focus", round: 0, length: 1_500_000, endsAt: Date.now() + 1_500_000 }),
      run: async () => defaultState(),
      saveSettings: async () => defaultState(),
      listen: (handler) => {
        tell = handler;
        return () => {};
      },
    };
    const { doc } = await mount(snapshotOf([pet("pip", "Pip")]), {}, { focus });
    const caption = () => doc.querySelector(".pet-dial-count")!.textContent;
    expect(caption()).toBe("Focusing · No. 1");
    tell({ state: { ...defaultState(), phase: "break", round: 1 }, moment: "BreakStarted" });
    expect(caption()).toBe("On a break · No. 1");
    tell({ state: defaultState(), moment: "Ended" });
    expect(caption()).toBe("No timers yet");
  });
});

describe("the dial's caption", () => {
  it("is squeezed between the ticks only when it is too wide for them", () => {
    const room = dial.captionRoom(14);
    const cases: [string, number | null][] = [
      ["No timers yet", null],
      ["还没有定时", null],
      ["Focusing · No. 1", null],
      ["タイマーはまだありません", room],
      ["아직 타이머가 없습니다", room],
    ];
    expect(cases.map(([text]) => dial.captionSqueeze(text, room))).toEqual(cases.map(([, squeeze]) => squeeze));
  });
});

describe("the action tiles' labels", () => {
  it("may break between words only, and keep their text", async () => {
    const { wordBreaks } = await import("./text");
    const pieces = (text: string, locale: string) => {
      const holder = document.createElement("span");
      holder.append(...wordBreaks(document, text, locale));
      return [holder.textContent, holder.innerHTML.split("<wbr>")];
    };
    const [japanese, words] = pieces("集中して作業", "ja");
    expect(japanese).toBe("集中して作業");
    expect(words).toContain("集中");
    expect(words).toContain("作業");
    expect(pieces("Look around", "en")).toEqual(["Look around", ["Look", " ", "around"]]);
  });
});

describe("forgetting", () => {
  it("gives a redrawn base action its drawing back", () => {
    const request = forget.forgetAction(layer(), "waving");
    expect(request).toMatchObject({ heading: "Put “Big wave” back to its built-in drawing?", actions: ["waving"], rules: [], done: "“Big wave” is back to its built-in drawing" });
    expect(request.notes).toContain("The action stays in Saved actions and can be used again.");
  });

  it("names the rules that go with a learned action, or says none do", () => {
    expect(forget.forgetAction(layer(), "wiggle")).toMatchObject({
      heading: "Delete the action “Wiggle”?",
      notes: ["The rules that play it go too: 「Wiggle on double」、「Old rule」", "The action stays in Saved actions and can be used again."],
      actions: ["wiggle"],
      rules: [],
    });
    const lone = { actions: { spin: action("Spin") }, rules: [] };
    expect(forget.forgetAction(lone, "spin").notes[0]).toBe("No rule plays this action.");
  });

  it("forgets a rule by its id and every redrawn base action at once", () => {
    expect(forget.forgetRule(layer(), layer().rules[1])).toMatchObject({
      notes: ["This rule: every 30 minutes: Wiggle ×2", "The action stays in Saved actions and can be used again."],
      actions: [],
      rules: ["old-rule"],
    });
    expect(forget.restoreBase(layer())).toMatchObject({ actions: ["waving"], notes: ["These built-in actions get their own drawings back: Big wave", expect.any(String)] });
    expect(forget.restoreBase({ actions: { wiggle: action("Wiggle") }, rules: [] })).toBeNull();
  });
});

// ---- the section in the block ----

function teachingSnapshot(): StateSnapshot {
  const current = layer();
  const base = snapshotOf([pet("pip", "Pip")]);
  const wiggle = { ...action("Wiggle 2"), image: "actions/wiggle.png" };
  return {
    ...base,
    custom: { pip: { history: { current: 3, versions: [] }, layer: current } },
    drafts: [
      {
        id: "d1",
        petId: "pip",
        summary: "A better wiggle",
        receivedAt: 1_700_000_000,
        addedActions: ["wiggle"],
        addedRules: ["old-rule"],
        removedActions: [],
        removedRules: [],
        preview: {
          actions: { ...current.actions, wiggle },
          rules: [current.rules[0], { id: "old-rule", label: "Hourly wiggle", when: { type: "clock", at: "*:00" }, do: [{ play: "wiggle" }, { wait: 500 }, { play: "waving" }] }, current.rules[2]],
        },
      },
      {
        id: "d2",
        petId: "pip",
        summary: "Drop the old rule",
        receivedAt: 1_700_000_100,
        addedActions: [],
        addedRules: [],
        removedActions: [],
        removedRules: ["old-rule"],
        preview: { actions: current.actions, rules: [current.rules[0], current.rules[2]] },
      },
    ],
  };
}

const answers = {
  read_action_image: () => "strip",
  accept_draft: () => ({ version: 4, summary: "", acceptedAt: 0 }),
  discard_draft: () => null,
  preview_on_desktop: () => null,
  set_action_plan: () => null,
  forget_custom: () => ({ version: 4, summary: "", acceptedAt: 0 }),
  play_action: () => null,
};

describe("the draft reader", () => {
  it("steps between cards, tries a rule, accepts one draft and sets the other aside", async () => {
    const m = await mount(teachingSnapshot(), answers);
    const card = () => m.q(".pet-draft");
    // The newer card arrived last and is the one shown.
    expect(m.q(".pet-drafts-screen").textContent).toBe("Draft 2/2");
    expect(card().dataset.draftId).toBe("d2");
    expect(card().textContent).toContain("Removes: Old rule");
    expect(card().querySelector(".pet-draft-tile")).toBeNull();
    expect(card().querySelector(".pet-draft-accept")!.textContent).toBe("Accept and teach it");
    expect(card().textContent).toContain("Another draft changes Old rule too.");

    m.click(m.doc.querySelectorAll(".pet-drafts-step")[1]);
    expect(m.q(".pet-drafts-screen").textContent).toBe("Draft 1/2");
    expect(card().dataset.draftId).toBe("d1");
    expect([...card().querySelectorAll<HTMLElement>(".pet-draft-tile")].map((t) => [t.dataset.clip, t.title])).toEqual([
      ["wiggle", "Current action"],
      ["draft:d1:wiggle", "New action"],
    ]);
    expect(card().textContent).toContain("Replace the animation for “Wiggle” wherever it is used.");
    const row = card().querySelector<HTMLElement>(".pet-rule")!;
    expect(row.textContent).toContain("every hour on the hour: Wiggle 2 → pause 0.5 s → Big wave");
    expect(row.querySelector(".pet-draft-mark")!.textContent).toBe("Replaces");

    m.click(row.querySelector(".pet-rule-try")!);
    await flush();
    expect(m.sent("preview_on_desktop")).toEqual([
      { preview: { petId: "pip", draftId: "d1", steps: [{ play: "wiggle" }, { wait: 500 }, { play: "waving" }] } },
    ]);

    const accept = card().querySelector<HTMLElement>(".pet-draft-accept")!;
    expect(accept.textContent).toBe("Accept replacement");
    m.click(accept);
    await flush();
    expect(m.sent("accept_draft")).toEqual([]); // the card is drawn in first
    m.timers.advance(420);
    await flush();
    expect(m.sent("accept_draft")).toEqual([{ id: "d1" }]);
    expect(m.lcd()).toBe("Both current and previous actions are saved.");

    const after = teachingSnapshot();
    after.drafts = [after.drafts[1]];
    m.setState(after);
    m.send("library-changed", after);
    await flush();
    expect(m.q(".pet-drafts-screen").textContent).toBe("Draft 1");
    m.click(card().querySelector(".pet-draft-later")!);
    m.timers.advance(260);
    await flush();
    expect(m.sent("discard_draft")).toEqual([{ id: "d2" }]);
    expect(m.lcd()).toBe("Kept in Saved actions. You can choose it later.");
  });

  it("shows a failed accept without its leading Error and keeps the card", async () => {
    const m = await mount(teachingSnapshot(), {
      ...answers,
      accept_draft: () => {
        throw "Error: The draft no longer fits the pet";
      },
    });
    m.click(m.q(".pet-draft-accept"));
    m.timers.advance(420);
    await flush();
    expect(m.lcd()).toBe("The draft no longer fits the pet");
    expect(m.q(".pet-draft").classList.contains("drawn-in")).toBe(false);
  });
});

describe("learned actions", () => {
  async function learnedTab() {
    const m = await mount(teachingSnapshot(), answers);
    m.click(m.q('[data-tab="learned"]'));
    await flush();
    return m;
  }

  it("lists the learned actions with their count and the earlier rules", async () => {
    const m = await learnedTab();
    expect(m.q('[data-tab="learned"]').textContent).toBe("Learned 2");
    expect([...m.doc.querySelectorAll<HTMLElement>(".pet-action[data-learned]")].map((t) => t.dataset.action)).toEqual(["wiggle", "hop"]);
    expect(m.q(".pet-old-rules").textContent).toBe("Earlier rules (1)");
    m.click(m.q('.pet-action[data-action="hop"]'));
    expect(m.q(".pet-actions-caption").textContent).toBe("Hop · weekdays at 08:30");
    await flush();
    expect(m.sent("play_action")).toEqual([{ action: "hop" }]);
  });

  it("sends the whole plan on every switch, 20 for now and then by default", async () => {
    const m = await learnedTab();
    m.click(m.q('.pet-action[data-action="wiggle"] .pet-action-settings'));
    const pop = m.q(".pet-learned-settings");
    expect(pop.querySelectorAll(".pet-rule").length).toBe(1);
    const [double, random, daily] = pop.querySelectorAll<HTMLElement>(".pet-switch");
    expect(double.getAttribute("aria-checked")).toBe("true");
    m.click(random);
    await flush();
    m.click(daily);
    await flush();
    expect(m.sent("set_action_plan")).toEqual([
      { petId: "pip", action: "wiggle", plan: { double: true, random: 20, clock: null } },
      { petId: "pip", action: "wiggle", plan: { double: true, random: 20, clock: { at: "09:00", weekdays: false } } },
    ]);
    expect(m.lcd()).toBe("Saved “Wiggle”");
  });

  it("asks before forgetting an action, and the pet menu puts redrawn base actions back", async () => {
    const m = await learnedTab();
    m.click(m.q('.pet-action[data-action="wiggle"] .pet-action-settings'));
    m.click(m.q(".pet-forget"));
    expect(m.q(".pet-confirm h3").textContent).toBe("Delete the action “Wiggle”?");
    expect(m.sent("forget_custom")).toEqual([]);
    m.click(m.q(".pet-confirm .pet-danger"));
    await flush();
    expect(m.sent("forget_custom")).toEqual([{ petId: "pip", actions: ["wiggle"], rules: [] }]);
    expect(m.lcd()).toBe("Deleted “Wiggle”");

    m.q('.pet-tile[data-pet-id="pip"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }));
    m.click(m.menuItem("Put redrawn built-in actions back"));
    m.click(m.q(".pet-confirm .pet-danger"));
    await flush();
    expect(m.sent("forget_custom")[1]).toEqual({ petId: "pip", actions: ["waving"], rules: [] });
  });
});

describe("saved actions", () => {
  const item = (id: string, extra: Record<string, unknown>) => ({
    id,
    name: "wiggle",
    action: action("Wiggle"),
    createdAt: 0,
    summary: "",
    used: false,
    ...extra,
  });

  it("lists the pet's saved actions with their status, uses one and deletes one after asking", async () => {
    let list = [
      item("a1", { current: true, used: true, summary: "A better wiggle", createdAt: 1_700_000_000 }),
      item("b2", { used: true }),
      item("c3", { name: "waving", action: action("Wave"), original: true, used: true }),
    ];
    const m = await mount(teachingSnapshot(), {
      ...answers,
      saved_actions: () => structuredClone(list),
      read_saved_action: () => "strip",
      use_saved_action: () => null,
      delete_saved_action: (args) => {
        list = list.filter((i) => i.id !== args.id);
        return null;
      },
    });
    m.click(m.q(".pet-saved-key"));
    await flush();
    const rows = () => [...m.doc.querySelectorAll<HTMLElement>(".pet-saved-row")];
    expect(m.q(".pet-saved h3").textContent).toBe("Saved actions · Pip");
    expect(rows().map((r) => r.querySelector(".pet-saved-status")!.textContent)).toEqual(["In use", "Used before", "Original"]);
    const buttons = (row: HTMLElement) => [...row.querySelectorAll("button")];
    expect(buttons(rows()[0]).map((b) => [b.textContent, b.disabled])).toEqual([
      ["Preview", false],
      ["In use", true],
      ["Delete", true],
    ]);

    m.q<HTMLSelectElement>(".pet-saved select").value = "waving";
    m.q(".pet-saved select").dispatchEvent(new Event("change"));
    expect(rows().map((r) => r.dataset.id)).toEqual(["c3"]);

    m.click(buttons(rows()[0])[1]);
    await flush();
    expect(m.sent("use_saved_action")).toEqual([{ petId: "pip", id: "c3" }]);
    expect(m.lcd()).toBe("Action selected. Existing triggers stay in place.");
    expect(m.q<HTMLSelectElement>(".pet-saved select").value).toBe("waving");

    m.click(buttons(rows()[0])[2]);
    expect(m.sent("delete_saved_action")).toEqual([]);
    m.click(m.q(".pet-saved-confirm .pet-danger"));
    await flush();
    expect(m.sent("delete_saved_action")).toEqual([{ petId: "pip", id: "c3" }]);
    expect(m.lcd()).toBe("Saved action deleted.");
    // The chosen name is gone, so the list shows every action again.
    expect(rows().map((r) => r.dataset.id)).toEqual(["a1", "b2"]);
  });
});
