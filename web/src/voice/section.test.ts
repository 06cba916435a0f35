import { beforeAll, describe, expect, it } from "vitest";
import type * as Section from "./section";
import type { VoiceView } from "./section";

let mountVoiceSection: typeof Section.mountVoiceSection;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  ({ mountVoiceSection } = await import("./section"));
});

type Answer = (args: Record<string, unknown>) => unknown;

const view = (over: Partial<VoiceView> = {}): VoiceView => ({
  enabled: false,
  provider: "",
  voice: "",
  voiceLabel: "",
  baseUrl: "",
  model: "",
  resourceId: "",
  appId: "",
  instructions: "",
  hasKey: false,
  ready: false,
  ...over,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// A host holding one stored view. The save commands store and answer it like
// the real ones; `answers` replaces any command.
function fakeHost(stored: VoiceView, answers: Record<string, Answer> = {}) {
  let held = stored;
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const base: Record<string, Answer> = {
    get_voice: () => held,
    save_voice: (args) => {
      const sent = args.voice as VoiceView;
      held = { ...held, ...sent, keys: held.keys, voice: sent.voice.trim(), baseUrl: sent.baseUrl.trim() };
      return held;
    },
    save_voice_key: (args) => {
      const keys = { ...held.keys, [args.provider as string]: `voice-${args.provider}/ref` };
      held = { ...held, keys, hasKey: keys[held.provider] !== undefined };
      return held;
    },
    set_voice_enabled: (args) => (held = { ...held, enabled: args.on as boolean }),
    test_voice: () => null,
    list_voice_options: () => ({ voices: [], note: "" }),
    ...answers,
  };
  return {
    calls,
    names: () => calls.map(([name]) => name),
    send: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, args]);
      if (!base[name]) throw `Command ${name} not found`;
      return (await base[name](args)) as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
  };
}

async function mount(host: ReturnType<typeof fakeHost>, inApp = true) {
  const doc = document.implementation.createHTMLDocument();
  const container = doc.createElement("div");
  doc.body.append(container);
  const section = mountVoiceSection({ doc, container, invoke: host.invoke, listen: host.listen, inApp });
  await section.start();
  const type = (input: HTMLInputElement, value: string) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const choose = (select: HTMLSelectElement, value: string) => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  };
  const click = async (button: HTMLButtonElement) => {
    button.click();
    await settle();
  };
  const options = () => [...section.voices.options].map((o) => [o.value, o.text]);
  return { section, container, type, choose, click, options };
}

