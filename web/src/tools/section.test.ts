import { beforeAll, describe, expect, it } from "vitest";
import type * as Section from "./section";
import type * as Assistant from "../nesto/ai/page";
import type * as Catalog from "./catalog";
import skillCatalog from "../../../skills/find-pet-tool/catalog.json";

let mountToolsSection: typeof Section.mountToolsSection;
let mountAssistantPage: typeof Assistant.mountAssistantPage;
let TOOL_CATALOG: typeof Catalog.TOOL_CATALOG;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  ({ mountToolsSection } = await import("./section"));
  ({ mountAssistantPage } = await import("../nesto/ai/page"));
  ({ TOOL_CATALOG } = await import("./catalog"));
});

type Answer = (args: Record<string, unknown>) => unknown;

// A host that answers by command name (a thrown value is the failure text,
// an unknown command fails as the dispatch does) and can hold a command's
// answer until the test lets it go.
function fakeHost(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const gates = new Map<string, Promise<void>>();
  return {
    answers,
    calls,
    sent: (name: string) => calls.filter(([cmd]) => cmd === name).map(([, args]) => args),
    send: (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h(payload)),
    hold(name: string): () => void {
      let open!: () => void;
      gates.set(name, new Promise<void>((resolve) => (open = resolve)));
      return () => {
        gates.delete(name);
        open();
      };
    },
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([name, args]);
      await gates.get(name);
      if (!answers[name]) throw `Command ${name} not found`;
      return (await answers[name](args)) as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler as (payload: unknown) => void]);
      return () => {};
    },
  };
}
type Host = ReturnType<typeof fakeHost>;

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const emptyConfig = () => ({ servers: [], grants: [], enabled: [] });

async function mount(host: Host, inApp = true) {
  const doc = document.implementation.createHTMLDocument();
  const container = doc.createElement("details");
  doc.body.append(container);
  mountToolsSection({ doc, container, invoke: host.invoke, listen: host.listen, inApp });
  await flush();
  const $ = <E extends Element = HTMLElement>(selector: string) => container.querySelector<E>(selector)!;
  const $$ = <E extends Element = HTMLElement>(selector: string) => [...container.querySelectorAll<E>(selector)];
  const buttonsOf = (node: Element) => [...node.querySelectorAll<HTMLButtonElement>("button")];
  const press = async (node: Element, label: string) => {
    buttonsOf(node).find((b) => b.textContent === label)!.click();
    await flush();
  };
  return { doc, container, $, $$, buttonsOf, press };
}

