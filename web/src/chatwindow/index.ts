// The chat window: the open topic's conversation with the streamed reply of
// the running turn, the composer with a picture and files, the earlier
// topics, and the work other parts of the program hand over to the window
// (a turn to show, a screenshot, dropped files).
import { invoke as hostInvoke, listen as listenHost } from "../bridge";
import { watchCaretLook } from "../chat/caretLook";
import { errorText, failureText } from "../chat/errorText";
import { chatSnipStatusStore, chatSnipTitle, type ChatSnipStatus } from "../snip/tools";
import { element as node, isInteger, rawFailure, reducedMotion, removeQuestion } from "../chat/pageKit";
import { questionForm, watchSpeaking, type Question, type Source, type Step } from "../chat/renderReply";
import { plural, t } from "../i18n/language";
import { hasBuiltInSearch } from "../chat/providers";
import { LibraryClient } from "../library/client";
import { followSettings } from "../skin/skin";
import { base64ToBytes } from "../base64";
import { readFileBytes } from "../documents/convert";
import {
  baseName,
  browserCodec,
  fileChip,
  isDocumentName,
  isPictureName,
  pictureType,
  preparePicture,
  type FileChip,
  type Picture,
  type PictureCodec,
} from "./attachments";
import { topicList, type LinkedTask, type TopicSummary } from "./chatTopics";
import { previewBackend, type ChatBackend, type PreviewBackend, type SampleKind } from "./chatPreview";
import { applySkin, setTheme } from "../skin/skin";
import { chatLog, turnsToMessages, type ChatTurn } from "./log";
import { iconButton } from "./iconButton";
import { translationsView, type TranslationRecord } from "./translations";
import "./chatWindow.css";
import "../voice/speaking.css";

export interface ChatWindowOptions {
  codec?: PictureCodec;
  // The back end outside the program; by default the page's own preview.
  preview?: PreviewBackend;
}

// What a design preview may ask of the page, on window.__nesto.
interface PreviewHooks {
  translations(records: TranslationRecord[], history?: boolean): void;
  attachSnip(picture: Picture): void;
  setSnipPreview(state: string): void;
  chat(kind?: SampleKind, theme?: string, skin?: string, topicsOpen?: boolean): Promise<void>;
}

declare global {
  interface Window {
    __nesto?: PreviewHooks;
  }
}

interface CurrentTopic {
  id: number | null;
  turns: ChatTurn[];
}

interface PendingSnip {
  data: string;
  preview: string;
  draftText?: string;
}

interface PetState {
  pets?: { id: string; displayName?: string }[];
  settings?: { activeId?: string | null; theme?: unknown; skin?: unknown };
}

