// The translations view's stage: the field for the text, the tone, paste,
// clear, translate and stop buttons, the status line and the result with its
// copy button. It owns the running request's token, the text it translates
// (for the language bar to translate again), the streamed text and the
// result shown. Outside the program a translation shows its own source.
import { invoke } from "../bridge";
import { failureText } from "../chat/errorText";
import { element as node, rawFailure } from "../chat/pageKit";
import { renderReply } from "../chat/renderReply";
import { intoLabel, type TranslateBar } from "../chat/translateBar";
import { t } from "../i18n/language";
import { button, type TranslationRecord } from "./translationHistory";
import type { BrainEvent } from "./conversation";

const COPIED_MS = 1500;
const EMPTY_CLIPBOARD_MS = 1800;

export interface StageHooks {
  inShell: boolean;
  bar: TranslateBar;
  copy(text: string): Promise<unknown>;
  // A translation begins: the history makes way.
  starting(): void;
  // A translation was answered and stored.
  stored(): void;
}

export interface TranslationStage {
  readonly element: HTMLElement;
  readonly field: HTMLTextAreaElement;
  readonly running: boolean;
  // The field's text, else, from the language bar, the text last translated.
  translate(fromBar?: boolean): void;
  // Whether there is something the language bar would translate again.
  translated(): boolean;
  cancel(): void;
  status(text: string): void;
  showRecord(record: TranslationRecord): void;
  brainEvent(event: BrainEvent | null): void;
}

export function translationStage(hooks: StageHooks): TranslationStage {
  const { bar, inShell } = hooks;
  const element = node("div", "translations-stage");
  const field = node("textarea", "translations-field", { rows: "3", "aria-label": t("selection.translate") });
  field.placeholder = t("translate.placeholder");
  const controls = node("div", "translations-controls");
  const paste = button("translations-paste", t("translate.pasteClipboard"));
  const clearInput = button("translations-clear", t("translations.clearInput"));
  const send = button("translations-send", t("selection.translate"));
  const stop = button("translations-stop", t("chat.stop"));
  stop.hidden = true;
  controls.append(bar.tone, paste, clearInput, send, stop);
  const statusLine = node("p", "translations-status", { role: "status" });
  const resultPane = node("div", "translations-result-pane");
  const result = node("div", "translations-result rich-reply", { "data-placeholder": t("translations.emptyResult") });
  const foot = node("div", "translations-foot");
  const into = node("span", "translations-into");
  const copy = button("translations-copy", t("common.copy"));
  foot.append(into, copy);
  foot.hidden = true;
  resultPane.append(result, foot);
  element.append(field, controls, statusLine, resultPane);

  let token = "";
  let lastSource = "";
  let streamed = "";
  let shownResult = "";

  const setStatus = (text: string) => {
    statusLine.textContent = text;
  };
  const showResult = (text: string, language: string | null, streaming: boolean) => {
    shownResult = text;
    // The stream is plain text; the finished answer is drawn like a reply.
    if (streaming || text === "") result.textContent = text;
    else {
      result.replaceChildren();
      renderReply(result, text);
    }
    into.textContent = language ? t("translate.into", { lang: intoLabel(language) }) : "";
    foot.hidden = streaming || text.trim() === "";
  };

  function cancel(): void {
    if (token) invoke("cancel_chat", { token }).catch(() => {});
    token = "";
    stop.hidden = true;
  }

  function translate(fromBar = false): void {
    const text = field.value.trim() || (fromBar ? lastSource : "");
    if (text === "") return;
    cancel();
    hooks.starting();
    const mine = crypto.randomUUID();
    token = mine;
    lastSource = text;
    streamed = "";
    setStatus("");
    showResult("", null, true);
    stop.hidden = false;
    if (!inShell) {
      token = "";
      stop.hidden = true;
      return showResult(text, bar.partnerValue, false);
    }
    invoke<{ text?: unknown; into?: unknown } | null>("translate_selection", {
      text, token: mine, action: "translate", tone: bar.toneValue,
    }).then(
      (reply) => {
        if (token !== mine) return;
        token = "";
        stop.hidden = true;
        showResult(typeof reply?.text === "string" ? reply.text : streamed,
          typeof reply?.into === "string" ? reply.into : null, false);
        hooks.stored();
      },
      (error: unknown) => {
        if (token !== mine) return;
        token = "";
        stop.hidden = true;
        const failure = rawFailure(error).replace(/^Error:\s*/, "");
        if (failure === "stopped") return void showResult(streamed, null, false);
        setStatus(failureText(failure));
        if (streamed === "") showResult("", null, false);
      },
    );
  }

  send.addEventListener("click", () => translate());
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    translate();
  });
  stop.addEventListener("click", () => {
    if (token) invoke("cancel_chat", { token }).catch(() => {});
  });
  clearInput.addEventListener("click", () => {
    cancel();
    field.value = "";
    setStatus("");
    showResult("", null, false);
  });
  copy.addEventListener("click", () => {
    hooks.copy(shownResult).then(() => {
      copy.textContent = t("common.copied");
      setTimeout(() => (copy.textContent = t("common.copy")), COPIED_MS);
    }, (error: unknown) => setStatus(failureText(error)));
  });
  paste.addEventListener("click", () => {
    invoke<unknown>("read_clipboard_text").then((value) => {
      const text = typeof value === "string" ? value.trim() : "";
      if (text === "") {
        setStatus(t("translate.clipboardEmpty"));
        setTimeout(() => {
          if (statusLine.textContent === t("translate.clipboardEmpty")) setStatus("");
        }, EMPTY_CLIPBOARD_MS);
        return;
      }
      field.value = text;
      field.focus();
      field.setSelectionRange(text.length, text.length);
    }, (error: unknown) => setStatus(failureText(error)));
  });

  return {
    element,
    field,
    get running() {
      return token !== "";
    },
    translate,
    translated: () => token !== "" || result.textContent !== "",
    cancel,
    status: setStatus,
    showRecord(record) {
      field.value = record.source;
      lastSource = record.source;
      showResult(record.result, record.into, false);
    },
    brainEvent(event) {
      const params = event?.params ?? {};
      if (!token || params.token !== token) return;
      if (event?.method === "chat.delta" && typeof params.delta === "string") streamed += params.delta;
      else if (event?.method === "chat.rewind") streamed = typeof params.text === "string" ? params.text : "";
      else return;
      showResult(streamed, null, true);
    },
  };
}
