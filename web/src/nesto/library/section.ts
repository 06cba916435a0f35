// The document library section of the hub's memory page: a drop area with
// a file picker, a status line and the list of documents with their notes.
// Files, however they arrive, are imported strictly one after another; the
// first failure stops the rest.
import { base64ToBytes, bytesToBase64 } from "../../base64";
import {
  DOCUMENT_MAX_BYTES,
  documentKind,
  documentText,
  readFileBytes,
} from "../../documents/convert";
import { plural, t } from "../../i18n/language";
import "./library.css";

export interface DocumentRow {
  id: number;
  name: string;
  note: string;
  sections: number;
}

// The host's window drag event: paths come with "drop", positions in device
// pixels of the window.
export interface WindowDrop {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export interface LibrarySectionOptions {
  doc: Document;
  container: HTMLElement;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  inApp: boolean;
  // The window's drag-and-drop events from the desktop, when the host sends them.
  listenDrops?: (handler: (event: WindowDrop) => void) => unknown;
}

export interface LibrarySection {
  refresh(): Promise<void>;
}

const ACCEPT = ".txt,.md,.pdf,.docx,.html";
const NOTE_MAX = 400;

// What the preview outside the host shows.
const SAMPLE_ROWS: readonly DocumentRow[] = [
  { id: 2, name: "项目说明.docx", note: "", sections: 3 },
  { id: 1, name: "学期课表.pdf", note: "", sections: 1 },
];

type Choice = "replace" | "keepBoth" | "cancel";

// One file to add: its name, its size when known before reading, its bytes.
interface Incoming {
  name: string;
  size?: number;
  bytes(): Promise<Uint8Array>;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));
const lastComponent = (path: string) => path.split(/[/\\]/).pop() ?? path;

