import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type * as Page from "./page";
import type { CompanionSettings } from "./record";

let mountAssistantPage: typeof Page.mountAssistantPage;
let defaultRecord: () => CompanionSettings;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../../i18n/language")).languageReady;
  delete window.webkit;
  ({ mountAssistantPage } = await import("./page"));
  ({ defaultRecord } = await import("./record"));
});

afterEach(() => {
  vi.useRealTimers();
});

type Answer = (args: Record<string, unknown>) => unknown;

// A host that holds one record: save_companion stores what it gets and
// answers it as a JSON text, like the real one.
function fakeHost(record: Partial<CompanionSettings> = {}, answers: Record<string, Answer> = {}) {
  let held: CompanionSettings = { ...defaultRecord(), ...record };
  const calls: [string, Record<string, unknown>][] = [];
  // Commands whose answers wait until the test opens their gate.
  const gates = new Map<string, Promise<void>>();
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const base: Record<string, Answer> = {
    companion_settings: () => JSON.stringify(held),
    save_companion: (args) => {
      held = structuredClone(args.settings as CompanionSettings);
      return JSON.stringify(held);
    },
    companion_usage: () => ({}),
    pause_shortcuts: () => null,
    ...answers,
  };
  return {
    calls,
    held: () => held,
    saves: () => calls.filter(([name]) => name === "save_companion").map(([, args]) => args),
    send: (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h(payload)),
    hold(name: string): () => void {
      const gate = deferred<void>();
      gates.set(name, gate.promise);
      return () => {
        gates.delete(name);
        gate.resolve();
      };
    },
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, args]);
      await gates.get(name);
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

async function mount(host: Host, inApp = true) {
  const doc = document.implementation.createHTMLDocument();
  const panel = doc.createElement("section");
  doc.body.append(panel);
  const page = mountAssistantPage({ doc, panel, inApp, invoke: host.invoke, listen: host.listen });
  await page.reload();
  const $ = <E extends Element = HTMLInputElement>(selector: string) => panel.querySelector<E>(selector)!;
  const $$ = <E extends Element = HTMLInputElement>(selector: string) => [...panel.querySelectorAll<E>(selector)];
  const toggle = (field: string) => $(`[data-field="${field}"]`).click();
  const set = (input: HTMLInputElement | HTMLSelectElement, value: string) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  };
  const submit = async () => {
    page.form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await settle();
  };
  return { page, panel, doc, $, $$, toggle, set, submit };
}

