import { beforeAll, describe, expect, it } from "vitest";
import type * as PersonaModule from "./persona";

let PersonaSheet: typeof PersonaModule.PersonaSheet;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  const { languageReady } = await import("../../i18n/language");
  await languageReady;
  delete window.webkit;
  ({ PersonaSheet } = await import("./persona"));
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

type Persona = { petId: string; text: string; defaultText: string };

// A host whose get_persona answers what `current` holds at the moment of
// the call (or fails with `loadFailure`), and waits for the test when `hold`
// is set; save_persona fails with `refuse` when given.
function fakeHost(current: Persona) {
  const calls: [string, Record<string, unknown>][] = [];
  const state = { current, refuse: null as string | null, loadFailure: null as string | null, hold: false };
  const held: (() => void)[] = [];
  const invoke = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push([name, args]);
    if (name === "get_persona") {
      if (state.loadFailure) throw state.loadFailure;
      const answer = structuredClone(state.current);
      if (state.hold) await new Promise<void>((resolve) => held.push(resolve));
      return answer as T;
    }
    if (name === "save_persona") {
      if (state.refuse) throw state.refuse;
      return null as T;
    }
    throw `Command ${name} not found`;
  };
  return { invoke, calls, state, release: (i: number) => held[i](), sent: (n: string) => calls.filter(([c]) => c === n).map(([, a]) => a) };
}

const kit: Persona = { petId: "kit", text: "Talks like a pirate", defaultText: "Kit's default" };
const bo: Persona = { petId: "bo", text: "", defaultText: "Bo's default" };

