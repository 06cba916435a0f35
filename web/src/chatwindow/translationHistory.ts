// The translations view's history pane: the stored translations with a
// search, copy and delete of one entry, and clearing them all, each delete
// asked first. It owns the records it drew and which load is the latest;
// outside the program its records are the ones a preview gave it.
import { invoke } from "../bridge";
import { failureText } from "../chat/errorText";
import { element as node } from "../chat/pageKit";
import { renderReply } from "../chat/renderReply";
import { intoLabel } from "../chat/translateBar";
import { clockText, dateLocale, t } from "../i18n/language";

export interface TranslationRecord {
  id: number;
  source: string;
  result: string;
  at: number;
  into: string | null;
}

const COPIED_MS = 1500;

export function button(className: string, label: string): HTMLButtonElement {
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

export interface HistoryHooks {
  inShell: boolean;
  copy(text: string): Promise<unknown>;
  // The user chose an entry to see again.
  pick(record: TranslationRecord): void;
}

export interface TranslationHistory {
  readonly element: HTMLElement;
  // Reads the list again; a load begun before a later one or a `forget`
  // draws nothing.
  reload(): Promise<void>;
  forget(): void;
  // Shows the list from its top with the keyboard in the search.
  opened(): Promise<void>;
  // A new translation was stored: the search is emptied for it.
  stored(): void;
  // A delete question is open.
  asking(): boolean;
  preview(records: TranslationRecord[]): void;
}

export function translationHistory(hooks: HistoryHooks): TranslationHistory {
  const element = node("div", "translations-history");
  element.hidden = true;
  const tools = node("div", "translations-history-tools");
  const search = node("input", "translations-search", { type: "search", "aria-label": t("translations.search") });
  search.placeholder = t("translations.search");
  const clearAll = button("translations-clear-all", t("translations.clearAll"));
  tools.append(search, clearAll);
  const list = node("ul", "translations-list");
  element.append(tools, list);

  let records: TranslationRecord[] = [];
  let loads = 0;

  async function reload(): Promise<void> {
    const mine = ++loads;
    try {
      const loaded = hooks.inShell ? await invoke<TranslationRecord[]>("translation_history") : records;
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
    const shown = records.filter((record) => matches(record, query));
    clearAll.hidden = records.length === 0;
    if (shown.length === 0) {
      const empty = node("li", "translations-empty");
      empty.textContent = query.trim() ? t("translations.noMatch") : t("translations.empty");
      list.replaceChildren(empty);
      return;
    }
    list.replaceChildren(...shown.map(entry));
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
      hooks.copy(record.result).then(() => {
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
      hooks.pick(record);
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
    const cancel = button("translations-cancel", t("common.cancel"));
    const problem = node("span", "translations-ask-failure");
    box.append(words, confirm, cancel, problem);
    const saved = [...place.childNodes];
    if (id === null) {
      list.prepend(box);
      element.scrollTop = 0;
    } else place.replaceChildren(box);
    const end = () => {
      if (id === null) box.remove();
      else place.replaceChildren(...saved);
    };
    cancel.addEventListener("click", end);
    confirm.addEventListener("click", () => {
      confirm.disabled = cancel.disabled = true;
      invoke("delete_translation", { id }).then(
        () => {
          const scroll = element.scrollTop;
          records = id === null ? [] : records.filter((record) => record.id !== id);
          draw();
          void reload().then(() => {
            if (id !== null) element.scrollTop = scroll;
          });
        },
        (error: unknown) => {
          confirm.disabled = cancel.disabled = false;
          problem.textContent = failureText(error);
        },
      );
    });
    cancel.focus();
  }

  search.addEventListener("input", draw);
  clearAll.addEventListener("click", () => {
    // The clear-all question sits in the list itself, the others in entries.
    if (list.querySelector(":scope > .translations-ask")) return;
    ask(list, t("translations.clearAsk"), null);
  });

  return {
    element,
    reload,
    forget: () => void ++loads,
    opened: () =>
      reload().then(() => {
        element.scrollTop = 0;
        search.focus();
      }),
    stored() {
      search.value = "";
      void reload();
    },
    // A question is open while it is in the list: a redraw of the list (a
    // search, a reload) takes it away with the entries.
    asking: () => list.querySelector(".translations-ask") !== null,
    preview(given) {
      records = [...given];
      draw();
    },
  };
}
