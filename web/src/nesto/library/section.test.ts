import { beforeAll, describe, expect, it } from "vitest";
import { languageReady, plural, t } from "../../i18n/language";
import { bytesToBase64 } from "../../base64";
import { mountLibrarySection, type DocumentRow, type WindowDrop } from "./section";

beforeAll(async () => {
  await languageReady;
});

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// The host's library commands over an in-memory list, newest first; a
// command named in `failures` fails with that text.
class FakeHost {
  calls: Call[] = [];
  rows: DocumentRow[] = [];
  failures: Record<string, string> = {};
  files: Record<string, Uint8Array> = {};
  private next = 1;

  invoke = async <T>(cmd: string, args: object = {}): Promise<T> => {
    const a = args as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    if (this.failures[cmd]) throw this.failures[cmd];
    switch (cmd) {
      case "list_documents":
        return structuredClone(this.rows) as T;
      case "import_document": {
        const text = String(a.text);
        const row = { id: 0, name: String(a.name), note: "", sections: Math.ceil(text.length / 1000) };
        const old = this.rows.find((r) => r.id === a.replaceId);
        if (old) Object.assign(old, { name: row.name, sections: row.sections });
        else this.rows.unshift({ ...row, id: this.next++ });
        return (old?.id ?? this.next - 1) as T;
      }
      case "remove_document":
        this.rows = this.rows.filter((r) => r.id !== a.id);
        return null as T;
      case "document_note":
        return null as T;
      case "library_source":
        return bytesToBase64(this.files[String(a.path)]) as T;
    }
    throw new Error(`unexpected ${cmd}`);
  };

