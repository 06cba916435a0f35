// The chat window's translations view: a text field that translates what the
// user types or pastes, streamed as it comes, and the translation history
// with search, copy and delete.
import { invoke, listen } from "../bridge";
import { failureText } from "../chat/errorText";
import { element as node, rawFailure } from "../chat/pageKit";
import { renderReply } from "../chat/renderReply";
import { intoLabel, translateBar } from "../chat/translateBar";
import { iconButton } from "./iconButton";
import { clockText, dateLocale, t } from "../i18n/language";

export interface TranslationRecord {
  id: number;
  source: string;
  result: string;
  at: number;
  into: string | null;
}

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

const COPIED_MS = 1500;
const EMPTY_CLIPBOARD_MS = 1800;

function button(className: string, label: string): HTMLButtonElement {
  const made = node("button", className, { type: "button" });
  made.textContent = label;
  return made;
}

// The entry's time: today's clock, else the month and day with the clock.
export function entryTime(at: number, now = new Date()): string {
  const when = new Date(at);
  const clock = clockText(when);
  if (when.toDateString() === now.toDateString()) return t("chat.todayAt", { clock });
  const day = new Intl.DateTimeFormat(dateLocale(), { month: "numeric", day: "numeric" }).format(when);
  return `${day} ${clock}`;
}