async function settle(times = 6) {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

const saved = view({
  enabled: true,
  provider: "volcengine",
  voice: "zh_female_1",
  voiceLabel: "Warm girl",
  baseUrl: "wss://speech.example/api",
  resourceId: "seed-tts-2.0",
  appId: "42",
  keys: { volcengine: "voice-volcengine/abc" },
  hasKey: true,
  ready: true,
});

describe("showing the voice settings", () => {
  it.each([
    ["off and not ready", { enabled: false, ready: false }, false, true],
    ["on but no longer ready", { enabled: true, ready: false }, true, false],
    ["off and ready", { enabled: false, ready: true }, false, false],
  ])("the switch %s", async (_name, over, checked, disabled) => {
    const { section } = await mount(fakeHost(view(over)));
    expect(section.speechSwitch.checked).toBe(checked);
    expect(section.speechSwitch.disabled).toBe(disabled);
    expect(section.panel.open).toBe(over.enabled);
  });

  it("fills the fields, shows the service's own parts and keeps the key hidden when saved", async () => {
    const { section, options } = await mount(fakeHost(saved));
    expect(section.service.value).toBe("volcengine");
    expect([section.voiceId.value, section.baseUrl.value, section.resourceId.value, section.appId.value]).toEqual([
      "zh_female_1",
      "wss://speech.example/api",
      "seed-tts-2.0",
      "42",
    ]);
    expect(section.resourceId.closest("label")!.hidden).toBe(false);
    expect(section.instructions.closest("label")!.hidden).toBe(true);
    expect(section.key.placeholder).toBe("Saved keys aren't shown. Leave empty to keep it.");
    expect(section.note.textContent).toContain("resource ID");
    // The saved voice is not in any fetched list: it shows with its label.
    expect(options()).toEqual([
      ["", "Get the voice list first"],
      ["zh_female_1", "Warm girl"],
    ]);
  });

  it("an unreadable setting says so; a change from another window is shown", async () => {
    const host = fakeHost(view(), {
      get_voice: () => {
        throw "broken";
      },
    });
    const { section } = await mount(host);
    expect(section.status.textContent).toBe("Can't read the voice settings right now");
    host.send("voice-changed", { ...saved, enabled: false });
    expect(section.service.value).toBe("volcengine");
    expect(section.speechSwitch.checked).toBe(false);
  });

  it("once the user opened or closed the panel, views leave it as it is", async () => {
    const host = fakeHost(view());
    const { section } = await mount(host);
    section.panel.open = true;
    section.panel.dispatchEvent(new Event("toggle"));
    host.send("voice-changed", view({ enabled: false }));
    expect(section.panel.open).toBe(true);
  });
});

describe("editing the form", () => {
  it("choosing another service and then the saved one again brings the saved fields back, not the key", async () => {
    const { section, choose, type } = await mount(fakeHost(saved));
    type(section.key, "sk-typed");
    choose(section.service, "openai");
    expect([section.voiceId.value, section.baseUrl.value, section.appId.value, section.key.value]).toEqual(["", "", "", ""]);
    expect(section.baseUrl.placeholder).toBe("https://api.openai.com/v1");
    expect(section.instructions.closest("label")!.hidden).toBe(false);
    expect(section.key.placeholder).toBe("Enter this service's key");

    type(section.key, "sk-other");
    choose(section.service, "volcengine");
    expect([section.voiceId.value, section.baseUrl.value, section.appId.value]).toEqual([
      "zh_female_1",
      "wss://speech.example/api",
      "42",
    ]);
    expect(section.key.value).toBe("");
  });

  it("changing the address drops the voice and the list; typing a key drops only the list", async () => {
    const host = fakeHost(saved, {
      list_voice_options: () => ({ voices: [{ id: "v1", name: "One" }, { id: "v2", name: "Two" }], note: "" }),
    });
    const { section, type, choose, click, options } = await mount(host);
    await click(section.fetch);
    choose(section.voices, "v2");
    expect(section.voiceId.value).toBe("v2");

    type(section.key, "k");
    expect(section.voiceId.value).toBe("v2");
    expect(options()).toEqual([
      ["", "Get the voice list first"],
      ["v2", "Custom voice"],
    ]);

    await click(section.fetch);
    type(section.baseUrl, "wss://elsewhere.example");
    expect(section.voiceId.value).toBe("");
    expect(options()).toEqual([["", "Get the voice list first"]]);
    expect(section.voices.disabled).toBe(true);
  });

  it("events of the section stay inside it and Enter does nothing", async () => {
    const { section, container, type } = await mount(fakeHost(saved));
    const heard: string[] = [];
    for (const name of ["input", "change"]) container.addEventListener(name, () => heard.push(name));
    type(section.voiceId, "x");
    section.speechSwitch.dispatchEvent(new Event("change", { bubbles: true }));
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    section.voiceId.dispatchEvent(enter);
    expect(heard).toEqual([]);
    expect(enter.defaultPrevented).toBe(true);
    expect(section.baseUrl.form).toBeNull();
  });
});

describe("fetching voices", () => {
  it("shows the list with the note and the count, and sends the form with the key as typed", async () => {
    const host = fakeHost(saved, {
      list_voice_options: () => ({ voices: [{ id: "zh_female_1", name: "Girl" }, { id: "m", name: "Man" }], note: "Beta" }),
    });
    const { section, type, click, options } = await mount(host);
    type(section.key, "  sk-1 ");
    type(section.model, "tts-2");
    await click(section.fetch);
    const [, args] = host.calls.find(([name]) => name === "list_voice_options")!;
    expect(args.key).toBe("  sk-1 ");
    expect(args.voice).toMatchObject({ provider: "volcengine", model: "tts-2", voice: "", keys: saved.keys });
    expect(section.status.textContent).toBe("Beta, 2 voices");
    expect(options()).toEqual([
      ["", "Choose a voice"],
      ["zh_female_1", "Girl"],
      ["m", "Man"],
    ]);
    expect(section.fetch.disabled).toBe(false);
  });

  it.each([
    ["no voices", () => ({ voices: [] }), "No voices found. You can type a voice ID under “More”"],
    ["one voice", () => ({ voices: [{ id: "a", name: "A" }] }), "1 voice"],
    [
      "a failure",
      () => {
        throw "服务地址已更改，请重新填入对应的 Key";
      },
      "服务地址已更改，请重新填入对应的 Key",
    ],
  ])("%s", async (_name, answer, status) => {
    const { section, click } = await mount(fakeHost(saved, { list_voice_options: answer }));
    await click(section.fetch);
    expect(section.status.textContent).toBe(status);
  });

  it("an answer that comes after the service changed is dropped and the button stays as the new state set it", async () => {
    const gate = deferred<unknown>();
    const host = fakeHost(saved, { list_voice_options: () => gate.promise });
    const { section, choose, options } = await mount(host);
    section.fetch.click();
    expect(section.fetch.disabled).toBe(true);
    choose(section.service, "");
    expect(section.fetch.disabled).toBe(true);
    choose(section.service, "minimax");
    gate.resolve({ voices: [{ id: "late", name: "Late" }] });
    await settle();
    expect(options()).toEqual([["", "Get the voice list first"]]);
    expect(section.status.textContent).toBe("");
    expect(section.fetch.disabled).toBe(false);
  });
});

describe("saving, keys, listening and the switch", () => {
  it("Save sends the form over the saved view, then the typed key, and empties the key input", async () => {
    const host = fakeHost(saved, {
      list_voice_options: () => ({ voices: [{ id: "v9", name: "Nine" }] }),
    });
    const { section, type, choose, click } = await mount(host);
    type(section.key, " sk-new ");
    await click(section.fetch);
    choose(section.voices, "v9");
    await click(section.save);
    expect(host.names().slice(-2)).toEqual(["save_voice", "save_voice_key"]);
    const sent = host.calls.find(([name]) => name === "save_voice")![1].voice as VoiceView;
    expect(sent).toMatchObject({ provider: "volcengine", voice: "v9", voiceLabel: "Nine", keys: saved.keys, appId: "42" });
    expect(host.calls.find(([name]) => name === "save_voice_key")![1]).toEqual({ provider: "volcengine", key: "sk-new" });
    expect(section.key.value).toBe("");
    expect(section.status.textContent).toBe("Saved");
  });

  it("keeps the saved label when the voice did not change and drops it when it did", async () => {
    const host = fakeHost(saved);
    const { section, type, click } = await mount(host);
    await click(section.save);
    type(section.voiceId, "typed-id");
    await click(section.save);
    const labels = host.calls.filter(([n]) => n === "save_voice").map(([, a]) => (a.voice as VoiceView).voiceLabel);
    expect(labels).toEqual(["Warm girl", ""]);
  });

  it("a failed save shows the host's text and sends no key", async () => {
    const host = fakeHost(saved, {
      save_voice: () => {
        throw "服务地址要以 https://、wss:// 开头";
      },
    });
    const { section, type, click } = await mount(host);
    type(section.key, "sk");
    await click(section.save);
    expect(section.status.textContent).toBe("服务地址要以 https://、wss:// 开头");
    expect(host.names()).not.toContain("save_voice_key");
    expect(section.key.value).toBe("sk");
  });

  it("Save key checks the form first, then saves with its own text", async () => {
    const host = fakeHost(view());
    const { section, type, choose, click } = await mount(host);
    type(section.key, "sk");
    await click(section.saveKey);
    expect(section.status.textContent).toBe("Choose a voice service first");
    choose(section.service, "elevenlabs");
    type(section.key, "   ");
    await click(section.saveKey);
    expect(section.status.textContent).toBe("Enter the key first");
    expect(host.names()).toEqual(["get_voice"]);

    type(section.key, "sk-el");
    await click(section.saveKey);
    expect(section.status.textContent).toBe("Key saved");
    expect(section.key.placeholder).toBe("Saved keys aren't shown. Leave empty to keep it.");
  });

  it("a failed key save leaves the key in place and shows the store's text", async () => {
    const host = fakeHost(saved, {
      save_voice_key: () => {
        throw "请输入有效的 Key";
      },
    });
    const { section, type, click } = await mount(host);
    type(section.key, "bad\u0001");
    await click(section.saveKey);
    expect(section.status.textContent).toBe("请输入有效的 Key");
    expect(section.key.value).toBe("bad\u0001");
  });

  it("Listen needs a voice, saves the form first and plays only after a good save", async () => {
    let saveFails = true;
    const host = fakeHost(saved, {
      save_voice: (args) => {
        if (saveFails) throw "音色或说话方式太长";
        return { ...saved, ...(args.voice as VoiceView) };
      },
    });
    const { section, type, click } = await mount(host);
    type(section.voiceId, "  ");
    await click(section.test);
    expect(section.status.textContent).toBe("Get the voice list, then choose a voice");
    expect(host.names()).toEqual(["get_voice"]);

    type(section.voiceId, "zh_female_1");
    await click(section.test);
    expect(section.status.textContent).toBe("音色或说话方式太长");
    expect(host.names()).not.toContain("test_voice");

    saveFails = false;
    await click(section.test);
    expect(host.names().slice(-2)).toEqual(["save_voice", "test_voice"]);
    expect(section.status.textContent).toBe("Playing… the sound comes from your pet");
  });

  it("the switch saves through set_voice_enabled and goes back when that fails", async () => {
    let fail = false;
    const host = fakeHost(view({ provider: "openai", voice: "alloy", hasKey: true, ready: true }), {
      set_voice_enabled: (args) => {
        if (fail) throw "disk full";
        return view({ provider: "openai", voice: "alloy", hasKey: true, ready: true, enabled: args.on as boolean });
      },
    });
    const { section, click } = await mount(host);
    section.speechSwitch.click();
    await settle();
    expect(host.calls).toContainEqual(["set_voice_enabled", { on: true }]);
    expect(section.speechSwitch.checked).toBe(true);

    fail = true;
    await click(section.speechSwitch as unknown as HTMLButtonElement);
    expect(section.speechSwitch.checked).toBe(true);
    expect(section.status.textContent).toBe("disk full");
  });

  it("in the browser preview nothing is saved", async () => {
    const host = fakeHost(view());
    const { section, type, choose, click } = await mount(host, false);
    choose(section.service, "openai");
    type(section.key, "sk");
    type(section.voiceId, "alloy");
    for (const button of [section.save, section.saveKey, section.test]) {
      section.status.textContent = "";
      await click(button);
      expect(section.status.textContent).toBe("Can't save in the browser preview");
    }
    section.speechSwitch.disabled = false;
    await click(section.speechSwitch as unknown as HTMLButtonElement);
    expect(section.speechSwitch.checked).toBe(false);
    expect(section.status.textContent).toBe("Can't save in the browser preview");
    expect(host.names()).toEqual([]);
  });
});