export function mountLibrarySection(options: LibrarySectionOptions): LibrarySection {
  const { doc, container, invoke, inApp } = options;
  const node = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) => {
    const element = doc.createElement(tag);
    element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };

  const root = node("section", "library-section");
  const drop = node("label", "library-drop");
  const picker = node("input", "library-picker");
  picker.type = "file";
  picker.multiple = true;
  picker.accept = ACCEPT;
  // The engine labels its own file button in the system's language, not the
  // interface's: it stays hidden behind a face of ours.
  const choose = node("span", "library-choose", t("library.choose"));
  drop.append(
    node("strong", "library-drop-title", t("library.drop")),
    node("small", "library-drop-note", t("library.dropNote")),
    choose,
    picker,
  );
  const status = node("p", "library-status");
  status.setAttribute("role", "status");
  const list = node("ul", "library-list");
  root.append(drop, status, list);
  container.append(root);

  let rows: DocumentRow[] = [];
  let queue: Promise<void> = Promise.resolve();
  let generation = 0;

  const say = (text: string) => status.replaceChildren(text);

  async function refresh(): Promise<void> {
    const asked = ++generation;
    let next: DocumentRow[];
    if (!inApp) next = [...SAMPLE_ROWS];
    else {
      try {
        next = await invoke<DocumentRow[]>("list_documents");
      } catch (error) {
        if (asked === generation) say(message(error));
        return;
      }
    }
    // A slower, older answer never overwrites a newer one.
    if (asked !== generation) return;
    rows = Array.isArray(next) ? next : [];
    render();
  }

  function render(): void {
    if (rows.length === 0) {
      list.replaceChildren(node("li", "library-empty", t("library.empty")));
      return;
    }
    list.replaceChildren(...rows.map(renderRow));
  }

  function renderRow(row: DocumentRow): HTMLLIElement {
    const item = node("li", "library-row");
    item.dataset.id = String(row.id);
    const badge = node("span", "library-kind", documentKind(row.name).toUpperCase());
    const name = node("span", "library-name", row.name);
    const count = node("small", "library-sections", plural("library.sections", row.sections));
    const note = node("input", "library-note");
    note.maxLength = NOTE_MAX;
    note.placeholder = t("library.noteHint");
    note.value = row.note;
    note.addEventListener("change", () => {
      if (!inApp) return;
      invoke("document_note", { id: row.id, note: note.value }).catch((error: unknown) => say(message(error)));
    });
    const actions = node("span", "library-actions");
    const remove = node("button", "library-link library-delete", t("common.delete"));
    remove.type = "button";
    remove.addEventListener("click", () => actions.replaceChildren(confirmButton(row), cancelButton()));
    actions.append(remove);
    item.append(badge, name, count, note, actions);
    return item;
  }

  function confirmButton(row: DocumentRow): HTMLButtonElement {
    const confirm = node("button", "library-link library-confirm", t("common.confirmDelete"));
    confirm.type = "button";
    confirm.addEventListener("click", async () => {
      if (!inApp) return render();
      try {
        await invoke("remove_document", { id: row.id });
        say(t("library.removed", { name: row.name }));
        await refresh();
      } catch (error) {
        say(message(error));
      }
    });
    return confirm;
  }

  function cancelButton(): HTMLButtonElement {
    const cancel = node("button", "library-link library-cancel", t("common.cancel"));
    cancel.type = "button";
    cancel.addEventListener("click", () => void refresh());
    return cancel;
  }

  // Asks in the status line what to do with a file whose name is listed.
  function askDuplicate(name: string): Promise<Choice> {
    return new Promise((resolve) => {
      const choice = (key: string, value: Choice) => {
        const button = node("button", `library-link library-${value}`, t(key));
        button.type = "button";
        button.addEventListener("click", () => resolve(value));
        return button;
      };
      status.replaceChildren(
        t("library.duplicate", { name }),
        choice("library.replace", "replace"),
        choice("library.keepBoth", "keepBoth"),
        choice("common.cancel", "cancel"),
      );
    });
  }

  // Imports one file; false when it failed and the rest must not follow.
  async function addOne(file: Incoming): Promise<boolean> {
    try {
      if (file.size !== undefined && file.size > DOCUMENT_MAX_BYTES) throw new Error(t("library.tooBig"));
      const bytes = await file.bytes();
      const text = await documentText(file.name, bytes);
      const data = bytesToBase64(bytes);
      const same = rows.find((row) => row.name === file.name);
      const choice = same ? await askDuplicate(file.name) : "keepBoth";
      if (choice === "cancel") {
        say(t("library.cancelled", { name: file.name }));
        return true;
      }
      const args: Record<string, unknown> = { name: file.name, data, note: "", text };
      if (choice === "replace" && same) args.replaceId = same.id;
      await invoke<number>("import_document", args);
      say(t(choice === "replace" ? "library.replaced" : "library.added", { name: file.name }));
      await refresh();
      return true;
    } catch (error) {
      say(message(error));
      return false;
    }
  }

  // Queues files behind any import still running.
  function add(files: Incoming[]): Promise<void> {
    // The preview sends no commands, so it imports nothing.
    if (!inApp || files.length === 0) return queue;
    queue = queue.then(async () => {
      for (const file of files) if (!(await addOne(file))) return;
    });
    return queue;
  }

  const fromFile = (file: File): Incoming => ({
    name: file.name,
    size: file.size,
    bytes: () => readFileBytes(file),
  });
  const fromPath = (path: string): Incoming => ({
    name: lastComponent(path),
    bytes: async () => base64ToBytes(await invoke<string>("library_source", { path })),
  });

  picker.addEventListener("change", () => {
    const files = [...(picker.files ?? [])].map(fromFile);
    picker.value = "";
    void add(files);
  });
  root.addEventListener("dragover", (event) => {
    event.preventDefault();
    root.classList.add("over");
  });
  root.addEventListener("dragleave", () => root.classList.remove("over"));
  root.addEventListener("drop", (event) => {
    event.preventDefault();
    root.classList.remove("over");
    void add([...(event.dataTransfer?.files ?? [])].map(fromFile));
  });

  const visible = () => root.isConnected && root.closest("[hidden]") === null;
  options.listenDrops?.((event) => {
    if (event.type !== "drop") {
      root.classList.toggle("over", (event.type === "enter" || event.type === "over") && visible());
      return;
    }
    root.classList.remove("over");
    if (!visible() || !event.paths?.length) return;
    const ratio = doc.defaultView?.devicePixelRatio || 1;
    const x = (event.position?.x ?? 0) / ratio;
    const y = (event.position?.y ?? 0) / ratio;
    const box = root.getBoundingClientRect();
    if (x < box.left || x > box.right || y < box.top || y > box.bottom) return;
    void add(event.paths.map(fromPath));
  });

  return { refresh };
}