export function matches(record: TranslationRecord, query: string): boolean {
  const needle = query.trim().toLowerCase();
  return needle === "" || `${record.source}\n${record.result}`.toLowerCase().includes(needle);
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
  const copyText = (text: string): Promise<unknown> =>
    inShell ? invoke("copy_translation", { text }) : navigator.clipboard.writeText(text);
  const bar = translateBar(
    () => {
      if (token || result.textContent !== "") translate(true);
    },
    (error) => setStatus(failureText(error)),
  );
  unhooks.push(() => bar.dispose());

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

  const stage = node("div", "translations-stage");
  const field = node("textarea", "translations-field", { rows: "3", "aria-label": t("selection.translate") });
  field.placeholder = t("translate.placeholder");
  const controls = node("div", "translations-controls");
  const paste = button("translations-paste", t("translate.pasteClipboard"));
  const clearInput = button("translations-clear", t("translations.clearInput"));
  const send = button("translations-send", t("selection.translate"));
  const stop = button("translations-stop", t("chat.stop"));
  stop.hidden = true;
  controls.append(bar.tone, paste, clearInput, send, stop);
  const status = node("p", "translations-status", { role: "status" });
  const resultPane = node("div", "translations-result-pane");
  const result = node("div", "translations-result rich-reply", { "data-placeholder": t("translations.emptyResult") });
  const foot = node("div", "translations-foot");
  const into = node("span", "translations-into");
  const copy = button("translations-copy", t("common.copy"));
  foot.append(into, copy);
  foot.hidden = true;
  resultPane.append(result, foot);
  stage.append(field, controls, status, resultPane);

  const historyPane = node("div", "translations-history");
  historyPane.hidden = true;
  const historyTools = node("div", "translations-history-tools");
  const search = node("input", "translations-search", { type: "search", "aria-label": t("translations.search") });
  search.placeholder = t("translations.search");
  const clearAll = button("translations-clear-all", t("translations.clearAll"));
  historyTools.append(search, clearAll);
  const list = node("ul", "translations-list");
  historyPane.append(historyTools, list);
  element.append(header, stage, historyPane);
  container.append(element);

  let token = "";
  let lastSource = "";
  let streamed = "";
  let shownResult = "";
  let records: TranslationRecord[] = [];
  let loads = 0;
  // A question is open while it is in the list: a redraw of the list (a
  // search, a reload) takes it away with the entries.
  const asking = () => list.querySelector(".translations-ask") !== null;

  const setStatus = (text: string) => {
    status.textContent = text;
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
    showHistory(false);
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
        search.value = "";
        void reload();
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

  unhooks.push(listen<{ method?: unknown; params?: Record<string, unknown> | null }>("brain-event", (event) => {
    const params = event?.params ?? {};
    if (!token || params.token !== token) return;
    if (event.method === "chat.delta" && typeof params.delta === "string") streamed += params.delta;
    else if (event.method === "chat.rewind") streamed = typeof params.text === "string" ? params.text : "";
    else return;
    showResult(streamed, null, true);
  }));

  // ---- the history ----
  async function reload(): Promise<void> {
    const mine = ++loads;
    try {
      const loaded = inShell ? await invoke<TranslationRecord[]>("translation_history") : records;
      if (mine !== loads) return;
      records = Array.isArray(loaded) ? loaded : [];
      draw();
    } catch (error) {
      if (mine !== loads) return;
      const failed = node("li", "translations-failed");
      failed.textContent = failureText(error);
      list.replaceChildren(failed);
    }
  }

  function draw(): void {
    const query = search.value;
    const shownRecords = records.filter((record) => matches(record, query));
    clearAll.hidden = records.length === 0;
    if (shownRecords.length === 0) {
      const empty = node("li", "translations-empty");
      empty.textContent = query.trim() ? t("translations.noMatch") : t("translations.empty");
      list.replaceChildren(empty);
      return;
    }
    list.replaceChildren(...shownRecords.map(entry));
  }

  function entry(record: TranslationRecord): HTMLElement {
    const item = node("li", "translations-entry", { "data-id": String(record.id) });
    const meta = node("div", "translations-meta");
    const time = node("span", "translations-time");
    time.textContent = entryTime(record.at) + (record.into ? ` · ${t("translate.into", { lang: intoLabel(record.into) })}` : "");
    const actions = node("span", "translations-actions");
    const copyOne = button("translations-entry-copy", t("translations.copy"));
    const remove = button("translations-entry-delete", t("common.delete"));
    actions.append(copyOne, remove);
    meta.append(time, actions);
    const translated = node("div", "translations-entry-result rich-reply");
    renderReply(translated, record.result);
    const original = node("div", "translations-entry-source");
    original.textContent = record.source;
    item.append(meta, translated, original);

    copyOne.addEventListener("click", (event) => {
      event.stopPropagation();
      copyText(record.result).then(() => {
        copyOne.textContent = t("common.copied");
        setTimeout(() => (copyOne.textContent = t("translations.copy")), COPIED_MS);
      }, () => {});
    });
    remove.addEventListener("click", (event) => {
      event.stopPropagation();
      ask(actions, t("translations.deleteAsk"), record.id);
    });
    item.addEventListener("click", () => {
      if ((window.getSelection()?.toString() ?? "") !== "") return;
      field.value = record.source;
      lastSource = record.source;
      showResult(record.result, record.into, false);
      showHistory(false);
    });
    return item;
  }

  // A delete question in `place`: one entry's buttons, or the list's top.
  function ask(place: HTMLElement, question: string, id: number | null): void {
    const box = node("div", "translations-ask");
    box.addEventListener("click", (event) => event.stopPropagation());
    const words = node("span");
    words.textContent = question;
    const confirm = button("translations-confirm", t("common.confirmDelete"));
    const cancelButton = button("translations-cancel", t("common.cancel"));
    const problem = node("span", "translations-ask-failure");
    box.append(words, confirm, cancelButton, problem);
    const saved = [...place.childNodes];
    if (id === null) {
      list.prepend(box);
      historyPane.scrollTop = 0;
    } else place.replaceChildren(box);
    const end = () => {
      if (id === null) box.remove();
      else place.replaceChildren(...saved);
    };
    cancelButton.addEventListener("click", end);
    confirm.addEventListener("click", () => {
      confirm.disabled = cancelButton.disabled = true;
      invoke("delete_translation", { id }).then(
        () => {
          const scroll = historyPane.scrollTop;
          records = id === null ? [] : records.filter((record) => record.id !== id);
          draw();
          void reload().then(() => {
            if (id !== null) historyPane.scrollTop = scroll;
          });
        },
        (error: unknown) => {
          confirm.disabled = cancelButton.disabled = false;
          problem.textContent = failureText(error);
        },
      );
    });
    cancelButton.focus();
  }

  function showHistory(open: boolean): void {
    historyPane.hidden = !open;
    stage.hidden = open;
    bar.languages.hidden = open;
    title.hidden = !open;
    historyToggle.setAttribute("aria-pressed", String(open));
    if (open) {
      void reload().then(() => {
        historyPane.scrollTop = 0;
        search.focus();
      });
    }
  }

  // ---- controls ----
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
    if (historyPane.hidden) showHistory(true);
    else {
      showHistory(false);
      field.focus();
    }
  });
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
    copyText(shownResult).then(() => {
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
          if (status.textContent === t("translate.clipboardEmpty")) setStatus("");
        }, EMPTY_CLIPBOARD_MS);
        return;
      }
      field.value = text;
      field.focus();
      field.setSelectionRange(text.length, text.length);
    }, (error: unknown) => setStatus(failureText(error)));
  });
  search.addEventListener("input", draw);
  clearAll.addEventListener("click", () => {
    // The clear-all question sits in the list itself, the others in entries.
    if (list.querySelector(":scope > .translations-ask")) return;
    ask(list, t("translations.clearAsk"), null);
  });

  function syncPin(pinned: boolean): void {
    pin.setAttribute("aria-pressed", String(pinned));
  }
  function hide(): void {
    ++loads;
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
      void reload();
      field.focus();
    },
    hide,
    syncPin,
    isDirty: () => !element.hidden && (token !== "" || field.value.trim() !== "" || asking()),
    handleEscape() {
      if (element.hidden || historyPane.hidden) return false;
      showHistory(false);
      field.focus();
      return true;
    },
    preview(given, history = false) {
      records = [...given];
      element.hidden = false;
      options.onVisibilityChange?.(true);
      showHistory(history);
      if (!history) {
        draw();
        field.focus();
      }
    },
    dispose() {
      cancel();
      for (const unhook of unhooks.splice(0)) unhook();
    },
  };
}
