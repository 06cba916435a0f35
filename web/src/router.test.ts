import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseRoute, platformMarker, runRouter, type PageTable, type Route } from "./router";

describe("chooseRoute", () => {
  it.each<[string, Route["name"]]>([
    ["", "nesto"],
    ["?", "nesto"],
    ["?foo", "nesto"],
    ["?mode=chat", "nesto"],
    ["?Pet", "nesto"],
    ["?snipcard", "snipcard"],
    ["?snipcard&snip=2", "snipcard"],
    ["?clock-preview", "clock-preview"],
    ["?clock", "nesto"],
    ["?pet&chat", "chat"],
    ["?pet=", "pet"],
    ["pet", "pet"],
    ["?bubble&pet", "bubble"],
    ["?fixture&chat", "fixture"],
    ["?demo=walk&fixture", "demo"],
    ["?chat&files", "files"],
  ])("%j routes to %s", (search, name) => {
    expect(chooseRoute(search).name).toBe(name);
  });

  it.each<[string, number, "chat" | "card"]>([
    ["?snip=3&mode=chat", 3, "chat"],
    ["?mode=chat&snip=3", 3, "chat"],
    ["?snip=3", 3, "card"],
    ["?snip=3&mode=card", 3, "card"],
    ["?snip=3&mode=Chat", 3, "card"],
    ["?snip=0", 0, "card"],
    ["?snip", NaN, "card"],
    ["?snip=", NaN, "card"],
    ["?snip=abc&mode=chat", NaN, "chat"],
  ])("%j mounts a snip surface of generation %d in %s mode", (search, generation, mode) => {
    expect(chooseRoute(search)).toEqual({ name: "snip", generation, mode });
  });

  it("hands the parsed query to the preview routes", () => {
    const route = chooseRoute("?demo=todo&theme=dark");
    expect(route.name).toBe("demo");
    if (route.name !== "demo") return;
    expect(route.query.get("demo")).toBe("todo");
    expect(route.query.get("theme")).toBe("dark");
  });
});

describe("platformMarker", () => {
  it.each<[string, string, "mac" | "win"]>([
    ["MacIntel", "", "mac"],
    ["Linux x86_64", "", "win"],
    ["Win32", "Mozilla/5.0 (Windows NT 10.0)", "win"],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "mac"],
    ["", "Mozilla/5.0 (X11; Linux x86_64)", "win"],
    ["Linux x86_64", "Mozilla/5.0 (Macintosh)", "win"],
  ])("platform %j, user agent %j gives %s", (platform, userAgent, marker) => {
    expect(platformMarker(platform, userAgent)).toBe(marker);
  });
});

describe("runRouter", () => {
  const linux = { platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64)" };
  let warn: ReturnType<typeof vi.spyOn>;

  function emptyTable(): PageTable {
    return {
      files: null, snipcard: null, snip: null, "clock-preview": null,
      demo: null, chat: null, bubble: null, pet: null, nesto: null,
    };
  }

  function root(): HTMLElement {
    return document.getElementById("app")!;
  }

  beforeEach(() => {
    document.documentElement.className = "";
    delete document.documentElement.dataset.platform;
    document.body.className = "";
    document.body.innerHTML = '<div id="app"></div>';
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  afterEach(() => {
    warn.mockRestore();
  });

  it("mounts the chosen page into #app with its route and waits for it", async () => {
    const order: string[] = [];
    const pages = emptyTable();
    pages.snip = vi.fn(async (el, route) => {
      await Promise.resolve();
      el.textContent = `snip ${route.generation} ${route.mode}`;
      order.push("mounted");
    });
    pages.nesto = vi.fn(async () => {});
    await runRouter({ document, search: "?snip=7&mode=chat", navigator: linux }, pages);
    order.push("router done");
    expect(pages.snip).toHaveBeenCalledWith(root(), { name: "snip", generation: 7, mode: "chat" });
    expect(pages.nesto).not.toHaveBeenCalled();
    expect(root().textContent).toBe("snip 7 chat");
    expect(order).toEqual(["mounted", "router done"]);
    expect(document.documentElement.dataset.platform).toBe("win");
    expect(warn).not.toHaveBeenCalled();
  });

  it("marks the pet window on the document and the body before mounting", async () => {
    const pages = emptyTable();
    let markedAtMount = false;
    pages.pet = async () => {
      markedAtMount =
        document.documentElement.classList.contains("pet-window") &&
        document.body.classList.contains("pet-window");
    };
    await runRouter({ document, search: "?pet", navigator: { platform: "MacIntel", userAgent: "" } }, pages);
    expect(markedAtMount).toBe(true);
    expect(document.documentElement.dataset.platform).toBe("mac");
    expect(document.documentElement.classList.contains("file-transfer-window")).toBe(false);
  });

  it("marks the file-transfer window only for the files route", async () => {
    await runRouter({ document, search: "?files", navigator: linux }, emptyTable());
    expect(document.documentElement.classList.contains("file-transfer-window")).toBe(true);
    expect(document.documentElement.classList.contains("pet-window")).toBe(false);
    expect(document.body.classList.contains("pet-window")).toBe(false);
  });

  it("leaves the root empty and warns once, naming the route, when its module is missing", async () => {
    const pages = emptyTable();
    pages.nesto = vi.fn(async () => {});
    await runRouter({ document, search: "?chat", navigator: linux }, pages);
    expect(root().childNodes.length).toBe(0);
    expect(pages.nesto).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('"chat"');
  });

  it("empties the root for the fixture route without mounting or warning", async () => {
    root().innerHTML = "<p>left over</p>";
    const pages = emptyTable();
    pages.nesto = vi.fn(async () => {});
    const route = await runRouter({ document, search: "?fixture", navigator: linux }, pages);
    expect(route.name).toBe("fixture");
    expect(root().childNodes.length).toBe(0);
    expect(pages.nesto).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it("fails when a mount fails", async () => {
    const pages = emptyTable();
    pages.nesto = async () => {
      throw new Error("chunk failed to load");
    };
    await expect(runRouter({ document, search: "", navigator: linux }, pages)).rejects.toThrow(
      "chunk failed to load",
    );
  });
});
