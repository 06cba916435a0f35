import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Page from "./index";
import type { PictureCodec } from "./attachments";

let P: typeof Page;

type Reply = { ok: boolean; value: unknown } | Promise<{ ok: boolean; value: unknown }>;
type Answer = (args: Record<string, unknown>) => Reply;
const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, Answer> = {};

// The host bridge of the chat window: answers by command name (unknown
// commands fail as the host's dispatch does) and records every call.
function enterShell(): void {
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text) as { cmd?: string; args?: Record<string, unknown> };
          const cmd = message.cmd!;
          calls.push([cmd, message.args ?? {}]);
          const answer = (await answers[cmd]?.(message.args ?? {})) ?? { ok: false, value: `Command ${cmd} not found` };
          return JSON.stringify(answer);
        },
      },
    },
  };
}

const ok = (value: unknown) => () => ({ ok: true, value });
const hostEvent = (name: string, payload: unknown = null) => window.__TOVEL__!.event(name, payload);
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const called = (name: string) => calls.filter(([cmd]) => cmd === name).map(([, args]) => args);

function deferred(): { answer: Answer; resolve(value: unknown): void; reject(value: unknown): void } {
  let settle!: (reply: { ok: boolean; value: unknown }) => void;
  const reply = new Promise<{ ok: boolean; value: unknown }>((resolve) => (settle = resolve));
  return {
    answer: () => reply,
    resolve: (value) => settle({ ok: true, value }),
    reject: (value) => settle({ ok: false, value }),
  };
}

const HOUR = 3_600_000;
const turn = (id: number, question: string, answer: string, extra: Record<string, unknown> = {}) => ({
  id, question, answer, at: Date.now() - HOUR + id * 1000, steps: null, sources: [], timeNote: "", pet: "p1", ...extra,
});

// Decodes nothing: every "picture" is 3000 × 1000 and encodes to a fixed PNG
// address that records the size it was drawn at.
const drawn: [number, number][] = [];
const codec: PictureCodec = {
  decode: async () => ({ width: 3000, height: 1000 }) as unknown as ImageBitmap,
  toPng: (_image, width, height) => {
    drawn.push([width, height]);
    return "data:image/png;base64,UE5H";
  },
};

let root: HTMLElement;
let unmount: (() => void) | undefined;

beforeAll(async () => {
  answers = { app_language: ok("en") };
  enterShell();
  await (await import("../i18n/language")).languageReady;
  P = await import("./index");
});

afterAll(() => {
  delete window.webkit;
});

beforeEach(() => {
  calls.length = 0;
  drawn.length = 0;
  answers = {
    current_chat_topic: ok({ id: 7, turns: [turn(1, "hello", "hi there")] }),
    chat_topics: ok([]),
    chat_window_state: ok({ pinned: true, translations: false }),
    take_chat_turn: ok(null),
    take_pending_snip_image: ok(null),
    take_pending_chat_files: ok([]),
    get_state: ok({ pets: [{ id: "p1", displayName: "Momo" }], settings: { activeId: "p1" } }),
    companion_settings: ok({ enabled: true, search: { id: "x" }, followSearch: true, service: "openai", baseUrl: "" }),
    cancel_chat: ok(null),
  };
});

afterEach(() => {
  unmount?.();
  unmount = undefined;
  vi.useRealTimers();
  document.body.replaceChildren();
});

async function mount(): Promise<void> {
  root = document.createElement("div");
  document.body.append(root);
  unmount = await P.mountChatWindow(root, { codec });
  await flush();
}

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const rows = () => [...root.querySelectorAll<HTMLElement>(".chat-log > .chat-row, .chat-log > .chat-note")];
const lastText = () => rows().at(-1)!.textContent!;

function type(text: string): void {
  const area = $<HTMLTextAreaElement>("textarea");
  area.value = text;
  area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
}

