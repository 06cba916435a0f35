// For page tests: the time field as a user reads and fills it, part by part.

function parts(field: Element) {
  const box = (name: string) => field.querySelector<HTMLInputElement>(`.time-field-${name}`)!;
  return { hour: box("hour"), minute: box("minute"), period: field.querySelector<HTMLSelectElement>(".time-field-period") };
}

// What the field shows, its parts in their order: "15:05", "3:05 PM",
// "下午 3:05".
export function shownTime(field: Element): string {
  const words = [...field.children].map((part) =>
    part instanceof HTMLSelectElement ? ` ${part.selectedOptions[0]?.textContent ?? ""} ` : part instanceof HTMLInputElement ? part.value : part.textContent,
  );
  return words.join("").trim();
}

// Types the hour and the minute (empty texts clear them) and, on the
// 12-hour clock, picks the period, each as an input event would.
export function typeTime(field: Element, hour: string, minute: string, pm?: boolean): void {
  const { hour: hourBox, minute: minuteBox, period } = parts(field);
  for (const [box, text] of [[hourBox, hour], [minuteBox, minute]] as const) {
    box.value = text;
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }
  if (period && pm !== undefined) {
    period.value = pm ? "pm" : "am";
    period.dispatchEvent(new Event("change", { bubbles: true }));
  }
}