describe("the catalogue list", () => {
  const cardsReply = {
    pending: [
      { ticket: "tool-1", id: "tavily", reason: "You asked for news." },
      { ticket: "tool-2", id: "not-ours", reason: "" },
      { ticket: "tool-3", id: "deepwiki", reason: "" },
    ],
    tools: [
      { id: "data-fr", enabled: false },
      { id: "gone", enabled: true },
      { id: "ms-learn", enabled: true },
    ],
  };

  it("shows waiting cards, then taken tools, and nothing for ids it does not know", async () => {
    const host = fakeHost({ tool_cards: () => cardsReply, external_config: emptyConfig });
    const { $$ } = await mount(host);
    const cards = $$("[data-ticket]");
    expect(cards.map((card) => card.dataset.ticket)).toEqual(["tool-1", "tool-3"]);
    const facts = (card: Element) => [...card.querySelectorAll("dt, dd")].map((node) => node.textContent);
    expect(cards[0].querySelector("h4")!.textContent).toBe("Web research");
    expect(facts(cards[0])).toEqual([
      "What it does", "Find public web pages and summaries by topic.",
      "Who gets your data", "Search words and filters go to Tavily.",
      "Account", "Needs a Tavily key",
    ]);
    expect(cards[0].querySelector(".tools-why")!.textContent).toBe("Why the AI suggests it: You asked for news.");
    const key = cards[0].querySelector<HTMLInputElement>("input")!;
    expect([key.type, key.autocomplete, key.placeholder, key.getAttribute("aria-label")]).toEqual([
      "password", "off", "Paste key", "Enter key",
    ]);
    expect(key.closest("label")!.textContent).toContain("Tavily key");
    // A card without a reason and without a key.
    expect(facts(cards[1]).at(-1)).toBe("No account or key needed");
    expect(cards[1].querySelector(".tools-why, input")).toBeNull();

    const rows = $$(".tools-tool");
    expect(rows.map((row) => [row.dataset.id, row.querySelector("small")!.textContent, row.textContent])).toEqual([
      ["data-fr", "Disabled", "French public dataDisabledEnableDelete"],
      ["ms-learn", "Look up official docs for Microsoft products and services.", expect.stringContaining("DisableDelete")],
    ]);
  });

  it.each([
    ["a bearer card with a typed key", "tool-1", "Enable", " k-1 ", { ticket: "tool-1", enable: true, key: " k-1 " }],
    ["a bearer card with an empty key", "tool-1", "Enable", "", { ticket: "tool-1", enable: true, key: null }],
    ["a card that needs no key", "tool-3", "Enable", null, { ticket: "tool-3", enable: true, key: null }],
    ["a discarded bearer card", "tool-1", "Discard", "typed", { ticket: "tool-1", enable: false, key: null }],
  ])("decides %s", async (_, ticket, label, typed, expected) => {
    const host = fakeHost({ tool_cards: () => cardsReply, external_config: emptyConfig, decide_tool_card: () => null });
    const { $, press } = await mount(host);
    const card = $(`[data-ticket="${ticket}"]`);
    const key = card.querySelector("input");
    if (typed !== null) key!.value = typed;
    await press(card, label);
    expect(host.sent("decide_tool_card")).toEqual([expected]);
    expect(host.sent("tool_cards")).toHaveLength(2);
    expect($(".tools-list-status").textContent).toBe("Done");
    // The key goes with one decision only.
    if (key) expect(key.value).toBe("");
  });

  it.each([
    ["ms-learn", "Disable", "disable"],
    ["data-fr", "Enable", "enable"],
    ["data-fr", "Delete", "delete"],
  ])("sends %s's %s button as manage_catalog_tool", async (id, label, action) => {
    const host = fakeHost({ tool_cards: () => cardsReply, external_config: emptyConfig, manage_catalog_tool: () => null });
    const { $, press } = await mount(host);
    await press($(`[data-id="${id}"]`), label);
    expect(host.sent("manage_catalog_tool")).toEqual([{ id, action }]);
    expect($(".tools-list-status").textContent).toBe("Done");
  });

  it("waits on the deciding card alone and shows the host's refusal", async () => {
    const host = fakeHost({
      tool_cards: () => cardsReply,
      external_config: emptyConfig,
      decide_tool_card: () => {
        throw "请填写 Key";
      },
    });
    const { $, buttonsOf } = await mount(host);
    const release = host.hold("decide_tool_card");
    const first = $('[data-ticket="tool-1"]');
    const key = first.querySelector("input")!;
    key.value = "half";
    buttonsOf(first)[0].click();
    await flush();
    expect(buttonsOf(first).map((b) => b.disabled)).toEqual([true, true]);
    expect(buttonsOf($('[data-ticket="tool-3"]')).map((b) => b.disabled)).toEqual([false, false]);
    expect(buttonsOf($('[data-id="ms-learn"]')).map((b) => b.disabled)).toEqual([false, false]);

    release();
    await flush();
    expect($(".tools-list-status").textContent).toBe("请填写 Key");
    expect(buttonsOf(first).map((b) => b.disabled)).toEqual([false, false]);
    expect(key.value).toBe("half");
    expect(host.sent("tool_cards")).toHaveLength(1);
  });

  it("keeps the lists as they were when a reload fails", async () => {
    let fail = false;
    const host = fakeHost({
      tool_cards: () => {
        if (fail) throw "database is locked";
        return cardsReply;
      },
      // The record may also come as its JSON text.
      external_config: () =>
        JSON.stringify({ servers: [{ name: "A", url: "https://a.example/mcp", args: [] }], grants: [], enabled: [] }),
    });
    const { $, $$ } = await mount(host);
    fail = true;
    host.send("settings-section", "tools");
    await flush();
    expect(host.sent("tool_cards")).toHaveLength(2);
    expect(host.sent("external_config")).toHaveLength(1);
    expect($$("[data-ticket]")).toHaveLength(2);
    expect($(".tools-servers").textContent).toContain("A · https://a.example/mcp");
    // Loads started by opening the settings show nothing.
    expect($(".tools-status").textContent).toBe("");
  });
});

