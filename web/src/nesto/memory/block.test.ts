import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type * as Block from "./block";

let mountMemoryBlock: typeof Block.mountMemoryBlock;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../../i18n/language")).languageReady;
  delete window.webkit;
  ({ mountMemoryBlock } = await import("./block"));
});

afterEach(() => document.body.replaceChildren());

type Answer = (args: Record<string, unknown>) => unknown;

interface Shape {
  profile?: string;
  user?: string[];
  notes?: string[];
  migration?: unknown;
  marker?: unknown;
  used?: { user?: number; notes?: number };
}

// The memory_view reply of a notebook.
function reply(shape: Shape = {}) {
  const user = shape.user ?? [];
  const notes = shape.notes ?? [];
  const text = shape.profile ?? "";
  return {
    profile: { text, used: [...text].length, limit: 2000, migration: shape.migration ?? null },
    user: { entries: user, used: shape.used?.user ?? user.join("\n§\n").length, limit: 2000 },
    notes: { entries: notes, used: shape.used?.notes ?? notes.join("\n§\n").length, limit: 2200 },
    petId: "cat",
    ...(shape.marker === undefined ? {} : { migration: shape.marker }),
  };
}

// A host that answers memory_view from `view` and records every call; a
// command can be held until the test releases it.
function fakeHost(shape: Shape = {}, answers: Record<string, Answer> = {}) {
  const state = { view: reply(shape) as unknown };
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const held: Record<string, (() => void)[]> = {};
  const gates: Record<string, boolean> = {};
  const base: Record<string, Answer> = {
    memory_view: () => state.view,
    memory_edit: () => reply(shape),
    ...answers,
  };
  return {
    state,
    calls,
    answer: (name: string, fn: Answer) => void (base[name] = fn),
    edits: () => calls.filter(([name]) => name === "memory_edit").map(([, args]) => args),
    views: () => calls.filter(([name]) => name === "memory_view").length,
    send: (event: string, payload: unknown = null) => (handlers.get(event) ?? []).forEach((h) => h(payload)),
    hold: (name: string) => void (gates[name] = true),
    release(name: string) {
      gates[name] = false;
      for (const go of (held[name] ?? []).splice(0)) go();
    },
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, args]);
      if (gates[name]) await new Promise<void>((go) => (held[name] ??= []).push(go));
      if (!base[name]) throw `Command ${name} not found`;
      return (await base[name](args)) as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler as (payload: unknown) => void]);
      return () => {};
    },
  };
}

type Host = ReturnType<typeof fakeHost>;

