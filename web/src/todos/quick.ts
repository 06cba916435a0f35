// The one-line field where a new to-do is written. It reads a day, a time
// and a repeat out of the line while the user types, shows what it read,
// and hands a clean title with those values to its caller.
import { clockOfDay, t } from "../i18n/language";
import { timeField, type TimeField } from "../i18n/timeField";
import { watchCaretLook } from "../chat/caretLook";
import { REPEAT_CHOICES, dayFromToday, dayLabel, repeatLabel, type TodoFields } from "./api";
import { parseTodoText, useChronoParsers, type ChronoParser, type ParsedTodo } from "./parse";

export const TITLE_LIMIT = 200;

// The date parser library, a chunk of its own loaded on first use: casual
// Simplified and Traditional Chinese, English and Japanese, whatever the
// interface language.
export async function chronoParsers(): Promise<ChronoParser[]> {
  const chrono = await import("chrono-node");
  return [chrono.zh.hans.casual, chrono.zh.hant.casual, chrono.en.casual, chrono.ja.casual].map(
    (parser): ChronoParser =>
      (text, reference, options) => parser.parse(text, reference, options),
  );
}

let chronoSource: () => Promise<ChronoParser[]> = chronoParsers;
let chronoLoad: Promise<void> | null = null;

// Replaces the library loader (tests, or a build that carries the library).
export function setChronoSource(source: () => Promise<ChronoParser[]>): void {
  chronoSource = source;
  chronoLoad = null;
}

// Loads the library at most once per page; a failure is ignored.
function loadChrono(): Promise<void> {
  chronoLoad ??= chronoSource().then(useChronoParsers, () => {});
  return chronoLoad;
}

// Long or many-sentence texts are offered to the assistant to split up.
export function offersTidy(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.length >= 40 || (trimmed.match(/[。！？；;!?]/g) ?? []).length >= 2;
}

export interface QuickFieldOptions {
  controls?: boolean; // day, time and repeat pickers with their own add button
  addKey?: boolean; // an add button inside the field, when there are no pickers
  tidy?: () => boolean; // whether planning is available
  face?: () => string; // the active pet's face for the tidy button, or ""
  placeholder?: string;
  source?: string; // the window label for the pet's gaze
}

export interface QuickField {
  element: HTMLElement;
  input: HTMLInputElement;
  read(): TodoFields & { title: string };
  clear(): void;
  onSubmit(callback: (fields: TodoFields & { title: string }) => void): void;
  onTidy(callback: (text: string) => void): void;
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Without storage the hint simply shows again next time.
  }
}

