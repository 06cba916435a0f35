// The chat window: the open topic's conversation with the streamed reply of
// the running turn, the composer with a picture and files, the earlier
// topics, and the work other parts of the program hand over to the window
// (a turn to show, a screenshot, dropped files). Each of these is a part of
// its own; this page builds them and wires them.
import { invoke as hostInvoke, listen as listenHost } from "../bridge";
import { watchCaretLook } from "../chat/caretLook";
import { failureText } from "../chat/errorText";
import { element as node } from "../chat/pageKit";
import { watchSpeaking } from "../chat/renderReply";
import { t } from "../i18n/language";
import { LibraryClient } from "../library/client";
import { applySkin, followSettings, setTheme } from "../skin/skin";
import { browserCodec, type Picture, type PictureCodec } from "./attachments";
import { attachmentTray } from "./attachmentTray";
import { topicList, type LinkedTask, type TopicSummary } from "./chatTopics";
import { previewBackend, type ChatBackend, type PreviewBackend, type SampleKind } from "./chatPreview";
import { composer as chatComposer } from "./composer";
import { conversation as chatConversation, type BrainEvent } from "./conversation";
import { dropZone } from "./dropZone";
import { handOvers } from "./handOvers";
import { chatHeader, type PetState } from "./header";
import { openImageViewer } from "./imageViewer";
import { searchToggle, type AssistantSettings } from "./searchToggle";
import { snipButton } from "./snipButton";
import { statusLine } from "./status";
import { translationsView, type TranslationRecord } from "./translations";
import { windowMotion } from "./windowMotion";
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