function mount(initial: Persona = kit, options: { inApp?: boolean; face?: boolean } = {}) {
  const host = fakeHost(initial);
  const faces: HTMLCanvasElement[] = [];
  let name = "Kit";
  const sheet = new PersonaSheet({
    doc: document,
    inApp: options.inApp ?? true,
    invoke: host.invoke,
    name: () => name,
    drawFace: (canvas) => {
      faces.push(canvas);
      return options.face === true;
    },
  });
  document.body.replaceChildren(sheet.row);
  const q = (selector: string) => sheet.dialog.querySelector<HTMLElement>(selector)!;
  const click = (el: Element) => el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  const type = (text: string) => {
    sheet.box.value = text;
    sheet.box.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { sheet, host, q, click, type, faces, rename: (next: string) => (name = next) };
}

describe("the personality sheet", () => {
  it("opens from its row with the current pet's personality", async () => {
    const { sheet, host, q, click, faces } = mount(kit, { face: true });
    expect(sheet.row.textContent).toContain("Personality");
    click(sheet.row);
    await settle();
    expect(host.sent("get_persona")).toHaveLength(1);
    expect(sheet.dialog.isConnected).toBe(true);
    expect(sheet.dialog.hasAttribute("open")).toBe(true);
    expect(q("h3").textContent).toBe("Kit's personality");
    expect(q(".pet-persona-sub").textContent).toBe("Only Kit's. It reads this before every reply.");
    expect(sheet.box.value).toBe("Talks like a pirate");
    expect(sheet.box.getAttribute("aria-labelledby")).toBe(q("h3").id);
    expect(sheet.count.textContent).toBe("19 / 1500 characters");
    expect(sheet.status.textContent).toBe("");
    expect(document.activeElement).toBe(sheet.box);
    expect(q(".pet-persona-face").hidden).toBe(false);
    expect(faces).toEqual([q(".pet-persona-face")]);
  });

  it("hides the face when the roster has no picture", async () => {
    const { sheet, q } = mount();
    await sheet.open();
    expect(q(".pet-persona-face").hidden).toBe(true);
  });

  it("saves the box for the loaded pet and resets to the default", async () => {
    const { sheet, host, q, click, type } = mount();
    await sheet.open();
    type("Speaks in rhymes");
    click(q(".pet-persona-save"));
    await settle();
    expect(host.sent("save_persona")).toEqual([{ petId: "kit", text: "Speaks in rhymes" }]);
    expect(sheet.status.textContent).toBe("Personality saved. It takes effect from the next topic.");

    click(q(".pet-persona-reset"));
    await settle();
    expect(host.sent("save_persona")[1]).toEqual({ petId: "kit", text: null });
    expect(sheet.box.value).toBe("Kit's default");
    expect(sheet.count.textContent).toBe("13 / 1500 characters");
    expect(sheet.status.textContent).toBe("Personality saved. It takes effect from the next topic.");
  });

  it("counts characters, marks a text over the limit and shows the host's refusal", async () => {
    const { sheet, host, q, click, type } = mount();
    await sheet.open();
    type("😺".repeat(1500));
    expect(sheet.count.textContent).toBe("1500 / 1500 characters");
    expect(sheet.count.hasAttribute("data-over")).toBe(false);
    type("😺".repeat(1500) + "a");
    expect(sheet.count.textContent).toBe("1501 / 1500 characters");
    expect(sheet.count.hasAttribute("data-over")).toBe(true);

    host.state.refuse = "Error: A personality holds at most 1500 characters";
    click(q(".pet-persona-save"));
    await settle();
    expect(sheet.status.textContent).toBe("A personality holds at most 1500 characters");
    expect(sheet.box.value).toBe("😺".repeat(1500) + "a");
    click(q(".pet-persona-reset"));
    await settle();
    expect(sheet.box.value).toBe("😺".repeat(1500) + "a"); // a refused reset keeps the box
  });

  it("follows another pet chosen meanwhile and drops the older answer", async () => {
    const { sheet, host, q, click, rename } = mount();
    await sheet.open();
    host.state.hold = true;
    const late = sheet.petChanged(); // still kit's answer, held back
    host.state.current = bo;
    rename("Bo");
    const fresh = sheet.petChanged();
    expect(q("h3").textContent).toBe("Bo's personality");
    host.release(1);
    await fresh;
    host.release(0);
    await late;
    expect(sheet.box.value).toBe("");
    expect(sheet.count.textContent).toBe("0 / 1500 characters");

    host.state.hold = false;
    click(q(".pet-persona-save"));
    await settle();
    expect(host.sent("save_persona")).toEqual([{ petId: "bo", text: "" }]);

    // The hub's page held a pet that the host has left meanwhile.
    host.state.refuse = "The pet has changed. Please refresh";
    click(q(".pet-persona-save"));
    await settle();
    expect(sheet.status.textContent).toBe("The pet has changed. Please refresh");
  });

  it("shows a failed load in its status line and clears it on the next load", async () => {
    const { sheet, host } = mount();
    host.state.loadFailure = "The personality file is malformed";
    await sheet.open();
    expect(sheet.dialog.isConnected).toBe(true);
    expect(sheet.status.textContent).toBe("The personality file is malformed");
    host.state.loadFailure = null;
    await sheet.petChanged();
    expect(sheet.status.textContent).toBe("");
    expect(sheet.box.value).toBe("Talks like a pirate");
  });

  it("closes by its button and by the backdrop, leaving the document", async () => {
    const { sheet, q, click } = mount();
    await sheet.open();
    click(q(".pet-persona-close"));
    expect(sheet.dialog.isConnected).toBe(false);
    await sheet.open();
    click(q(".pet-persona-card")); // inside the card: stays
    expect(sheet.dialog.isConnected).toBe(true);
    click(sheet.dialog);
    expect(sheet.dialog.isConnected).toBe(false);
  });

  it("loads nothing in the browser preview", async () => {
    const { sheet, host } = mount(kit, { inApp: false });
    await sheet.open();
    await sheet.petChanged();
    expect(host.calls).toEqual([]);
    expect(sheet.dialog.isConnected).toBe(true);
    expect(sheet.count.textContent).toBe("0 / 1500 characters");
  });
});