describe("the open topic", () => {
  it("shows the stored turns with their media markers read", async () => {
    answers.current_chat_topic = ok({
      id: 7,
      turns: [turn(1, "［图片］［文件：a.txt、b.md］look", "a cat", { thumbnail: "data:image/png;base64,VA==" })],
    });
    await mount();
    const [user, pet] = rows();
    expect(user.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,VA==");
    expect([...user.querySelectorAll(".chat-tag")].map((tag) => tag.textContent)).toEqual(["📄 a.txt", "📄 b.md"]);
    expect(user.querySelector(".chat-text")!.textContent).toBe("look");
    expect(pet.dataset.turn).toBe("1");
    expect(pet.textContent).toContain("a cat");
  });
});

describe("sending", () => {
  it("streams only its own token's deltas and ends with the answer", async () => {
    const reply = deferred();
    answers.send_chat = reply.answer;
    await mount();
    type("what's up");
    await flush();
    const [args] = called("send_chat");
    expect(args).toMatchObject({ text: "what's up", forceSearch: false });
    expect(args).not.toHaveProperty("image");
    const token = args.token as string;

    hostEvent("brain-event", { method: "chat.delta", params: { token, delta: "Hel" } });
    hostEvent("brain-event", { method: "chat.delta", params: { token: "someone-else", delta: "XX" } });
    hostEvent("brain-event", { method: "chat.delta", params: { token, delta: "lo" } });
    expect(lastText()).toContain("Hello");
    expect(lastText()).not.toContain("XX");
    expect($(".chat-stop").hidden).toBe(false);

    // Enter while the turn runs sends nothing and keeps the text.
    type("second");
    expect(called("send_chat")).toHaveLength(1);
    expect($<HTMLTextAreaElement>("textarea").value).toBe("second");

    reply.resolve({ text: "Hello world" });
    await flush();
    expect(lastText()).toContain("Hello world");
    expect(rows().at(-1)!.querySelector(".chat-copy")).not.toBeNull();
    expect($(".chat-stop").hidden).toBe(true);
  });

  it("drops the notifications and answer of a turn that is over", async () => {
    const first = deferred();
    answers.send_chat = first.answer;
    await mount();
    type("one");
    await flush();
    const old = called("send_chat")[0].token as string;
    first.resolve({ text: "first answer" });
    await flush();

    const second = deferred();
    answers.send_chat = second.answer;
    type("two");
    await flush();
    const current = called("send_chat")[1].token as string;
    expect(current).not.toBe(old);
    hostEvent("brain-event", { method: "chat.delta", params: { token: old, delta: "stale" } });
    hostEvent("brain-event", { method: "chat.rewind", params: { token: old, text: "stale" } });
    hostEvent("brain-event", { method: "chat.delta", params: { token: current, delta: "fresh" } });
    expect(lastText()).toContain("fresh");
    expect(root.textContent).not.toContain("stale");
    second.resolve({ text: "fresh!" });
    await flush();
    expect(lastText()).toContain("fresh!");
  });

  it("reloads the log on chat-updated only after the quiet time of its own turn", async () => {
    answers.send_chat = ok({ text: "done" });
    await mount();
    const loads = () => called("current_chat_topic").length;
    type("hi");
    await flush();
    const before = loads();
    const topicLoads = called("chat_topics").length;
    hostEvent("chat-updated");
    await flush();
    expect(loads()).toBe(before);
    expect(called("chat_topics").length).toBeGreaterThan(topicLoads);
    const now = Date.now();
    const clock = vi.spyOn(Date, "now").mockReturnValue(now + 1501);
    hostEvent("chat-updated");
    await flush();
    clock.mockRestore();
    expect(loads()).toBe(before + 1);
  });

  it("words failures: a note replaces an empty reply, streamed text stays, a stop keeps it", async () => {
    const cases: { delta?: string; failure: string; want: string[] }[] = [
      { failure: "network", want: ["Looks like you're offline."] },
      { delta: "partial", failure: "Error: network", want: ["partial", "Looks like you're offline."] },
      { delta: "partial", failure: "stopped", want: ["partial"] },
    ];
    for (const { delta, failure, want } of cases) {
      const reply = deferred();
      answers.send_chat = reply.answer;
      await mount();
      const before = rows().length;
      type("go");
      await flush();
      const token = called("send_chat").at(-1)!.token as string;
      if (delta) hostEvent("brain-event", { method: "chat.delta", params: { token, delta } });
      reply.reject(failure);
      await flush();
      const added = rows().slice(before + 1).map((row) => row.textContent!.replace(/Copy$/, "").trim());
      expect(added, failure).toEqual(want);
      unmount!();
      document.body.replaceChildren();
    }
    unmount = undefined;
  });

  it("sends a picture as PNG Base64 without its prefix, scaled to 1568 pixels", async () => {
    answers.send_chat = ok({ text: "a picture" });
    await mount();
    const picker = root.querySelector<HTMLInputElement>('input[type="file"][accept="image/*"]')!;
    Object.defineProperty(picker, "files", { value: [new File(["x"], "cat.jpg", { type: "image/jpeg" })], configurable: true });
    picker.dispatchEvent(new Event("change"));
    await flush();
    expect(drawn).toEqual([[1568, 523]]);
    expect($(".chat-attached-picture").hidden).toBe(false);
    type("");
    await flush();
    expect(called("send_chat")[0]).toMatchObject({ text: "What is this?", image: "UE5H" });
    expect($(".chat-attached-picture").hidden).toBe(true);
  });

  it("sends a text file as its text and takes the web search once", async () => {
    answers.send_chat = ok({ text: "read it" });
    await mount();
    const picker = root.querySelector<HTMLInputElement>('input[type="file"][multiple]')!;
    const files = [new File(["x".repeat(2500)], "notes.md"), new File(["zip"], "a.zip")];
    Object.defineProperty(picker, "files", { value: files, configurable: true });
    picker.dispatchEvent(new Event("change"));
    // The file reader answers on a task of its own.
    await vi.waitFor(() => expect($(".chat-chips").textContent).toContain("3 sections"));
    expect($(".chat-status").textContent).toBe("Only images, or txt, md, docx, html and pdf files");
    $(".chat-globe").click();
    type("");
    await flush();
    expect(called("send_chat")[0]).toMatchObject({
      text: "Take a look at this file",
      forceSearch: true,
      files: [{ name: "notes.md", text: "x".repeat(2500) }],
    });
    expect($(".chat-globe").getAttribute("aria-pressed")).toBe("false");
  });
});

describe("saving an attached file to the library", () => {
  async function attach(name: string, text: string): Promise<void> {
    const picker = root.querySelector<HTMLInputElement>('input[type="file"][multiple]')!;
    Object.defineProperty(picker, "files", { value: [new File([text], name)], configurable: true });
    picker.dispatchEvent(new Event("change"));
    await vi.waitFor(() => expect($(".chat-chips").textContent).toContain(name));
  }
  const link = (text: string) =>
    [...root.querySelectorAll<HTMLButtonElement>(".chat-chip-link")].find((button) => button.textContent === text)!;

  it("imports a new name at once and marks the chip saved", async () => {
    answers.list_documents = () => ({ ok: false, value: "broken index" });
    answers.import_document = ok(4);
    await mount();
    await attach("plan.md", "the plan");
    link("Save to library").click();
    await vi.waitFor(() => expect($(".chat-chip-library").textContent).toBe("✓ Saved to library"));
    expect(called("import_document")).toEqual([
      { name: "plan.md", data: btoa("the plan"), note: "", text: "the plan" },
    ]);
  });

  it("asks about a listed name and shows a refused import", async () => {
    answers.list_documents = ok([{ id: 9, name: "plan.md", note: "", sections: 1 }]);
    answers.import_document = ok(9);
    await mount();
    await attach("plan.md", "v2");
    link("Save to library").click();
    await vi.waitFor(() => expect($(".chat-chip-library").textContent).toContain("Same name: "));
    link("Cancel").click();
    expect(called("import_document")).toEqual([]);

    link("Save to library").click();
    await vi.waitFor(() => expect(link("Replace")).toBeDefined());
    link("Replace").click();
    await vi.waitFor(() => expect($(".chat-chip-library").textContent).toBe("✓ Saved to library"));
    expect(called("import_document")[0]).toMatchObject({ name: "plan.md", replaceId: 9 });

    await attach("other.md", "x");
    answers.list_documents = ok([{ id: 3, name: "other.md", note: "", sections: 1 }]);
    answers.import_document = () => ({ ok: false, value: "The file is over 20 MB" });
    const offers = () => [...root.querySelectorAll<HTMLElement>(".chat-chip-library")];
    offers()[1].querySelector("button")!.click();
    await vi.waitFor(() => expect(link("Keep both")).toBeDefined());
    link("Keep both").click();
    await vi.waitFor(() => expect($(".chat-status").textContent).toBe("The file is over 20 MB"));
    expect(called("import_document")[1]).not.toHaveProperty("replaceId");
    expect(offers()[1].textContent).toBe("Save to library");
  });
});

describe("topics", () => {
  it("searches after typing and reopens a topic, reloading the log", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    answers.chat_topics = ({ query }) =>
      ({ ok: true, value: query === "cat" ? [{ id: 3, title: "［图片］cat", lastAt: Date.now(), turns: 2, pet: "p1" }] : [] });
    answers.reopen_chat_topic = ok(null);
    await mount();
    $(".chat-topics-button").click();
    expect($(".chat-view").dataset.topics).toBe("open");
    const search = $<HTMLInputElement>(".chat-topics input");
    search.value = "ca";
    search.dispatchEvent(new Event("input"));
    search.value = "cat";
    search.dispatchEvent(new Event("input"));
    vi.advanceTimersByTime(200);
    await flush();
    expect(called("chat_topics").map((args) => args.query).filter((query) => query !== "")).toEqual(["cat"]);
    const open = $(".topic-open");
    expect(open.textContent).toContain("[Image] cat");

    answers.current_chat_topic = ok({ id: 3, turns: [turn(5, "cat?", "meow")] });
    open.click();
    await flush();
    expect(called("reopen_chat_topic")).toEqual([{ id: 3 }]);
    expect(lastText()).toContain("meow");
    expect($(".chat-view").dataset.topics).toBe("closed");
  });

  it("refuses a new topic while a turn runs", async () => {
    answers.send_chat = deferred().answer;
    answers.new_topic = ok(null);
    await mount();
    type("busy");
    await flush();
    $(".chat-new-topic").click();
    await flush();
    expect(called("new_topic")).toEqual([]);
    expect($(".chat-status").textContent).toBe("Stop the previous message first");
  });
});

