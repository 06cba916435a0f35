import { beforeAll, describe, expect, it } from "vitest";
import type * as Setup from "./setup";
import type { CompanionSettings } from "../ai/record";
import type { Lists } from "./catalog";

let ModelSetup: typeof Setup.ModelSetup;
let addressKey: typeof Setup.addressKey;
let defaultRecord: () => CompanionSettings;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../../i18n/language")).languageReady;
  delete window.webkit;
  ({ ModelSetup, addressKey } = await import("./setup"));
  ({ defaultRecord } = await import("../ai/record"));
});

type Draft = Setup.Draft;
type Answer = (args: Record<string, unknown>) => unknown;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

async function settle(times = 8) {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

const view = (draft: Draft, over: Partial<Setup.SetupView> = {}): Setup.SetupView => ({
  active: false,
  canClear: false,
  draft,
  hasKey: false,
  revision: "",
  ...over,
});

const SETTINGS: Partial<CompanionSettings> = {
  service: "custom",
  baseUrl: "http://127.0.0.1:9/v1",
  protocol: "openai-completions",
  model: "old-model",
  canSee: true,
  contextWindow: 65536,
};

// A host whose commands answer from `answers`; each call can be held at a
// gate the test opens, or answered by hand with `next`.
function fakeHost(answers: Record<string, Answer> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const held = new Map<string, ReturnType<typeof deferred<unknown>>[]>();
  const base: Record<string, Answer> = {
    model_setup_view: (args) => view((args.draft as Draft | null) ?? draftOf(String(args.service))),
    companion_settings: () => JSON.stringify({ ...defaultRecord(), ...SETTINGS }),
    ...answers,
  };
  return {
    calls,
    names: () => calls.map(([name]) => name),
    args: (name: string) => calls.filter(([n]) => n === name).map(([, a]) => a),
    // The next calls of `name` wait; returns their answers in call order.
    hold(name: string) {
      held.set(name, []);
      return held.get(name)!;
    },
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, structuredClone(args)]);
      const queue = held.get(name);
      if (queue) {
        const gate = deferred<unknown>();
        queue.push(gate);
        return (await gate.promise) as T;
      }
      if (!base[name]) throw `Command ${name} not found`;
      return (await base[name](args)) as T;
    },
  };
}

function draftOf(service: string, over: Partial<Draft> = {}): Draft {
  const address: Record<string, string> = { custom: "http://127.0.0.1:9/v1", deepseek: "https://api.deepseek.com" };
  return {
    service,
    baseUrl: address[service] ?? "http://localhost:11434/v1",
    model: "",
    visionModel: "",
    protocol: "openai-completions",
    canSee: false,
    contextWindow: 32768,
    ...over,
  };
}

const LISTS: Lists = {
  deepseek: {
    "deepseek-flash": { id: "deepseek-flash" } as Lists[string][string],
    "deepseek-v4-pro": { id: "deepseek-v4-pro" } as Lists[string][string],
  },
};