describe("servers and grants", () => {
  const a = { name: "A", url: "https://a.example/mcp", args: [] };
  const a2 = { name: "A", url: "node", args: ["server.js"] };
  const b = { name: "B", url: "https://b.example/mcp", args: [] };
  const reader = { name: "网页读取", url: "https://news.example/today", args: [] };
  const config = {
    servers: [a, a2, b],
    grants: [{ server: reader, tool: "web_read" }, { server: b, tool: "search" }],
    enabled: [a],
  };

  function host(extra: Record<string, Answer> = {}) {
    return fakeHost({ tool_cards: () => ({ pending: [], tools: [] }), external_config: () => config, ...extra });
  }

  it("shows each server as one entry of its two rows, switched on by name, and the grants", async () => {
    const { $$ } = await mount(host());
    const entries = $$(".tools-servers > *").map((entry) =>
      [...entry.querySelectorAll(".tools-row")].map((row) => row.textContent),
    );
    expect(entries).toEqual([
      ["ADisable", "A · https://a.example/mcpRemove"],
      ["ADisable", "A · nodeRemove"],
      ["BEnable", "B · https://b.example/mcpRemove"],
    ]);
    expect($$(".tools-grants .tools-row").map((row) => row.textContent)).toEqual([
      "网页读取 / https://news.example/todayRevoke",
      "B / searchRevoke",
    ]);
  });

  it("shows an empty server area and the note when nothing is allowed", async () => {
    const { $, $$ } = await mount(fakeHost({ tool_cards: () => ({ pending: [], tools: [] }), external_config: emptyConfig }));
    expect($$(".tools-servers > *")).toEqual([]);
    expect($(".tools-grants").textContent).toBe("Nothing allowed yet");
    expect($(".tools-add").textContent).toBe("Add or replace service");
  });

  it.each([
    ["switching a server on", 4, "Enable", "enable_mcp", { server: b, enabled: true }],
    ["switching a server off", 0, "Disable", "enable_mcp", { server: a, enabled: false }],
    ["removing a server", 3, "Remove", "set_mcp", { server: a2, remove: true }],
  ])("sends the record as received when %s", async (_, row, label, command, expected) => {
    const h = host({ [command]: () => null });
    const { $, $$, press } = await mount(h);
    await press($$(".tools-servers .tools-row")[row], label);
    expect(h.sent(command)).toEqual([expected]);
    expect($(".tools-status").textContent).toBe("Saved");
    expect(h.sent("external_config")).toHaveLength(2);
  });

  it("says beside a server what became of it: off once added, then reached with its tools or why not", async () => {
    let servers = [b];
    let enabled: typeof b[] = [];
    let probe: Answer = () => ({ tools: 3 });
    const h = fakeHost({
      tool_cards: () => ({ pending: [], tools: [] }),
      external_config: () => ({ servers, grants: [], enabled }),
      set_mcp: () => null,
      enable_mcp: (args) => {
        enabled = args.enabled ? [b] : [];
        return null;
      },
      probe_mcp: (args) => probe(args),
    });
    const { $, $$, press } = await mount(h);
    const outcome = () => $$(".tools-servers > * > .tools-server-outcome").map((line) => line.textContent);
    $<HTMLInputElement>(".tools-name").value = "B";
    $<HTMLInputElement>(".tools-url").value = "https://b.example/mcp";
    servers = [b];
    await press($(".tools-form"), "Add or replace service");
    expect(outcome()).toEqual(["Added. It stays off until you enable it; then Tovel connects to it."]);
    expect(h.sent("probe_mcp")).toEqual([]);

    const letProbeGo = h.hold("probe_mcp");
    await press($$(".tools-servers .tools-row")[0], "Enable");
    expect(outcome()).toEqual(["Connecting…"]);
    letProbeGo();
    await flush();
    expect(h.sent("probe_mcp")).toEqual([{ server: b }]);
    expect(outcome()).toEqual(["Connected · 3 tools"]);

    await press($$(".tools-servers .tools-row")[0], "Disable");
    expect(outcome()).toEqual([]);
    probe = () => {
      throw "the tool program ended";
    };
    await press($$(".tools-servers .tools-row")[0], "Enable");
    expect(outcome()).toEqual(["Couldn't connect: the tool program ended"]);
    // A switch made while a probe is under way wins over its late answer.
    probe = () => ({ tools: 1 });
    const late = h.hold("probe_mcp");
    await press($$(".tools-servers .tools-row")[0], "Disable");
    await press($$(".tools-servers .tools-row")[0], "Enable");
    await press($$(".tools-servers .tools-row")[0], "Disable");
    late();
    await flush();
    expect(outcome()).toEqual([]);
  });

  it("revokes a grant as received", async () => {
    const h = host({ revoke_tool: () => null });
    const { $$, press } = await mount(h);
    await press($$(".tools-grants .tools-row")[0], "Revoke");
    expect(h.sent("revoke_tool")).toEqual([{ grant: config.grants[0] }]);
  });

  it("shows a refusal and loads nothing; a failed load after a change replaces the saved note", async () => {
    let refuse = true;
    let loads = 0;
    const h = host({
      enable_mcp: () => {
        if (refuse) throw "找不到服务";
        return null;
      },
      external_config: () => {
        loads += 1;
        if (loads > 1) throw "Command external_config not found";
        return config;
      },
    });
    const { $, $$, press } = await mount(h);
    await press($$(".tools-servers .tools-row")[4], "Enable");
    expect($(".tools-status").textContent).toBe("找不到服务");
    expect(h.sent("tool_cards")).toHaveLength(1);
    refuse = false;
    await press($$(".tools-servers .tools-row")[4], "Enable");
    expect($(".tools-status").textContent).toBe("Command external_config not found");
    expect($$(".tools-servers .tools-row")).toHaveLength(6);
  });

  it("sends the form trimmed, one argument per non-empty line, and keeps the fields", async () => {
    const h = host({
      set_mcp: () => {
        throw "请输入服务名称和地址或程序";
      },
    });
    const { $, press } = await mount(h);
    $<HTMLInputElement>(".tools-name").value = "  Files ";
    $<HTMLInputElement>(".tools-url").value = "\tnpx  ";
    $<HTMLTextAreaElement>(".tools-args").value = "-y\n\n @scope/server ";
    await press($(".tools-form"), "Add or replace service");
    expect(h.sent("set_mcp")).toEqual([
      { server: { name: "Files", url: "npx", args: ["-y", " @scope/server "] }, remove: false },
    ]);
    expect($(".tools-status").textContent).toBe("请输入服务名称和地址或程序");
    expect($<HTMLInputElement>(".tools-name").value).toBe("  Files ");
  });
});