describe("over the translations view", () => {
  // Opens the window on the translations view, as the translation shortcut does.
  async function mountOnTranslations(): Promise<void> {
    answers.take_translations_request = ok(true);
    answers.translation_history = ok([]);
    answers.chat_window_remember_view = ok(null);
    await mount();
    expect($(".chat-translation").hidden).toBe(false);
  }
  const displayed = (selector: string) => getComputedStyle($(selector)).display !== "none";

  it("hides the window's header and chat body, and acts as the window with its own pin and collapse", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    answers.chat_window_state = ok({ pinned: false, translations: true });
    answers.pin_chat_window = ok(null);
    answers.hide_chat_window = ok(null);
    await mountOnTranslations();
    expect(displayed(".chat-header")).toBe(false);
    expect(displayed(".chat-body")).toBe(false);
    expect(displayed(".translations-header")).toBe(true);
    expect(called("chat_window_remember_view")).toEqual([{ translations: true }]);

    // One pin state for both headers, whichever pin is pressed.
    const viewPin = $(".translations-pin");
    expect(viewPin.getAttribute("aria-pressed")).toBe("false");
    viewPin.click();
    expect(called("pin_chat_window")).toEqual([{ on: true }]);
    expect(viewPin.getAttribute("aria-pressed")).toBe("true");
    expect($(".chat-pin").getAttribute("aria-pressed")).toBe("true");

    $(".translations-back").click();
    await flush();
    expect(displayed(".chat-header")).toBe(true);
    expect(displayed(".chat-body")).toBe(true);
    expect(called("chat_window_remember_view").at(-1)).toEqual({ translations: false });
    expect(document.activeElement).toBe($(".chat-composer textarea"));
    $(".chat-pin").click();
    expect(called("pin_chat_window").at(-1)).toEqual({ on: false });
    expect(viewPin.getAttribute("aria-pressed")).toBe("false");

    hostEvent("chat-translations");
    await flush();
    expect(displayed(".chat-header")).toBe(false);
    $(".translations-collapse").click();
    vi.advanceTimersByTime(180);
    await flush();
    expect(called("hide_chat_window")).toEqual([{ returnToBubble: false }]);
  });

  it("takes no dropped files while it shows, and takes them again once the chat is back", async () => {
    answers.library_source = ok(btoa("notes"));
    await mountOnTranslations();
    document.elementFromPoint = () => $(".translations-field");
    hostEvent("drag-drop", { type: "enter", paths: ["/home/u/n.md"], position: { x: 40, y: 40 } });
    expect($(".chat-view").hasAttribute("data-dropping")).toBe(false);
    hostEvent("drag-drop", { type: "drop", paths: ["/home/u/n.md"], position: { x: 40, y: 40 } });
    await flush();
    expect(called("library_source")).toEqual([]);
    expect($(".chat-chips").hidden).toBe(true);

    $(".translations-back").click();
    await flush();
    document.elementFromPoint = () => $(".chat-log");
    hostEvent("drag-drop", { type: "drop", paths: ["/home/u/n.md"], position: { x: 40, y: 40 } });
    await flush();
    expect(called("library_source")).toEqual([{ path: "/home/u/n.md" }]);
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });
});