function mount(host = fakeHost()) {
  const doc = document.implementation.createHTMLDocument();
  const adopted: CompanionSettings[] = [];
  const dialog = new ModelSetup({
    doc,
    inApp: true,
    invoke: host.invoke,
    current: () => ({ ...defaultRecord(), ...SETTINGS }),
    adopted: (settings) => adopted.push(settings),
    catalog: async () => LISTS,
  });
  dialog.open();
  const $ = <E extends Element = HTMLInputElement>(selector: string) => dialog.element.querySelector<E>(selector)!;
  const text = (selector: string) => $(selector).textContent;
  const pick = async (service: string) => {
    $<HTMLButtonElement>(`.model-service[data-service="${service}"]`).click();
    await settle();
  };
  const type = (selector: string, value: string) => {
    const input = $(selector);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const click = async (selector: string) => {
    $<HTMLButtonElement>(selector).click();
    await settle();
  };
  return { dialog, doc, host, adopted, $, text, pick, type, click };
}

describe("the service list and the editor", () => {
  it("marks the current service and fills the editor from the view", async () => {
    const { $, text, pick } = mount();
    expect($(".model-service[data-service=custom]").getAttribute("aria-pressed")).toBe("true");
    expect($(".model-service[data-service=deepseek]").getAttribute("aria-pressed")).toBe("false");
    expect(text(".model-title")).toBe("Choose a model service");
    await pick("deepseek");
    expect(text(".model-title")).toBe("DeepSeek");
    expect(text(".model-list-note")).toBe("Built-in suggestions. Type a name or get the list from the service");
    expect($(".model-address").readOnly).toBe(true);
    expect($<HTMLElement>(".model-protocol").closest<HTMLElement>(".model-field")!.hidden).toBe(true);
    expect(text(".model-destination")).toBe("Requests go to https://api.deepseek.com");
  });

  it("offers the catalogue's ids of the service in the chat model's list", async () => {
    const { $, doc, pick } = mount();
    await pick("deepseek");
    const chat = $(".model-chat");
    chat.dispatchEvent(new Event("focus"));
    const names = () => [...doc.querySelectorAll(".model-chat ~ .model-suggest li")].map((li) => li.textContent);
    expect(names()).toEqual(["deepseek-flash", "deepseek-v4-pro"]);
    chat.value = "V4";
    chat.dispatchEvent(new InputEvent("input", { bubbles: true }));
    // Typed input from a test is untrusted; filtering is what the open does.
    chat.dispatchEvent(new Event("click"));
    chat.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp" }));
    chat.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
    expect(chat.value).toBe("deepseek-v4-pro");
  });

  it("asks for the service's view with no draft and shows the local key rule for ollama", async () => {
    const { host, $, text, pick } = mount();
    await pick("ollama");
    expect(host.args("model_setup_view")).toEqual([{ service: "ollama", draft: null }]);
    expect(text(".model-key > label > span")).toBe("API Key (if the service needs one)");
    expect(text(".model-key-status")).toBe("No key saved yet. Local services usually don't need one");
    expect(text(".model-list-note")).toBe("You can type the model name directly");
    expect($(".model-address").readOnly).toBe(true);
  });

  it("starts another service from the table, with the current image and context choices", async () => {
    const host = fakeHost();
    host.hold("model_setup_view");
    const { $, pick } = mount(host);
    await pick("deepseek");
    expect([$(".model-address").value, $(".model-chat").value, $(".model-can-see").checked, $(".model-context").value]).toEqual([
      "https://api.deepseek.com",
      "",
      true,
      "65536",
    ]);
  });
});

describe("busy and late answers", () => {
  it("disables the editor and the back button while a read runs", async () => {
    const host = fakeHost();
    const views = host.hold("model_setup_view");
    const { $, pick } = mount(host);
    await pick("custom");
    const locked = () => [".model-back", ".model-test-use", ".model-return"].map((s) => $(s).matches(":disabled"));
    expect($<HTMLFieldSetElement>(".model-fields").disabled).toBe(true);
    expect(locked()).toEqual([true, true, true]);
    views[0].resolve(view(draftOf("custom")));
    await settle();
    expect($<HTMLFieldSetElement>(".model-fields").disabled).toBe(false);
    expect(locked()).toEqual([false, false, false]);
  });

  it("drops a view that arrives after the dialog moved on to another service", async () => {
    const host = fakeHost();
    const views = host.hold("model_setup_view");
    const { dialog, $, text, pick } = mount(host);
    await pick("deepseek");
    $<HTMLButtonElement>(".model-close").click();
    dialog.open();
    await pick("custom");
    views[0].resolve(view(draftOf("deepseek", { model: "late-model" }), { hasKey: true, active: true }));
    await settle();
    // Still waiting for custom's own view: nothing of deepseek's shows.
    expect($(".model-chat").value).toBe("old-model");
    expect($<HTMLFieldSetElement>(".model-fields").disabled).toBe(true);
    views[1].resolve(view(draftOf("custom", { model: "custom-model" })));
    await settle();
    expect($(".model-chat").value).toBe("custom-model");
    expect(text(".model-key-status")).toBe("No key saved yet. Local services usually don't need one");
  });

  it("drops a view that arrives after the user went back to the list", async () => {
    const host = fakeHost();
    const views = host.hold("model_setup_view");
    const { $, pick, dialog } = mount(host);
    await pick("deepseek");
    dialog.element.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(dialog.isOpen).toBe(false);
    dialog.open();
    views[0].resolve(view(draftOf("deepseek", { model: "late-model" })));
    await settle();
    expect($<HTMLElement>(".model-editor").hidden).toBe(true);
    expect($(".model-chat").value).not.toBe("late-model");
  });
});

describe("the dialog on a low screen", () => {
  // The dialog's style sheet applies in this document (the test build loads it).
  it("scrolls only its body: the header and the footer's buttons stay outside it", async () => {
    const dialog = new ModelSetup({
      doc: document,
      inApp: true,
      invoke: fakeHost().invoke,
      current: () => ({ ...defaultRecord(), ...SETTINGS }),
      adopted: () => {},
      catalog: async () => LISTS,
    });
    try {
      dialog.open();
      const $ = (selector: string) => dialog.element.querySelector<HTMLElement>(selector)!;
      const scrolls = (node: HTMLElement) => {
        const style = getComputedStyle(node);
        return /auto|scroll/.test(`${style.overflow} ${style.overflowY}`);
      };
      // The box that scrolls `node` away, if any.
      const scroller = (node: HTMLElement) => {
        for (let up = node.parentElement; up; up = up.parentElement) if (scrolls(up)) return up.className;
        return null;
      };
      expect(scroller($('.model-service[data-service="custom"]'))).toBe("model-services");
      $('.model-service[data-service="custom"]').click();
      await settle();
      const kept = [".model-back", ".model-title", ".model-close", ".model-test-use", ".model-return"];
      expect(kept.map((s) => [s, scroller($(s))])).toEqual(kept.map((s) => [s, null]));
      for (const field of [".model-address", ".model-key-input", ".model-chat", ".model-context"]) {
        expect([field, scroller($(field))]).toEqual([field, "model-fields"]);
      }
    } finally {
      dialog.element.remove();
    }
  });
});

describe("the key state from the view", () => {
  const cases: [string, Partial<Setup.SetupView>, { status: string; clear: boolean; next: boolean; placeholder: string }][] = [
    ["in use", { hasKey: true, canClear: true, active: true }, { status: "Key saved · in use", clear: true, next: false, placeholder: "•••••••• (saved)" }],
    ["saved, not used", { hasKey: true, canClear: true }, { status: "Key saved · not verified yet", clear: true, next: true, placeholder: "•••••••• (saved)" }],
    ["none, but known", { hasKey: false, canClear: true }, { status: "No key saved yet", clear: true, next: false, placeholder: "Enter a new key" }],
    ["short form without canClear", { hasKey: false, canClear: undefined }, { status: "No key saved yet", clear: false, next: false, placeholder: "Enter a new key" }],
    ["key but no canClear", { hasKey: true, canClear: undefined }, { status: "Key saved · not verified yet", clear: true, next: true, placeholder: "•••••••• (saved)" }],
  ];
  it.each(cases)("%s", async (_name, over, want) => {
    const { $, text, pick } = mount(fakeHost({ model_setup_view: () => view(draftOf("deepseek"), over) }));
    await pick("deepseek");
    expect({
      status: text(".model-key-status"),
      clear: !$<HTMLElement>(".model-clear-key").hidden,
      next: !$<HTMLElement>(".model-next").hidden,
      placeholder: $(".model-key-input").placeholder,
    }).toEqual(want);
  });

  it("drops the next-step hint once the model is filled in and under a result line", async () => {
    const host = fakeHost({
      model_setup_view: () => view(draftOf("deepseek"), { hasKey: true, canClear: true }),
    });
    const { $, pick, type, click } = mount(host);
    await pick("deepseek");
    const next = () => !$<HTMLElement>(".model-next").hidden;
    expect(next()).toBe(true);
    type(".model-chat", "deepseek-flash");
    expect(next()).toBe(false);
    type(".model-chat", "");
    expect(next()).toBe(true);
    await click(".model-test-use");
    expect($(".model-result").textContent).toBe("Please enter the chat model name");
    expect(next()).toBe(false);
  });

  it("says why a stored key can't be read, and clears it so that a new one can be entered", async () => {
    const reason = "Couldn't read the keychain. Allow Tovel access when the system asks";
    const host = fakeHost({
      model_setup_view: () => view(draftOf("deepseek"), { canClear: true, keyError: reason, revision: "acct-1" }),
      model_setup_clear_key: (args) => view(args.draft as Draft),
    });
    const { $, text, pick, click, type } = mount(host);
    await pick("deepseek");
    expect(text(".model-key-status")).toBe(`The saved key can't be read (${reason}). Clear it, then enter it again.`);
    expect($<HTMLElement>(".model-clear-key").hidden).toBe(false);
    await click(".model-clear-key");
    await click(".model-confirm-clear");
    expect(host.args("model_setup_clear_key")[0]).toMatchObject({ revision: "acct-1" });
    expect(text(".model-key-status")).toBe("No key saved yet");
    expect($<HTMLElement>(".model-clear-key").hidden).toBe(true);
    type(".model-key-input", "sk-new");
    expect($<HTMLButtonElement>(".model-save-key").disabled).toBe(false);
  });

  it("shows a failed read and refuses the actions that need a view", async () => {
    const { text, pick, click } = mount(fakeHost({ model_setup_view: () => Promise.reject("Error: crash") }));
    await pick("deepseek");
    expect(text(".model-result")).toBe("Oops, my mind wandered. Say that again?");
    expect(text(".model-key-status")).toBe("Couldn't read what's saved. Please retry");
    await click(".model-fetch");
    expect(text(".model-result")).toBe("Read what's saved for this address first");
  });
});

describe("the requests of clear, list and test", () => {
  const saved = (draft: Draft) => view(draft, { hasKey: true, canClear: true, revision: "acct-1" });

  it("compares addresses without their trailing slashes", async () => {
    const cases: [string, string, string | null][] = [
      ["same address", "http://127.0.0.1:9/v1", null],
      ["one more slash", "http://127.0.0.1:9/v1/", null],
      ["many slashes", "http://127.0.0.1:9/v1///", null],
      ["another path", "http://127.0.0.1:9/v2", "The address changed. Click elsewhere to read it again"],
    ];
    for (const [name, address, refused] of cases) {
      const host = fakeHost({ model_setup_view: (args) => saved((args.draft as Draft) ?? draftOf("custom")), model_setup_models: () => ({ models: [] }) });
      const { text, pick, type, click } = mount(host);
      await pick("custom");
      type(".model-address", address);
      await click(".model-fetch");
      const sent = host.args("model_setup_models");
      expect([name, refused === null ? sent.length : text(".model-result")]).toEqual([name, refused ?? 1]);
      if (refused === null) expect(sent[0]).toMatchObject({ draft: { baseUrl: address }, revision: "acct-1" });
    }
    expect(addressKey({ service: "custom", baseUrl: "http://a/v1//" })).toBe(addressKey({ service: "custom", baseUrl: "http://a/v1" }));
    expect(addressKey({ service: "custom", baseUrl: "http://a/v1" })).not.toBe(addressKey({ service: "openai", baseUrl: "http://a/v1" }));
  });

  it("refuses list and clear while a typed key is not saved", async () => {
    const host = fakeHost({ model_setup_view: () => saved(draftOf("deepseek")) });
    const { text, pick, type, click } = mount(host);
    await pick("deepseek");
    type(".model-key-input", "sk-typed");
    await click(".model-fetch");
    expect(text(".model-result")).toBe("Click “Save key” first, then test or get the model list");
    await click(".model-clear-key");
    await click(".model-confirm-clear");
    expect(text(".model-result")).toBe("Click “Save key” first, then test or get the model list");
    expect(host.names()).not.toContain("model_setup_models");
    expect(host.names()).not.toContain("model_setup_clear_key");
  });

  it("fills the suggestions from the service's list, and shows a list error by its code", async () => {
    let answer: unknown = { models: ["m-1", "m-2", "m-3"], source: "service" };
    const host = fakeHost({ model_setup_view: () => saved(draftOf("deepseek")), model_setup_models: () => answer });
    const { doc, $, text, pick, click } = mount(host);
    await pick("deepseek");
    await click(".model-fetch");
    expect(text(".model-list-note")).toBe("The service returned 3 models. You can still type a name");
    $(".model-vision").dispatchEvent(new Event("focus"));
    expect([...doc.querySelectorAll(".model-vision ~ .model-suggest li")].map((li) => li.textContent)).toEqual(["m-1", "m-2", "m-3"]);
    answer = { error: "auth" };
    await click(".model-fetch");
    expect(text(".model-list-note")).toBe("Couldn't get the list. You can still type a name");
    expect(text(".model-result")).toBe("The service rejected this key. Check it or use another one.");
  });

  it("lists the models when the press that left the address started a read", async () => {
    const host = fakeHost({ model_setup_view: () => saved(draftOf("deepseek")), model_setup_models: () => ({ models: ["m-1"], source: "service" }) });
    const { $, text, pick, type } = mount(host);
    await pick("deepseek");
    const views = host.hold("model_setup_view");
    type(".model-address", "https://api.deepseek.com/v2");
    // The press comes first; leaving the address for it starts the read,
    // and the button is disabled before its click could come.
    $<HTMLButtonElement>(".model-fetch").dispatchEvent(new Event("pointerdown"));
    $(".model-address").dispatchEvent(new Event("change"));
    expect($<HTMLButtonElement>(".model-fetch").disabled || $<HTMLFieldSetElement>(".model-fields").disabled).toBe(true);
    expect(host.names()).not.toContain("model_setup_models");
    views[0].resolve(saved(draftOf("deepseek", { baseUrl: "https://api.deepseek.com/v2" })));
    await settle();
    await settle();
    expect(host.args("model_setup_models")).toHaveLength(1);
    expect(text(".model-list-note")).toBe("The service returned 1 models. You can still type a name");
  });

  it("clears a key after the confirmation and hands the settings to the page", async () => {
    const host = fakeHost({
      model_setup_view: () => saved(draftOf("deepseek")),
      model_setup_clear_key: (args) => view(args.draft as Draft, { revision: "none" }),
    });
    const { adopted, $, text, pick, click } = mount(host);
    await pick("deepseek");
    await click(".model-clear-key");
    expect(host.names()).not.toContain("model_setup_clear_key");
    expect($<HTMLElement>(".model-confirm").hidden).toBe(false);
    await click(".model-confirm-clear");
    expect(host.args("model_setup_clear_key")[0]).toMatchObject({ revision: "acct-1" });
    expect(text(".model-result")).toBe("The key for this address is cleared.");
    expect(text(".model-key-status")).toBe("No key saved yet");
    expect(adopted.map((s) => s.model)).toEqual(["old-model"]);
  });
});

describe("test and use", () => {
  it("saves a typed key first, tests with its revision and uses the ticket", async () => {
    const used = { ...defaultRecord(), ...SETTINGS, model: "new-model", enabled: true, modelVerified: true };
    const host = fakeHost({
      model_setup_save_key: (args) => view(args.draft as Draft, { hasKey: true, canClear: true, revision: "acct-new" }),
      model_setup_test: () => ({ canSee: false, firstMs: 412, model: "new-model", ticket: "1700000000000-1", toolStatus: "yes" }),
      model_setup_use: () => used,
    });
    const { dialog, adopted, text, pick, type, click } = mount(host);
    await pick("custom");
    type(".model-key-input", "sk-new");
    type(".model-chat", " new-model ");
    await click(".model-test-use");
    expect(host.names().slice(-3)).toEqual(["model_setup_save_key", "model_setup_test", "model_setup_use"]);
    expect(host.args("model_setup_save_key")[0]).toMatchObject({ key: "sk-new", draft: { service: "custom" } });
    expect(host.args("model_setup_test")[0]).toEqual({
      draft: {
        service: "custom",
        baseUrl: "http://127.0.0.1:9/v1",
        model: "new-model",
        visionModel: "",
        protocol: "openai-completions",
        canSee: false,
        contextWindow: 32768,
      },
      revision: "acct-new",
    });
    expect(host.args("model_setup_use")).toEqual([{ ticket: "1700000000000-1" }]);
    expect(adopted).toEqual([used]);
    expect(text(".model-result")).toBe("Verified and using new-model · first word in 412 ms");
    expect(dialog.isOpen).toBe(false);
  });

  it("stops before the test without a model name, and shows a failed test by its code", async () => {
    let failure: unknown = null;
    const host = fakeHost({
      model_setup_test: () => Promise.reject(failure),
    });
    const { dialog, $, text, pick, type, click } = mount(host);
    await pick("custom");
    await click(".model-test-use");
    expect(text(".model-result")).toBe("Please enter the chat model name");
    expect(host.names()).not.toContain("model_setup_test");

    failure = "Error: missingKey";
    type(".model-chat", "some-model");
    await click(".model-test-use");
    expect(text(".model-result")).toBe("Save a key for this service first.");
    expect(host.names()).not.toContain("model_setup_use");
    expect(dialog.isOpen).toBe(true);
    expect($<HTMLFieldSetElement>(".model-fields").disabled).toBe(false);
  });

  it("shows a key it saved for the test as saved while the test runs", async () => {
    const host = fakeHost({
      model_setup_save_key: (args) => view(args.draft as Draft, { hasKey: true, canClear: true, revision: "acct-new" }),
    });
    const tests = host.hold("model_setup_test");
    const { text, pick, type, click } = mount(host);
    await pick("custom");
    expect(text(".model-key-status")).toBe("No key saved yet. Local services usually don't need one");
    type(".model-key-input", "sk-new");
    type(".model-chat", "new-model");
    await click(".model-test-use");
    expect(tests).toHaveLength(1);
    expect([text(".model-key-status"), text(".model-result")]).toEqual(["Key saved · not verified yet", "Testing these settings…"]);
  });

  it("scrolls the body to a result that lies below its edge, and back up to one above it", async () => {
    let failure: unknown = "Error: network";
    const host = fakeHost({ model_setup_test: () => Promise.reject(failure) });
    const { $, pick, type, click } = mount(host);
    await pick("custom");
    const fields = $<HTMLElement>(".model-fields");
    const result = $<HTMLElement>(".model-result");
    // The body shows 100 to 400; the result line stands where the scroll puts it.
    const at = (top: number) => ({ top, bottom: top + 20, left: 0, right: 0, width: 0, height: 20, x: 0, y: top }) as DOMRect;
    fields.getBoundingClientRect = () => ({ ...at(100), bottom: 400, height: 300 }) as DOMRect;
    result.getBoundingClientRect = () => at(540 - fields.scrollTop);
    type(".model-chat", "some-model");
    await click(".model-test-use");
    expect(result.textContent).not.toBe("");
    expect(fields.scrollTop).toBe(168);
    fields.scrollTop = 600;
    failure = "Error: timeout";
    await click(".model-test-use");
    expect(fields.scrollTop).toBe(432);
  });

  it("drops a test that finishes after the dialog closed", async () => {
    const host = fakeHost();
    const tests = host.hold("model_setup_test");
    const { dialog, adopted, $, pick, type, click } = mount(host);
    await pick("custom");
    type(".model-chat", "some-model");
    await click(".model-test-use");
    $<HTMLButtonElement>(".model-close").click();
    tests[0].resolve({ ticket: "t-1", model: "some-model", firstMs: 1 });
    await settle();
    expect(host.names()).not.toContain("model_setup_use");
    expect(adopted).toEqual([]);
    expect(dialog.isOpen).toBe(false);
  });
});

describe("typed entries", () => {
  const escape = (target: Element) =>
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));

  it("closes an open suggestion list on Escape first, and brings the typed entries back with the service", async () => {
    const { dialog, host, $, text, pick, type } = mount();
    await pick("deepseek");
    type(".model-chat", "deepseek-v4-pro");
    type(".model-vision", "my-eyes");
    type(".model-key-input", "sk-typed");
    const chat = $(".model-chat");
    chat.dispatchEvent(new Event("click"));
    const list = $<HTMLElement>(".model-chat ~ .model-suggest");
    expect(list.hidden).toBe(false);
    escape(chat);
    expect([list.hidden, dialog.isOpen]).toEqual([true, true]);
    escape(chat);
    expect(dialog.isOpen).toBe(false);

    dialog.open();
    expect(text(".model-title")).toBe("Choose a model service");
    await pick("deepseek");
    expect([$(".model-chat").value, $(".model-vision").value, $(".model-key-input").value]).toEqual(["deepseek-v4-pro", "my-eyes", ""]);
    // The view is read for the kept entries, so the host cannot fill them over.
    expect(host.args("model_setup_view").at(-1)).toMatchObject({ service: "deepseek", draft: { model: "deepseek-v4-pro" } });
    // Going back to the list keeps them too; another service starts afresh.
    type(".model-chat", "deepseek-flash");
    $<HTMLButtonElement>(".model-back").click();
    await pick("ollama");
    expect($(".model-chat").value).toBe("");
    $<HTMLButtonElement>(".model-back").click();
    await pick("deepseek");
    expect($(".model-chat").value).toBe("deepseek-flash");
  });

  it("keeps nothing for an editor left untouched or a draft that was used", async () => {
    const host = fakeHost({
      model_setup_test: () => ({ ticket: "t-1", model: "used-model", firstMs: 5 }),
      model_setup_use: () => JSON.stringify({ ...defaultRecord(), ...SETTINGS, model: "used-model" }),
    });
    const { dialog, $, pick, type, click } = mount(host);
    await pick("ollama");
    $<HTMLButtonElement>(".model-close").click();
    dialog.open();
    await pick("ollama");
    expect(host.args("model_setup_view").at(-1)).toEqual({ service: "ollama", draft: null });

    type(".model-chat", "used-model");
    $<HTMLButtonElement>(".model-close").click();
    dialog.open();
    await pick("ollama");
    expect($(".model-chat").value).toBe("used-model");
    await click(".model-test-use");
    expect(dialog.isOpen).toBe(false);
    dialog.open();
    await pick("ollama");
    expect(host.args("model_setup_view").at(-1)).toEqual({ service: "ollama", draft: null });
    expect($(".model-chat").value).toBe("");
  });
});

