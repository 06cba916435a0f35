import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A fake host: records every command and answers from `answers` (null by
// default); an answer that throws becomes a failure reply.
let calls: Call[];
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

function installHost(): void {
  calls = [];
  answers = { app_language: () => "en" };
  const postMessage = async (text: string) => {
    const { cmd, args } = JSON.parse(text) as Call;
    calls.push({ cmd, args });
    try {
      const value = answers[cmd] ? await answers[cmd](args) : null;
      return JSON.stringify({ ok: true, value: value ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, value: String(error) });
    }
  };
  window.webkit = { messageHandlers: { tovel: { postMessage } } };
}

function hostEvent(name: string, payload: unknown): void {
  window.__TOVEL__!.event(name, payload);
}

// The pet block reads the library on its own, the skill book the tips and
// the settings, the home its cards' data, the settings sections theirs;
// their calls are their own tests' business.
const PET_BLOCK_READS = new Set([
  "app_language", "app_hour12", "get_state", "read_pet_thumbnail", "read_sprite", "tips_state", "companion_settings",
  "todo_list", "todo_focus_state", "focus_state", "memory_view", "login_start_enabled", "permissions_status",
  "window_material",
]);
const commands = () => calls.map((c) => c.cmd).filter((cmd) => !PET_BLOCK_READS.has(cmd));

// Mounts a fresh copy of the page (fresh bridge and language) into a fresh
// document, so listeners of earlier tests cannot answer.
async function mount() {
  vi.resetModules();
  const { languageReady } = await import("../i18n/language");
  await languageReady;
  const { mountNesto } = await import("./index");
  const doc = document.implementation.createHTMLDocument();
  const root = doc.createElement("div");
  doc.body.append(root);
  await mountNesto(root);
  const nesto = root.querySelector<HTMLElement>(".nesto")!;
  const tab = (block: string) => nesto.querySelector<HTMLElement>(`.nesto-tab[data-block="${block}"]`)!;
  const panel = (block: string) => nesto.querySelector<HTMLElement>(`[data-for="${block}"]`)!;
  const key = (key: string, mods: KeyboardEventInit = { ctrlKey: true }) =>
    doc.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods }));
  return { doc, root, nesto, tab, panel, key };
}

beforeEach(installHost);
afterEach(() => {
  delete window.webkit;
});

