// The clipboard history as a view of the hub's memory page: search, filters,
// a clip in full, copy, pin and delete one by one or several at once, clear,
// and the recording settings with the image gauge.
import { iconSvg } from "../icons";
import { invoke, listen as hostListen } from "../bridge";
import { watchCaretLook } from "../chat/caretLook";
import { element, textElement } from "../chat/pageKit";
import { clockFormat, dateLocale, t } from "../i18n/language";
import {
  clipDefaults,
  clipTitle,
  dimensions,
  errorLine,
  fetchUsage,
  formatBytes,
  mountClipSettings,
  SEARCH_PAGE,
  sourceLabel,
  toggleSelection,
  type ClipDetail,
  type ClipSummary,
  type Command,
  type Preferences,
} from "./settings";
import "./clipboard.css";

type Listen = <T>(event: string, handler: (payload: T) => void) => () => void;
type Filter = "all" | "text" | "image";

const insideApp = () => window.webkit?.messageHandlers?.tovel !== undefined;


function pictureIcon(): HTMLElement {
  const span = document.createElement("span");
  span.className = "clip-icon";
  span.append(iconSvg(document, "picture", 13));
  return span;
}

export function statusLine(prefs: Preferences): string {
  const keep = prefs.retentionDays !== 0 ? t("clip.keepDays", { days: prefs.retentionDays }) : t("clip.noExpiry");
  return `${t(prefs.enabled ? "clip.recording" : "clip.paused")} · ${keep}`;
}