// The host's drag event: paths come with "drop", positions in device pixels.
interface WindowDrop {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

interface AssistantSettings {
  enabled?: boolean;
  search?: unknown;
  followSearch?: boolean;
  service?: string;
  baseUrl?: string;
}

const QUIET_AFTER_TURN_MS = 1500;
const CLOSE_WAIT_MS = 180;
const TEXTAREA_MAX_PX = 160;


// Resolves, once the page is wired up, with the function that unhooks it
// from the host and the document.
export async function mountChatWindow(root: HTMLElement, options: ChatWindowOptions = {}): Promise<() => void> {
  const codec = options.codec ?? browserCodec;
  const unhooks: (() => void)[] = [];
  const inShell = window.webkit?.messageHandlers?.tovel !== undefined;
  const preview = inShell ? null : (options.preview ?? previewBackend());
  const backend: ChatBackend = preview ?? { invoke: hostInvoke, listen: listenHost };
  const invoke = <T>(name: string, args?: Record<string, unknown>) => backend.invoke<T>(name, args);
  const listen = <T>(event: string, handler: (payload: T) => void) => void unhooks.push(backend.listen<T>(event, handler));
  const detach = new AbortController();
  document.documentElement.classList.add("chat-window-host");
  document.body.classList.add("chat-window-host");

  // ---- frame and header ----
  const frame = node("div", "chat-window");
  frame.dataset.entering = "";
  const header = node("header", "chat-header", { title: t("chat.drag") });
  const face = node("img", "chat-face", { alt: "" });
  face.hidden = true;
  const name = node("span", "chat-name");
  name.textContent = t("app.name");
  const topicsButton = iconButton("chat-topics-button", t("chat.topics"), "topics");
  topicsButton.setAttribute("aria-pressed", "false");
  const newTopicButton = iconButton("chat-new-topic", t("chat.newTopic"), "add");
  const pinButton = iconButton("chat-pin", t("chat.pin"), "pin");
  pinButton.setAttribute("aria-pressed", "true");
  const collapseButton = iconButton("chat-collapse", t("chat.collapse"), "collapse");
  header.append(face, name, topicsButton, newTopicButton, pinButton, collapseButton);
  const body = node("div", "chat-body");
  frame.append(header, body);
  // The header stands for the frameless window's title bar.
  header.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || (event.target as Element | null)?.closest("button")) return;
    invoke("plugin:window|start_dragging").catch(() => {});
  });
  root.replaceChildren(frame);

  // ---- the chat view ----
  const view = node("div", "chat-view", { "data-layout": "float", "data-topics": "closed" });
  const main = node("section", "chat-main", { "data-drop-hint": t("chat.dropHint") });
  const logBox = node("div", "chat-log", { role: "log" });
  const composer = node("form", "chat-composer");
  main.append(logBox, composer);
  body.append(view);

  const pictureBox = node("div", "chat-attached-picture");
  pictureBox.hidden = true;
  const pictureImage = node("img", "", { alt: t("chat.imageToSend") });
  const removePicture = iconButton("chat-remove-picture", t("chat.removeImage"), "×");
  pictureBox.append(pictureImage, removePicture);
  const chips = node("div", "chat-chips");
  chips.hidden = true;
  const textarea = node("textarea", "", { rows: "1", "aria-label": t("chat.message") });
  textarea.placeholder = t("chat.placeholder");
  const tools = node("div", "chat-tools");
  const globe = iconButton("chat-globe", t("chat.globeSettings"), "globe");
  globe.setAttribute("aria-pressed", "false");
  const snip = iconButton("chat-snip", t("chat.snip"), "snip");
  snip.hidden = true;
  const pictureButton = iconButton("chat-picture-button", t("chat.sendImage"), "picture");
  const fileButton = iconButton("chat-file-button", t("chat.attach"), "file");
  fileButton.title = t("chat.attachHint");
  const send = node("button", "chat-send", { type: "submit" });
  send.textContent = t("chat.send");
  const stop = node("button", "chat-stop", { type: "button" });
  stop.textContent = t("chat.stop");
  stop.hidden = true;
  tools.append(globe, snip, pictureButton, fileButton, send, stop);
  const status = node("p", "chat-status", { role: "status" });
  const picturePicker = node("input", "", { type: "file", accept: "image/*", hidden: "" });
  const filePicker = node("input", "", { type: "file", accept: ".txt,.md,.pdf,.docx,.html", multiple: "", hidden: "" });
  composer.append(pictureBox, chips, textarea, tools, status, picturePicker, filePicker);

  const log = chatLog(logBox, { viewImage });
  const library = new LibraryClient({ inApp: true });
  const faces = new Map<string, string>();
  const topics = topicList(view, {
    load: (query) => invoke<TopicSummary[]>("chat_topics", { query }),
    open: (id) => switchTopic(() => invoke("reopen_chat_topic", { id })),
    linked: (id) => invoke<LinkedTask[]>("linked_topic_tasks", { id }),
    remove: async (id, removeTasks, expected) => {
      await invoke("delete_chat_topic", { id, removeTasks, expected });
      await reload();
    },
    // Faces are read ahead for the pets the host lists, so the list can draw
    // them at once.
    face: (pet) => faces.get(pet),
    showTranslations: () => showTranslations(),
  });
  view.append(main);
  // While it shows, the style sheet hides the header and the chat body: the
  // view has a header of its own with the window's pin and collapse.
  const translations = translationsView(frame, {
    onVisibilityChange: (shown) => {
      invoke("chat_window_remember_view", { translations: shown }).catch(() => {});
      if (!shown) void ensureLoaded();
    },
    onBack: () => void ensureLoaded().then(() => textarea.focus()),
    onTogglePin: () => togglePin(),
    onCollapse: () => void close(),
  });
  unhooks.push(() => translations.dispose());
  function showTranslations(): void {
    translations.show();
  }
  async function takeTranslationsRequest(): Promise<void> {
    if ((await invoke<unknown>("take_translations_request").catch(() => false)) === true) showTranslations();
  }

  // ---- state ----
  let running = "";
  let quietUntil = 0;
  let loaded = false;
  let loading: Promise<void> | null = null;
  let closing = false;
  let picture: Picture | null = null;
  let files: FileChip[] = [];
  let searchAvailable = false;
  let snipState = "off";

  const setStatus = (text: string) => {
    status.replaceChildren();
    status.textContent = text;
  };
  const setTopicsOpen = (open: boolean) => {
    view.dataset.topics = open ? "open" : "closed";
    topicsButton.setAttribute("aria-pressed", String(open));
    if (open) void topics.refresh();
  };
  const questionOpen = () => main.querySelector("[data-question-id]") !== null;
  const dirty = () => translations.isDirty() || running !== "" || textarea.value.trim() !== "" || picture !== null || files.length > 0 || questionOpen();

  // ---- the log ----
  function reload(): Promise<void> {
    if (running) return Promise.resolve();
    if (loading) return loading;
    loading = (async () => {
      try {
        const current = await invoke<CurrentTopic>("current_chat_topic");
        // A turn started while the topic loaded owns the log now.
        if (running) return;
        log.set(turnsToMessages(current?.turns ?? []));
        loaded = true;
        void topics.mark(current?.id ?? null);
      } catch (error) {
        setStatus(failureText(error));
      } finally {
        loading = null;
      }
    })();
    return loading;
  }
  const ensureLoaded = () => (loaded ? Promise.resolve() : reload());

  // New topic and reopening share their refusal while a turn runs and their
  // aftermath.
  async function switchTopic(call: () => Promise<unknown>): Promise<boolean> {
    if (running) {
      setStatus(t("chat.stopFirst"));
      return false;
    }
    try {
      await call();
    } catch (error) {
      setStatus(failureText(error));
      return false;
    }
    await reload();
    setTopicsOpen(false);
    textarea.focus();
    return true;
  }

  // ---- sending ----
  async function sendTurn(text: string, image: Picture | null, forceSearch: boolean, attached: FileChip[]): Promise<void> {
    const token = crypto.randomUUID();
    running = token;
    frame.dataset.busy = "";
    stop.hidden = false;
    send.hidden = true;
    setStatus("");
    const at = Date.now();
    log.add(
      { role: "user", text, at, ...(image ? { image: image.preview } : {}), ...(attached.length ? { files: attached.map((file) => file.name) } : {}) },
      { role: "pet", text: "", at, streaming: true },
    );
    const args: Record<string, unknown> = { token, text, at, forceSearch };
    if (image) args.image = image.data;
    if (attached.length) args.files = attached.map((file) => ({ name: file.name, text: file.text }));
    // The topic the turn went into, so the list marks it without waiting
    // for the next reload of the log.
    let topic: number | null = null;
    try {
      const reply = await invoke<{ text?: unknown; topicId?: unknown } | null>("send_chat", args);
      if (running !== token) return;
      const last = log.messages[log.messages.length - 1];
      log.patch({ text: typeof reply?.text === "string" ? reply.text : last?.text ?? "", streaming: false });
      if (isInteger(reply?.topicId)) topic = reply.topicId;
    } catch (error) {
      if (running !== token) return;
      const code = rawFailure(error).trim();
      const sentence = failureText(code);
      const streamed = log.messages[log.messages.length - 1]?.text ?? "";
      if (code === "stopped") {
        log.patch({ text: streamed || errorText.stopped, streaming: false });
      } else {
        if (streamed === "") log.removeLast();
        else log.patch({ streaming: false });
        log.add({ role: "note", text: sentence, at: Date.now(), error: true });
      }
    } finally {
      if (running === token) {
        running = "";
        delete frame.dataset.busy;
        quietUntil = Date.now() + QUIET_AFTER_TURN_MS;
        stop.hidden = true;
        send.hidden = false;
        setStatus("");
        void (topic === null ? topics.refresh() : topics.mark(topic));
      }
    }
  }

  function submit(): void {
    let text = textarea.value.trim();
    if (text === "") text = picture ? t("chat.whatIsThis") : files.length ? t("chat.lookAtFile") : "";
    if (running || text === "") return;
    const forceSearch = searchAvailable && globe.getAttribute("aria-pressed") === "true";
    globe.setAttribute("aria-pressed", "false");
    const image = picture;
    const attached = files;
    textarea.value = "";
    growTextarea();
    setPicture(null);
    files = [];
    renderChips();
    void sendTurn(text, image, forceSearch, attached);
  }

  // ---- the running turn's notifications ----
  listen<{ method?: unknown; params?: Record<string, unknown> | null }>("brain-event", (event) => {
    const params = event?.params ?? {};
    if (!running || params.token !== running) return;
    switch (event?.method) {
      case "chat.question":
        questionForm(main, running, {
          id: params.id as Question["id"],
          question: String(params.question ?? ""),
          options: Array.isArray(params.options) ? params.options.map(String) : [],
        });
        break;
      case "chat.questionClosed":
        removeQuestion(main, params.id);
        break;
      case "chat.sources":
        if (Array.isArray(params.sources)) log.patch({ sources: params.sources as Source[] });
        break;
      case "chat.delta":
        if (typeof params.delta !== "string") break;
        setStatus("");
        log.patch({ text: (log.messages[log.messages.length - 1]?.text ?? "") + params.delta });
        break;
      case "chat.rewind":
        log.patch({ text: typeof params.text === "string" ? params.text : "" });
        break;
      case "chat.steps":
        if (Array.isArray(params.steps)) log.patch({ steps: params.steps as Step[] });
        break;
      case "chat.remembered":
        setStatus(t("chat.remembered"));
        break;
    }
  });

  listen("chat-updated", () => {
    if (!loaded) return;
    void topics.refresh();
    if (Date.now() > quietUntil) void reload();
  });

  // ---- the composer ----
  function growTextarea(): void {
    textarea.style.height = "auto";
    textarea.style.height = `${Math.min(TEXTAREA_MAX_PX, textarea.scrollHeight)}px`;
  }

  function setPicture(next: Picture | null): void {
    picture = next;
    pictureBox.hidden = next === null;
    if (next) pictureImage.src = next.preview;
    else pictureImage.removeAttribute("src");
  }

  function renderChips(): void {
    chips.hidden = files.length === 0;
    chips.replaceChildren(
      ...files.map((file) => {
        const chip = node("span", "chat-chip");
        const label = node("span", "chat-chip-name");
        label.textContent = `📄 ${file.name}`;
        const note = node("small");
        note.textContent = t("chat.fileThisTime", { sections: plural("library.sections", file.sections) });
        const library = node("span", "chat-chip-library");
        renderLibraryOffer(file, library);
        const remove = iconButton("chat-chip-remove", t("chat.removeFile"), "×");
        remove.addEventListener("click", () => {
          files = files.filter((other) => other !== file);
          renderChips();
        });
        chip.append(label, note, library, remove);
        return chip;
      }),
    );
  }

  function chipLink(key: string, action: () => void): HTMLButtonElement {
    const link = node("button", "chat-chip-link", { type: "button" });
    link.textContent = t(key);
    link.addEventListener("click", action);
    return link;
  }

  // The chip's offer to keep the file in the document library as well.
  function renderLibraryOffer(file: FileChip, box: HTMLElement): void {
    if (file.saved) box.replaceChildren(t("chat.savedToLibrary"));
    else box.replaceChildren(chipLink("chat.saveToLibrary", () => void saveToLibrary(file, box)));
  }

  async function saveToLibrary(file: FileChip, box: HTMLElement): Promise<void> {
    const rows = await invoke<unknown>("list_documents").catch(() => []);
    const same = Array.isArray(rows)
      ? (rows as { id?: unknown; name?: unknown }[]).find((row) => row?.name === file.name && isInteger(row.id))
      : undefined;
    if (!same) return importToLibrary(file, box);
    box.replaceChildren(
      t("chat.sameName"),
      chipLink("chat.replace", () => void importToLibrary(file, box, same.id as number)),
      chipLink("library.keepBoth", () => void importToLibrary(file, box)),
      chipLink("common.cancel", () => renderLibraryOffer(file, box)),
    );
  }

  async function importToLibrary(file: FileChip, box: HTMLElement, replaceId?: number): Promise<void> {
    box.replaceChildren();
    try {
      const args: Record<string, unknown> = { name: file.name, data: file.data, note: "", text: file.text };
      if (replaceId !== undefined) args.replaceId = replaceId;
      await invoke<number>("import_document", args);
      file.saved = true;
    } catch (error) {
      setStatus(failureText(error));
    }
    renderLibraryOffer(file, box);
  }

  async function addPicture(blob: Blob): Promise<boolean> {
    try {
      setPicture(await preparePicture(blob, codec));
      setStatus("");
      return true;
    } catch {
      setStatus(t("chat.badImage"));
      return false;
    }
  }

  async function addFile(name: string, bytes: Uint8Array): Promise<boolean> {
    setStatus(t("chat.readingFile"));
    try {
      const chip = await fileChip(name, bytes);
      files = [...files.filter((file) => file.name !== name), chip];
      renderChips();
      setStatus("");
      return true;
    } catch (error) {
      setStatus(failureText(error));
      return false;
    }
  }

  // Files from the pickers or from a drop of the page itself.
  async function addFiles(list: readonly File[]): Promise<void> {
    setTopicsOpen(false);
    let added = false;
    let failure = "";
    for (const file of list) {
      if (file.type.startsWith("image/")) {
        if (await addPicture(file)) added = true;
        else failure = status.textContent ?? "";
      } else if (isDocumentName(file.name)) {
        const bytes = await readFileBytes(file).catch((error: unknown) => {
          failure = failureText(error);
          return null;
        });
        if (bytes && (await addFile(file.name, bytes))) added = true;
        else if (bytes) failure = status.textContent ?? "";
      } else {
        failure = t("chat.unsupported");
      }
    }
    if (failure) setStatus(failure);
    if (added) textarea.focus();
  }

  // Paths dropped on the window or handed over by the host.
  async function addPaths(paths: readonly string[]): Promise<void> {
    setTopicsOpen(false);
    let added = false;
    let failure = "";
    for (const path of paths) {
      const fileName = baseName(path);
      try {
        if (isPictureName(fileName)) {
          const data = await invoke<string>("chat_image_source", { path });
          const blob = new Blob([base64ToBytes(data)], { type: pictureType(fileName) });
          if (await addPicture(blob)) added = true;
          else failure = status.textContent ?? "";
        } else if (isDocumentName(fileName)) {
          const data = await invoke<string>("library_source", { path });
          if (await addFile(fileName, base64ToBytes(data))) added = true;
          else failure = status.textContent ?? "";
        } else {
          failure = t("chat.dropTypes");
        }
      } catch (error) {
        failure = failureText(error);
      }
    }
    if (failure) setStatus(failure);
    if (added) textarea.focus();
  }

  function attachScreenshot(shot: Picture, draft: string | undefined): void {
    setPicture(shot);
    if (draft !== undefined && draft.trim() !== "" && textarea.value.trim() === "") {
      textarea.value = draft;
      growTextarea();
    }
    setStatus("");
    textarea.focus();
    textarea.setSelectionRange(textarea.value.length, textarea.value.length);
  }

  composer.addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });
  textarea.addEventListener("keydown", (event) => {
    // WebKit marks the Enter that ends a composition only by its key code.
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      submit();
      return;
    }
    if (event.key === "ArrowUp" && textarea.value === "") {
      const mine = [...log.messages].reverse().find((message) => message.role === "user");
      if (!mine) return;
      event.preventDefault();
      textarea.value = mine.text;
      growTextarea();
    }
  });
  textarea.addEventListener("input", growTextarea);
  textarea.addEventListener("paste", (event) => {
    const image = [...(event.clipboardData?.files ?? [])].find((file) => file.type.startsWith("image/"));
    if (!image) return;
    event.preventDefault();
    void addPicture(image);
  });
  removePicture.addEventListener("click", () => setPicture(null));
  stop.addEventListener("click", () => {
    if (running) invoke("cancel_chat", { token: running }).catch((error: unknown) => setStatus(failureText(error)));
  });
  pictureButton.addEventListener("click", () => picturePicker.click());
  fileButton.addEventListener("click", () => filePicker.click());
  picturePicker.addEventListener("change", () => {
    const file = picturePicker.files?.[0];
    picturePicker.value = "";
    if (file) void addPicture(file);
  });
  filePicker.addEventListener("change", () => {
    const list = [...(filePicker.files ?? [])];
    filePicker.value = "";
    if (list.length) void addFiles(list);
  });

  // Drops of the page's own kind, and paths from the window system through
  // the host's drop events (positions in device pixels of the window).
  listen<WindowDrop>("drag-drop", (drop) => {
    if (!drop || typeof drop !== "object") return;
    if (drop.type === "enter" || drop.type === "over") {
      if (!translations.shown) view.dataset.dropping = "";
      return;
    }
    delete view.dataset.dropping;
    if (drop.type !== "drop" || !Array.isArray(drop.paths) || drop.paths.length === 0) return;
    // Over the translations view a drop would go, unseen, with the next message.
    if (translations.shown) return;
    const ratio = window.devicePixelRatio || 1;
    const spot = document.elementFromPoint((drop.position?.x ?? 0) / ratio, (drop.position?.y ?? 0) / ratio);
    if (!spot || !frame.contains(spot)) return;
    void addPaths(drop.paths.filter((path): path is string => typeof path === "string"));
  });
  let dragDepth = 0;
  view.addEventListener("dragenter", (event) => {
    if (!event.dataTransfer?.types.includes("Files")) return;
    dragDepth += 1;
    view.dataset.dropping = "";
  });
  view.addEventListener("dragover", (event) => {
    if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
  });
  view.addEventListener("dragleave", () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) delete view.dataset.dropping;
  });
  view.addEventListener("drop", (event) => {
    dragDepth = 0;
    delete view.dataset.dropping;
    const list = [...(event.dataTransfer?.files ?? [])];
    if (list.length === 0) return;
    event.preventDefault();
    void addFiles(list);
  });

  // ---- web search and snips ----
  function applySettings(settings: AssistantSettings | null): void {
    const enabled = settings?.enabled === true;
    const hasSearch = settings?.search !== null && settings?.search !== undefined;
    const builtIn = settings?.followSearch !== false && hasBuiltInSearch(settings?.service ?? "", settings?.baseUrl ?? "");
    searchAvailable = enabled && (hasSearch || builtIn);
    const label = t(searchAvailable ? "chat.globe" : "chat.globeSettings");
    globe.title = label;
    globe.setAttribute("aria-label", label);
    if (!searchAvailable) globe.setAttribute("aria-pressed", "false");
  }
  const askSettings = () =>
    invoke<AssistantSettings>("companion_settings").then(applySettings, () => {});
  globe.addEventListener("click", () => {
    if (searchAvailable) {
      globe.setAttribute("aria-pressed", String(globe.getAttribute("aria-pressed") !== "true"));
      return;
    }
    invoke("open_companion_page", { history: false, section: "online" }).catch((error: unknown) => setStatus(failureText(error)));
  });

  function applySnip(status: ChatSnipStatus): void {
    snipState = status.state;
    snip.hidden = !(status.state === "ready" || status.state === "no-vision-model");
    const label = chatSnipTitle(status);
    snip.title = label;
    snip.setAttribute("aria-label", label);
    snip.setAttribute("aria-disabled", String(status.state === "no-vision-model"));
  }
  // Outside the program the preview says what the button shows.
  const snipStatus = chatSnipStatusStore(applySnip, preview ? undefined : { invoke, listen });

  // A snip failure with the way to its fix.
  function snipFailure(error: unknown): void {
    const code = rawFailure(error).trim();
    const fix = (label: string, command: string, args: Record<string, unknown>) => {
      setStatus(failureText(code));
      const link = node("button", "chat-status-link", { type: "button" });
      link.textContent = label;
      link.addEventListener("click", () => void invoke(command, args).catch((failure: unknown) => setStatus(failureText(failure))));
      status.append(" ", link);
    };
    // Nothing in Linux's settings lets a program read the screen: the line
    // says what to do instead.
    if (code === "screenPermission") return setStatus(t("snip.screenUnread"));
    if (code === "screenPermissionOff") return fix(t("perm.openAppSettings"), "open_companion_page", { history: false, section: "access" });
    setStatus(code === "vision" ? t("chat.snipNeedsVision") : failureText(code));
  }
  snip.addEventListener("click", () => {
    if (snipState === "no-vision-model") return setStatus(t("chat.snipNeedsVision"));
    if (snipState !== "ready") return;
    if (running) return setStatus(t("chat.stopFirst"));
    invoke("start_chat_snip", { draftText: null }).catch(snipFailure);
  });

  // ---- the picture viewer ----
  function viewImage(image: string, turn: number | undefined): void {
    const dialog = node("div", "chat-viewer", { role: "dialog", "aria-modal": "true", "aria-label": t("chat.viewImage") });
    const closeButton = iconButton("chat-viewer-close", t("common.close"), t("common.close"));
    const full = node("img", "", { alt: t("chat.chatImage") });
    full.src = image;
    full.dataset.fit = "";
    dialog.append(closeButton, full);
    frame.append(dialog);
    const close = () => dialog.remove();
    closeButton.addEventListener("click", close);
    full.addEventListener("click", () => full.toggleAttribute("data-fit"));
    dialog.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close();
    });
    closeButton.focus();
    if (turn === undefined) return;
    invoke<string>("chat_image", { turn }).then(
      (address) => {
        if (dialog.isConnected && typeof address === "string") full.src = address;
      },
      () => {
        full.alt = t("chat.previewOnly");
        closeButton.textContent = t("chat.previewOnlyClose");
      },
    );
  }

  // ---- header ----
  let facing = 0;
  function showPet(state: PetState | null): void {
    const pets = state?.pets ?? [];
    const pet = pets.find((candidate) => candidate.id === state?.settings?.activeId) ?? pets[0];
    name.textContent = pet?.displayName || t("app.name");
    const mine = ++facing;
    if (!pet) {
      face.hidden = true;
      face.removeAttribute("src");
    } else {
      void library.petFace(pet.id).then((address) => {
        if (mine !== facing) return;
        face.hidden = address === "";
        if (address) face.src = address;
      });
    }
    for (const other of pets) {
      if (!faces.has(other.id)) void library.petFace(other.id).then((address) => address && faces.set(other.id, address));
    }
  }

  function togglePin(): boolean {
    const on = pinButton.getAttribute("aria-pressed") !== "true";
    pinButton.setAttribute("aria-pressed", String(on));
    translations.syncPin(on);
    invoke("pin_chat_window", { on }).catch(() => {});
    return on;
  }

  async function close(): Promise<void> {
    if (closing) return;
    closing = true;
    delete frame.dataset.entering;
    frame.dataset.leaving = "";
    await new Promise((resolve) => setTimeout(resolve, reducedMotion() ? 0 : CLOSE_WAIT_MS));
    try {
      await invoke("hide_chat_window", { returnToBubble: false });
    } catch (error) {
      setStatus(failureText(error));
    } finally {
      delete frame.dataset.leaving;
      closing = false;
    }
  }

  topicsButton.addEventListener("click", () => {
    translations.hide();
    setTopicsOpen(view.dataset.topics !== "open");
  });
  newTopicButton.addEventListener("click", () => {
    translations.hide();
    void switchTopic(() => invoke("new_topic"));
  });
  pinButton.addEventListener("click", () => void togglePin());
  collapseButton.addEventListener("click", () => void close());
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      if (translations.handleEscape()) return;
      void close();
    },
    { signal: detach.signal },
  );

  // ---- hand-overs ----
  async function takeScreenshot(): Promise<boolean> {
    const shot = await invoke<PendingSnip | null>("take_pending_snip_image").catch(() => null);
    if (!shot || typeof shot.data !== "string" || typeof shot.preview !== "string") return false;
    await ensureLoaded();
    setTopicsOpen(false);
    attachScreenshot({ data: shot.data, preview: shot.preview }, shot.draftText);
    return true;
  }

  async function takeFiles(): Promise<boolean> {
    const paths = await invoke<unknown>("take_pending_chat_files").catch(() => []);
    if (!Array.isArray(paths) || paths.length === 0) return false;
    await ensureLoaded();
    await addPaths(paths.filter((path): path is string => typeof path === "string"));
    return true;
  }

  async function openHandling(): Promise<void> {
    translations.hide();
    delete frame.dataset.entering;
    void frame.offsetWidth; // restarts the entering animation
    frame.dataset.entering = "";
    const turn = await invoke<unknown>("take_chat_turn").catch(() => null);
    if (Array.isArray(turn) && isInteger(turn[0]) && isInteger(turn[1])) {
      const [topic, turnId] = turn;
      if (await switchTopic(() => invoke("reopen_chat_topic", { id: topic }))) log.scrollToTurn(turnId);
    } else {
      await reload();
    }
    const shot = await takeScreenshot();
    const took = await takeFiles();
    if (!shot && !took) textarea.focus();
  }

  // ---- outside the application shell: the preview and its hooks ----
  if (preview) {
    window.__nesto = {
      translations: (records, history) => translations.preview(records, history),
      attachSnip: (shot) => attachScreenshot(shot, undefined),
      setSnipPreview: (state) => snipStatus.setPreview({ state }),
      chat: async (kind = "talk", theme = "day", skin, topicsOpen = false) => {
        await applySkin(document, skin);
        setTheme(document, theme === "night" ? "night" : "day");
        preview.use(kind);
        await reload();
        setTopicsOpen(topicsOpen);
        delete frame.dataset.entering;
        void frame.offsetWidth;
        frame.dataset.entering = "";
      },
    };
    void invoke<PetState>("get_state").then(showPet, () => {});
    void askSettings();
    await reload();
    textarea.focus();
    return () => {
      for (const unhook of unhooks.splice(0)) unhook();
      detach.abort();
      delete window.__nesto;
    };
  }

  // ---- wiring inside the application shell ----
  listen<PetState>("library-changed", showPet);
  listen("companion-settings", () => void askSettings());
  unhooks.push(watchCaretLook(textarea, "chat"));
  unhooks.push(watchSpeaking(frame, textarea));
  await followSettings(document, { label: "chat", invoke, listen });
  const windowState = await invoke<{ pinned?: unknown }>("chat_window_state").catch(() => ({ pinned: true }));
  pinButton.setAttribute("aria-pressed", String(windowState?.pinned !== false));
  translations.syncPin(windowState?.pinned !== false);
  listen("chat-release-check", () => {
    if (closing || dirty()) return;
    invoke("chat_window_release").catch(() => {});
  });
  listen("chat-window-close", () => void close());
  listen("chat-snip-attached", () => void takeScreenshot());
  listen("chat-files-attached", () => void takeFiles());
  listen("chat-window-open", () => void openHandling());
  listen("chat-translations", () => void takeTranslationsRequest());
  void invoke<PetState>("get_state").then(showPet, () => {});
  void askSettings();
  await openHandling();
  await takeTranslationsRequest();
  return () => {
    for (const unhook of unhooks.splice(0)) unhook();
    detach.abort();
  };
}
