// The clipboard panel inside the bubble window: a search field over the
// history, filter tabs, a list driven from the keyboard, a detail view, an
// action menu per entry, a multi-select mode and the recording settings.
// Every command names the panel's session; the host closes the panel after
// a paste or copy and tells the bubble page with clip-closed. Each of these
// is a part of its own; the panel builds them, wires them and owns what
// shows (the list, a clip's detail or the settings) and whether a command
// of the current clip runs.
import { emit, invoke } from "../bridge";
import { watchCaretLook } from "../chat/caretLook";
import { element } from "../chat/pageKit";
import { t } from "../i18n/language";
import { clipDetail } from "./clipDetail";
import { clipFooter } from "./clipFooter";
import { clipMenu } from "./clipMenu";
import { clipRows } from "./clipRows";
import { clipSelection } from "./clipSelection";
import { panelKeys } from "./panelKeys";
import { searchBar } from "./searchBar";
import { clipDefaults, errorLine, fetchUsage, mountClipSettings, type ClipSummary, type Command, type Preferences } from "./settings";
import "./clipboard.css";

export { clipMeta, clipTime } from "./clipRows";

export interface ClipPanelHandle {
  id: number;
  preferences(prefs: Preferences): void;
  refresh(): void;
  error(text: string): void;
  focus(): void;
  dispose(): void;
}

