import { beforeAll, describe, expect, it, vi } from "vitest";
import { mountFileScene, type FileHost } from "./scene";
import { mountFiles } from "./window";

beforeAll(async () => {
  await (await import("../i18n/language")).languageReady;
});

// `refusals`: the commands the host refuses, with the text it gives.
function fakeHost(document: unknown, refusals: Record<string, string> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const host: FileHost = {
    async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      calls.push([name, args]);
      if (name in refusals) throw refusals[name];
      const answers: Record<string, unknown> = {
        lab_load: document,
        lab_geometry: null,
        lab_describe: ((args?.paths as string[]) ?? []).map((path) => ({ path, isDirectory: false, exists: true, size: 2048 })),
      };
      return answers[name] as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  const emitted: [string, unknown][] = [];
  host.emit = async (event: string, payload?: unknown) => {
    emitted.push([event, payload]);
  };
  const fire = (event: string, payload: unknown) => handlers.get(event)?.(payload);
  const saved = () => calls.filter(([name]) => name === "lab_save").map(([, args]) => args?.view as { state: { items: { paths: string[] }[] } });
  return { host, calls, fire, saved, emitted };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the file scene", () => {
  it("holds dropped files in one pile, saves them and lists them in the panel", async () => {
    const fake = fakeHost(null);
    const root = document.createElement("div");
    document.body.append(root);
    await mountFileScene(root, { host: fake.host });
    fake.fire("lab-drop", { paths: ["/home/u/a.pdf", "/home/u/b.png"], x: 200, y: 20, blocked: 0, blockedReason: null });
    await settle();
    expect(fake.saved().at(-1)?.state.items.map((item) => item.paths)).toEqual([["/home/u/a.pdf", "/home/u/b.png"]]);
    expect(root.querySelectorAll(".pile")).toHaveLength(1);
    expect(root.querySelector(".count")?.textContent).toBe("2");
    expect(fake.calls.some(([name]) => name === "tips_used")).toBe(true);

    fake.fire("lab-expand", true);
    await settle();
    const rows = [...root.querySelectorAll<HTMLElement>(".panel .row")];
    expect(rows.map((row) => row.dataset.path)).toEqual(["/home/u/a.pdf", "/home/u/b.png"]);
    expect(rows[0].querySelector(".row-size")?.textContent).toBe("2.0 KB");
    expect(rows[0].querySelector(".row-kind")?.textContent).toContain(".pdf");

    // The same file again changes nothing and says so.
    const saves = fake.saved().length;
    fake.fire("lab-drop", { paths: ["/home/u/a.pdf"], x: 200, y: 20, blocked: 0, blockedReason: null });
    await settle();
    expect(fake.saved()).toHaveLength(saves);
    expect(root.querySelector(".notice")?.textContent).not.toBe("");

    // Removing one file from the panel discards it and keeps the other.
    rows[0].querySelector<HTMLButtonElement>(".row-remove")?.click();
    await settle();
    expect(fake.saved().at(-1)?.state.items.map((item) => item.paths)).toEqual([["/home/u/b.png"]]);
    expect(fake.calls.filter(([name]) => name === "lab_discard_staged").at(-1)?.[1]).toEqual({ paths: ["/home/u/a.pdf"] });
    root.remove();
  });

  it("goes back to the stored list and shows why when the host refuses a save", async () => {
    const held = { id: "a", kind: "file", paths: ["/home/u/a.pdf"], name: "a.pdf", addedAt: 1, locked: false, snippet: false };
    const why = "This file wasn't handed to the pet. Drag it onto the pet first";
    const fake = fakeHost({ state: { items: [held], lastRemoved: [] } }, { lab_save: why });
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host });
    fake.fire("lab-drop", { paths: ["/home/u/b.png"], x: 200, y: 20, blocked: 0, blockedReason: null });
    await vi.waitFor(() => expect(root.querySelector(".notice")?.textContent).toBe(why));
    expect(fake.saved().at(-1)?.state.items.map((item) => item.paths)).toEqual([["/home/u/a.pdf", "/home/u/b.png"]]);
    const piles = [...root.querySelectorAll<HTMLElement>(".pile-top")];
    expect(piles.map((pile) => pile.title)).toEqual(["/home/u/a.pdf"]);
  });

  // The piles stand at the pet's right, where a sleeping pet's marks go;
  // the pet page's style moves the marks to the head's left while it holds any.
  it("tells the page whether the pet holds files, so the sleep marks keep off the pile", async () => {
    const held = { id: "a", kind: "file", paths: ["/home/u/a.pdf"], name: "a.pdf", addedAt: 1, locked: false, snippet: false };
    const fake = fakeHost({ state: { items: [held], lastRemoved: [] } });
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host });
    await settle();
    expect(document.body.dataset.holding).toBe("true");
    root.querySelector<HTMLButtonElement>(".pile-remove")!.click();
    await settle();
    expect([root.querySelectorAll(".pile").length, document.body.dataset.holding]).toEqual([0, "false"]);
  });

  it("merges several held items into one stack when it opens", async () => {
    const item = (id: string, path: string) => ({ id, kind: "file", paths: [path], name: path, addedAt: 1, locked: false, snippet: false });
    const fake = fakeHost({ state: { items: [item("a", "/a"), item("b", "/b"), item("c", "/c")], lastRemoved: [] } });
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host });
    await settle();
    expect(fake.saved().at(-1)?.state.items.map((entry) => entry.paths)).toEqual([["/a", "/b", "/c"]]);
  });

  it.each([
    ["Mochi", "Mochi"],
    ["", "app.name"],
  ])("names the pet %j in the panel's send button", async (petName, shown) => {
    const { t } = await import("../i18n/language");
    const label = t("files.sendPet", { pet: shown === "app.name" ? t("app.name") : shown });
    const item = { id: "a", kind: "file", paths: ["/a.txt"], name: "a.txt", addedAt: 1, locked: false, snippet: false };
    const fake = fakeHost({ state: { items: [item], lastRemoved: [] } });
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host, petChat: () => ({ enabled: true, petName }) });
    fake.fire("lab-expand", true);
    expect(root.querySelector(".send-pet")?.textContent).toBe(label);
  });

  it("offers a pile's files and a row's selection in the native menu", async () => {
    const { t } = await import("../i18n/language");
    const paths = ["/home/u/a.pdf", "/home/u/b.png", "/home/u/c.txt"];
    const item = { id: "s", kind: "stack", paths, name: "3 items", addedAt: 1, locked: false, snippet: false };
    const fake = fakeHost({ state: { items: [item], lastRemoved: [] } });
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host, petChat: () => ({ enabled: true, petName: "Mochi" }) });
    const rightClick = (node: Element | null) => node?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    const menu = () => (fake.emitted.at(-1)?.[1] as { items: { id?: string; label?: string; separator?: boolean }[] }).items;
    const choose = (label: string) => fake.fire("pet-menu-action", { id: menu().find((entry) => entry.label === label)?.id });
    const last = (command: string) => fake.calls.filter(([name]) => name === command).at(-1)?.[1];

    rightClick(root.querySelector(".pile-top"));
    expect(fake.emitted.at(-1)?.[0]).toBe("pet-menu");
    expect(menu().map((entry) => entry.label ?? "—")).toEqual([
      t("files.sendPhone"),
      t("files.sendPet", { pet: "Mochi" }),
      t("files.revealWin"),
      "—",
      t("files.remove"),
    ]);
    const older = menu();
    choose(t("files.revealWin"));
    expect(last("reveal_file")).toEqual({ path: paths[0] });

    // A row's menu takes the row alone unless it is part of the selection.
    fake.fire("lab-expand", true);
    const row = (path: string) => root.querySelector(`.row[data-path="${path}"]`);
    (row(paths[0]) as HTMLElement).click();
    (row(paths[1]) as HTMLElement).click();
    rightClick(row(paths[1]));
    choose(t("files.sendPhone"));
    expect(last("phone_send")).toEqual({ paths: [paths[0], paths[1]] });
    rightClick(row(paths[2]));
    expect(row(paths[2])?.getAttribute("aria-selected")).toBe("true");
    expect(row(paths[0])?.getAttribute("aria-selected")).toBe("false");
    // A choice from an older menu, or one of the pet's own, does nothing.
    const saves = fake.saved().length;
    fake.fire("pet-menu-action", { id: older.at(-1)?.id });
    fake.fire("pet-menu-action", { id: "1:0" });
    await settle();
    expect(fake.saved()).toHaveLength(saves);
    choose(t("files.remove"));
    await settle();
    expect(fake.saved().at(-1)?.state.items.map((entry) => entry.paths)).toEqual([[paths[0], paths[1]]]);
  });

  it("moves what it drew on a new layout, and re-places the open panel only once the button is up", async () => {
    const item = { id: "a", kind: "file", paths: ["/a.txt"], name: "a.txt", addedAt: 1, locked: false, snippet: false };
    const fake = fakeHost({ state: { items: [item], lastRemoved: [] } });
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host });
    fake.fire("lab-expand", true);
    const top = root.querySelector(".pile-top");
    const pile = root.querySelector<HTMLElement>(".pile")!;
    const panel = root.querySelector<HTMLElement>(".panel")!;
    const placedAt = panel.style.left;
    const pet = { width: 192, height: 208, body: { x: 0, y: 0, width: 1, height: 1 } };
    const layout = (originX: number, workWidth: number) =>
      fake.fire("lab-layout", { origin: { x: originX, y: 0 }, work: { x: 0, y: 0, width: workWidth, height: 800 }, pet, positions: {} });

    fake.fire("lab-pointer", { left: true });
    layout(400, 800);
    // The pressed pile is the same element, moved with the pet.
    expect(root.querySelector(".pile-top")).toBe(top);
    expect(pile.style.left).toBe(`${400 + 192 - 24}px`);
    expect(panel.style.left).toBe(placedAt);
    fake.fire("lab-pointer", { left: false });
    // The pet now sits in the right half of the screen: the panel goes left.
    expect(Number.parseFloat(panel.style.left)).toBeLessThan(0);
    expect(root.querySelector(".pile-top")).toBe(top);
  });

  it.each([
    ["appDataOff", "files.permOffTitle", "perm.openAppSettings", ["open_companion_page", { history: false, section: "access" }]],
    ["appDataDenied", "files.permDeniedTitle", null, null],
    [null, "files.permDeniedTitle", null, null],
  ] as const)("answers a refused drop of reason %j with a card whose button, if any, leads to the setting", async (reason, title, label, opened) => {
    const { t } = await import("../i18n/language");
    const fake = fakeHost(null);
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host });
    const card = root.querySelector<HTMLElement>(".perm-card")!;
    fake.fire("lab-drop", { paths: ["/home/u/a.txt"], x: 100, y: 100, blocked: 1, blockedReason: reason });
    await settle();
    expect(card.hidden).toBe(false);
    expect(card.querySelector(".perm-title")?.textContent).toBe(t(title));
    expect(card.querySelector(".perm-body")?.textContent).toBe(t(title.replace("Title", "Body")));
    expect(card.querySelector(".perm-body")?.textContent).not.toMatch(/macOS|Windows/);
    // The accepted file is held all the same.
    expect(fake.saved().at(-1)?.state.items.map((item) => item.paths)).toEqual([["/home/u/a.txt"]]);
    const action = card.querySelector<HTMLButtonElement>(".perm-action");
    if (!label || !opened) {
      // Nothing on this desktop can let the account read that file.
      expect(action).toBeNull();
      return;
    }
    expect(action?.textContent).toBe(t(label));
    action!.click();
    expect(fake.calls.filter(([name]) => name === opened[0]).map(([, args]) => args)).toEqual([opened[1]]);
    expect(card.hidden).toBe(true);
  });

  it("closes the card by × or Escape, and shows it for a drag out of a file it may not read", async () => {
    const item = { id: "a", kind: "file", paths: ["/tmp/x/a.txt"], name: "a.txt", addedAt: 1, locked: false, snippet: false };
    const fake = fakeHost({ state: { items: [item], lastRemoved: [] } }, { lab_drag: "file_unreadable" });
    const root = document.createElement("div");
    document.body.append(root);
    await mountFileScene(root, { host: fake.host });
    const card = root.querySelector<HTMLElement>(".perm-card")!;
    const refuse = () => fake.fire("lab-drop", { paths: [], x: 0, y: 0, blocked: 1, blockedReason: "appDataDenied" });
    refuse();
    card.querySelector<HTMLButtonElement>(".perm-close")!.click();
    expect(card.hidden).toBe(true);
    refuse();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(card.hidden).toBe(true);
    expect(fake.calls.some(([name]) => name === "open_permission_settings")).toBe(false);

    // A drag out that the host refuses as unreadable.
    fake.calls.length = 0;
    (fake.host as { invoke: FileHost["invoke"] }).invoke = (async (name: string, args?: Record<string, unknown>) => {
      fake.calls.push([name, args]);
      if (name === "lab_existing") return args?.paths;
      if (name === "lab_preview") return "/preview.png";
      if (name === "lab_drag") throw "file_unreadable";
      return null;
    }) as FileHost["invoke"];
    // jsdom draws no canvas; any bytes stand for the drag's picture.
    const toBlob = vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) =>
      done({ arrayBuffer: async () => new Uint8Array([1, 2]).buffer } as unknown as Blob),
    );
    const top = root.querySelector<HTMLElement>(".pile-top")!;
    top.setPointerCapture = () => {};
    top.dispatchEvent(new PointerEvent("pointerdown", { button: 0, buttons: 1, clientX: 10, clientY: 10, bubbles: true }));
    top.dispatchEvent(new PointerEvent("pointermove", { button: 0, buttons: 1, clientX: 10, clientY: 20, bubbles: true }));
    await vi.waitFor(() => expect(card.hidden).toBe(false));
    const { t } = await import("../i18n/language");
    expect(fake.calls.filter(([name]) => name === "lab_drag").map(([, args]) => args?.paths)).toEqual([["/tmp/x/a.txt"]]);
    expect(card.querySelector(".perm-title")?.textContent).toBe(t("files.permDeniedTitle"));
    toBlob.mockRestore();
    root.remove();
  });

  it("places the card centred over the pet, above it where that stays inside the work area, else below", async () => {
    const fake = fakeHost(null);
    const root = document.createElement("div");
    await mountFileScene(root, { host: fake.host });
    const card = root.querySelector<HTMLElement>(".perm-card")!;
    const pet = { width: 192, height: 208, body: { x: 0, y: 0, width: 1, height: 1 } };
    const layout = (origin: { x: number; y: number }, work: { x: number; y: number; width: number; height: number }) =>
      fake.fire("lab-layout", { origin, work, pet, positions: {} });
    fake.fire("lab-drop", { paths: [], x: 0, y: 0, blocked: 1, blockedReason: "appDataDenied" });
    // jsdom lays nothing out, so the card counts as 256 by 110.
    const cases: [{ x: number; y: number }, { x: number; y: number; width: number; height: number }, string, string][] = [
      [{ x: 300, y: 300 }, { x: 0, y: 0, width: 1000, height: 800 }, "268px", "182px"],
      // Too close to the top: below the pet.
      [{ x: 300, y: 120 }, { x: 0, y: 0, width: 1000, height: 800 }, "268px", "336px"],
      // At the left edge it stays 12 px inside the work area.
      [{ x: 0, y: 300 }, { x: -10, y: -300, width: 1000, height: 800 }, "2px", "182px"],
    ];
    for (const [origin, work, left, top] of cases) {
      layout(origin, work);
      expect([card.style.left, card.style.top], JSON.stringify(origin)).toEqual([left, top]);
    }
  });

  it("opens on its own as a page of its own, without the pet, and takes files from the phone", async () => {
    const fake = fakeHost(null);
    const root = document.createElement("div");
    await mountFiles(root, fake.host);
    expect(document.documentElement.classList.contains("file-transfer-window")).toBe(true);
    fake.fire("phone-arrived", { path: "/phone/p.png", text: "" });
    await settle();
    const saved = fake.saved().at(-1)?.state.items as unknown as { paths: string[]; snippet: boolean }[];
    expect(saved.map((entry) => [entry.paths, entry.snippet])).toEqual([[["/phone/p.png"], true]]);
    fake.fire("lab-expand", true);
    expect(root.querySelector(".panel")).not.toBeNull();
    expect(root.querySelector(".send-pet")).toBeNull();
    document.documentElement.classList.remove("file-transfer-window");
  });
});

