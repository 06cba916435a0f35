import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import {
  chooseFromAddress,
  fillPlaceholders,
  loadMessages,
  lookupChain,
  registry,
  type LocaleEntry,
  type Registry,
  type Table,
  type TableLoader,
} from "./language";
import zhTable from "../../../apps/shared/locales/zh.json";
import enTable from "../../../apps/shared/locales/en.json";
import zhTwTable from "../../../apps/shared/locales/zh-TW.json";
import jaTable from "../../../apps/shared/locales/ja.json";
import merged from "virtual:message-tables";

const realTables: Record<string, Table> = { zh: zhTable, en: enTable, "zh-TW": zhTwTable, ja: jaTable };

function entry(id: string, websitePath: string, fallback: string[], dateLocale = "en-US"): LocaleEntry {
  return {
    ...registry.locales[1],
    id,
    htmlLang: id,
    dateLocale,
    websitePath,
    fallback,
  };
}

describe("chooseFromAddress", () => {
  it.each<[string | null, string]>([
    [null, "zh"],
    ["http://localhost/", "zh"],
    ["http://localhost/en/", "en"],
    ["http://localhost/en", "en"],
    ["http://localhost/EN/Guide/", "en"],
    ["http://localhost/zh-tw/guide/x", "zh-TW"],
    ["http://localhost/ZH-TW", "zh-TW"],
    ["http://localhost/zh-twx", "zh"],
    ["http://localhost/english/", "zh"],
    ["http://localhost/guide/ja/", "zh"],
    ["http://localhost/ko/?lang=ja", "ja"],
    ["http://localhost/zh-tw/guide/?lang=ko", "ko"],
    ["http://localhost/en/?lang=ko&lang=ja", "ko"],
    ["http://localhost/en/?lang=fr", "en"],
    ["http://localhost/ja/?lang=zh-tw", "ja"],
    ["http://localhost/?lang=", "zh"],
  ])("%s gives %s", (href, id) => {
    expect(chooseFromAddress(registry, href === null ? null : new URL(href))).toBe(id);
  });

  it("tries nested site paths before the paths they sit in, and ignores trailing slashes", () => {
    const nested: Registry = {
      default: "root",
      systemFallback: "root",
      locales: [
        entry("root", "/", ["root"]),
        entry("outer", "/x/", ["outer"]),
        entry("inner", "/X/y//", ["inner"]),
      ],
    };
    const pick = (path: string) => chooseFromAddress(nested, new URL(path, "http://localhost"));
    expect(pick("/x/y/z")).toBe("inner");
    expect(pick("/x/y")).toBe("inner");
    expect(pick("/x/yz")).toBe("outer");
    expect(pick("/x")).toBe("outer");
    expect(pick("/xy")).toBe("root");
  });
});

describe("lookupChain", () => {
  it.each([
    ["zh", ["zh"]],
    ["en", ["en", "zh"]],
    ["zh-TW", ["zh-TW", "zh", "en"]],
    ["ja", ["ja", "en", "zh"]],
    ["ko", ["ko", "en", "zh"]],
    ["fr", ["zh"]],
  ])("%s looks up in %j", (id, chain) => {
    expect(lookupChain(registry, id)).toEqual(chain);
  });

  it("keeps each id once and ends with the default even when the list omits it", () => {
    const reg: Registry = {
      default: "a",
      systemFallback: "a",
      locales: [entry("a", "/", ["a"]), entry("b", "/b/", ["b", "c", "b", "c"]), entry("c", "/c/", ["c"])],
    };
    expect(lookupChain(reg, "b")).toEqual(["b", "c", "a"]);
  });
});

describe("fillPlaceholders", () => {
  it.each<[string, Record<string, string | number>, string]>([
    ["{n} of {total}", { n: 1, total: 3 }, "1 of 3"],
    ["{a}, {a} and {a}", { a: "x" }, "x, x and x"],
    ["no placeholders", { a: "x" }, "no placeholders"],
    ["{count} left", { count: 0 }, "0 left"],
    ["{who} is here", {}, "{who} is here"],
    ["{a_1}{b2}", { a_1: "A", b2: "B" }, "AB"],
    ["{a-b} { a } {} {{a}}", { "a-b": 1, a: 2, " a ": 3 }, "{a-b} { a } {} {2}"],
    // One pass: a value that looks like a placeholder is left as written.
    ["{a} {b}", { a: "{b}", b: "B" }, "{b} B"],
    ["{b}", { b: "{b}" }, "{b}"],
    ["{toString} {constructor} {hasOwnProperty}", {}, "{toString} {constructor} {hasOwnProperty}"],
  ])("%j with %j gives %j", (text, args, filled) => {
    expect(fillPlaceholders(text, args)).toBe(filled);
  });

  it("takes only the arguments' own properties", () => {
    const args = Object.create({ name: "inherited" }) as Record<string, string>;
    args.other = "own";
    expect(fillPlaceholders("{name} {other}", args)).toBe("{name} own");
  });
});