export function clipboardPanel(session: { id: number }, call: Command = invoke): ClipPanelHandle {
  const id = session.id;
  let prefs: Preferences = { ...clipDefaults };
  let busy = false;
  let alive = true;

  const panel = element("div", "clip-panel", { role: "dialog", "aria-label": t("clip.title") });
  const status = element("div", "clip-status", { role: "status" });
  const settingsArea = element("div", "clip-settings-area");
  settingsArea.hidden = true;
  const setStatus = (text: string) => {
    if (alive) status.textContent = text;
  };
  const fail = (error: unknown) => setStatus(errorLine(error));
  const isAlive = () => alive;

  const selection = clipSelection();
  const bar = searchBar({
    search: () => {
      rows.setCurrent(0);
      void rows.search();
    },
    settings: () => (settingsArea.hidden ? showSettings() : backToList()),
    close,
    selectMode: () => setSelecting(!selection.selecting),
  });
  const rows = clipRows({
    call,
    query: () => bar.field.value,
    filter: () => bar.filter,
    selection,
    recording: () => prefs.enabled,
    alive: isAlive,
    fail,
    paste: (clip) => void pasteOrCopy("clip_paste", clip),
    remove: (clip, index) => void edit("delete", clip, index),
    openMenu: (index, button) => {
      // A second click on the row's button closes its menu.
      if (menu.openFor === index) return backToList();
      const clip = rows.list[index];
      if (clip) menu.open(index, clip, button, panel);
    },
    enable: () => void call<Preferences>("clip_configure", { prefs: { enabled: true } }).then(handle.preferences, fail),
    changed: () => updateFooter(),
    focusLost: () => bar.field.focus({ preventScroll: true }),
  });
  const detail = clipDetail({
    call,
    alive: isAlive,
    fail,
    status: setStatus,
    back: backToList,
    opened: () => {
      menu.hide();
      bar.filters.hidden = true;
      rows.element.hidden = true;
      updateFooter();
    },
  });
  const menu = clipMenu({
    copy: (clip) => void pasteOrCopy("clip_copy", clip),
    detail: (clip) => detail.show(clip),
    pin: (clip, index) => void edit("pin", clip, index),
    remove: (clip, index) => void edit("delete", clip, index),
  });
  const footer = clipFooter({
    paste: () => void pasteOrCopy("clip_paste"),
    copy: () => void pasteOrCopy("clip_copy"),
    remove: () => {
      const clip = rows.currentClip();
      if (clip) void edit("delete", clip, rows.current);
    },
    selectAll: () => {
      selection.toggleAll(rows.list);
      rows.draw();
    },
    deleteSelected: () => void deleteSelection(),
    done: () => setSelecting(false),
  });
  panel.append(bar.header, bar.filters, rows.element, detail.element, settingsArea, footer.element, menu.element, status);

  const stopLook = watchCaretLook(bar.field, "bubble");
  document.body.append(panel);
  document.documentElement.classList.add("clip-active");
  bar.field.focus({ preventScroll: true });

  const listView = () => detail.element.hidden && settingsArea.hidden;

  function updateFooter(): void {
    const listed = rows.list.length;
    footer.update({
      choosing: selection.selecting && listView(),
      actionable: rows.currentClip() !== undefined && listView() && !busy,
      busy,
      listed,
      chosen: selection.listed(rows.list).length,
    });
    bar.update(selection.selecting, listed);
    bar.activeRow(rows.currentRow()?.id ?? null);
  }

  function refresh(): void {
    if (alive && listView() && !menu.shown) void rows.search();
  }

  function backToList(): void {
    settingsArea.hidden = true;
    settingsArea.replaceChildren();
    detail.hide();
    menu.hide();
    bar.filters.hidden = false;
    rows.element.hidden = false;
    bar.field.disabled = false;
    bar.field.focus({ preventScroll: true });
    updateFooter();
  }

  async function pasteOrCopy(command: "clip_paste" | "clip_copy", clip = rows.currentClip()): Promise<void> {
    if (!clip || busy || !settingsArea.hidden) return;
    busy = true;
    setStatus("");
    updateFooter();
    try {
      await call(command, { session: id, id: clip.id });
    } catch (error) {
      fail(error);
      bar.field.focus({ preventScroll: true });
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
    if (action === "delete") rows.setCurrent(index);
    await rows.search(false, action === "delete" ? index : undefined);
  }

  function setSelecting(on: boolean): void {
    selection.set(on);
    menu.hide();
    rows.draw();
  }

  async function deleteSelection(): Promise<void> {
    const ids = selection.listed(rows.list);
    if (ids.length === 0 || busy) return;
    busy = true;
    setStatus("");
    updateFooter();
    try {
      await call("clip_delete_batch", { ids });
      selection.clear();
      await rows.search();
      if (alive && rows.list.length === 0) setSelecting(false);
    } catch (error) {
      fail(error);
    } finally {
      busy = false;
      if (alive) updateFooter();
    }
  }

  function showSettings(): void {
    if (selection.selecting) setSelecting(false);
    menu.hide();
    bar.filters.hidden = true;
    rows.element.hidden = true;
    detail.element.hidden = true;
    settingsArea.hidden = false;
    bar.field.disabled = true;
    const block = mountClipSettings(settingsArea, prefs, {
      save: async (change) => {
        const next = await call<Preferences>("clip_configure", { prefs: change });
        if (!alive) return;
        prefs = next;
        backToList();
        await rows.search();
      },
      clear: async () => {
        await call("clip_edit", { action: "clear", id: null });
        if (!alive) return;
        backToList();
        await rows.search();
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

  rows.element.addEventListener("scroll", () => {
    if (menu.shown) backToList();
  });
  panel.addEventListener("pointerdown", (event) => {
    const target = event.target as Element | null;
    if (!menu.shown || !target || menu.element.contains(target) || target.closest(".clip-more")) return;
    menu.hide();
  });
  panel.addEventListener(
    "keydown",
    panelKeys({
      field: bar.field,
      composing: () => bar.composing,
      selecting: () => selection.selecting,
      settingsShown: () => !settingsArea.hidden,
      asideShown: () => !settingsArea.hidden || !detail.element.hidden || menu.shown,
      plainList: () => listView() && !menu.shown,
      busy: () => busy,
      current: rows.currentClip,
      endSelecting: () => setSelecting(false),
      back: backToList,
      close,
      remove: (clip) => void edit("delete", clip, rows.current),
      paste: () => void pasteOrCopy("clip_paste"),
      copy: () => void pasteOrCopy("clip_copy"),
      toggleCurrent: () => rows.toggle(rows.current, false),
      step: rows.step,
    }),
  );

  const handle: ClipPanelHandle = {
    id,
    preferences(next) {
      if (!alive) return;
      prefs = next;
      refresh();
    },
    refresh,
    error: setStatus,
    focus: () => bar.field.focus({ preventScroll: true }),
    dispose() {
      alive = false;
      rows.dispose();
      stopLook();
      panel.remove();
      document.documentElement.classList.remove("clip-active");
    },
  };

  updateFooter();
  rows.draw();
  call<Preferences>("clip_preferences").then((answer) => {
    if (!alive) return;
    prefs = answer;
    refresh();
  }, fail);
  return handle;
}