  named(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

function mount(host: FakeHost, inApp = true) {
  const doc = document.implementation.createHTMLDocument("hub");
  const container = doc.createElement("div");
  doc.body.append(container);
  let dropHandler: ((event: WindowDrop) => void) | null = null;
  const section = mountLibrarySection({
    doc,
    container,
    invoke: host.invoke,
    inApp,
    listenDrops: (handler) => (dropHandler = handler),
  });
  const $ = (selector: string) => container.querySelector<HTMLElement>(selector)!;
  const $$ = (selector: string) => [...container.querySelectorAll<HTMLElement>(selector)];
  const status = () => $(".library-status").textContent;
  const names = () => $$(".library-name").map((e) => e.textContent);
  const pick = async (files: File[]) => {
    const picker = $(".library-picker") as HTMLInputElement;
    Object.defineProperty(picker, "files", { value: files, configurable: true });
    picker.dispatchEvent(new Event("change"));
    await settle();
  };
  const drop = (event: WindowDrop) => dropHandler!(event);
  return { doc, container, section, $, $$, status, names, pick, drop };
}

// Lets the queued imports and list reloads run.
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const textFile = (name: string, text: string) => new File([text], name);

describe("the list", () => {
  it("shows every row with its kind, sections and note, or the empty text", async () => {
    const host = new FakeHost();
    const view = mount(host);
    await view.section.refresh();
    expect(view.$(".library-empty").textContent).toBe(t("library.empty"));

    host.rows = [
      { id: 2, name: "课表.PDF", note: "when asked about classes", sections: 1 },
      { id: 1, name: "plan.v2.docx", note: "", sections: 3 },
    ];
    await view.section.refresh();
    expect(view.names()).toEqual(["课表.PDF", "plan.v2.docx"]);
    expect(view.$$(".library-kind").map((e) => e.textContent)).toEqual(["PDF", "DOCX"]);
    expect(view.$$(".library-sections").map((e) => e.textContent)).toEqual([
      plural("library.sections", 1),
      plural("library.sections", 3),
    ]);
    const notes = view.$$(".library-note") as HTMLInputElement[];
    expect(notes.map((n) => n.value)).toEqual(["when asked about classes", ""]);
    expect(notes[0].maxLength).toBe(400);
  });

  it("saves a changed note and shows a refusal in the status line", async () => {
    const host = new FakeHost();
    host.rows = [{ id: 7, name: "a.md", note: "", sections: 1 }];
    const view = mount(host);
    await view.section.refresh();
    const note = view.$(".library-note") as HTMLInputElement;
    note.value = "before exams";
    note.dispatchEvent(new Event("change"));
    await settle();
    expect(host.named("document_note")).toEqual([{ id: 7, note: "before exams" }]);

    host.failures.document_note = "The note is over 400 characters";
    note.dispatchEvent(new Event("change"));
    await settle();
    expect(view.status()).toBe("The note is over 400 characters");
  });

  it("deletes only after confirmation, and cancelling reloads", async () => {
    const host = new FakeHost();
    host.rows = [{ id: 3, name: "简历.pdf", note: "", sections: 2 }];
    const view = mount(host);
    await view.section.refresh();

    view.$(".library-delete").click();
    expect(view.$(".library-delete")).toBeNull();
    view.$(".library-cancel").click();
    await settle();
    expect(host.named("remove_document")).toEqual([]);
    expect(view.$(".library-delete")).not.toBeNull();

    view.$(".library-delete").click();
    view.$(".library-confirm").click();
    await settle();
    expect(host.named("remove_document")).toEqual([{ id: 3 }]);
    expect(view.status()).toBe(t("library.removed", { name: "简历.pdf" }));
    expect(view.$(".library-empty")).not.toBeNull();
  });

  it("shows fixed sample rows outside the host and sends nothing", async () => {
    const host = new FakeHost();
    const view = mount(host, false);
    await view.section.refresh();
    expect(view.names().length).toBeGreaterThan(0);
    view.$(".library-delete").click();
    view.$(".library-confirm").click();
    await view.pick([textFile("a.txt", "hello")]);
    expect(host.calls).toEqual([]);
  });
});

describe("adding files", () => {
  it("imports picked files in order and stops at the first failure", async () => {
    const host = new FakeHost();
    const view = mount(host);
    await view.section.refresh();
    const big = textFile("big.txt", "x");
    Object.defineProperty(big, "size", { value: 20_971_521 });
    await view.pick([textFile("one.txt", "first"), big, textFile("three.txt", "third")]);
    expect(host.named("import_document")).toEqual([
      { name: "one.txt", data: bytesToBase64(new TextEncoder().encode("first")), note: "", text: "first" },
    ]);
    expect(view.status()).toBe(t("library.tooBig"));
    expect(view.names()).toEqual(["one.txt"]);

    await view.pick([textFile("blank.md", "  \n"), textFile("later.txt", "later")]);
    expect(view.status()).toBe(t("library.noText"));
    expect(host.named("import_document")).toHaveLength(1);

    host.failures.import_document = "Only TXT, Markdown, PDF, DOCX and HTML are supported";
    await view.pick([textFile("fine.txt", "fine")]);
    expect(view.status()).toBe(host.failures.import_document);
  });

  it("asks about a listed name: replace, keep both or cancel", async () => {
    const host = new FakeHost();
    host.rows = [{ id: 5, name: "plan.txt", note: "kept", sections: 1 }];
    const view = mount(host);
    await view.section.refresh();
    const answer = async (choice: string) => {
      await view.pick([textFile("plan.txt", "new plan")]);
      expect(view.status()).toContain(t("library.duplicate", { name: "plan.txt" }));
      view.$(`.library-${choice}`).click();
      await settle();
    };

    await answer("cancel");
    expect(view.status()).toBe(t("library.cancelled", { name: "plan.txt" }));
    expect(host.named("import_document")).toEqual([]);

    await answer("replace");
    expect(host.named("import_document")[0]).toMatchObject({ name: "plan.txt", note: "", replaceId: 5 });
    expect(view.status()).toBe(t("library.replaced", { name: "plan.txt" }));

    await answer("keepBoth");
    expect(host.named("import_document")[1]).not.toHaveProperty("replaceId");
    expect(view.status()).toBe(t("library.added", { name: "plan.txt" }));
    expect(view.names()).toEqual(["plan.txt", "plan.txt"]);
  });

  it("reads desktop drops through the host when they land on a visible section", async () => {
    const host = new FakeHost();
    host.files["/home/u/资料/notes.md"] = new TextEncoder().encode("dropped notes");
    const view = mount(host);
    await view.section.refresh();
    const root = view.$(".library-section");
    root.getBoundingClientRect = () => ({ left: 0, top: 100, right: 300, bottom: 400 }) as DOMRect;
    const ratio = view.doc.defaultView?.devicePixelRatio || 1;
    const at = (x: number, y: number) => ({ x: x * ratio, y: y * ratio });

    view.drop({ type: "enter", paths: ["/home/u/资料/notes.md"], position: at(10, 150) });
    expect(root.classList.contains("over")).toBe(true);
    view.drop({ type: "leave" });
    expect(root.classList.contains("over")).toBe(false);

    view.drop({ type: "drop", paths: ["/home/u/资料/notes.md"], position: at(10, 50) });
    await settle();
    expect(host.named("library_source")).toEqual([]);

    view.container.hidden = true;
    view.drop({ type: "drop", paths: ["/home/u/资料/notes.md"], position: at(10, 150) });
    await settle();
    expect(host.named("library_source")).toEqual([]);

    view.container.hidden = false;
    view.drop({ type: "drop", paths: ["/home/u/资料/notes.md"], position: at(10, 150) });
    await settle();
    expect(host.named("library_source")).toEqual([{ path: "/home/u/资料/notes.md" }]);
    expect(host.named("import_document")).toMatchObject([{ name: "notes.md", text: "dropped notes" }]);

    host.failures.library_source = "The file is over the size limit";
    view.drop({ type: "drop", paths: ["C:\\big.pdf", "/home/u/资料/notes.md"], position: at(10, 150) });
    await settle();
    expect(view.status()).toBe("The file is over the size limit");
    expect(host.named("library_source")).toHaveLength(2);
  });
});
