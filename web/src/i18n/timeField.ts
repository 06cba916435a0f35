// The one field where the pages ask for a time of day. It shows the hour,
// the minute and, on the 12-hour clock, the period in the program's one
// form (`clockFormat`) and in the interface language. The engine's own time
// input cannot: it takes its form from the process's locale alone, so it
// showed "03:00 PM" beside a list that said "15:00".
import { dateLocale, hour12 } from "./language";
import "./timeField.css";

export interface TimeField {
  // The group; "input" and "change" bubble from it whenever the value changes.
  readonly element: HTMLElement;
  // "HH:MM" on the 24-hour clock, or "" for no time or one half typed.
  value: string;
  focus(): void;
}

const two = (n: number) => String(n).padStart(2, "0");

// The period words of the date locale ("AM", "PM"; "上午", "下午"…) and
// whether they stand before the hour.
function periods(locale: string): { am: string; pm: string; first: boolean } {
  const format = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit", hourCycle: "h12" });
  const word = (hour: number) =>
    format.formatToParts(new Date(2000, 0, 1, hour)).find((part) => part.type === "dayPeriod")?.value ?? (hour < 12 ? "AM" : "PM");
  const types = format.formatToParts(new Date(2000, 0, 1, 9)).map((part) => part.type);
  return { am: word(9), pm: word(15), first: types.indexOf("dayPeriod") >= 0 && types.indexOf("dayPeriod") < types.indexOf("hour") };
}

// The name of a part of a time ("hour", "小时"…), for the screen reader.
function fieldName(locale: string, field: "hour" | "minute"): string {
  try {
    return new Intl.DisplayNames(locale, { type: "dateTimeField" }).of(field) ?? "";
  } catch {
    return "";
  }
}

export function timeField(doc: Document, label: string, className = ""): TimeField {
  const locale = dateLocale();
  const twelve = hour12();
  const element = doc.createElement("span");
  element.className = `time-field ${className}`.trim();
  element.setAttribute("role", "group");
  element.setAttribute("aria-label", label);

  const number = (name: "hour" | "minute") => {
    const box = doc.createElement("input");
    box.type = "text";
    box.className = `time-field-${name}`;
    box.inputMode = "numeric";
    box.maxLength = 2;
    box.placeholder = "--";
    box.autocomplete = "off";
    box.spellcheck = false;
    box.setAttribute("aria-label", fieldName(locale, name));
    return box;
  };
  const hour = number("hour");
  const minute = number("minute");
  const colon = doc.createElement("span");
  colon.className = "time-field-colon";
  colon.textContent = ":";
  colon.setAttribute("aria-hidden", "true");
  let period: HTMLSelectElement | null = null;
  const words = twelve ? periods(locale) : null;
  if (words) {
    period = doc.createElement("select");
    period.className = "time-field-period";
    // "--" only while the field is empty, as the hour and the minute show.
    for (const [value, text] of [["", "--"], ["am", words.am], ["pm", words.pm]]) {
      const option = doc.createElement("option");
      option.value = value;
      option.textContent = text;
      period.append(option);
    }
    if (words.first) element.append(period, hour, colon, minute);
    else element.append(hour, colon, minute, period);
  } else {
    element.append(hour, colon, minute);
  }

  const [low, high] = twelve ? [1, 12] : [0, 23];
  const digits = (box: HTMLInputElement) => (/^\d{1,2}$/.test(box.value) ? Number(box.value) : null);
  const read = (): string => {
    const h = digits(hour);
    const m = digits(minute);
    if (h === null || m === null || h < low || h > high || m > 59) return "";
    if (!twelve) return `${two(h)}:${two(m)}`;
    return `${two((h % 12) + (period!.value === "pm" ? 12 : 0))}:${two(m)}`;
  };
  const write = (value: string) => {
    const match = /^(\d{2}):(\d{2})$/.exec(value);
    if (!match) {
      hour.value = minute.value = "";
      if (period) period.value = "";
      return;
    }
    const h = Number(match[1]);
    hour.value = twelve ? String(h % 12 || 12) : two(h);
    minute.value = match[2];
    if (period) period.value = h < 12 ? "am" : "pm";
  };

  // The parts' own events stay inside; the group tells of a changed value.
  let told = read();
  const tell = () => {
    const now = read();
    if (now === told) return;
    told = now;
    for (const type of ["input", "change"]) element.dispatchEvent(new Event(type, { bubbles: true }));
  };
  for (const part of [hour, minute, period]) {
    part?.addEventListener("input", (event) => event.stopPropagation());
    part?.addEventListener("change", (event) => {
      event.stopPropagation();
      tell();
    });
  }

  // Digits only; a full hour moves on to the minute. A time begun without
  // a period is taken as the morning until the user picks one.
  const typed = (box: HTMLInputElement, next: HTMLElement | null, full: (n: number) => boolean) =>
    box.addEventListener("input", () => {
      box.value = box.value.replace(/\D/g, "").slice(0, 2);
      if (period && period.value === "" && box.value !== "") period.value = "am";
      const n = digits(box);
      if (n !== null && (box.value.length === 2 || full(n))) next?.focus();
      tell();
    });
  typed(hour, minute, (n) => n * 10 > high);
  typed(minute, words && !words.first ? period : null, () => false);

  // Up and down step a part, round the clock.
  const stepper = (box: HTMLInputElement, from: number, to: number, shown: (n: number) => string) =>
    box.addEventListener("keydown", (event) => {
      if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
      event.preventDefault();
      const span = to - from + 1;
      const n = digits(box);
      const next = n === null ? from : ((n - from + (event.key === "ArrowUp" ? 1 : -1) + span) % span) + from;
      box.value = shown(next);
      tell();
    });
  stepper(hour, low, high, (n) => (twelve ? String(n) : two(n)));
  stepper(minute, 0, 59, two);

  // Leaving the field with an hour and no minute means the full hour.
  element.addEventListener("focusout", (event) => {
    if (event.relatedTarget instanceof Node && element.contains(event.relatedTarget)) return;
    if (digits(hour) !== null && minute.value === "") minute.value = "00";
    if (digits(minute) !== null) minute.value = two(digits(minute)!);
    if (!twelve && digits(hour) !== null) hour.value = two(digits(hour)!);
    tell();
  });

  return {
    element,
    get value() {
      return read();
    },
    set value(value: string) {
      write(value);
      told = read();
    },
    focus: () => hour.focus(),
  };
}
