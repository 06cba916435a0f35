import { beforeAll, describe, expect, it } from "vitest";
import { mountFileScene, type FileHost } from "./scene";
import { mountFiles } from "./window";

beforeAll(async () => {
  await (await import("../i18n/language")).languageReady;
});

function fakeHost(document: unknown) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const host: FileHost = {
    async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
      calls.push([name, args]);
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
  const fire = (event: string, payload: unknown) => handlers.get(event)?.(payload);
  const saved = () => calls.filter(([name]) => name === "lab_save").map(([, args]) => args?.view as { state: { items: { paths: string[] }[] } });
  return { host, calls, fire, saved };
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