describe("snips", () => {
  // A screen that could not be read has no settings page on Linux: the status
  // says what to do, with no link that can only fail; a snip switched off in
  // the program's own permissions links to them.
  it.each([
    ["screenPermission", "Tovel couldn't read the screen this time. Linux has no setting to allow it", null],
    ["screenPermissionOff", "Screen Recording is turned off in Tovel's System Permissions", "Open Permissions"],
  ])("tells why a snip (%s) could not start", async (code, start, link) => {
    answers.chat_snip_status = ok({ state: "ready" });
    answers.start_chat_snip = () => ({ ok: false, value: code });
    await mount();
    $(".chat-snip").click();
    await flush();
    expect($(".chat-status").textContent!.startsWith(start)).toBe(true);
    expect(root.querySelector(".chat-status-link")?.textContent ?? null).toBe(link);
  });
});

describe("hand-overs", () => {
  it("takes a screenshot and a turn once, at open and on their events", async () => {
    let shots = [{ data: "U0hPVA==", preview: "data:image/png;base64,U0hPVA==", draftText: "what's this?" }];
    answers.take_pending_snip_image = () => ({ ok: true, value: shots.shift() ?? null });
    let turns: unknown[] = [[3, 5]];
    answers.take_chat_turn = () => ({ ok: true, value: turns.shift() ?? null });
    answers.reopen_chat_topic = ok(null);
    await mount();
    expect(called("reopen_chat_topic")).toEqual([{ id: 3 }]);
    expect($<HTMLImageElement>(".chat-attached-picture img").getAttribute("src")).toBe("data:image/png;base64,U0hPVA==");
    expect($<HTMLTextAreaElement>("textarea").value).toBe("what's this?");

    // The event of a hand-over the open handling already took finds nothing.
    $(".chat-remove-picture").click();
    hostEvent("chat-snip-attached");
    hostEvent("chat-window-open");
    await flush();
    expect($(".chat-attached-picture").hidden).toBe(true);
    expect(called("reopen_chat_topic")).toHaveLength(1);

    // A draft does not overwrite what the user typed.
    shots = [{ data: "Mg==", preview: "data:image/png;base64,Mg==", draftText: "draft" }];
    $<HTMLTextAreaElement>("textarea").value = "mine";
    hostEvent("chat-snip-attached");
    await flush();
    expect($(".chat-attached-picture").hidden).toBe(false);
    expect($<HTMLTextAreaElement>("textarea").value).toBe("mine");
    turns = [];
  });

  it("reads handed-over paths, refusing other kinds", async () => {
    answers.take_pending_chat_files = ok(["/home/u/a.txt", "/home/u/b.zip"]);
    answers.library_source = ok(btoa("some text"));
    await mount();
    expect(called("library_source")).toEqual([{ path: "/home/u/a.txt" }]);
    expect($(".chat-chips").textContent).toContain("a.txt");
    expect($(".chat-status").textContent).toBe("You can drop images, or txt, md, docx, html and pdf files");
  });

  it("takes paths dropped from the desktop on its frame as attachments", async () => {
    answers.library_source = ok(btoa("notes"));
    await mount();
    const view = $(".chat-view");
    hostEvent("drag-drop", { type: "enter", paths: ["/home/u/n.md"], position: { x: 40, y: 40 } });
    expect(view.hasAttribute("data-dropping")).toBe(true);
    hostEvent("drag-drop", { type: "leave", paths: [] });
    expect(view.hasAttribute("data-dropping")).toBe(false);
    // Where the point is outside the frame nothing is taken.
    const spot = vi.fn<(x: number, y: number) => Element | null>(() => document.body);
    document.elementFromPoint = spot;
    hostEvent("drag-drop", { type: "drop", paths: ["/home/u/n.md"], position: { x: 40, y: 40 } });
    await flush();
    expect(called("library_source")).toEqual([]);
    spot.mockReturnValue($(".chat-log"));
    hostEvent("drag-drop", { type: "drop", paths: ["/home/u/n.md"], position: { x: 40, y: 40 } });
    await flush();
    expect(called("library_source")).toEqual([{ path: "/home/u/n.md" }]);
    expect($(".chat-chips").textContent).toContain("n.md");
    expect(spot).toHaveBeenLastCalledWith(40, 40);
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  it("moves the window by its header, not by the header's buttons", async () => {
    answers["plugin:window|start_dragging"] = ok(null);
    await mount();
    $(".chat-name").dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true }));
    $(".chat-header").dispatchEvent(new MouseEvent("mousedown", { button: 2, bubbles: true }));
    $(".chat-pin").dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true }));
    await flush();
    expect(called("plugin:window|start_dragging")).toHaveLength(1);
  });

  it("answers a release check only when nothing is unsaved", async () => {
    answers.chat_window_release = ok(null);
    await mount();
    $<HTMLTextAreaElement>("textarea").value = "unsent";
    hostEvent("chat-release-check");
    await flush();
    expect(called("chat_window_release")).toEqual([]);
    $<HTMLTextAreaElement>("textarea").value = "  ";
    hostEvent("chat-release-check");
    await flush();
    expect(called("chat_window_release")).toEqual([{}]);
  });

  it("pins from the host's state and closes through the host after the animation", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    answers.chat_window_state = ok({ pinned: false, translations: false });
    answers.pin_chat_window = ok(null);
    answers.hide_chat_window = ok(null);
    await mount();
    expect($(".chat-pin").getAttribute("aria-pressed")).toBe("false");
    $(".chat-pin").click();
    expect(called("pin_chat_window")).toEqual([{ on: true }]);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    hostEvent("chat-window-close");
    expect(called("hide_chat_window")).toEqual([]);
    vi.advanceTimersByTime(180);
    await flush();
    expect(called("hide_chat_window")).toEqual([{ returnToBubble: false }]);
  });
});