describe("loadMessages", () => {
  function loaders(tables: Record<string, Table>) {
    return Object.fromEntries(
      Object.entries(tables).map(([id, table]) => [id, vi.fn<TableLoader>(async () => table)]),
    );
  }

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("loads only the chain's tables and takes each key from the first that has it", async () => {
    const load = loaders({
      zh: { "k.zhOnly": "仅中文", "k.all": "中", "k.enZh": "中文" },
      en: { "k.all": "en", "k.enZh": "English" },
      ja: { "k.all": "日" },
      ko: { "k.all": "한" },
      "zh-TW": { "k.all": "繁" },
    });
    const ja = await loadMessages(registry, "ja", load);
    expect(ja.entry.id).toBe("ja");
    expect([ja.text("k.all"), ja.text("k.enZh"), ja.text("k.zhOnly")]).toEqual(["日", "English", "仅中文"]);
    expect(load.ja).toHaveBeenCalledTimes(1);
    expect(load.en).toHaveBeenCalledTimes(1);
    expect(load.zh).toHaveBeenCalledTimes(1);
    expect(load.ko).not.toHaveBeenCalled();
    expect(load["zh-TW"]).not.toHaveBeenCalled();
  });

  it("skips tables that have no module or fail to load", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const load: Record<string, TableLoader> = {
      en: async () => {
        throw new Error("chunk gone");
      },
      zh: async () => ({ "k.a": "中" }),
    };
    const zhTw = await loadMessages(registry, "zh-TW", load);
    expect(zhTw.text("k.a")).toBe("中");
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0][0])).toContain('"en"');
  });

  it("gives an empty text, or the caller's fallback, for a key no table has", async () => {
    const en = await loadMessages(registry, "en", loaders({ en: { "k.n": "{n} left" }, zh: {} }));
    expect(en.text("k.missing", { n: 1 })).toBe("");
    expect(en.text("toString")).toBe("");
    expect(en.textOr("k.missing", "fallback {n}")).toBe("fallback {n}");
    expect(en.textOr("k.n", "fallback")).toBe("{n} left");
    expect(en.text("k.n", { n: 3 })).toBe("3 left");
  });

  it("uses the default entry for an unknown id, and the first entry without a default entry", async () => {
    expect((await loadMessages(registry, "fr", {})).entry.id).toBe("zh");
    const noDefault: Registry = {
      default: "gone",
      systemFallback: "gone",
      locales: [entry("a", "/", ["a"]), entry("b", "/b/", ["b"])],
    };
    const first = await loadMessages(noDefault, "fr", { a: async () => ({ k: "A" }) });
    expect([first.entry.id, first.text("k")]).toEqual(["a", "A"]);
  });

  describe("plural", () => {
    const tables = loaders({
      en: {
        "files.items.one": "{n} item",
        "files.items.other": "{n} items",
        "files.count.other": "{n} files",
        "chat.sources.other": "{n} sources from {site}",
      },
      zh: { "files.items.one": "{n} 项(one)", "files.items.other": "{n} 项", "files.count.other": "{n} 个" },
      ja: { "files.items.one": "{n} 件(one)", "files.items.other": "{n} 件" },
      ko: { "files.items.one": "{n}개(one)", "files.items.other": "{n}개" },
    });

    it.each<[string, string, number, string]>([
      ["en", "files.items", 1, "1 item"],
      ["en", "files.items", 2, "2 items"],
      ["en", "files.items", 0, "0 items"],
      ["en", "files.items", 1.5, "1.5 items"],
      ["zh", "files.items", 1, "1 项"],
      ["ja", "files.items", 1, "1 件"],
      ["ko", "files.items", 1, "1개"],
      // No ".one" form anywhere in the chain: the ".other" form is used.
      ["en", "files.count", 1, "1 files"],
    ])("%s: %s with %d gives %j", async (id, base, count, text) => {
      const messages = await loadMessages(registry, id, tables);
      expect(messages.plural(base, count)).toBe(text);
    });

    // A counted key keeps its own text as its form for the other counts.
    const counted = loaders({
      en: { "focus.rest": "rest {n} minutes", "focus.rest.one": "rest {n} minute", "k.plain": "{n} of them" },
      zh: { "focus.rest": "休息 {n} 分钟", "k.plain": "{n} 个" },
    });
    it.each<[string, string, number | string, string]>([
      ["en", "focus.rest", 1, "rest 1 minute"],
      ["en", "focus.rest", 5, "rest 5 minutes"],
      ["en", "focus.rest", "1", "rest 1 minutes"],
      ["zh", "focus.rest", 1, "休息 1 分钟"],
      ["en", "k.plain", 1, "1 of them"],
    ])("%s: %s with n = %j gives %j", async (id, key, n, text) => {
      const messages = await loadMessages(registry, id, counted);
      expect(messages.text(key, { n })).toBe(text);
    });

    it("makes the plural rules only for a message that has forms", async () => {
      const Real = Intl.PluralRules;
      let made = 0;
      Object.assign(Intl, {
        PluralRules: class extends Real {
          constructor(...args: ConstructorParameters<typeof Real>) {
            super(...args);
            made++;
          }
        },
      });
      try {
        const en = await loadMessages(registry, "en", counted);
        expect(en.text("k.plain", { n: 2 })).toBe("2 of them");
        expect(made).toBe(0);
        expect(en.text("focus.rest", { n: 1 })).toBe("rest 1 minute");
        expect(made).toBe(1);
      } finally {
        Object.assign(Intl, { PluralRules: Real });
      }
    });

    it("fills the other arguments, and a given n replaces the count", async () => {
      const en = await loadMessages(registry, "en", tables);
      expect(en.plural("chat.sources", 3, { site: "web" })).toBe("3 sources from web");
      expect(en.plural("files.items", 1, { n: "one" })).toBe("one item");
      expect(en.plural("files.none", 2)).toBe("");
    });
  });
});

