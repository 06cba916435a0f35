// The hub's memory block: what the user wrote about himself, what the pet
// remembered, the document library and the clipboard history, one view at a
// time. It reads the notebooks with `memory_view` the first time the block is
// shown and after every change, and follows `memory-changed`.
import "./memory.css";
import { t } from "../../i18n/language";
import { failureText } from "../../i18n/failures";
import { AboutView, type EditContext } from "./about";
import { button, make } from "./dom";
import { RememberedView } from "./remembered";
import { fetchView, type Invoke, type Listen, type MemoryView } from "./view";

export type MemoryPage = "about" | "remembered" | "library" | "clipboard";
const PAGES: readonly MemoryPage[] = ["about", "remembered", "library", "clipboard"];
const PAGE_KEYS: Readonly<Record<MemoryPage, string>> = {
  about: "memory.aboutYou",
  remembered: "memory.itRemembers",
  library: "library.title",
  clipboard: "clip.memoryPage",
};

// The clipboard history page's mount function: renders into a container and
// returns the function that removes it again.
export type ClipboardMount = (container: HTMLElement) => () => void;

export interface MemoryBlockOptions {
  doc: Document;
  panel: HTMLElement; // the hub's memory panel
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
  // Loads the clipboard history page on demand. Without it the block
  // offers no clipboard view.
  loadClipboard?: () => Promise<ClipboardMount>;
}

export interface MemoryBlock {
  // Where the document library section goes, inside the library view.
  readonly librarySlot: HTMLElement;
  showLibrary(): void;
  show(page: MemoryPage): void;
  current(): MemoryPage;
  reload(): Promise<void>;
}

const isPage = (value: unknown): value is MemoryPage => (PAGES as readonly unknown[]).includes(value);

export function mountMemoryBlock(options: MemoryBlockOptions): MemoryBlock {
  const { doc, panel, invoke, listen, inApp, loadClipboard } = options;
  let last: MemoryView | null = null;
  let generation = 0;
  let started = false;

  const reload = async (): Promise<void> => {
    const mine = ++generation;
    let view: MemoryView;
    try {
      view = await fetchView(invoke, inApp);
    } catch (error) {
      if (mine === generation) remembered.renderFailure(error);
      return;
    }
    // A newer reload owns the page.
    if (mine !== generation) return;
    last = view;
    about.render(view);
    remembered.render(view);
  };

  const context: EditContext = {
    doc,
    async send(args) {
      if (!inApp || !last) return false;
      await invoke("memory_edit", { petId: last.petId, ...args });
      return true;
    },
    reload,
  };
  const about = new AboutView(context);
  const remembered = new RememberedView(context);

  const root = make(doc, "div", "memory-block");
  const heading = make(doc, "h2", "", t("memory.title"));
  const note = make(doc, "p", "memory-note", t("memory.note"));
  const nav = make(doc, "nav", "memory-nav");
  nav.setAttribute("aria-label", t("memory.title"));

  const librarySlot = make(doc, "div", "memory-library-slot");
  const library = make(doc, "div", "memory-library");
  library.append(make(doc, "h3", "", t("library.title")), make(doc, "p", "memory-hint", t("library.note")), librarySlot);
  const clipboard = make(doc, "div", "memory-clipboard");
  const sections: Record<MemoryPage, HTMLElement> = {
    about: about.element,
    remembered: remembered.element,
    library,
    clipboard,
  };

  const tabs = new Map<MemoryPage, HTMLButtonElement>();
  for (const page of PAGES) {
    if (page === "clipboard" && !loadClipboard) continue;
    const tab = button(doc, "memory-nav-button", t(PAGE_KEYS[page]), () => show(page));
    tab.dataset.page = page;
    tabs.set(page, tab);
    nav.append(tab);
    sections[page].dataset.page = page;
  }
  root.append(heading, note, nav, ...PAGES.filter((page) => tabs.has(page)).map((page) => sections[page]));
  panel.replaceChildren(root);

  let page: MemoryPage = "about";
  function show(next: MemoryPage): void {
    if (!tabs.has(next)) return;
    page = next;
    for (const [name, tab] of tabs) {
      if (name === next) tab.setAttribute("aria-current", "page");
      else tab.removeAttribute("aria-current");
      sections[name].hidden = name !== next;
    }
    note.textContent = t(next === "clipboard" ? "clip.memoryNote" : "memory.note");
    void followClipboard();
  }

  // The clipboard page lives only while its view is on screen.
  let unmountClipboard: (() => void) | null = null;
  let loading = false;
  async function followClipboard(): Promise<void> {
    const wanted = () => page === "clipboard" && !panel.hidden && doc.visibilityState !== "hidden";
    if (!wanted()) {
      unmountClipboard?.();
      unmountClipboard = null;
      return;
    }
    if (unmountClipboard || loading || !loadClipboard) return;
    loading = true;
    let mount: ClipboardMount;
    try {
      mount = await loadClipboard();
    } catch (error) {
      clipboard.textContent = failureText(error);
      return;
    } finally {
      loading = false;
    }
    if (wanted() && !unmountClipboard) unmountClipboard = mount(clipboard);
  }

  // The hub starts on another block: the notebooks are read the first time
  // this one is shown.
  const panelShown = () => {
    if (!panel.hidden && !started) {
      started = true;
      void reload();
    }
    void followClipboard();
  };
  new MutationObserver(panelShown).observe(panel, { attributes: true, attributeFilter: ["hidden"] });
  doc.addEventListener("visibilitychange", () => void followClipboard());

  panel.addEventListener("memory-view", (event) => {
    const detail = (event as CustomEvent).detail;
    if (isPage(detail)) show(detail);
  });

  listen("memory-changed", () => {
    if (!started || !panel.isConnected) return;
    if (about.editing || remembered.editing || doc.activeElement === remembered.input) return;
    void reload();
  });

  show("about");
  panelShown();
  return {
    librarySlot,
    showLibrary: () => show("library"),
    show,
    current: () => page,
    reload,
  };
}