async function settle(times = 8) {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

interface MountOptions {
  inApp?: boolean;
  hidden?: boolean;
  loadClipboard?: Block.MemoryBlockOptions["loadClipboard"];
}

async function mount(host: Host, { inApp = true, hidden = false, loadClipboard }: MountOptions = {}) {
  // The page's own document: only a document with a window takes the focus.
  const doc = document;
  const panel = doc.createElement("section");
  panel.hidden = hidden;
  doc.body.append(panel);
  const block = mountMemoryBlock({ doc, panel, invoke: host.invoke, listen: host.listen, inApp, loadClipboard });
  await settle();
  const $ = <E extends Element = HTMLElement>(selector: string) => panel.querySelector<E>(selector)!;
  const $$ = <E extends Element = HTMLElement>(selector: string) => [...panel.querySelectorAll<E>(selector)];
  const items = () =>
    $$(".memory-item").map((li) => [li.querySelector(".memory-item-text")?.textContent, li.querySelector(".memory-item-book")!.textContent]);
  const buttonOf = (root: ParentNode, label: string) =>
    [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;
  const type = (input: HTMLInputElement | HTMLTextAreaElement, value: string) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const enter = (input: HTMLInputElement) =>
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return { doc, panel, block, $, $$, items, buttonOf, type, enter };
}

describe("the memory block: reading", () => {
  it("reads the notebooks when first shown and draws both views", async () => {
    const host = fakeHost({ profile: "I live by the sea", user: ["Likes tea", "Has a cat"], notes: ["Answer briefly"] });
    const { panel, $, $$, items } = await mount(host, { hidden: true });
    expect(host.views()).toBe(0);
    panel.hidden = false;
    await settle();
    expect(host.views()).toBe(1);

    expect($<HTMLTextAreaElement>(".memory-profile").value).toBe("I live by the sea");
    expect($(".memory-meter").textContent).toBe("17 / 2000 characters");
    expect(items()).toEqual([
      ["Likes tea", "About you"],
      ["Has a cat", "About you"],
      ["Answer briefly", "How it works"],
    ]);
    expect($$(".memory-chip").map((c) => [c.textContent, c.getAttribute("aria-pressed")])).toEqual([
      ["All3", "true"],
      ["About you2", "false"],
      ["How it works1", "false"],
    ]);
    // The block opens on the about view.
    expect($$(".memory-nav-button").map((b) => b.getAttribute("aria-current"))).toEqual(["page", null, null]);
    expect([$(".memory-about").hidden, $(".memory-remembered").hidden]).toEqual([false, true]);
  });

  it("filters by book across reloads and says which shown book is full", async () => {
    const host = fakeHost({ user: ["Likes tea"], notes: ["Answer briefly"], used: { user: 2000, notes: 10 } });
    const { $, $$, items } = await mount(host);
    expect($$(".memory-full").map((p) => p.textContent)).toEqual(["About you is full. Edit or delete entries to make room."]);

    $('[data-filter="notes"]').click();
    await settle();
    expect(host.views()).toBe(2);
    expect(items()).toEqual([["Answer briefly", "How it works"]]);
    expect($$(".memory-full")).toEqual([]);
    expect($('[data-filter="notes"]').getAttribute("aria-pressed")).toBe("true");

    host.send("memory-changed");
    await settle();
    expect(host.views()).toBe(3);
    expect(items()).toEqual([["Answer briefly", "How it works"]]);
  });

  it.each([
    ["an overflow", { overflow: 3, backup: "backup-1" }, "3 entries from the old notebook were over the limit. The originals are saved in brain/backup-1/overflow.json"],
    ["no overflow", { overflow: 0, backup: "backup-1" }, null],
    ["a broken marker", null, null],
  ])("shows the old notebook's overflow for %s", async (_, marker, text) => {
    const { panel } = await mount(fakeHost({ marker }));
    expect(panel.querySelector(".memory-overflow")?.textContent ?? null).toBe(text);
  });

  it("shows a failed read in the remembered view, and an empty list as such", async () => {
    const host = fakeHost({}, { memory_view: () => Promise.reject("The shared memory is malformed") });
    const { $ } = await mount(host);
    expect($(".memory-remembered .memory-error").textContent).toBe("Couldn't read memories: The shared memory is malformed");
    // Nothing to save for while no reply is known.
    expect($<HTMLButtonElement>(".memory-save").disabled).toBe(true);

    host.answer("memory_view", () => reply());
    host.send("memory-changed");
    await settle();
    expect($(".memory-empty").textContent).toBe("No entries yet");
  });

  it("draws only the latest of two quick reloads", async () => {
    const host = fakeHost({ user: ["old"] });
    const { block, items } = await mount(host);
    const answers: ((value: unknown) => void)[] = [];
    host.answer("memory_view", () => new Promise((resolve) => answers.push(resolve)));
    const first = block.reload();
    const second = block.reload();
    await settle();
    answers[1](reply({ user: ["newer"] }));
    await second;
    // The older call answers last, with what it saw first.
    answers[0](reply({ user: ["older"] }));
    await first;
    expect(items()).toEqual([["newer", "About you"]]);
  });
});

describe("the memory block: the remembered list", () => {
  it("edits and deletes an entry by its exact text", async () => {
    const host = fakeHost({ user: ["Likes tea"], notes: ["Answer briefly"] });
    const { $$, buttonOf, type } = await mount(host);
    const [tea, brief] = $$(".memory-item");

    buttonOf(tea, "Edit").click();
    type(tea.querySelector("textarea")!, "Likes green tea");
    buttonOf(tea, "Save").click();
    await settle();

    const note = $$(".memory-item")[1];
    buttonOf(note, "Delete").click();
    buttonOf(note, "Delete it").click();
    await settle();

    expect(host.edits()).toEqual([
      { petId: "cat", operations: [{ book: "user", action: "patch", old_text: "Likes tea", exact: true, content: "Likes green tea" }] },
      { petId: "cat", operations: [{ book: "notes", action: "remove", old_text: "Answer briefly", exact: true }] },
    ]);
    expect(host.views()).toBe(3);
    expect(brief.isConnected).toBe(false);
  });

  it.each([
    ["all", "user"],
    ["user", "user"],
    ["notes", "notes"],
  ])("adds from the input line with the %s filter to the %s book", async (filter, book) => {
    const host = fakeHost({ user: ["Likes tea"] });
    const { $, enter } = await mount(host);
    $(`[data-filter="${filter}"]`).click();
    await settle();
    const input = $<HTMLInputElement>(".memory-add");
    input.value = "\u3000 Walks at night  ";
    enter(input);
    await settle();
    expect(host.edits()).toEqual([{ petId: "cat", operations: [{ book, action: "add", content: "Walks at night" }] }]);
    expect(input.value).toBe("");
  });

  it("sends nothing for a blank line and keeps the line to 400 characters", async () => {
    const host = fakeHost();
    const { $, enter } = await mount(host);
    const input = $<HTMLInputElement>(".memory-add");
    input.value = "   ";
    enter(input);
    await settle();
    expect(host.edits()).toEqual([]);
    expect(input.maxLength).toBe(400);
  });

  it("shows a refusal with the item or under the input line and keeps what was typed", async () => {
    const refuse = (args: Record<string, unknown>) => {
      const [op] = args.operations as { action: string }[];
      return Promise.reject(op.action === "add" ? "Save that in the “Written by me” box" : "The original entry can't be found. Please refresh");
    };
    const host = fakeHost({ user: ["Likes tea"] }, { memory_edit: refuse });
    const { $, $$, buttonOf, enter } = await mount(host);
    const input = $<HTMLInputElement>(".memory-add");
    input.value = "Likes coffee";
    enter(input);
    await settle();
    expect([$(".memory-remembered > .memory-error").textContent, input.value]).toEqual([
      "Save that in the “Written by me” box",
      "Likes coffee",
    ]);

    const [tea] = $$(".memory-item");
    buttonOf(tea, "Edit").click();
    buttonOf(tea, "Save").click();
    await settle();
    buttonOf(tea, "Save").click();
    await settle();
    // One line per item, however often it fails; the item stays open.
    expect([...tea.querySelectorAll(".memory-error")].map((p) => p.textContent)).toEqual([
      "The original entry can't be found. Please refresh",
    ]);
    expect(tea.querySelector("textarea")).not.toBeNull();
  });

  it("does not reload on memory-changed while something is being edited", async () => {
    const host = fakeHost({ profile: "me", user: ["Likes tea"] });
    const { doc, $, $$, buttonOf, type } = await mount(host);
    const changed = async () => {
      host.send("memory-changed");
      await settle();
      return host.views();
    };
    expect(await changed()).toBe(2);

    // An item open for editing holds the list until Cancel.
    const [tea] = $$(".memory-item");
    buttonOf(tea, "Edit").click();
    expect(await changed()).toBe(2);
    buttonOf(tea, "Cancel").click();
    await settle();
    expect(host.views()).toBe(3);
    expect(await changed()).toBe(4);

    // The focus in the input line.
    $<HTMLInputElement>(".memory-add").focus();
    expect(doc.activeElement).toBe($(".memory-add"));
    expect(await changed()).toBe(4);
    $<HTMLInputElement>(".memory-add").blur();

    // The profile box being typed in.
    type($<HTMLTextAreaElement>(".memory-profile"), "me and more");
    expect(await changed()).toBe(4);

    // A block taken out of the page.
    $<HTMLTextAreaElement>(".memory-profile").value = "me";
    $(".memory-block").parentElement!.remove();
    expect(await changed()).toBe(4);
  });
});

describe("the memory block: the profile", () => {
  it("cuts typing at the limit, but shows a longer stored profile in full", async () => {
    const long = "字".repeat(2003);
    const host = fakeHost({ profile: long });
    const { $, type } = await mount(host);
    const box = $<HTMLTextAreaElement>(".memory-profile");
    expect([box.value, $(".memory-meter").textContent]).toEqual([long, "2003 / 2000 characters"]);
    type(box, box.value + "x");
    expect([[...box.value].length, $(".memory-meter").textContent]).toEqual([2000, "2000 / 2000 characters"]);

    // Surrogate pairs count once each and are never split.
    type(box, "😀".repeat(2001));
    expect(box.value).toBe("😀".repeat(2000));
  });

  it("saves the box, locks the view while saving, and reports the outcome", async () => {
    const host = fakeHost({ profile: "me" });
    const { $, buttonOf, type } = await mount(host);
    const box = $<HTMLTextAreaElement>(".memory-profile");
    type(box, "I live by the sea");
    host.hold("memory_edit");
    buttonOf($(".memory-about"), "Save").click();
    await settle();
    expect([box.disabled, $<HTMLButtonElement>(".memory-save").disabled, $(".memory-status").textContent]).toEqual([true, true, "Saving…"]);

    host.state.view = reply({ profile: "I live by the sea" });
    host.release("memory_edit");
    await settle();
    expect(host.edits()).toEqual([{ petId: "cat", profile: "I live by the sea" }]);
    expect([box.disabled, box.value, $(".memory-status").textContent]).toEqual([false, "I live by the sea", "Saved. It takes effect from the next message."]);
    // The save ended the editing: host changes show again.
    host.state.view = reply({ profile: "changed elsewhere" });
    host.send("memory-changed");
    await settle();
    expect(box.value).toBe("changed elsewhere");
  });

  it("keeps the typed text after a refusal and gives back only the controls that were usable", async () => {
    const move = { undone: false, canUndo: false, entries: ["Likes tea"] };
    const host = fakeHost({ profile: "me", migration: move }, { memory_edit: () => Promise.reject("“Written by me” holds at most 2000 characters") });
    const { $, buttonOf, type } = await mount(host);
    const box = $<HTMLTextAreaElement>(".memory-profile");
    type(box, "typed");
    buttonOf($(".memory-about"), "Save").click();
    await settle();
    expect([box.disabled, box.value, $(".memory-status").textContent]).toEqual([false, "typed", "“Written by me” holds at most 2000 characters"]);
    expect($<HTMLButtonElement>(".memory-save").disabled).toBe(false);
    expect($<HTMLButtonElement>(".memory-move-action").disabled).toBe(true);
    // The next keystroke clears the status.
    type(box, "typed!");
    expect($(".memory-status").textContent).toBe("");
  });

  it.each([
    [{ undone: false, canUndo: true }, "Your old entries were merged in their original order.", "Undo the move", false, "undo", "Move undone."],
    [{ undone: true, canUndo: false }, "The move was undone. The old notes are kept.", "Move again", false, "migrate", "Moved again."],
    [{ undone: false, canUndo: false }, "“Written by me” has been edited. The entries from before the move are kept in the backup below.", "Undo the move", true, null, null],
  ])("shows the profile move %o", async (flags, note, label, disabled, action, status) => {
    const host = fakeHost({ profile: "me", migration: { ...flags, entries: ["Likes tea", "Has a cat"] } });
    const { $, $$ } = await mount(host);
    const button = $<HTMLButtonElement>(".memory-move-action");
    expect([$(".memory-move .memory-hint").textContent, button.textContent, button.disabled]).toEqual([note, label, disabled]);
    expect([$(".memory-move summary").textContent, ...$$(".memory-move li").map((li) => li.textContent)]).toEqual([
      "Entries from before the move",
      "Likes tea",
      "Has a cat",
    ]);
    if (!action) return;
    button.click();
    await settle();
    expect(host.edits()).toEqual([{ petId: "cat", profileAction: action }]);
    expect($(".memory-status").textContent).toBe(status);
  });

  it("has no move notice without a move", async () => {
    const { $ } = await mount(fakeHost({ profile: "me" }));
    expect($(".memory-move").hidden).toBe(true);
  });
});

describe("the memory block: views and preview", () => {
  it("switches views on memory-view and swaps the note for the clipboard", async () => {
    let mounted = 0;
    const unmounted: number[] = [];
    const loadClipboard = async () => (container: HTMLElement) => {
      const id = ++mounted;
      container.textContent = `clipboard ${id}`;
      return () => unmounted.push(id);
    };
    const host = fakeHost();
    const { panel, block, $ } = await mount(host, { loadClipboard });
    const visible = () => [...panel.querySelectorAll<HTMLElement>("[data-page]")].filter((s) => !s.hidden && s.tagName === "DIV").map((s) => s.dataset.page);

    panel.dispatchEvent(new CustomEvent("memory-view", { detail: "library" }));
    expect([visible(), block.current()]).toEqual([["library"], "library"]);
    expect($(".memory-library").contains(block.librarySlot)).toBe(true);
    panel.dispatchEvent(new CustomEvent("memory-view", { detail: "nonsense" }));
    expect(visible()).toEqual(["library"]);

    block.show("clipboard");
    await settle();
    expect([$(".memory-note").textContent, $(".memory-clipboard").textContent]).toEqual([
      "This page and the clipboard popup share the same history.",
      "clipboard 1",
    ]);
    // Hidden with the block, back when the block returns.
    panel.hidden = true;
    await settle();
    panel.hidden = false;
    await settle();
    expect([mounted, unmounted]).toEqual([2, [1]]);

    block.show("about");
    await settle();
    expect(unmounted).toEqual([1, 2]);
    expect($(".memory-note").textContent).toBe(
      "Shared by all pets: what you wrote, what it noted down, the files you gave it. Changes apply from the next message.",
    );
  });

  it("offers no clipboard view without the clipboard page", async () => {
    const { $$ } = await mount(fakeHost());
    expect($$(".memory-nav-button").map((b) => b.textContent)).toEqual(["About you", "What it remembers", "Library"]);
  });

  it("shows the sample outside the program and sends nothing", async () => {
    const host = fakeHost();
    const { $, $$, items, buttonOf, enter } = await mount(host, { inApp: false });
    expect(items().map(([, book]) => book)).toEqual(["About you", "About you", "How it works"]);
    expect($<HTMLTextAreaElement>(".memory-profile").value).not.toBe("");

    buttonOf($$(".memory-item")[0], "Delete").click();
    buttonOf($$(".memory-item")[0], "Delete it").click();
    const input = $<HTMLInputElement>(".memory-add");
    input.value = "more";
    enter(input);
    buttonOf($(".memory-about"), "Save").click();
    await settle();
    expect(host.calls).toEqual([]);
  });
});