describe("the section in its place", () => {
  it("asks nothing outside the program and shows empty lists", async () => {
    const h = fakeHost({});
    const { $, $$ } = await mount(h, false);
    expect(h.calls).toEqual([]);
    expect($$("[data-ticket], .tools-tool, .tools-servers > *")).toEqual([]);
    expect($(".tools-grants").textContent).toBe("Nothing allowed yet");
  });

  it("loads when the settings open on it, and its fields never save the assistant settings", async () => {
    const record = (await import("../nesto/ai/record")).defaultRecord();
    const h = fakeHost({
      companion_settings: () => JSON.stringify(record),
      companion_usage: () => ({}),
      tool_cards: () => ({ pending: [], tools: [] }),
      external_config: emptyConfig,
      save_companion: () => JSON.stringify(record),
    });
    const doc = document.implementation.createHTMLDocument();
    const panel = doc.createElement("section");
    panel.hidden = true;
    doc.body.append(panel);
    const page = mountAssistantPage({ doc, panel, inApp: true, invoke: h.invoke, listen: h.listen, saveDelayMs: 0 });
    await flush();
    expect(h.sent("tool_cards")).toEqual([]);

    // The hub shows the settings block for the event, as the hub page does.
    h.send("settings-section", "tools");
    panel.hidden = false;
    await page.openSection("tools");
    await flush();
    const tools = doc.getElementById("set-tools") as HTMLDetailsElement;
    expect(tools.closest<HTMLElement>("[data-tab]")!.hidden).toBe(false);
    expect([tools.open, (tools.parentElement as HTMLDetailsElement).open]).toEqual([true, true]);
    expect(tools.querySelector("summary")!.textContent).toBe("External tools");
    expect(tools.querySelector(".ai-note")!.textContent).toBe(
      "Teach your pet more ways to look things up. Not sure what you need? Ask an AI.",
    );
    expect(h.sent("tool_cards")).toHaveLength(1);

    const name = tools.querySelector<HTMLInputElement>(".tools-name")!;
    name.value = "x";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    name.dispatchEvent(new Event("change", { bubbles: true }));
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    name.dispatchEvent(enter);
    await new Promise((resolve) => setTimeout(resolve, 10));
    await flush();
    expect(enter.defaultPrevented).toBe(true);
    expect(h.sent("save_companion")).toEqual([]);
  });

  it("holds the same catalogue rows as the tool-finding skill", () => {
    expect(TOOL_CATALOG).toEqual(skillCatalog);
  });
});
