import { afterEach, describe, expect, it, vi } from "vitest";
import type * as TimeFieldModule from "./timeField";

afterEach(() => {
  delete window.webkit;
  document.body.replaceChildren();
});

// A field of a fresh page whose host answers the language and the clock.
async function fieldIn(language: string, hour12: boolean) {
  vi.resetModules();
  window.webkit = {
    messageHandlers: {
      tovel: {
        postMessage: async (text: string) =>
          JSON.stringify({ ok: true, value: JSON.parse(text).cmd === "app_hour12" ? hour12 : language }),
      },
    },
  };
  await (await import("./language")).languageReady;
  const { timeField }: typeof TimeFieldModule = await import("./timeField");
  const { shownTime } = await import("./testTime");
  const field = timeField(document, "Remind");
  document.body.append(field.element);
  const part = (name: string) => field.element.querySelector<HTMLInputElement & HTMLSelectElement>(`.time-field-${name}`)!;
  const type = (name: string, text: string) => {
    part(name).value = text;
    part(name).dispatchEvent(new Event("input", { bubbles: true }));
  };
  const key = (name: string, k: string) => part(name).dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true }));
  const changes: string[] = [];
  field.element.addEventListener("change", () => changes.push(field.value));
  return { field, part, type, key, changes, shown: () => shownTime(field.element) };
}

describe("the time field", () => {
  it("on the 12-hour clock shows and reads the period, in the interface language's order", async () => {
    const en = await fieldIn("en", true);
    en.field.value = "15:05";
    expect([en.shown(), en.field.element.getAttribute("aria-label")]).toEqual(["3:05 PM", "Remind"]);
    en.field.value = "00:30";
    expect(en.shown()).toBe("12:30 AM");
    en.type("hour", "9");
    en.part("period").value = "pm";
    en.part("period").dispatchEvent(new Event("change", { bubbles: true }));
    expect(en.field.value).toBe("21:30");
    expect(en.changes).toEqual(["09:30", "21:30"]);

    const zh = await fieldIn("zh", true);
    zh.field.value = "12:00";
    expect(zh.shown()).toBe("下午 12:00");
    expect(zh.field.element.firstElementChild).toBe(zh.part("period"));
  });

  it("on the 24-hour clock takes digits only, moves on after a full hour, and steps round the clock", async () => {
    const f = await fieldIn("en", false);
    expect(f.part("period")).toBeNull();
    f.part("hour").focus();
    f.type("hour", "7x");
    expect([f.part("hour").value, document.activeElement]).toEqual(["7", f.part("minute")]);
    f.type("minute", "5");
    expect(f.field.value).toBe("07:05");
    f.key("hour", "ArrowDown");
    f.key("minute", "ArrowUp");
    expect(f.field.value).toBe("06:06");
    f.field.value = "23:59";
    f.key("hour", "ArrowUp");
    f.key("minute", "ArrowUp");
    expect(f.field.value).toBe("00:00");
  });

  it("reads nothing for a time half typed or out of range, and a lone hour as the full hour once left", async () => {
    const f = await fieldIn("en", false);
    f.type("hour", "25");
    f.type("minute", "00");
    expect(f.field.value).toBe("");
    f.type("hour", "8");
    f.type("minute", "");
    expect(f.field.value).toBe("");
    f.part("hour").dispatchEvent(new FocusEvent("focusout", { bubbles: true, relatedTarget: null }));
    expect([f.shown(), f.field.value]).toEqual(["08:00", "08:00"]);
    f.field.value = "";
    expect([f.shown(), f.field.value]).toEqual([":", ""]);
  });
});