describe("outside the program", () => {
  it("keeps keys in the page and switches the assistant on with the tested draft", async () => {
    const doc = document.implementation.createHTMLDocument();
    const adopted: CompanionSettings[] = [];
    const dialog = new ModelSetup({
      doc,
      inApp: false,
      invoke: () => Promise.reject("no host"),
      current: () => ({ ...defaultRecord(), ...SETTINGS }),
      adopted: (settings) => adopted.push(settings),
      catalog: async () => LISTS,
    });
    dialog.open();
    const $ = (selector: string) => dialog.element.querySelector<HTMLInputElement>(selector)!;
    $('.model-service[data-service="custom"]').click();
    await settle();
    expect($(".model-key-status").textContent).toBe("No key saved yet. Local services usually don't need one");
    $(".model-key-input").value = "sk-preview";
    $(".model-chat").value = "preview-model";
    $(".model-test-use").click();
    await settle();
    expect(adopted).toHaveLength(1);
    expect(adopted[0]).toMatchObject({ service: "custom", model: "preview-model", enabled: true, modelVerified: true });
    // The saved key is remembered for the address.
    dialog.open();
    $('.model-service[data-service="custom"]').click();
    await settle();
    expect($(".model-key-status").textContent).toBe("Key saved · not verified yet");
  });
});