// Each language's built table alone gives what its whole chain of the
// catalogue's own tables gives, for every key of every table and for
// counted keys: the pages load only the built one.
describe("the tables merged along each chain", () => {
  const catalogue: Record<string, Table> = Object.fromEntries(
    Object.entries(
      import.meta.glob<Table>(
        [
          "../../../apps/shared/locales/*.json",
          "!../../../apps/shared/locales/registry.json",
          "!../../../apps/shared/locales/order.json",
        ],
        { import: "default", eager: true },
      ),
    ).map(([path, table]) => [path.slice(path.lastIndexOf("/") + 1, -".json".length), table]),
  );
  const walking = Object.fromEntries(Object.entries(catalogue).map(([id, table]) => [id, async () => table]));
  const keys = [...new Set(Object.values(catalogue).flatMap((table) => Object.keys(table)))];

  it.each(registry.locales.map((locale) => locale.id))("%s", async (id) => {
    const built = await loadMessages(registry, id, { [id]: merged[id] });
    const walked = await loadMessages(registry, id, walking);
    for (const key of keys) expect(built.textOr(key, "(none)"), key).toBe(walked.textOr(key, "(none)"));
    for (const base of ["focus.rest", "files.items", "chat.sources"])
      for (const n of [0, 1, 2, 5]) expect(built.plural(base, n), `${base} ${n}`).toBe(walked.plural(base, n));
  });
});

