// The clipboard panel inside the bubble window: a search field over the
// history, filter tabs, a list driven from the keyboard, a detail view, an
// action menu per entry, a multi-select mode and the recording settings.
// Every command names the panel's session; the host closes the panel after
// a paste or copy and tells the bubble page with clip-closed.
import { ICONS, iconSvg, type IconName } from "../icons";
import { emit, invoke } from "../bridge";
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

export interface ClipPanelHandle {
  id: number;
  preferences(prefs: Preferences): void;
  refresh(): void;
  error(text: string): void;
  focus(): void;
  dispose(): void;
}

type Filter = "all" | "text" | "image";
const FILTERS: readonly { filter: Filter; key: string }[] = [
  { filter: "all", key: "clip.filterAll" },
  { filter: "text", key: "clip.filterText" },
  { filter: "image", key: "clip.filterImage" },
];

// The time of a clip: only the time for today, else month, day and time.
export function clipTime(at: number, now = new Date()): string {
  const date = new Date(at);
  const today = date.toDateString() === now.toDateString();
  const options: Intl.DateTimeFormatOptions = today ? clockFormat() : { month: "short", day: "numeric", ...clockFormat() };
  return date.toLocaleString(dateLocale() || undefined, options);
}

// The second line of a row.
export function clipMeta(clip: ClipSummary, now = new Date()): string {
  if (clip.kind === "text") return `${sourceLabel(clip.source)} · ${clipTime(clip.at, now)}`;
  return [
    clip.ocrPreview ? dimensions(clip) : "",
    clip.bytes !== undefined ? formatBytes(clip.bytes) : "",
    sourceLabel(clip.source),
    clipTime(clip.at, now),
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

// A button with one of the drawn icons, or with a short text of its own.
function iconButton(className: string, icon: IconName | string, label: string): HTMLButtonElement {
  const node = element("button", className, { type: "button", "aria-label": label, title: label });
  if (icon in ICONS) node.append(iconSvg(document, icon as IconName, 13));
  else node.textContent = icon;
  return node;
}

function kindIcon(icon: IconName): HTMLElement {
  const span = element("span", "clip-icon");
  span.append(iconSvg(document, icon, 13));
  return span;
}

export function clipboardPanel(session: { id: number }, call: Command = invoke): ClipPanelHandle {
  const id = session.id;
  let list: ClipSummary[] = [];
  let more = false;
  let current = 0;
  let filter: Filter = "all";
  let prefs: Preferences = { ...clipDefaults };
  let selecting = false;
  const selected = new Set<number>();
  let anchor: number | null = null;
  let busy = false;
  let generation = 0;
  let alive = true;
  let composing = false;
  let menuFor: number | null = null;

  // ---- layout ----
  const panel = element("div", "clip-panel", { role: "dialog", "aria-label": t("clip.title") });
  const header = element("div", "clip-header");
  const field = element("input", "clip-search", {
    type: "search",
    autocomplete: "off",
    spellcheck: "false",
    role: "combobox",
    "aria-controls": "clip-results",
    "aria-expanded": "true",
    placeholder: t("clip.search"),
    "aria-label": t("clip.search"),
  });
  const settingsButton = iconButton("clip-settings-button", "⚙", t("clip.settings"));
  const closeButton = iconButton("clip-close", "×", t("clip.close"));
  header.append(textElement("span", "clip-search-icon", "⌕"), field, settingsButton, closeButton);

  const filters = element("div", "clip-filters", { role: "tablist" });
  const tabs = new Map<Filter, HTMLButtonElement>();
  for (const { filter: name, key } of FILTERS) {
    const tab = element("button", "clip-tab", { type: "button", role: "tab", "data-filter": name });
    tab.textContent = t(key);
    tabs.set(name, tab);
    filters.append(tab);
  }
  const selectToggle = textElement("button", "clip-select-toggle", t("clip.selectMode"));
  selectToggle.type = "button";
  filters.append(selectToggle);

  const listBox = element("div", "clip-list", { id: "clip-results", role: "listbox", "aria-label": t("clip.title") });
  const detail = element("div", "clip-detail");
  detail.hidden = true;
  const settingsArea = element("div", "clip-settings-area");
  settingsArea.hidden = true;

  const footer = element("div", "clip-footer");
  const footerButton = (hint: string, key: string) => {
    const node = element("button", "clip-footer-button", { type: "button" });
    node.append(textElement("kbd", "", hint), textElement("span", "", t(key)));
    return node;
  };
  const pasteButton = footerButton("↵", "clip.paste");
  const copyButton = footerButton("Ctrl+↵", "clip.copyOnly");
  const deleteButton = footerButton("Ctrl+Del", "clip.deleteShort");
  const selectAll = textElement("button", "clip-footer-button", t("clip.selectAll"));
  const deleteSelected = textElement("button", "clip-footer-button", "");
  const selectDone = textElement("button", "clip-footer-button", t("clip.selectDone"));
  for (const b of [selectAll, deleteSelected, selectDone]) b.type = "button";
  footer.append(pasteButton, copyButton, deleteButton, selectAll, deleteSelected, selectDone);

  const menu = element("div", "clip-menu", { role: "menu" });
  menu.hidden = true;
  const status = element("div", "clip-status", { role: "status" });
  panel.append(header, filters, listBox, detail, settingsArea, footer, menu, status);

  const stopLook = watchCaretLook(field, "bubble");
  document.body.append(panel);
  document.documentElement.classList.add("clip-active");
  field.focus({ preventScroll: true });

  // ---- helpers ----
  const setStatus = (text: string) => {
    if (alive) status.textContent = text;
  };
  const fail = (error: unknown) => setStatus(errorLine(error));
  const listView = () => detail.hidden && settingsArea.hidden;
  const plainList = () => listView() && menu.hidden;
  const currentClip = (): ClipSummary | undefined => list[current];
  const listedSelected = () => list.filter((clip) => selected.has(clip.id)).map((clip) => clip.id);

  function updateFooter(): void {
    const selectFooter = selecting && listView();
    for (const b of [pasteButton, copyButton, deleteButton]) {
      b.hidden = selectFooter;
      b.disabled = !currentClip() || !listView() || busy;
    }
    const n = listedSelected().length;
    const all = list.length > 0 && n === list.length;
    selectAll.textContent = t(all ? "clip.unselectAll" : "clip.selectAll");
    deleteSelected.textContent = t("clip.deleteSelected", { n });
    for (const b of [selectAll, deleteSelected, selectDone]) b.hidden = !selectFooter;
    selectAll.disabled = list.length === 0 || busy;
    deleteSelected.disabled = n === 0 || busy;
    selectDone.disabled = busy;
    selectToggle.hidden = list.length === 0 && !selecting;
    selectToggle.textContent = t(selecting ? "clip.selectDone" : "clip.selectMode");
    for (const [name, tab] of tabs) tab.setAttribute("aria-selected", String(name === filter));
    const row = listBox.querySelector<HTMLElement>(`#clip-${currentClip()?.id}`);
    if (row) field.setAttribute("aria-activedescendant", row.id);
    else field.removeAttribute("aria-activedescendant");
  }

  function draw(): void {
    // A button of the list that had the focus (Turn on recording, Show more)
    // goes with it; the keys then stay in the panel, in its search field.
    const hadFocus = listBox.contains(document.activeElement);
    listBox.replaceChildren();
    let sawPinned = false;
    list.forEach((clip, index) => {
      const line = element("div", "clip-row");
      if (sawPinned && !clip.pinned) {
        line.classList.add("clip-group-start");
        sawPinned = false;
      }
      if (clip.pinned) sawPinned = true;
      const isCurrent = index === current;
      const row = element("button", "clip-item", {
        type: "button",
        role: "option",
        id: `clip-${clip.id}`,
        "aria-selected": String(isCurrent),
        tabindex: "-1",
      });
      if (isCurrent) line.classList.add("clip-current");
      if (selecting) {
        const box = element("input", "clip-check", { type: "checkbox", tabindex: "-1", "aria-hidden": "true" });
        box.checked = selected.has(clip.id);
        row.append(box);
        if (box.checked) line.classList.add("clip-selected");
      }
      if (clip.kind === "image" && clip.thumb) row.append(element("img", "clip-thumb", { src: clip.thumb, alt: "" }));
      else row.append(clip.kind === "image" ? kindIcon("picture") : clip.link ? kindIcon("link") : textElement("span", "clip-icon", "¶"));
      const title = clipTitle(clip);
      const texts = element("span", "clip-texts");
      texts.append(textElement("span", "clip-title", title), textElement("span", "clip-meta", clipMeta(clip)));
      row.append(texts);
      if (clip.pinned) row.append(element("span", "clip-pin", { title: t("clip.pinned") }));
      row.addEventListener("focus", () => makeCurrent(index));
      row.addEventListener("click", (event) => {
        if (selecting) toggleRow(index, event.shiftKey);
        else {
          current = index;
          void pasteOrCopy("clip_paste", clip);
        }
      });
      line.append(row);
      if (!selecting) {
        const quick = iconButton("clip-quick-delete", "trash", `${t("clip.delete")} · ${title}`);
        quick.title = `${t("clip.delete")} (Ctrl+Del)`;
        quick.addEventListener("focus", () => makeCurrent(index));
        quick.addEventListener("click", () => void edit("delete", clip, index));
        const more = iconButton("clip-more", "···", `${t("clip.more")} · ${title}`);
        more.addEventListener("focus", () => makeCurrent(index));
        more.addEventListener("click", () => openMenu(index, more));
        line.append(quick, more);
      }
      listBox.append(line);
    });
    if (list.length === 0) {
      const key = field.value !== "" || filter !== "all" ? "clip.noMatch" : prefs.enabled ? "clip.empty" : "clip.intro";
      listBox.append(textElement("p", "clip-empty", t(key)));
    }
    if (!prefs.enabled) {
      const enable = textElement("button", "clip-enable", t("clip.enable"));
      enable.type = "button";
      enable.addEventListener("click", () => {
        call<Preferences>("clip_configure", { prefs: { enabled: true } }).then(handle.preferences, fail);
      });
      listBox.append(enable);
    }
    if (more) {
      const next = textElement("button", "clip-next", t("clip.next"));
      next.type = "button";
      next.addEventListener("click", () => void search(true));
      listBox.append(next);
    }
    updateFooter();
    if (hadFocus && !listBox.contains(document.activeElement)) field.focus({ preventScroll: true });
  }

  function makeCurrent(index: number): void {
    if (index === current) return;
    current = index;
    for (const [i, line] of [...listBox.querySelectorAll<HTMLElement>(".clip-row")].entries()) {
      line.classList.toggle("clip-current", i === index);
      line.querySelector(".clip-item")?.setAttribute("aria-selected", String(i === index));
    }
    updateFooter();
  }

  async function search(append = false, keep?: number): Promise<void> {
    const mine = ++generation;
    const remembered = currentClip()?.id;
    let answer: ClipSummary[];
    try {
      answer = await call<ClipSummary[]>("clip_search", {
        query: field.value,
        offset: append ? list.length : 0,
        kind: filter === "all" ? null : filter,
      });
    } catch (error) {
      if (alive && mine === generation) fail(error);
      return;
    }
    if (!alive || mine !== generation) return;
    list = append ? [...list, ...answer] : answer;
    more = answer.length === SEARCH_PAGE;
    if (selecting) {
      for (const chosen of [...selected]) if (!list.some((clip) => clip.id === chosen)) selected.delete(chosen);
      anchor = null;
    }
    const found = list.findIndex((clip) => clip.id === remembered);
    current = found >= 0 ? found : keep !== undefined && list.length > 0 ? Math.min(keep, list.length - 1) : 0;
    draw();
  }

  function refresh(): void {
    if (alive && listView() && menu.hidden) void search();
  }

  function backToList(): void {
    settingsArea.hidden = true;
    settingsArea.replaceChildren();
    detail.hidden = true;
    detail.replaceChildren();
    menu.hidden = true;
    menuFor = null;
    filters.hidden = false;
    listBox.hidden = false;
    field.disabled = false;
    field.focus({ preventScroll: true });
    updateFooter();
  }

  async function pasteOrCopy(command: "clip_paste" | "clip_copy", clip = currentClip()): Promise<void> {
    if (!clip || busy || !settingsArea.hidden) return;
    busy = true;
    setStatus("");
    updateFooter();
    try {
      await call(command, { session: id, id: clip.id });
    } catch (error) {
      fail(error);
      field.focus({ preventScroll: true });
    } finally {
      busy = false;
      if (alive) updateFooter();
    }
  }

  async function edit(action: "pin" | "delete", clip: ClipSummary, index: number): Promise<void> {
    try {
      await call("clip_edit", { action, id: clip.id });
    } catch (error) {
      fail(error);
      return;
    }
    if (!alive) return;
    backToList();
    // After a delete the row's place stays current; a pinned clip is
    // followed to its new place.
    if (action === "delete") current = index;
    await search(false, action === "delete" ? index : undefined);
  }

  function toggleRow(index: number, shift: boolean): void {
    toggleSelection(
      list.map((clip) => clip.id),
      selected,
      index,
      anchor,
      shift,
    );
    anchor = index;
    current = index;
    draw();
  }

  function setSelecting(on: boolean): void {
    selecting = on;
    selected.clear();
    anchor = null;
    menu.hidden = true;
    menuFor = null;
    draw();
  }

  async function deleteSelection(): Promise<void> {
    const ids = listedSelected();
    if (ids.length === 0 || busy) return;
    busy = true;
    setStatus("");
    updateFooter();
    try {
      await call("clip_delete_batch", { ids });
      selected.clear();
      await search();
      if (alive && list.length === 0) setSelecting(false);
    } catch (error) {
      fail(error);
    } finally {
      busy = false;
      if (alive) updateFooter();
    }
  }

  // ---- detail, menu and settings ----
  function showDetail(clip: ClipSummary): void {
    const back = textElement("button", "clip-back", t("clip.back"));
    back.type = "button";
    back.addEventListener("click", backToList);
    const open = (content: HTMLElement[], bar: HTMLElement[]) => {
      menu.hidden = true;
      menuFor = null;
      filters.hidden = true;
      listBox.hidden = true;
      const buttons = element("div", "clip-detail-bar");
      buttons.append(back, ...bar);
      detail.replaceChildren(...content, buttons);
      detail.hidden = false;
      updateFooter();
    };
    if (clip.kind === "text") {
      call<string>("clip_full", { id: clip.id }).then((text) => {
        if (alive) open([textElement("pre", "clip-full", text)], []);
      }, fail);
      return;
    }
    call<ClipDetail>("clip_detail", { id: clip.id }).then((found) => {
      if (!alive) return;
      const content: HTMLElement[] = [];
      if (found.imageDataUrl) content.push(element("img", "clip-image", { src: found.imageDataUrl, alt: clip.preview }));
      const line = [dimensions(found), found.bytes !== undefined ? formatBytes(found.bytes) : ""].filter(Boolean).join(" · ");
      if (line) content.push(textElement("p", "clip-meta", line));
      const bar: HTMLElement[] = [];
      if (found.ocr) {
        const ocr = found.ocr;
        content.push(textElement("h4", "", t("clip.ocrText")), textElement("pre", "clip-full", ocr));
        const copyOcr = textElement("button", "clip-copy-ocr", t("clip.copyOcr"));
        copyOcr.type = "button";
        copyOcr.addEventListener("click", () =>
          call("clip_copy_text", { text: ocr }).then(() => setStatus(t("common.copied")), fail));
        bar.push(copyOcr);
      }
      open(content, bar);
    }, fail);
  }

  function openMenu(index: number, anchorButton: HTMLElement): void {
    if (menuFor === index) {
      backToList();
      return;
    }
    const clip = list[index];
    if (!clip) return;
    menuFor = index;
    const entry = (text: string, act: () => void, hint = "") => {
      const b = element("button", "clip-menu-item", { type: "button", role: "menuitem" });
      b.append(textElement("span", "", text));
      if (hint) b.append(textElement("kbd", "", hint));
      b.addEventListener("click", act);
      return b;
    };
    menu.replaceChildren(
      entry(t("clip.copyOnly"), () => void pasteOrCopy("clip_copy", clip), "Ctrl+↵"),
      entry(t(clip.kind === "image" ? "clip.previewImage" : "clip.full"), () => showDetail(clip)),
      entry(t(clip.pinned ? "clip.unpin" : "clip.pin"), () => void edit("pin", clip, index)),
      entry(t("clip.delete"), () => void edit("delete", clip, index)),
    );
    menu.hidden = false;
    const box = panel.getBoundingClientRect();
    const at = anchorButton.getBoundingClientRect();
    const height = menu.offsetHeight;
    const below = at.bottom - box.top;
    const top = below + height <= box.height ? below : Math.max(0, at.top - box.top - height);
    menu.style.top = `${top}px`;
    menu.querySelector<HTMLButtonElement>("button")?.focus({ preventScroll: true });
  }

  function showSettings(): void {
    if (selecting) setSelecting(false);
    menu.hidden = true;
    menuFor = null;
    filters.hidden = true;
    listBox.hidden = true;
    detail.hidden = true;
    settingsArea.hidden = false;
    field.disabled = true;
    const block = mountClipSettings(settingsArea, prefs, {
      save: async (change) => {
        const next = await call<Preferences>("clip_configure", { prefs: change });
        if (!alive) return;
        prefs = next;
        backToList();
        await search();
      },
      clear: async () => {
        await call("clip_edit", { action: "clear", id: null });
        if (!alive) return;
        backToList();
        await search();
      },
      back: backToList,
      error: fail,
    });
    block.focus();
    updateFooter();
    fetchUsage(block, call, () => alive && !settingsArea.hidden);
  }

  function close(): void {
    emit("bubble-look-clear", "bubble").catch(() => {});
    if (busy) return;
    call("clip_close", { session: id }).catch(fail);
  }

  // ---- wiring ----
  field.addEventListener("input", () => {
    current = 0;
    void search();
  });
  field.addEventListener("compositionstart", () => (composing = true));
  field.addEventListener("compositionend", () => (composing = false));
  for (const [name, tab] of tabs) {
    tab.addEventListener("click", () => {
      if (name === filter) return;
      filter = name;
      current = 0;
      void search();
    });
  }
  selectToggle.addEventListener("click", () => setSelecting(!selecting));
  selectAll.addEventListener("click", () => {
    if (list.length > 0 && listedSelected().length === list.length) selected.clear();
    else for (const clip of list) selected.add(clip.id);
    draw();
  });
  deleteSelected.addEventListener("click", () => void deleteSelection());
  selectDone.addEventListener("click", () => setSelecting(false));
  pasteButton.addEventListener("click", () => void pasteOrCopy("clip_paste"));
  copyButton.addEventListener("click", () => void pasteOrCopy("clip_copy"));
  deleteButton.addEventListener("click", () => {
    const clip = currentClip();
    if (clip) void edit("delete", clip, current);
  });
  settingsButton.addEventListener("click", () => (settingsArea.hidden ? showSettings() : backToList()));
  closeButton.addEventListener("click", close);
  listBox.addEventListener("scroll", () => {
    if (!menu.hidden) backToList();
  });
  panel.addEventListener("pointerdown", (event) => {
    const target = event.target as Element | null;
    if (menu.hidden || !target || menu.contains(target) || target.closest(".clip-more")) return;
    menu.hidden = true;
    menuFor = null;
  });

  panel.addEventListener("keydown", (event) => {
    event.stopPropagation();
    if (event.isComposing || composing || event.keyCode === 229) return;
    const only = (ctrl: boolean) => event.ctrlKey === ctrl && !event.altKey && !event.shiftKey && !event.metaKey;
    if (event.key === "Escape") {
      event.preventDefault();
      if (selecting) setSelecting(false);
      else if (!settingsArea.hidden || !detail.hidden || !menu.hidden) backToList();
      else close();
      return;
    }
    if (event.key === "Delete" && only(true)) {
      event.preventDefault();
      const clip = currentClip();
      if (!event.repeat && plainList() && !selecting && clip && !busy) void edit("delete", clip, current);
      return;
    }
    if (event.key === "Enter") {
      if (!settingsArea.hidden || selecting) {
        if (event.target === field && selecting && !event.shiftKey && only(false)) {
          event.preventDefault();
          toggleRow(current, false);
        }
        return;
      }
      event.preventDefault();
      if (only(true)) {
        if (!event.repeat) void pasteOrCopy("clip_copy");
      } else if (only(false) && event.target === field) void pasteOrCopy("clip_paste");
      return;
    }
    if (event.target !== field) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (list.length === 0) return;
      const next = Math.max(0, Math.min(list.length - 1, current + (event.key === "ArrowDown" ? 1 : -1)));
      makeCurrent(next);
      listBox.querySelector(`#clip-${list[next].id}`)?.scrollIntoView?.({ block: "nearest" });
    }
  });

  const handle: ClipPanelHandle = {
    id,
    preferences(next) {
      if (!alive) return;
      prefs = next;
      refresh();
    },
    refresh,
    error: setStatus,
    focus: () => field.focus({ preventScroll: true }),
    dispose() {
      alive = false;
      generation += 1;
      list = [];
      stopLook();
      panel.remove();
      document.documentElement.classList.remove("clip-active");
    },
  };

  updateFooter();
  draw();
  call<Preferences>("clip_preferences").then((answer) => {
    if (!alive) return;
    prefs = answer;
    refresh();
  }, fail);
  return handle;
}