export function todoQuickField(doc: Document, options: QuickFieldOptions = {}): QuickField {
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string) => {
    const element = doc.createElement(tag);
    element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };
  const button = (className: string, text: string) => {
    const b = make("button", className, text);
    b.type = "button";
    return b;
  };

  const element = make("div", "todo-quick");
  const box = make("div", "todo-quick-box");
  const mirror = make("div", "todo-quick-mirror");
  mirror.setAttribute("aria-hidden", "true");
  const input = make("input", "todo-quick-input");
  input.type = "text";
  input.maxLength = TITLE_LIMIT;
  input.spellcheck = false;
  input.placeholder = options.placeholder ?? t("todo.quickPlaceholder");
  input.setAttribute("aria-label", t("todo.new"));
  box.append(mirror, input);
  const chip = make("div", "todo-quick-chip");
  chip.hidden = true;
  const chipText = make("span", "todo-quick-chip-text");
  const drop = button("todo-quick-drop", t("todo.dropWhen"));
  chip.append(chipText, drop);
  const tidyButton = button("todo-quick-tidy", t("todo.aiTidy"));
  tidyButton.hidden = true;
  const hint = make("p", "todo-quick-hint", t("todo.aiTidyHint"));
  hint.hidden = true;
  element.append(box, chip, tidyButton, hint);

  let addButton: HTMLButtonElement | null = null;
  if (!options.controls && options.addKey) {
    addButton = button("todo-quick-add", t("todo.add"));
    box.append(addButton);
  }

  // The pickers.
  let daySelect: HTMLSelectElement | null = null;
  let dateInput: HTMLInputElement | null = null;
  let timeInput: TimeField | null = null;
  let repeatSelect: HTMLSelectElement | null = null;
  let pickersTouched = false;
  if (options.controls) {
    const pickers = make("div", "todo-quick-pickers");
    daySelect = make("select", "todo-quick-day");
    for (const [value, key] of [["today", "todo.today"], ["tomorrow", "todo.tomorrow"], ["none", "todo.noDay"], ["pick", "todo.pickDay"]]) {
      const option = make("option", "", t(key));
      option.value = value;
      daySelect.append(option);
    }
    dateInput = make("input", "todo-quick-date");
    dateInput.type = "date";
    dateInput.hidden = true;
    dateInput.setAttribute("aria-label", t("todo.date"));
    timeInput = timeField(doc, t("todo.time"), "todo-quick-time");
    repeatSelect = make("select", "todo-quick-repeat");
    repeatSelect.setAttribute("aria-label", t("todo.repeat"));
    for (const choice of REPEAT_CHOICES) {
      const option = make("option", "", t(choice.key));
      option.value = choice.value;
      repeatSelect.append(option);
    }
    addButton = button("todo-quick-add", t("todo.add"));
    pickers.append(daySelect, dateInput, timeInput.element, repeatSelect, addButton);
    element.append(pickers);
    const touched = () => {
      pickersTouched = true;
      dateInput!.hidden = daySelect!.value !== "pick";
    };
    for (const picker of [daySelect, dateInput, timeInput.element, repeatSelect]) picker.addEventListener("change", touched);
  }

  const setPickers = (day: string, time: string, repeat: string) => {
    if (!daySelect || !dateInput || !timeInput || !repeatSelect) return;
    if (day === dayFromToday(0)) daySelect.value = "today";
    else if (day === dayFromToday(1)) daySelect.value = "tomorrow";
    else {
      daySelect.value = "pick";
      dateInput.value = day;
    }
    dateInput.hidden = daySelect.value !== "pick";
    timeInput.value = time;
    repeatSelect.value = repeat;
  };

  let dropped = false;
  let recognised: ParsedTodo | null = null;
  let tidyHintShown = false;

  const drawMirror = (text: string, spans: [number, number][]) => {
    const parts: Node[] = [];
    let at = 0;
    for (const [start, end] of spans) {
      parts.push(doc.createTextNode(text.slice(at, start)), make("mark", "todo-quick-mark", text.slice(start, end)));
      at = end;
    }
    parts.push(doc.createTextNode(text.slice(at)));
    mirror.replaceChildren(...parts);
  };

  // Reads the text again and shows what it recognised.
  const update = () => {
    const text = input.value;
    if (text.trim() === "") dropped = false;
    element.dataset.empty = String(text.trim() === "");
    if (addButton) addButton.disabled = text.trim() === "";
    const parsed = parseTodoText(text);
    recognised = !dropped && parsed.spans.length > 0 && parsed.title !== text.trim() ? parsed : null;

    const tidy = options.tidy?.() === true && offersTidy(text);
    tidyButton.hidden = !tidy;
    if (tidy) {
      recognised = null;
      const face = options.face?.() ?? "";
      tidyButton.style.backgroundImage = face ? `url("${face}")` : "";
      if (!tidyHintShown) {
        tidyHintShown = true;
        hint.hidden = storageGet("todo-tidy-hint-seen") === "1";
        storageSet("todo-tidy-hint-seen", "1");
      }
    } else {
      hint.hidden = true;
    }

    drawMirror(text, recognised?.spans ?? []);
    chip.hidden = recognised === null;
    if (recognised) {
      const when = [recognised.day ? dayLabel(recognised.day) : "", recognised.time ? clockOfDay(recognised.time) : ""].filter(Boolean).join(" ");
      const repeat = recognised.repeat ? repeatLabel(recognised.repeat) : "";
      chipText.textContent = [when, repeat].filter(Boolean).join(" · ");
    }
    if (options.controls && !pickersTouched) {
      setPickers(recognised?.day ?? dayFromToday(0), recognised?.time ?? "", recognised?.repeat ?? "");
    }
  };

  const read = (): TodoFields & { title: string } => {
    const title = (recognised?.title ?? input.value).trim();
    if (daySelect && dateInput && timeInput && repeatSelect) {
      const choice = daySelect.value;
      const day = choice === "today" ? dayFromToday(0) : choice === "tomorrow" ? dayFromToday(1) : choice === "pick" ? dateInput.value : "";
      return { title, day, time: timeInput.value, repeat: repeatSelect.value };
    }
    if (recognised) return { title, day: recognised.day ?? "", time: recognised.time ?? "", repeat: recognised.repeat ?? "" };
    return { title, day: dayFromToday(0) };
  };

  const submitted: ((fields: TodoFields & { title: string }) => void)[] = [];
  const submit = async () => {
    await loadChrono();
    update();
    const fields = read();
    if (fields.title === "") return;
    for (const callback of submitted) callback(fields);
  };

  input.addEventListener("input", update);
  input.addEventListener("focus", () => void loadChrono().then(update), { once: true });
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    void submit();
  });
  input.addEventListener("scroll", () => (mirror.scrollLeft = input.scrollLeft));
  addButton?.addEventListener("click", () => void submit());
  drop.addEventListener("click", () => {
    dropped = true;
    update();
    input.focus();
  });
  const tidied: ((text: string) => void)[] = [];
  tidyButton.addEventListener("click", () => {
    for (const callback of tidied) callback(input.value.trim());
  });
  if (options.source) watchCaretLook(input, options.source);

  const clear = () => {
    input.value = "";
    pickersTouched = false;
    setPickers(dayFromToday(0), "", "");
    update();
  };
  update();

  return {
    element,
    input,
    read,
    clear,
    onSubmit: (callback) => submitted.push(callback),
    onTidy: (callback) => tidied.push(callback),
  };
}
