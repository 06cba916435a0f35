// The chat window's translations view: a text field that translates what the
// user types or pastes, streamed as it comes (the stage), and the translation
// history with search, copy and delete. The view owns its header and which
// pane shows; the stage and the history own the rest.
import { invoke, listen } from "../bridge";
import { failureText } from "../chat/errorText";
import { element as node } from "../chat/pageKit";
import { translateBar } from "../chat/translateBar";
import { t } from "../i18n/language";
import type { BrainEvent } from "./conversation";
import { iconButton } from "./iconButton";
import { button, translationHistory, type TranslationRecord } from "./translationHistory";
import { translationStage } from "./translationStage";

export { entryTime, matches, type TranslationRecord } from "./translationHistory";

export interface TranslationsOptions {
  onVisibilityChange?: (shown: boolean) => void;
  // After the back button hid the view.
  onBack?: () => void;
  // The pin button's click; answers the new pinned state.
  onTogglePin?: () => boolean;
  onCollapse?: () => void;
  initialPinned?: boolean;
}

export interface TranslationsView {
  readonly element: HTMLElement;
  readonly shown: boolean;
  show(): void;
  hide(): void;
  syncPin(pinned: boolean): void;
  // Escape: true when the view used it.
  handleEscape(): boolean;
  // Unsaved work: a request runs, the field holds text or a delete question
  // is open.
  isDirty(): boolean;
  // For design previews outside the program: shows the view with these
  // records as its history, on the history pane when `history` is true.
  preview(records: TranslationRecord[], history?: boolean): void;
  dispose(): void;
}

// Appends the hidden view to `container`, the chat window's frame, whose own
// header and chat body the style sheet hides while the view shows; the view's
// header stands in for them as the window's title bar.
export function translationsView(
  container: HTMLElement,
  given: TranslationsOptions | ((shown: boolean) => void) = {},
): TranslationsView {
  const options: TranslationsOptions = typeof given === "function" ? { onVisibilityChange: given } : given;
  const unhooks: (() => void)[] = [];
  // Outside the program (a design preview) the view calls no host command:
  // the history is the records it holds, a translation shows its own source
  // and copying goes to the browser's clipboard.
  const inShell = window.webkit?.messageHandlers?.tovel !== undefined;
  const copy = (text: string): Promise<unknown> =>
    inShell ? invoke("copy_translation", { text }) : navigator.clipboard.writeText(text);
  const bar = translateBar(
    () => {
      if (stage.translated()) stage.translate(true);
    },
    (error) => stage.status(failureText(error)),
  );
  unhooks.push(() => bar.dispose());
  const stage = translationStage({ inShell, bar, copy, starting: () => showHistory(false), stored: () => history.stored() });
  const history = translationHistory({
    inShell,
    copy,
    pick(record) {
      stage.showRecord(record);
      showHistory(false);
    },
  });
  unhooks.push(listen<BrainEvent>("brain-event", stage.brainEvent));

  const element = node("section", "chat-translation", { "aria-label": t("chat.translations") });
  element.hidden = true;
  const header = node("header", "translations-header");
  const backButton = button("translations-back", `‹ ${t("translations.backChat")}`);
  const title = node("h2", "translations-title");
  title.textContent = t("translations.history");
  const historyToggle = iconButton("translations-history-toggle", t("translations.history"), "history");
  historyToggle.setAttribute("aria-pressed", "false");
  const pin = iconButton("translations-pin", t("chat.pin"), "pin");
  pin.setAttribute("aria-pressed", String(options.initialPinned !== false));
  const collapse = iconButton("translations-collapse", t("chat.collapse"), "collapse");
  header.append(backButton, bar.languages, title, historyToggle, pin, collapse);
  element.append(header, stage.element, history.element);
  container.append(element);

  function showHistory(open: boolean): void {
    history.element.hidden = !open;
    stage.element.hidden = open;
    bar.languages.hidden = open;
    title.hidden = !open;
    historyToggle.setAttribute("aria-pressed", String(open));
    if (open) void history.opened();
  }

  header.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || (event.target as Element | null)?.closest("button, select")) return;
    invoke("plugin:window|start_dragging").catch(() => {});
  });
  backButton.addEventListener("click", () => {
    hide();
    options.onBack?.();
  });
  pin.addEventListener("click", () => {
    if (options.onTogglePin) syncPin(options.onTogglePin());
  });
  collapse.addEventListener("click", () => options.onCollapse?.());
  historyToggle.addEventListener("click", () => {
    if (history.element.hidden) showHistory(true);
    else {
      showHistory(false);
      stage.field.focus();
    }
  });

  function syncPin(pinned: boolean): void {
    pin.setAttribute("aria-pressed", String(pinned));
  }
  function hide(): void {
    history.forget();
    if (element.hidden) return;
    element.hidden = true;
    options.onVisibilityChange?.(false);
  }

  return {
    element,
    get shown() {
      return !element.hidden;
    },
    show() {
      element.hidden = false;
      options.onVisibilityChange?.(true);
      showHistory(false);
      void history.reload();
      stage.field.focus();
    },
    hide,
    syncPin,
    isDirty: () => !element.hidden && (stage.running || stage.field.value.trim() !== "" || history.asking()),
    handleEscape() {
      if (element.hidden || history.element.hidden) return false;
      showHistory(false);
      stage.field.focus();
      return true;
    },
    preview(records, open = false) {
      history.preview(records);
      element.hidden = false;
      options.onVisibilityChange?.(true);
      showHistory(open);
      if (!open) stage.field.focus();
    },
    dispose() {
      stage.cancel();
      for (const unhook of unhooks.splice(0)) unhook();
    },
  };
}