// The host's side of the fit, as it answers `lab_regions`: the window grows
// around the cell and every reported rectangle (with their margins), stays on
// the desktop, moves only beyond 0.75 px, and tells the page its new geometry.
function fittingHost(options: { scale: number; anchor: { x: number; y: number }; desktop: { width: number; height: number } }) {
  const { scale: s, anchor, desktop } = options;
  const size = 160;
  const pet = { width: size, height: (size * 208) / 192, body: { x: 0.15625, y: 0.2, width: 0.6875, height: 0.8 } };
  let corner = { ...anchor };
  let held: { x: number; y: number; width: number; height: number }[] = [];
  const reports: { x: number; y: number; width: number; height: number }[][] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const geometry = () => ({
    origin: { x: (anchor.x - corner.x) / s, y: (anchor.y - corner.y) / s },
    work: { x: -corner.x / s, y: -corner.y / s, width: desktop.width / s, height: desktop.height / s },
    pet,
    positions: {},
  });
  const near = (a: typeof held, b: typeof held) =>
    a.length === b.length &&
    a.every((r, i) => (["x", "y", "width", "height"] as const).every((k) => Math.abs(r[k] - b[i][k]) < 0.25));
  function layout(): void {
    const box = { x1: 0, y1: 0, x2: pet.width, y2: pet.height };
    for (const r of held) {
      const small = r.width < 160 || r.height < 70;
      box.x1 = Math.min(box.x1, r.x - (small ? 12 : 24));
      box.y1 = Math.min(box.y1, r.y - (small ? 12 : 22));
      box.x2 = Math.max(box.x2, r.x + r.width + (small ? 12 : 24));
      box.y2 = Math.max(box.y2, r.y + r.height + (small ? 12 : 28));
    }
    const left = Math.floor(Math.min(Math.max(anchor.x + s * box.x1, 0), desktop.width - 1));
    const top = Math.floor(Math.min(Math.max(anchor.y + s * box.y1, 0), desktop.height - 1));
    if (Math.abs(left - corner.x) > 0.75 || Math.abs(top - corner.y) > 0.75) corner = { x: left, y: top };
    const scene = geometry();
    setTimeout(() => handlers.get("lab-layout")?.(scene), 0);
  }
  const host: FileHost = {
    async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      if (name === "lab_geometry") return geometry() as T;
      if (name === "lab_describe") return [] as T;
      if (name === "lab_regions") {
        const origin = args?.origin as { x: number; y: number };
        const local = (args?.regions as typeof held).map((r) => ({ ...r, x: r.x - origin.x, y: r.y - origin.y }));
        reports.push(local);
        // A page and host that never settle are cut off, so that the test
        // fails instead of running away.
        if (reports.length < 200 && !near(local, held)) {
          held = local;
          layout();
        }
      }
      return null as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  return { host, reports, geometry, fire: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

// jsdom lays nothing out: piles are where their style puts them, and a panel
// not yet placed sits below its pile at its content's width, where the
// browser puts it.
function layOutFromStyles(this: Element) {
  const node = this as HTMLElement;
  const pile = node.closest<HTMLElement>(".pile");
  const px = (value: string) => Number.parseFloat(value) || 0;
  const rect = (x: number, y: number, width: number, height: number) => ({ x, y, width, height, left: x, top: y }) as DOMRect;
  if (!pile) return rect(0, 0, 0, 0);
  const x = px(pile.style.left);
  const y = px(pile.style.top);
  if (node.classList.contains("pile-top")) return rect(x, y, 64, 78);
  if (node.classList.contains("count")) return rect(x + 42, y + 38, 18, 18);
  if (node.classList.contains("pile-remove")) return rect(x + 52, y - 4, 18, 18);
  if (node.classList.contains("panel")) {
    if (!node.style.left) return rect(x, y + 78, 255, 109);
    return rect(x + px(node.style.left), y + px(node.style.top), px(node.style.width), Math.min(109, px(node.style.maxHeight)));
  }
  return rect(0, 0, 0, 0);
}

describe("the window fit around an open panel", () => {
  it.each([
    ["at scale 1", 1, { x: 1728, y: 874 }, { width: 1920, height: 1080 }],
    ["at scale 1.5", 1.5, { x: 2593, y: 1311 }, { width: 2880, height: 1620 }],
  ])("settles near the bottom-right corner of the screen %s", async (_name, scale, anchor, desktop) => {
    const measure = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(layOutFromStyles);
    const fake = fittingHost({ scale, anchor, desktop });
    const root = document.createElement("div");
    document.body.append(root);
    try {
      await mountFileScene(root, { host: fake.host });
      fake.fire("lab-drop", { paths: ["/home/u/a.pdf"], x: 150, y: 40, blocked: 0, blockedReason: null });
      await settle();
      await settle();
      const before = fake.reports.length;
      fake.fire("lab-expand", true);

      // Every round hands the host's answer back to the page; a loop never
      // goes quiet.
      let rounds = 0;
      for (let seen = -1; seen !== fake.reports.length && rounds < 40; rounds += 1) {
        seen = fake.reports.length;
        await settle();
      }
      expect(rounds).toBeLessThan(40);

      // The host only ever heard of the placed panel, at one place (to the
      // hundredth of a pixel), left of the pile.
      const panels = fake.reports
        .slice(before)
        .map((report) => report.filter((r) => r.width >= 160).map((r) => [r.x, r.y, r.width, r.height].map((v) => v.toFixed(2))));
      expect(new Set(panels.map((entry) => JSON.stringify(entry))).size).toBe(1);
      expect(panels[0]).toHaveLength(1);
      const [pileTop] = fake.reports.at(-1)!;
      const [x, , width] = panels[0][0].map(Number);
      expect(x + width).toBeLessThanOrEqual(pileTop.x);

      // The settled geometry once more changes nothing.
      const settled = fake.reports.length;
      fake.fire("lab-layout", fake.geometry());
      await settle();
      expect(fake.reports.length).toBe(settled);
    } finally {
      measure.mockRestore();
      root.remove();
    }
  });
});