async function settle(times = 8) {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const backup = (over = {}) => ({ service: "deepseek", baseUrl: "https://api.deepseek.com", model: "deepseek-chat", canSee: false, credentialRef: "", ...over });

describe("automatic saves", () => {
  it("sends one save with the final state after two quick toggles", async () => {
    vi.useFakeTimers();
    const host = fakeHost({ memory: true });
    const { toggle, $, page } = await mountWithTimers(host);
    toggle("memory");
    // A save that waits keeps the hub window from being released.
    expect(page.form.getAttribute("aria-busy")).toBe("true");
    await vi.advanceTimersByTimeAsync(100);
    toggle("memory");
    toggle("reminders");
    await vi.advanceTimersByTimeAsync(249);
    expect(host.saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(host.saves()).toHaveLength(1);
    const sent = host.saves()[0];
    expect(sent.newKey).toBeNull();
    expect(sent).not.toHaveProperty("searchKey");
    expect(sent).not.toHaveProperty("fallbackKeys");
    expect((sent.settings as CompanionSettings).memory).toBe(true);
    expect((sent.settings as CompanionSettings).reminders).toBe(false);
    expect($(".ai-status").textContent).toBe("Saved");
    expect(page.form.hasAttribute("aria-busy")).toBe(false);
  });

  it("keeps what the user changed while a save ran, and the saved record underneath", async () => {
    const host = fakeHost();
    const { toggle, $ } = await mount(host);
    const open = host.hold("save_companion");
    toggle("vision");
    await new Promise((r) => setTimeout(r, 260));
    expect($(".ai-status").textContent).toBe("Saving…");
    // The user switches it back on while the first save waits.
    toggle("vision");
    open();
    await settle();
    expect($<HTMLInputElement>('[data-field="vision"]').checked).toBe(true);
    await new Promise((r) => setTimeout(r, 260));
    await settle();
    expect(host.saves().map((s) => (s.settings as CompanionSettings).vision)).toEqual([false, true]);
  });

  it("puts the switches back after a failed save and names the reason", async () => {
    const host = fakeHost({ enabled: false }, {
      save_companion: () => {
        throw "Save the key in model setup and test it first";
      },
    });
    const { toggle, $ } = await mount(host);
    toggle("enabled");
    await new Promise((r) => setTimeout(r, 260));
    await settle();
    expect($<HTMLInputElement>('[data-field="enabled"]').checked).toBe(false);
    expect($(".ai-status").textContent).toBe("Save the key in model setup and test it first");
  });

  it("leaves a switch alone when the page is read again while its change waits to be saved", async () => {
    const host = fakeHost({ vision: true });
    const { toggle, page, $ } = await mount(host);
    const open = host.hold("companion_settings");
    const reading = page.reload();
    toggle("vision");
    open();
    await reading;
    expect($<HTMLInputElement>('[data-field="vision"]').checked).toBe(false);
    await new Promise((r) => setTimeout(r, 260));
    await settle();
    expect(host.saves().map((s) => (s.settings as CompanionSettings).vision)).toEqual([false]);
  });

  it("sends nothing at all while a backup row has no model name", async () => {
    const host = fakeHost({ fallbacks: [backup({ model: "" })] });
    const { toggle } = await mount(host);
    toggle("memory");
    await new Promise((r) => setTimeout(r, 260));
    await settle();
    expect(host.saves()).toEqual([]);
  });

  it("saves a recorded shortcut and pauses the global shortcuts while recording", async () => {
    const host = fakeHost({}, {
      pause_shortcuts: (args) => {
        if (args.paused === false) throw "The translation shortcut is malformed";
        return null;
      },
    });
    const { $ } = await mount(host);
    const recorder = $<HTMLButtonElement>('[data-field="translationShortcut"]');
    recorder.click();
    recorder.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyY", ctrlKey: true, altKey: true, bubbles: true }));
    await settle();
    expect(host.calls.filter(([n]) => n === "pause_shortcuts").map(([, a]) => a.paused)).toEqual([true, false]);
    expect($(".ai-status").textContent).toBe("The translation shortcut is malformed");
    await new Promise((r) => setTimeout(r, 260));
    await settle();
    expect((host.saves()[0].settings as CompanionSettings).translationShortcut).toBe("Control+Alt+Y");
  });
});

// Fake timers are on before mounting, so the page's waits use them too.
async function mountWithTimers(host: Host) {
  const doc = document.implementation.createHTMLDocument();
  const panel = doc.createElement("section");
  doc.body.append(panel);
  const page = mountAssistantPage({ doc, panel, inApp: true, invoke: host.invoke, listen: host.listen });
  await page.reload();
  const $ = <E extends Element = HTMLInputElement>(selector: string) => panel.querySelector<E>(selector)!;
  return { page, $, toggle: (field: string) => $(`[data-field="${field}"]`).click() };
}

describe("test connection and save", () => {
  it("sends the online group with null for empty keys and fills it from the answer", async () => {
    const host = fakeHost({
      search: { credentialRef: "tavily-abc/1", provider: "tavily", baseUrl: "" },
      fallbacks: [backup({ credentialRef: "deepseek-x/1" })],
    });
    const { $, $$, set, submit } = await mount(host);
    const open = host.hold("save_companion");
    $<HTMLButtonElement>(".ai-add-backup").click();
    const rows = $$<HTMLElement>(".ai-backup");
    set(rows[1].querySelector<HTMLInputElement>(".ai-backup-model")!, "  gpt-4.1 ");
    set(rows[1].querySelector<HTMLInputElement>(".ai-backup-key")!, "sk-new");
    set($(".ai-daily-limit"), "");
    await submit();

    expect($$<HTMLFieldSetElement>("fieldset[data-online]").every((f) => f.disabled)).toBe(true);
    expect($$(".ai-online-status").map((s) => s.textContent)).toEqual([
      "Checking the changes and saving…",
      "Checking the changes and saving…",
    ]);
    open();
    await settle();

    const sent = host.saves()[0];
    expect(sent.searchKey).toBeNull();
    expect(sent.fallbackKeys).toEqual([null, "sk-new"]);
    const settings = sent.settings as CompanionSettings;
    expect(settings.search).toEqual({ credentialRef: "tavily-abc/1", provider: "tavily", baseUrl: "" });
    expect(settings.followSearch).toBe(false);
    expect(settings.dailyLimit).toBe(0);
    expect(settings.fallbacks).toEqual([
      backup({ credentialRef: "deepseek-x/1" }),
      { service: "openai", baseUrl: "https://api.openai.com/v1", model: "gpt-4.1", canSee: false, credentialRef: "" },
    ]);
    expect($$<HTMLFieldSetElement>("fieldset[data-online]").some((f) => f.disabled)).toBe(false);
    expect($$<HTMLInputElement>(".ai-backup-key").map((k) => k.value)).toEqual(["", ""]);
    expect($$(".ai-online-status").map((s) => s.textContent)).toEqual(["These settings are saved", "These settings are saved"]);
  });

  it("names the backup model that needs a key in every status line", async () => {
    const host = fakeHost({ fallbacks: [backup(), backup({ model: "deepseek-reasoner" })] }, {
      save_companion: () => {
        throw "backup:2:missingKey";
      },
    });
    const { $, $$, submit } = await mount(host);
    await submit();
    const text = "Backup model 2: Please enter a key. The previous settings are kept.";
    expect($(".ai-status").textContent).toBe(text);
    expect($$(".ai-online-status").map((s) => s.textContent)).toEqual([text, text]);
  });

  it("forgets a backup row's key version when its service or address changes", async () => {
    const host = fakeHost({ fallbacks: [backup({ credentialRef: "deepseek-x/1" }), backup({ credentialRef: "deepseek-x/2" })] });
    const { $$, set, submit } = await mount(host);
    const [first, second] = $$<HTMLElement>(".ai-backup");
    set(first.querySelector<HTMLSelectElement>(".ai-backup-service")!, "ollama");
    expect(first.querySelector<HTMLInputElement>(".ai-backup-address")!.value).toBe("http://localhost:11434/v1");
    expect(first.querySelector<HTMLInputElement>(".ai-backup-model")!.value).toBe("");
    set(first.querySelector<HTMLInputElement>(".ai-backup-model")!, "qwen3");
    set(second.querySelector<HTMLInputElement>(".ai-backup-address")!, "https://proxy.example/v1");
    await submit();
    const sent = (host.saves()[0].settings as CompanionSettings).fallbacks;
    expect(sent.map((b) => [b.service, b.baseUrl, b.model, b.credentialRef])).toEqual([
      ["ollama", "http://localhost:11434/v1", "qwen3", ""],
      ["deepseek", "https://proxy.example/v1", "deepseek-chat", ""],
    ]);
  });

  it("offers no third backup row and names the rows by their place", async () => {
    const host = fakeHost({ fallbacks: [backup()] });
    const { $, $$ } = await mount(host);
    const add = $<HTMLButtonElement>(".ai-add-backup");
    expect(add.disabled).toBe(false);
    add.click();
    expect(add.disabled).toBe(true);
    add.click();
    expect($$(".ai-backup")).toHaveLength(2);
    $$<HTMLElement>(".ai-backup-remove")[0].click();
    expect(add.disabled).toBe(false);
    expect($$(".ai-backup-service").map((s) => s.getAttribute("aria-label"))).toEqual(["Backup model 1"]);
  });

  it("asks a SearXNG address instead of a key and sends nothing without one", async () => {
    const host = fakeHost({ search: { credentialRef: "bocha-1/1", provider: "bocha", baseUrl: "" } });
    const { $, set, submit } = await mount(host);
    expect($(".ai-search-key").closest("label")!.hidden).toBe(false);
    set($<HTMLSelectElement>(".ai-search"), "searxng");
    expect($(".ai-search-address").closest("label")!.hidden).toBe(false);
    expect($(".ai-search-address").required).toBe(true);
    expect($(".ai-search-key").closest("label")!.hidden).toBe(true);
    await submit();
    expect(host.saves()).toEqual([]);
    // Its help line opens through the host, not inside the hub.
    expect($(".ai-search-help").textContent).toMatch(/^No SearXNG of your own yet\? /);
    const link = $<HTMLAnchorElement>(".ai-search-help a");
    expect(link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }))).toBe(false);
    expect(host.calls.filter(([n]) => n === "open_bubble_link").map(([, a]) => a.url)).toEqual([link.href]);

    set($(".ai-search-address"), " http://127.0.0.1:8888/ ");
    await submit();
    expect((host.saves()[0].settings as CompanionSettings).search).toEqual({
      credentialRef: "",
      provider: "searxng",
      baseUrl: "http://127.0.0.1:8888/",
    });
  });

  it.each([
    ["glm at its own address", { service: "glm", baseUrl: "https://open.bigmodel.cn/api/paas/v4/" }, false, "follow", "online.searchBuiltIn"],
    ["glm behind a proxy", { service: "glm", baseUrl: "https://proxy.example/v4" }, true, "", "online.searchNone"],
    ["a local service", { service: "ollama", baseUrl: "http://localhost:11434/v1" }, true, "", "online.searchLocal"],
  ])("with %s, 'Same as model service' is disabled: %s", async (_, main, disabled, choice, guide) => {
    const { t } = await import("../../i18n/language");
    const host = fakeHost({ ...main, followSearch: true, search: null });
    const { $ } = await mount(host);
    expect($<HTMLOptionElement>('.ai-search option[value="follow"]').disabled).toBe(disabled);
    expect($<HTMLSelectElement>(".ai-search").value).toBe(choice);
    expect($(".ai-search-guide").textContent).toBe(t(guide));
  });
});

