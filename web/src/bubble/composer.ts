// The bubble's input row: the one-line field that grows with its text, the
// paste button of the translate mode, the snip button and the send button.
// It alone decides where the keyboard goes in it: a hidden row gives the
// keyboard up (a hidden field must not hold the bubble open), and a field
// that had the keyboard when a request began gets it back with the answer.
// A field given back its focus holds nothing until the user uses it, so the
// answer still closes after its reading time.
import { invoke } from "../bridge";
import { watchCaretLook, type FrameRequest } from "../chat/caretLook";
import { growField } from "../chat/growField";
import { watchSpeaking } from "../chat/renderReply";
import { t } from "../i18n/language";
import { chatSnipStatusStore, chatSnipTitle, type ChatSnipStatus } from "../snip/tools";
import type { CardState, Mode } from "./stage";

const TEXTAREA_MAX_PX = 112;
// How long the placeholder says that the clipboard held no text.
const EMPTY_CLIPBOARD_MS = 1800;

export interface ComposerElements {
  card: HTMLElement;
  compose: HTMLElement;
  textarea: HTMLTextAreaElement;
  paste: HTMLButtonElement;
  snip: HTMLButtonElement;
  send: HTMLButtonElement;
}

export interface ComposerHooks {
  mode(): Mode;
  // Enter without Shift outside a composition, or the send button.
  submit(text: string): void;
  // The snip button, with what the field holds (trimmed, or null).
  snip(draft: string | null): void;
  // The user took hold of the input, or let it go.
  held(): void;
  released(): void;
  resized(): void;
  failed(error: unknown): void;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
  frame: FrameRequest;
}

export interface Composer {
  readonly value: string;
  // The user holds the bubble open at its input: the field has the keyboard
  // and was not merely given it back, or it holds text.
  readonly holding: boolean;
  showFor(state: CardState, mode: Mode): void;
  // Empties the field and shrinks it back to one line.
  clear(): void;
  focus(): void;
  // Whether the field has the keyboard now, in the focused window.
  hasKeyboard(): boolean;
  giveKeyboardBack(): void;
  dispose(): void;
}

export function composer(parts: ComposerElements, hooks: ComposerHooks): Composer {
  const { compose, textarea, paste, snip } = parts;
  const detach = new AbortController();
  const signal = detach.signal;
  const unhooks: (() => void)[] = [watchSpeaking(parts.card, textarea), watchCaretLook(textarea, "bubble", hooks.frame)];
  // The field has the focus the page gave back, untouched since.
  let givenBack = false;
  let placeholderTimer: ReturnType<typeof setTimeout> | undefined;
  let snipStatus: ChatSnipStatus = { state: "off", shortcut: "" };

  const hasKeyboard = () => document.activeElement === textarea && document.hasFocus();

  const grow = () => growField(textarea, TEXTAREA_MAX_PX);
  const updateSnip = () => {
    snip.hidden = !(snipStatus.state === "ready" && hooks.mode() === "chat");
    snip.title = chatSnipTitle(snipStatus);
  };

  const submitTyped = () => hooks.submit(textarea.value);
  parts.send.addEventListener("click", submitTyped, { signal });
  textarea.addEventListener("keydown", (event) => {
    touched();
    if (event.key !== "Enter" || event.shiftKey || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    submitTyped();
  }, { signal });
  textarea.addEventListener("input", () => {
    givenBack = false;
    grow();
    if (textarea.value === "") hooks.released();
    else hooks.held();
    hooks.resized();
  }, { signal });
  textarea.addEventListener("compositionstart", () => touched(), { signal });
  textarea.addEventListener("focus", () => hooks.held(), { signal });
  textarea.addEventListener("blur", () => {
    givenBack = false;
    hooks.released();
  }, { signal });
  // The bubble may have been shown without the focus (a translation, a
  // card, an answer after one): a press on its input takes the keys.
  textarea.addEventListener("pointerdown", () => {
    touched();
    invoke("focus_bubble").catch(() => {});
  }, { signal });
  // The user's first use of a field given back its focus takes hold.
  function touched(): void {
    if (!givenBack) return;
    givenBack = false;
    hooks.held();
  }

  snip.addEventListener("click", () => {
    const draft = textarea.value.trim();
    hooks.snip(draft === "" ? null : draft);
  }, { signal });
  paste.addEventListener("click", () => void pasteClipboard(), { signal });

  // Puts the clipboard's text into the field, caret at its end; an empty
  // clipboard says so in the placeholder for a moment.
  async function pasteClipboard(): Promise<void> {
    let value: unknown;
    try {
      value = await invoke<unknown>("read_clipboard_text");
    } catch (error) {
      return hooks.failed(error);
    }
    const text = typeof value === "string" ? value.trim() : "";
    if (text === "") {
      textarea.placeholder = t("translate.clipboardEmpty");
      clearTimeout(placeholderTimer);
      placeholderTimer = setTimeout(() => {
        if (hooks.mode() === "translate") textarea.placeholder = t("translate.placeholder");
      }, EMPTY_CLIPBOARD_MS);
      return;
    }
    invoke("focus_bubble").catch(() => {});
    textarea.value = text;
    grow();
    focus();
    textarea.setSelectionRange(text.length, text.length);
    hooks.resized();
  }

  function focus(): void {
    givenBack = false;
    textarea.focus();
  }

  chatSnipStatusStore((status) => {
    snipStatus = status;
    updateSnip();
  }, { invoke, listen: hooks.listen });

  return {
    get value() {
      return textarea.value;
    },
    get holding() {
      return (hasKeyboard() && !givenBack) || textarea.value !== "";
    },
    showFor(state, mode) {
      compose.hidden = !(state === "input" || (state === "answer" && mode !== "vision"));
      if (compose.hidden && document.activeElement === textarea) textarea.blur();
      textarea.placeholder = mode === "translate"
        ? t("translate.placeholder")
        : state === "answer" ? t("bubble.followUp") : t("chat.placeholder");
      paste.hidden = mode !== "translate";
      updateSnip();
    },
    clear() {
      textarea.value = "";
      grow();
    },
    focus,
    hasKeyboard,
    giveKeyboardBack() {
      if (compose.hidden) return;
      textarea.focus();
      givenBack = document.activeElement === textarea;
    },
    dispose() {
      detach.abort();
      for (const unhook of unhooks.splice(0)) unhook();
      clearTimeout(placeholderTimer);
    },
  };
}