// Every test mounts a fresh copy of the whole page, modules and all.
describe("the hub page", { timeout: 20_000 }, () => {
  it("builds five tabs and panels with exactly one panel shown", async () => {
    const { nesto, panel } = await mount();
    const tabs = [...nesto.querySelectorAll<HTMLElement>(".nesto-tab")];
    expect(tabs.map((t) => [t.dataset.block, t.textContent])).toEqual([
      ["pet", "Pet"],
      ["memory", "Memory"],
      ["reminders", "To-dos"],
      ["focus", "Focus"],
      ["settings", "Settings"],
    ]);
    expect(nesto.dataset.block).toBe("pet");
    expect(nesto.dataset.title).toBe("Pet");
    expect(tabs.map((t) => t.getAttribute("aria-selected"))).toEqual(["true", "false", "false", "false", "false"]);
    expect(["pet", "memory", "reminders", "focus", "settings"].filter((b) => !panel(b).hidden)).toEqual(["pet"]);
  });

  it("restores the last block without handing it back, then reports ready", async () => {
    answers.nesto_last_block = () => "focus";
    const { nesto, panel } = await mount();
    expect(nesto.dataset.block).toBe("focus");
    expect(nesto.dataset.title).toBe("Focus");
    expect(panel("focus").hidden).toBe(false);
    expect(commands()).toEqual(["nesto_last_block", "nesto_ready"]);
  });

  it.each([
    ["chat", () => "chat"],
    ["an unknown text", () => "Memory"],
    ["a failure", () => {
      throw new Error("Command nesto_last_block not found");
    }],
  ])("stays on the pet block after %s and still reports ready", async (_, answer) => {
    answers.nesto_last_block = answer;
    answers.nesto_ready = () => {
      throw new Error("gone");
    };
    const { nesto } = await mount();
    expect(nesto.dataset.block).toBe("pet");
    expect(commands()).toEqual(["nesto_last_block", "nesto_ready"]);
  });

  it("shows a running focus session in the pet block's clock", async () => {
    const now = Date.now();
    answers.focus_state = () => ({ phase: "focus", round: 0, length: 1_500_000, endsAt: now + 600_000, now, pausedLeft: null });
    answers.get_state = () => ({
      pets: [{ id: "pip", displayName: "Pip", fingerprint: "fp-pip", revision: "1" }],
      settings: { activeId: "pip", visible: true, paused: false, size: 160 },
      drafts: [],
      custom: {},
    });
    const { panel } = await mount();
    await vi.waitFor(() => expect(panel("pet").querySelector(".pet-dial-count")?.textContent).toBe("Focusing · No. 1"));
  });

  it("listens for nesto-block before it asks for the last block", async () => {
    answers.nesto_last_block = () => {
      hostEvent("nesto-block", "reminders");
      return null;
    };
    const { nesto } = await mount();
    expect(nesto.dataset.block).toBe("reminders");
  });

  it("remembers every selection of the user, once per change", async () => {
    const { nesto, tab, key } = await mount();
    tab("memory").click();
    tab("memory").click();
    expect(key("5", { metaKey: true })).toBe(false);
    expect(nesto.dataset.block).toBe("settings");
    expect(calls.filter((c) => c.cmd === "nesto_remember_block").map((c) => c.args.block)).toEqual([
      "memory",
      "settings",
    ]);
  });

  it.each([
    ["1", { ctrlKey: true }, "pet", true],
    ["3", { ctrlKey: true }, "reminders", true],
    ["5", { ctrlKey: true }, "settings", true],
    ["6", { ctrlKey: true }, "memory", false],
    ["9", { metaKey: true }, "memory", false],
    ["3", {}, "memory", false],
    ["3", { ctrlKey: true, altKey: true }, "memory", false],
  ])("key %s with %j shows %s (handled: %s)", async (digit, mods, block, handled) => {
    const { nesto, tab, key } = await mount();
    tab("memory").click();
    expect(key(digit, mods)).toBe(!handled);
    expect(nesto.dataset.block).toBe(block);
  });

  it("follows the targets asked for by host events and by its own controls", async () => {
    const { nesto, root, panel } = await mount();
    const views: unknown[] = [];
    panel("memory").addEventListener("memory-view", (e) => views.push((e as CustomEvent).detail));

    hostEvent("nesto-block", "library");
    expect(nesto.dataset.block).toBe("memory");
    expect(views).toEqual(["library"]);

    hostEvent("nesto-block", "chat");
    await Promise.resolve();
    expect(commands()).toContain("open_chat_window");
    expect(nesto.dataset.block).toBe("memory");

    for (const nothing of ["library ", "home", 3, null]) hostEvent("nesto-block", nothing);
    expect(nesto.dataset.block).toBe("memory");

    root.dispatchEvent(new CustomEvent("show-block", { detail: "focus" }));
    expect(nesto.dataset.block).toBe("focus");
  });

  it.each([
    ["settings-section", "access"],
    ["companion-open", true],
    ["guide-open", null],
  ])("%s brings up the settings block", async (event, payload) => {
    const { nesto } = await mount();
    hostEvent(event, payload);
    expect(nesto.dataset.block).toBe("settings");
  });

  it("lets the host release it only when nothing would be lost", async () => {
    const { nesto, panel } = await mount();
    const field = nesto.ownerDocument.createElement("input");
    panel("pet").append(field);
    field.value = "unsaved";
    field.dispatchEvent(new Event("input", { bubbles: true }));

    hostEvent("nesto-release-check", null);
    await Promise.resolve();
    expect(commands()).not.toContain("nesto_release");

    field.remove();
    hostEvent("nesto-release-check", null);
    await Promise.resolve();
    expect(commands()).toContain("nesto_release");
  });

  it("shows the assistant as the host has it once its settings arrive, late or not", async () => {
    const waiting: ((record: unknown) => void)[] = [];
    answers.companion_settings = () => new Promise((resolve) => waiting.push(resolve));
    const { root, panel } = await mount();
    const banner = root.querySelector<HTMLElement>(".guide-banner")!;
    const needsBrain = panel("memory").querySelector<HTMLElement>(".needs-brain")!;
    await vi.waitFor(() => expect(waiting.length).toBeGreaterThan(0));
    expect(needsBrain.hidden).toBe(false);

    for (const answer of waiting.splice(0)) answer({ enabled: true, modelVerified: true });
    await vi.waitFor(() => expect(needsBrain.hidden).toBe(true));
    expect(banner.hidden).toBe(true);
  });

  it("makes no host calls outside the program", async () => {
    delete window.webkit;
    const { nesto, tab } = await mount();
    installHost();
    tab("focus").click();
    hostEvent("nesto-release-check", null);
    await Promise.resolve();
    expect(nesto.dataset.block).toBe("focus");
    expect(calls).toEqual([]);
  });
});