describe("the rest of the page", () => {
  it("opens the section a host event names, in its tab", async () => {
    const host = fakeHost();
    const { $, doc } = await mount(host);
    host.send("settings-section", "backups");
    await settle();
    expect($('.ai-pane[data-tab="brain"]').hidden).toBe(false);
    expect($('.ai-pane[data-tab="general"]').hidden).toBe(true);
    expect(doc.querySelector<HTMLDetailsElement>("#set-backups")!.open).toBe(true);
    expect(doc.querySelector<HTMLDetailsElement>("#set-brain-more")!.open).toBe(true);
  });

  it("refreshes the receipt on usage.changed only while shown, and reports a crash", async () => {
    const host = fakeHost();
    const { $, panel } = await mount(host);
    const reads = () => host.calls.filter(([n]) => n === "companion_usage").length;
    await settle();
    const before = reads();
    host.send("brain-event", { method: "usage.changed", params: {} });
    await settle();
    expect(reads()).toBe(before + 1);
    panel.hidden = true;
    host.send("brain-event", { method: "usage.changed", params: {} });
    await settle();
    expect(reads()).toBe(before + 1);
    host.send("brain-event", { method: "crash", params: {} });
    expect($(".ai-status").textContent).toBe("Oops, my mind wandered. Say that again?");
  });

  it("shows the model in use and whether it was seen using tools", async () => {
    const main = { modelVerified: true, service: "deepseek", baseUrl: "https://api.deepseek.com", model: "deepseek-chat", protocol: "", enabled: true };
    const check = { baseUrl: "https://api.deepseek.com", model: "deepseek-chat", protocol: "openai-completions", status: "yes" };
    const seen = await mount(fakeHost({ ...main, toolCheck: check }));
    expect(seen.$(".ai-current-model").textContent).toBe("DeepSeek · can use tools");
    expect(seen.$(".ai-brain-state").textContent).toBe("On · deepseek-chat");
    const other = await mount(fakeHost({ ...main, toolCheck: { ...check, model: "older" } }));
    expect(other.$(".ai-current-model").textContent).toBe("DeepSeek · tool support not checked yet");
    const none = await mount(fakeHost({ modelVerified: false }));
    expect(none.$(".ai-current-model").textContent).toBe("First pick a service and enter its key and model");
  });

  const keyState = ($: (selector: string) => HTMLElement, field: string) => {
    const state = $(`[data-key-state="${field}"]`);
    return state.hidden ? "" : state.textContent;
  };

  it.each([
    [
      "an X11 desktop, the assistant off",
      {},
      { focusOnly: false, registered: ["clipboard"], fromDesktop: [] },
      "The shortcuts work whichever program has the focus.",
      { panelShortcut: "Not active yet: works once Duvaziviv IV is on", clipboardShortcut: "", chatShortcut: "" },
    ],
    [
      "a Wayland desktop without the desktop's shortcuts, the assistant on without screenshots",
      { enabled: true, vision: false, translation: true },
      { focusOnly: true, registered: ["panel", "translate", "clipboard"], fromDesktop: [] },
      "On this Wayland desktop the shortcuts work only while an X11 window has the focus",
      {
        panelShortcut: "",
        translationShortcut: "",
        visionShortcut: "Not active yet: works once Screenshot questions is on",
      },
    ],
    [
      "a Wayland desktop that delivers only some keys",
      { enabled: true, vision: true, translation: false },
      { focusOnly: true, registered: ["panel", "vision", "clipboard"], fromDesktop: ["clipboard"] },
      "only while an X11 window has the focus",
      {
        clipboardShortcut: "Works whichever program has the focus",
        panelShortcut: "",
        translationShortcut: "Not active yet: works once Translation is on",
      },
    ],
    [
      "a desktop whose keys another program holds",
      { enabled: true, vision: true, translation: true },
      { focusOnly: false, registered: ["panel", "vision", "translate"], fromDesktop: ["panel", "vision", "translate"] },
      "The shortcuts work whichever program has the focus.",
      { clipboardShortcut: "Not active: another program holds these keys", panelShortcut: "" },
    ],
  ])("on %s, says where the keys work and which are not taken", async (_, record, scope, note, states) => {
    const host = fakeHost(record, { shortcut_scope: () => scope });
    const { $, page } = await mount(host);
    expect(host.calls.map(([name]) => name)).not.toContain("shortcut_scope"); // asked with its tab only
    await page.openSection("shortcuts");
    await settle();
    const shown = $<HTMLElement>("[data-shortcut-scope]");
    expect(shown.hidden).toBe(false);
    expect(shown.textContent).toContain(note);
    // In the tab of the shortcuts themselves.
    expect(shown.parentElement).toBe($('[data-field="chatShortcut"]').closest("details")!.parentElement);
    for (const [field, text] of Object.entries(states)) expect(keyState($, field), field).toBe(text);
  });

  it("asks again after a change of the shortcuts, and says nothing without the host's answer", async () => {
    let scope: unknown = undefined;
    const host = fakeHost({ vision: false }, { shortcut_scope: () => scope });
    const { $, page, toggle } = await mount(host);
    await page.openSection("shortcuts");
    await settle();
    expect($<HTMLElement>("[data-shortcut-scope]").hidden).toBe(true);
    expect(keyState($, "panelShortcut")).toBe("");

    scope = { focusOnly: false, registered: ["panel", "clipboard"], fromDesktop: [] };
    vi.useFakeTimers();
    toggle("enabled");
    await vi.advanceTimersByTimeAsync(300);
    vi.useRealTimers();
    await settle();
    expect(host.calls.filter(([name]) => name === "shortcut_scope")).toHaveLength(2);
    expect($<HTMLElement>("[data-shortcut-scope]").textContent).toBe("The shortcuts work whichever program has the focus.");
    expect(keyState($, "visionShortcut")).toBe("Not active yet: works once Screenshot questions is on");
  });

  it("says where the keys work again when the desktop's answer for them comes later", async () => {
    let scope: unknown = { focusOnly: true, registered: ["clipboard"], fromDesktop: [] };
    const host = fakeHost({}, { shortcut_scope: () => scope });
    const { $, page } = await mount(host);
    await page.openSection("shortcuts");
    await settle();
    expect($<HTMLElement>("[data-shortcut-scope]").textContent).toContain("only while an X11 window has the focus");

    scope = { focusOnly: false, registered: ["clipboard"], fromDesktop: ["clipboard"] };
    host.send("shortcut-scope", null);
    await settle();
    expect($<HTMLElement>("[data-shortcut-scope]").textContent).toBe("The shortcuts work whichever program has the focus.");
  });

  it("calls nothing outside the program and keeps its record in memory", async () => {
    const host = fakeHost();
    const { toggle, $ } = await mount(host, false);
    toggle("memory");
    await new Promise((r) => setTimeout(r, 260));
    await settle();
    expect(host.calls).toEqual([]);
    expect($(".ai-status").textContent).toBe("Saved");
    expect($<HTMLInputElement>('[data-field="memory"]').checked).toBe(false);
  });
});