// Resolves, once the page is wired up, with the function that unhooks it
// from the host and the document.
export async function mountChatWindow(root: HTMLElement, options: ChatWindowOptions = {}): Promise<() => void> {
  const unhooks: (() => void)[] = [];
  const inShell = window.webkit?.messageHandlers?.tovel !== undefined;
  const preview = inShell ? null : (options.preview ?? previewBackend());
  const backend: ChatBackend = preview ?? { invoke: hostInvoke, listen: listenHost };
  const invoke = <T>(name: string, args?: Record<string, unknown>) => backend.invoke<T>(name, args);
  const listen = <T>(event: string, handler: (payload: T) => void) => void unhooks.push(backend.listen<T>(event, handler));
  const detach = new AbortController();
  document.documentElement.classList.add("chat-window-host");
  document.body.classList.add("chat-window-host");

  const frame = node("div", "chat-window");
  const body = node("div", "chat-body");
  const view = node("div", "chat-view", { "data-layout": "float", "data-topics": "closed" });
  const main = node("section", "chat-main", { "data-drop-hint": t("chat.dropHint") });
  const status = statusLine();
  const failed = (error: unknown) => status.show(failureText(error));
  const motion = windowMotion(frame, { hide: () => invoke("hide_chat_window", { returnToBubble: false }), failed });
  const library = new LibraryClient({ inApp: true });

  const header = chatHeader({
    topics: () => {
      translations.hide();
      setTopicsOpen(view.dataset.topics !== "open");
    },
    newTopic: () => {
      translations.hide();
      void chat.switchTopic(() => invoke("new_topic"));
    },
    pin: () => void togglePin(),
    collapse: () => void motion.close(),
    drag: () => void invoke("plugin:window|start_dragging").catch(() => {}),
    petFace: (id) => library.petFace(id),
  });
  const topics = topicList(view, {
    load: (query) => invoke<TopicSummary[]>("chat_topics", { query }),
    open: (id) => chat.switchTopic(() => invoke("reopen_chat_topic", { id })),
    linked: (id) => invoke<LinkedTask[]>("linked_topic_tasks", { id }),
    remove: async (id, removeTasks, expected) => {
      await invoke("delete_chat_topic", { id, removeTasks, expected });
      await chat.reload();
    },
    face: (pet) => header.faceOf(pet),
    showTranslations: () => translations.show(),
  });
  const chat = chatConversation({
    invoke,
    status,
    questions: main,
    viewImage: (image, turn) => openImageViewer(frame, invoke, image, turn),
    markTopic: (id) => topics.mark(id),
    refreshTopics: () => topics.refresh(),
    busy: (on) => {
      if (on) frame.dataset.busy = "";
      else delete frame.dataset.busy;
      composer.setBusy(on);
    },
    switched: () => {
      setTopicsOpen(false);
      composer.focus();
    },
  });
  const tray = attachmentTray({
    codec: options.codec ?? browserCodec,
    invoke,
    status,
    adding: () => setTopicsOpen(false),
    added: () => composer.focus(),
  });
  const search = searchToggle({
    openSettings: () => void invoke("open_companion_page", { history: false, section: "online" }).catch(failed),
  });
  // Outside the program the preview says what the snip button shows.
  const snip = snipButton({ busy: () => chat.running, status, invoke, host: preview ? undefined : { invoke, listen } });
  const composer = chatComposer(
    { tray, status, search, snip: snip.element },
    { busy: () => chat.running, send: (turn) => void chat.send(turn), stop: () => chat.stop(), lastAsked: chat.lastAsked },
  );
  // While it shows, the style sheet hides the header and the chat body: the
  // view has a header of its own with the window's pin and collapse.
  const translations = translationsView(frame, {
    onVisibilityChange: (shown) => {
      invoke("chat_window_remember_view", { translations: shown }).catch(() => {});
      if (!shown) void chat.ensureLoaded();
    },
    onBack: () => void chat.ensureLoaded().then(() => composer.focus()),
    onTogglePin: () => togglePin(),
    onCollapse: () => void motion.close(),
  });
  unhooks.push(() => translations.dispose());

  main.append(chat.element, composer.element);
  view.append(main);
  body.append(view);
  frame.prepend(header.element, body);
  root.replaceChildren(frame);

  function setTopicsOpen(open: boolean): void {
    view.dataset.topics = open ? "open" : "closed";
    header.setTopicsOpen(open);
    if (open) void topics.refresh();
  }
  function togglePin(): boolean {
    const on = !header.pinned;
    header.setPinned(on);
    translations.syncPin(on);
    invoke("pin_chat_window", { on }).catch(() => {});
    return on;
  }
  const askSettings = () => invoke<AssistantSettings>("companion_settings").then(search.apply, () => {});

  listen<BrainEvent>("brain-event", chat.brainEvent);
  listen("chat-updated", () => chat.chatUpdated());
  dropZone(view, frame, {
    listen,
    blocked: () => translations.shown,
    files: (list) => void tray.addFiles(list),
    paths: (paths) => void tray.addPaths(paths),
  });
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      if (translations.handleEscape()) return;
      void motion.close();
    },
    { signal: detach.signal },
  );
  // Heard at once: a second press of the window's key may come while the
  // page is still starting.
  listen("chat-window-close", () => void motion.close());

  const handed = handOvers({
    invoke,
    opening: () => {
      translations.hide();
      motion.enter();
    },
    ensureLoaded: () => chat.ensureLoaded(),
    reload: () => chat.reload(),
    switchTopic: (call) => chat.switchTopic(call),
    scrollToTurn: (id) => chat.scrollToTurn(id),
    attachScreenshot: (shot, draft) => {
      setTopicsOpen(false);
      composer.attachScreenshot(shot, draft);
    },
    attachPaths: (paths) => tray.addPaths(paths),
    showTranslations: () => translations.show(),
    focus: () => composer.focus(),
  });

  const unmount = () => {
    for (const unhook of unhooks.splice(0)) unhook();
    detach.abort();
  };

  // ---- outside the application shell: the preview and its hooks ----
  if (preview) {
    window.__nesto = {
      translations: (records, history) => translations.preview(records, history),
      attachSnip: (shot) => composer.attachScreenshot(shot, undefined),
      setSnipPreview: (state) => snip.setPreview(state),
      chat: async (kind = "talk", theme = "day", skin, topicsOpen = false) => {
        await applySkin(document, skin);
        setTheme(document, theme === "night" ? "night" : "day");
        preview.use(kind);
        await chat.reload();
        setTopicsOpen(topicsOpen);
        motion.enter();
      },
    };
    void invoke<PetState>("get_state").then(header.showPet, () => {});
    void askSettings();
    await chat.reload();
    composer.focus();
    return () => {
      unmount();
      delete window.__nesto;
    };
  }

  // ---- wiring inside the application shell ----
  listen<PetState>("library-changed", header.showPet);
  listen("companion-settings", () => void askSettings());
  unhooks.push(watchCaretLook(composer.textarea, "chat"));
  unhooks.push(watchSpeaking(frame, composer.textarea));
  await followSettings(document, { label: "chat", invoke, listen });
  const windowState = await invoke<{ pinned?: unknown }>("chat_window_state").catch(() => ({ pinned: true }));
  header.setPinned(windowState?.pinned !== false);
  translations.syncPin(windowState?.pinned !== false);
  listen("chat-release-check", () => {
    const dirty = translations.isDirty() || chat.running || !composer.empty || chat.questionOpen();
    if (motion.closing || dirty) return;
    invoke("chat_window_release").catch(() => {});
  });
  listen("chat-snip-attached", () => void handed.screenshot());
  listen("chat-files-attached", () => void handed.files());
  listen("chat-window-open", () => void handed.open());
  listen("chat-translations", () => void handed.translationsRequest());
  void invoke<PetState>("get_state").then(header.showPet, () => {});
  void askSettings();
  await handed.open();
  await handed.translationsRequest();
  return unmount;
}