// The module as a page loads it: its choice, the document, the reload.
describe("the page's language module", () => {
  type HostReply = { ok: boolean; value: unknown };

  // `host` answers the calls of app_language, counted from 1; app_hour12
  // gets `hour12`, and `post` sees only the language's calls.
  async function loadPage(href: string, host?: (call: number) => HostReply, hour12: HostReply = { ok: true, value: null }) {
    vi.resetModules();
    const reload = vi.fn();
    vi.stubGlobal("location", { href, reload });
    let post: Mock<(text: string) => Promise<unknown>> | undefined;
    if (host) {
      let calls = 0;
      post = vi.fn(async (_text: string) => JSON.stringify(host(++calls)));
      const route = async (text: string) => (JSON.parse(text).cmd === "app_hour12" ? JSON.stringify(hour12) : post!(text));
      window.webkit = { messageHandlers: { tovel: { postMessage: route } } };
    }
    const language = await import("./language");
    await language.languageReady;
    return { language, reload, post };
  }

  function emit(event: string, payload: unknown = {}) {
    window.__TOVEL__!.event(event, payload);
  }

  afterEach(() => {
    delete window.webkit;
    vi.unstubAllGlobals();
    document.documentElement.lang = "";
    document.title = "";
  });

  it.each<[string, HostReply, string]>([
    ["a known id", { ok: true, value: "ja" }, "ja"],
    ["a known id", { ok: true, value: "zh-TW" }, "zh-TW"],
    ["an id in the wrong case", { ok: true, value: "ZH-TW" }, "zh"],
    ["an unknown id", { ok: true, value: "fr" }, "zh"],
    ["something that is not text", { ok: true, value: 2 }, "zh"],
    ["a failure", { ok: false, value: "Command app_language not found" }, "zh"],
  ])("inside the shell, with %s (%j), uses %s", async (_, reply, id) => {
    // The address would say English: inside the shell only the host decides.
    const { language, post } = await loadPage("tovel://localhost/en/index.html?lang=en", () => reply);
    expect(JSON.parse(post!.mock.calls[0][0])).toEqual({ cmd: "app_language", args: {} });
    expect(language.pageLanguage()).toBe(id);
    const entry = registry.locales.find((e) => e.id === id)!;
    expect(language.dateLocale()).toBe(entry.dateLocale);
    expect(document.documentElement.lang).toBe(entry.htmlLang);
    expect(language.t("error.timeout")).toBe(realTables[id]["error.timeout"]);
  });

  // The host's clock (the system's time locale) wins; without one, outside
  // the program or with an answer that is not true or false, the language's.
  it.each<[string, HostReply | null, string, boolean, string]>([
    ["en", { ok: true, value: null }, "en-US", true, "3:05 PM"],
    ["en", { ok: true, value: false }, "en-US", false, "15:05"],
    ["zh", { ok: true, value: null }, "zh-CN", false, "15:05"],
    ["zh", { ok: true, value: true }, "zh-CN", true, "下午3:05"],
    ["ja", { ok: true, value: "yes" }, "ja-JP", false, "15:05"],
    ["ko", { ok: false, value: "Command app_hour12 not found" }, "ko-KR", true, "3:05"],
    ["en", null, "en-US", true, "3:05 PM"],
  ])("in %s with the host's clock %j, dates in %s on the 12-hour clock: %s", async (id, hour12, locale, twelve, shown) => {
    const { language } = hour12
      ? await loadPage("tovel://localhost/index.html", () => ({ ok: true, value: id }), hour12)
      : await loadPage(`http://localhost/index.html?lang=${id}`);
    expect(language.dateLocale()).toBe(locale);
    expect(language.hour12()).toBe(twelve);
    expect(language.clockText(new Date(2026, 2, 1, 15, 5))).toContain(shown);
    expect(language.clockOfDay("09:05")).toContain(twelve ? "9:05" : "09:05");
    for (const kept of ["24:00", "9:5", "*:30", ""]) expect(language.clockOfDay(kept)).toBe(kept);
  });

  it("outside the shell, chooses by the address", async () => {
    const { language } = await loadPage("https://example.test/zh-tw/guide/x");
    expect(language.pageLanguage()).toBe("zh-TW");
    expect(document.documentElement.lang).toBe("zh-Hant-TW");
    expect(language.t("error.timeout")).toBe(zhTwTable["error.timeout"]);
  });

  it.each<[string, string, string]>([
    ["http://localhost/index.html?pet", "zh", "app.name"],
    ["http://localhost/index.html?pet=1&x", "zh", "app.name"],
    ["http://localhost/index.html", "zh", "host.nestoTitle"],
    ["http://localhost/index.html?petx&chat", "zh", "host.nestoTitle"],
    ["http://localhost/en/index.html?pet", "en", "app.name"],
    ["http://localhost/en/index.html?chat", "en", "host.nestoTitle"],
  ])("%s is titled in %s with %s", async (href, id, key) => {
    const { language } = await loadPage(href);
    expect(document.title).toBe(realTables[id][key]);
    document.title = "changed";
    language.nameDocument();
    expect(document.title).toBe(realTables[id][key]);
  });

  it("reloads on saved settings only when the language changed", async () => {
    const answers = ["en", "en", "ja"];
    const { reload, post } = await loadPage("tovel://localhost/index.html", (call) => ({
      ok: true,
      value: answers[call - 1],
    }));

    emit("companion-settings", { language: "en" });
    await vi.waitFor(() => expect(post).toHaveBeenCalledTimes(2));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(reload).not.toHaveBeenCalled();

    emit("companion-settings", { language: "ja" });
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(post).toHaveBeenCalledTimes(3);
  });

  it("treats a failed answer after a change as the default language", async () => {
    const { reload } = await loadPage("tovel://localhost/index.html", (call) =>
      call === 1 ? { ok: true, value: "ko" } : { ok: false, value: "Command app_language not found" },
    );
    emit("companion-settings");
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
  });

  it("outside the shell, ignores saved settings", async () => {
    const { reload } = await loadPage("http://localhost/en/");
    emit("companion-settings", { language: "ja" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(reload).not.toHaveBeenCalled();
  });
});