function metaLine(clip: ClipSummary): string {
  const at = new Date(clip.at).toLocaleString(dateLocale() || undefined, {
    month: "short",
    day: "numeric",
    ...clockFormat(),
  });
  return [
    clip.pinned ? t("clip.pinned") : "",
    clip.kind === "image" && clip.ocrPreview ? dimensions(clip) : "",
    clip.kind === "image" && clip.bytes !== undefined ? formatBytes(clip.bytes) : "",
    sourceLabel(clip.source),
    at,
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

export function mountClipboardMemory(
  container: HTMLElement,
  call: Command = invoke,
  listen: Listen | null = insideApp() ? hostListen : null,
): () => void {
  let prefs: Preferences = { ...clipDefaults };
  let items: ClipSummary[] = [];
  let sequence = 0;
  let filter: Filter = "all";
  let selecting = false;
  const selected = new Set<number>();
  let anchor: number | null = null;
  let deleting = false;
  let alive = true;
  const unhooks: (() => void)[] = [];

  // ---- layout ----
  const root = element("section", "clip-memory");
  const header = element("header", "clip-memory-header");
  const status = element("span", "clip-memory-status");
  const options = textElement("button", "clip-options", t("clip.settings"));
  options.type = "button";
  options.setAttribute("aria-expanded", "false");
  header.append(textElement("h3", "", t("clip.memoryPage")), status, options);
  const settingsArea = element("div", "clip-settings-area");
  settingsArea.hidden = true;

  const toolbar = element("div", "clip-toolbar");
  const field = element("input", "clip-search", {
    type: "search",
    placeholder: t("clip.search"),
    "aria-label": t("clip.search"),
  });
  unhooks.push(watchCaretLook(field, "nesto"));
  const tabs = new Map<Filter, HTMLButtonElement>();
  for (const [name, key] of [["all", "clip.filterAll"], ["text", "clip.filterText"], ["image", "clip.filterImage"]] as const) {
    const tab = textElement("button", "clip-tab", t(key));
    tab.type = "button";
    tab.dataset.filter = name;
    tab.setAttribute("aria-selected", String(name === filter));
    tabs.set(name, tab);
  }
  const selectToggle = textElement("button", "clip-select-toggle", t("clip.selectMode"));
  selectToggle.type = "button";
  toolbar.append(field, ...tabs.values(), selectToggle);

  const batch = element("div", "clip-batch");
  batch.hidden = true;
  const selectAll = textElement("button", "", t("clip.selectAll"));
  const deleteSelected = textElement("button", "", "");
  const done = textElement("button", "", t("clip.selectDone"));
  for (const b of [selectAll, deleteSelected, done]) b.type = "button";
  batch.append(selectAll, deleteSelected, done);

  const listBox = element("div", "clip-memory-list");
  const empty = element("p", "clip-empty");
  const next = textElement("button", "clip-next", t("clip.next"));
  next.type = "button";
  next.hidden = true;
  const output = element("output", "clip-memory-output");
  root.append(header, settingsArea, toolbar, batch, listBox, empty, next, output);
  container.replaceChildren(root);

  const show = (text: string) => {
    if (alive) output.textContent = text;
  };
  const fail = (error: unknown) => show(errorLine(error));
  const listedSelected = () => items.filter((clip) => selected.has(clip.id)).map((clip) => clip.id);

  function drawStatus(): void {
    status.textContent = statusLine(prefs);
  }

  function drawControls(): void {
    selectToggle.hidden = !(items.length > 0 || selecting);
    selectToggle.textContent = t(selecting ? "clip.selectDone" : "clip.selectMode");
    batch.hidden = !selecting;
    const n = listedSelected().length;
    const all = items.length > 0 && n === items.length;
    selectAll.textContent = t(all ? "clip.unselectAll" : "clip.selectAll");
    deleteSelected.textContent = t("clip.deleteSelected", { n });
    deleteSelected.disabled = n === 0 || deleting;
    selectAll.disabled = deleting;
    done.disabled = deleting;
    root.classList.toggle("clip-selecting", selecting);
  }

  function drawRow(clip: ClipSummary, index: number): HTMLElement {
    const row = element("div", "clip-memory-row");
    row.dataset.id = String(clip.id);
    const label = clipTitle(clip);
    if (selecting) {
      const box = element("input", "clip-check", { type: "checkbox", "aria-label": clip.preview || t("clip.imageLabel") });
      box.checked = selected.has(clip.id);
      box.addEventListener("click", (event) => {
        event.preventDefault();
        flip(index, event.shiftKey);
      });
      row.append(box);
      if (box.checked) row.classList.add("clip-selected");
    }
    const preview = element("button", "clip-preview", { type: "button" });
    if (clip.kind === "image") {
      preview.append(clip.thumb ? element("img", "clip-thumb", { src: clip.thumb, alt: "" }) : pictureIcon());
    }
    preview.append(textElement("span", "clip-title", label));
    const meta = textElement("span", "clip-meta", metaLine(clip));
    const detail = element("div", "clip-memory-detail");
    detail.hidden = true;
    preview.addEventListener("click", (event) => {
      if (selecting) flip(index, event.shiftKey);
      else void toggleDetail(clip, detail, label);
    });
    row.append(preview, meta);
    if (!selecting) {
      const copy = textElement("button", "clip-copy", t("clip.copyOnly"));
      copy.type = "button";
      copy.addEventListener("click", () =>
        call("clip_copy", { id: clip.id, session: null }).then(() => show(t("common.copied")), fail));
      const trash = element("button", "clip-trash", { type: "button", title: t("clip.delete"), "aria-label": `${t("clip.delete")} · ${label}` });
      trash.append(iconSvg(document, "trash", 13));
      trash.addEventListener("click", () => void edit("delete", clip.id));
      const more = element("details", "clip-row-menu");
      more.setAttribute("name", "clip-row-menu");
      const summary = element("summary", "", { "aria-label": `${t("clip.more")} · ${label}` });
      summary.textContent = "···";
      const pin = textElement("button", "", t(clip.pinned ? "clip.unpin" : "clip.pin"));
      const remove = textElement("button", "", t("clip.delete"));
      pin.type = remove.type = "button";
      pin.addEventListener("click", () => void edit("pin", clip.id));
      remove.addEventListener("click", () => void edit("delete", clip.id));
      more.addEventListener("toggle", () => {
        if (!more.open) return;
        for (const other of listBox.querySelectorAll<HTMLDetailsElement>(".clip-row-menu")) if (other !== more) other.open = false;
      });
      const choices = element("div", "clip-row-menu-items");
      choices.append(pin, remove);
      more.append(summary, choices);
      row.append(copy, trash, more);
    }
    row.append(detail);
    return row;
  }

  function draw(): void {
    listBox.replaceChildren(...items.map(drawRow));
    empty.hidden = items.length > 0;
    empty.textContent = t(field.value !== "" || filter !== "all" ? "clip.noMatch" : prefs.enabled ? "clip.empty" : "clip.intro");
    drawControls();
  }

  async function toggleDetail(clip: ClipSummary, area: HTMLElement, label: string): Promise<void> {
    if (!area.hidden) {
      area.hidden = true;
      area.replaceChildren();
      return;
    }
    try {
      if (clip.kind === "text") {
        const text = await call<string>("clip_full", { id: clip.id });
        if (!alive) return;
        area.replaceChildren(textElement("pre", "clip-full", text));
      } else {
        const found = await call<ClipDetail>("clip_detail", { id: clip.id });
        if (!alive) return;
        const parts: HTMLElement[] = [];
        if (found.imageDataUrl) parts.push(element("img", "clip-image", { src: found.imageDataUrl, alt: label }));
        if (found.ocr) {
          const ocr = found.ocr;
          const copy = textElement("button", "clip-copy-ocr", t("clip.copyOcr"));
          copy.type = "button";
          copy.addEventListener("click", () => call("clip_copy_text", { text: ocr }).then(() => show(t("common.copied")), fail));
          parts.push(textElement("pre", "clip-full", ocr), copy);
        }
        area.replaceChildren(...parts);
      }
      area.hidden = false;
    } catch (error) {
      fail(error);
    }
  }

  async function search(more = false): Promise<void> {
    const mine = ++sequence;
    let answer: ClipSummary[];
    try {
      answer = await call<ClipSummary[]>("clip_search", {
        query: field.value,
        offset: more ? items.length : 0,
        kind: filter === "all" ? null : filter,
      });
    } catch (error) {
      if (alive && mine === sequence) fail(error);
      return;
    }
    if (!alive || mine !== sequence) return;
    if (more) items = [...items, ...answer];
    else {
      items = answer;
      if (selecting) {
        for (const id of [...selected]) if (!items.some((clip) => clip.id === id)) selected.delete(id);
        anchor = null;
      }
    }
    next.hidden = answer.length !== SEARCH_PAGE;
    draw();
  }

  async function edit(action: "pin" | "delete", id: number): Promise<void> {
    try {
      await call("clip_edit", { action, id });
    } catch (error) {
      fail(error);
      return;
    }
    await search();
  }

  function flip(index: number, shift: boolean): void {
    toggleSelection(items.map((clip) => clip.id), selected, index, anchor, shift);
    anchor = index;
    draw();
  }

  function setSelecting(on: boolean): void {
    selecting = on;
    selected.clear();
    anchor = null;
    draw();
  }

  function closeSettings(): void {
    settingsArea.hidden = true;
    settingsArea.replaceChildren();
    options.setAttribute("aria-expanded", "false");
  }

  function openSettings(): void {
    settingsArea.hidden = false;
    options.setAttribute("aria-expanded", "true");
    const block = mountClipSettings(settingsArea, prefs, {
      save: async (change) => {
        const answer = await call<Preferences>("clip_configure", { prefs: change });
        if (!alive) return;
        prefs = answer;
        drawStatus();
        closeSettings();
        show(t("settings.saved"));
        await search();
      },
      clear: async () => {
        await call("clip_edit", { action: "clear", id: null });
        if (!alive) return;
        closeSettings();
        await search();
      },
      back: closeSettings,
      error: fail,
    });
    fetchUsage(block, call, () => alive && !settingsArea.hidden);
  }

  // ---- wiring ----
  field.addEventListener("input", () => void search());
  for (const [name, tab] of tabs) {
    tab.addEventListener("click", () => {
      if (name === filter) return;
      filter = name;
      for (const [other, node] of tabs) node.setAttribute("aria-selected", String(other === name));
      void search();
    });
  }
  next.addEventListener("click", () => void search(true));
  selectToggle.addEventListener("click", () => setSelecting(!selecting));
  selectAll.addEventListener("click", () => {
    if (items.length > 0 && listedSelected().length === items.length) selected.clear();
    else for (const clip of items) selected.add(clip.id);
    draw();
  });
  deleteSelected.addEventListener("click", async () => {
    const ids = listedSelected();
    if (ids.length === 0 || deleting) return;
    deleting = true;
    drawControls();
    try {
      await call("clip_delete_batch", { ids });
      selected.clear();
      await search();
      if (alive && items.length === 0) setSelecting(false);
    } catch (error) {
      fail(error);
    } finally {
      deleting = false;
      if (alive) drawControls();
    }
  });
  done.addEventListener("click", () => setSelecting(false));
  options.addEventListener("click", () => (settingsArea.hidden ? openSettings() : closeSettings()));

  if (listen) {
    unhooks.push(listen("clip-updated", () => void search()));
    unhooks.push(
      listen<Preferences>("clip-preferences-updated", (answer) => {
        if (!answer) return;
        prefs = answer;
        drawStatus();
        void search();
      }),
    );
  }

  drawStatus();
  draw();
  call<Preferences>("clip_preferences").then((answer) => {
    if (!alive) return;
    prefs = answer;
    drawStatus();
    void search();
  }, fail);

  return () => {
    alive = false;
    sequence += 1;
    for (const unhook of unhooks.splice(0)) unhook();
    container.replaceChildren();
  };
}
