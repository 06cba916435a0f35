// The clipboard history as a view of the hub's memory page: search, filters,
// a clip in full, copy, pin and delete one by one or several at once, clear,
// and the recording settings with the image gauge. The toolbar, the list
// with its rows and the choosing mode are parts of their own; the view owns
// the preferences, whether the chosen clips are being deleted, and whether
// the settings show.
import { invoke, listen as hostListen } from "../bridge";
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";
import { clipSelection } from "./clipSelection";
import { memoryList } from "./memoryList";
import { memoryToolbar } from "./memoryToolbar";
import { clipDefaults, errorLine, fetchUsage, mountClipSettings, type Command, type Preferences } from "./settings";
import "./clipboard.css";

type Listen = <T>(event: string, handler: (payload: T) => void) => () => void;

const insideApp = () => window.webkit?.messageHandlers?.tovel !== undefined;

export function statusLine(prefs: Preferences): string {
  const keep = prefs.retentionDays !== 0 ? t("clip.keepDays", { n: prefs.retentionDays }) : t("clip.noExpiry");
  return `${t(prefs.enabled ? "clip.recording" : "clip.paused")} · ${keep}`;
}

export function mountClipboardMemory(
  container: HTMLElement,
  call: Command = invoke,
  listen: Listen | null = insideApp() ? hostListen : null,
): () => void {
  let prefs: Preferences = { ...clipDefaults };
  let deleting = false;
  let alive = true;
  const unhooks: (() => void)[] = [];

  const root = element("section", "clip-memory");
  const header = element("header", "clip-memory-header");
  const status = element("span", "clip-memory-status");
  const options = textElement("button", "clip-options", t("clip.settings"));
  options.type = "button";
  options.setAttribute("aria-expanded", "false");
  header.append(textElement("h3", "", t("clip.memoryPage")), status, options);
  const settingsArea = element("div", "clip-settings-area");
  settingsArea.hidden = true;
  const output = element("output", "clip-memory-output");
  const show = (text: string) => {
    if (alive) output.textContent = text;
  };
  const fail = (error: unknown) => show(errorLine(error));

  const selection = clipSelection();
  const toolbar = memoryToolbar({
    search: () => void list.search(),
    selectMode: () => setSelecting(!selection.selecting),
    selectAll: () => {
      selection.toggleAll(list.items);
      list.draw();
    },
    deleteSelected: () => void deleteSelected(),
    done: () => setSelecting(false),
  });
  unhooks.push(toolbar.dispose);
  const list = memoryList({
    call,
    alive: () => alive,
    show,
    fail,
    edit: (action, id) => void edit(action, id),
    query: () => toolbar.field.value,
    filter: () => toolbar.filter,
    selection,
    recording: () => prefs.enabled,
    drawn: drawControls,
  });
  root.append(header, settingsArea, toolbar.toolbar, toolbar.batch, ...list.elements, output);
  container.replaceChildren(root);

  function drawStatus(): void {
    status.textContent = statusLine(prefs);
  }

  function drawControls(): void {
    toolbar.update({ selecting: selection.selecting, listed: list.items.length, chosen: selection.listed(list.items).length, deleting });
    root.classList.toggle("clip-selecting", selection.selecting);
  }

  async function edit(action: "pin" | "delete", id: number): Promise<void> {
    try {
      await call("clip_edit", { action, id });
    } catch (error) {
      fail(error);
      return;
    }
    await list.search();
  }

  function setSelecting(on: boolean): void {
    selection.set(on);
    list.draw();
  }

  async function deleteSelected(): Promise<void> {
    const ids = selection.listed(list.items);
    if (ids.length === 0 || deleting) return;
    deleting = true;
    drawControls();
    try {
      await call("clip_delete_batch", { ids });
      selection.clear();
      await list.search();
      if (alive && list.items.length === 0) setSelecting(false);
    } catch (error) {
      fail(error);
    } finally {
      deleting = false;
      if (alive) drawControls();
    }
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
        await list.search();
      },
      clear: async () => {
        await call("clip_edit", { action: "clear", id: null });
        if (!alive) return;
        closeSettings();
        await list.search();
      },
      back: closeSettings,
      error: fail,
    });
    fetchUsage(block, call, () => alive && !settingsArea.hidden);
  }

  options.addEventListener("click", () => (settingsArea.hidden ? openSettings() : closeSettings()));
  if (listen) {
    unhooks.push(listen("clip-updated", () => void list.search()));
    unhooks.push(
      listen<Preferences>("clip-preferences-updated", (answer) => {
        if (!answer) return;
        prefs = answer;
        drawStatus();
        void list.search();
      }),
    );
  }

  drawStatus();
  list.draw();
  call<Preferences>("clip_preferences").then((answer) => {
    if (!alive) return;
    prefs = answer;
    drawStatus();
    void list.search();
  }, fail);

  return () => {
    alive = false;
    list.dispose();
    for (const unhook of unhooks.splice(0)) unhook();
    container.replaceChildren();
  };
}
