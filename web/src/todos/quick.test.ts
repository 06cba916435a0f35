import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { languageReady } from "../i18n/language";
import { offersTidy, setChronoSource, todoQuickField, type QuickFieldOptions } from "./quick";
import { useChronoParsers } from "./parse";

vi.hoisted(() => history.replaceState(null, "", "?lang=en"));

beforeAll(async () => {
  await languageReady;
});

// Wednesday 11 March 2026, 10:00.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0));
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  useChronoParsers([]);
  document.body.replaceChildren();
});

function field(options: QuickFieldOptions = {}) {
  const quick = todoQuickField(document, options);
  document.body.append(quick.element);
  const type = (text: string) => {
    quick.input.value = text;
    quick.input.dispatchEvent(new Event("input"));
  };
  const part = <T extends HTMLElement>(selector: string) => quick.element.querySelector<T>(selector)!;
  return { quick, type, part };
}

describe("the quick-add field", () => {
  it("reads the recognition, and without one puts the to-do on today", () => {
    const { quick, type, part } = field();
    type("每周三开会");
    expect(part(".todo-quick-chip").hidden).toBe(false);
    expect(part(".todo-quick-chip-text").textContent).toBe("Today · Every week");
    expect(part(".todo-quick-mark").textContent).toBe("每周三");
    expect(quick.read()).toEqual({ title: "开会", day: "2026-03-11", time: "", repeat: "weekly" });
    type("明日");
    expect(part(".todo-quick-chip").hidden).toBe(true);
    expect(quick.read()).toEqual({ title: "明日", day: "2026-03-11" });
  });

  it("keeps the words as text after the drop choice until the field is emptied", () => {
    const { quick, type, part } = field();
    type("明日15時に会議");
    part<HTMLButtonElement>(".todo-quick-drop").click();
    type("明日15時に会議 です");
    expect(quick.read()).toEqual({ title: "明日15時に会議 です", day: "2026-03-11" });
    type("");
    type("明日 会議");
    expect(quick.read()).toMatchObject({ title: "会議", day: "2026-03-12" });
  });

  it("offers tidying for long or many-sentence texts while planning is there, dropping the recognition", () => {
    expect.soft(offersTidy("a".repeat(39))).toBe(false);
    expect.soft(offersTidy(` ${"a".repeat(40)} `)).toBe(true);
    expect.soft(offersTidy("Buy milk! Call mom?")).toBe(true);
    expect.soft(offersTidy("Buy milk tomorrow.")).toBe(false);

    let ready = false;
    const { quick, type, part } = field({ tidy: () => ready });
    const text = "明天 买牛奶。打电话给妈妈。";
    type(text);
    expect(part(".todo-quick-tidy").hidden).toBe(true);
    ready = true;
    type(text);
    expect(part(".todo-quick-tidy").hidden).toBe(false);
    expect(part(".todo-quick-chip").hidden).toBe(true);
    expect(quick.read().title).toBe(text);
    expect(part(".todo-quick-hint").hidden).toBe(false);
    expect(localStorage.getItem("todo-tidy-hint-seen")).toBe("1");
    const tidied: string[] = [];
    quick.onTidy((t) => tidied.push(t));
    part<HTMLButtonElement>(".todo-quick-tidy").click();
    expect(tidied).toEqual([text]);
  });

  it("shows the tidy hint only once across fields", () => {
    field({ tidy: () => true }).type("a".repeat(45));
    const second = field({ tidy: () => true });
    second.type("b".repeat(45));
    expect(second.part(".todo-quick-hint").hidden).toBe(true);
  });

  it("sets the pickers from the recognition until the user changes one", () => {
    const { quick, type, part } = field({ controls: true });
    type("下个月5号 3時 交房租 daily");
    expect(quick.read()).toEqual({ title: "交房租", day: "2026-04-05", time: "15:00", repeat: "daily" });
    const day = part<HTMLSelectElement>(".todo-quick-day");
    day.value = "none";
    day.dispatchEvent(new Event("change"));
    type("明日 交房租");
    expect(quick.read()).toEqual({ title: "交房租", day: "", time: "15:00", repeat: "daily" });
    quick.clear();
    expect(quick.read()).toEqual({ title: "", day: "2026-03-11", time: "", repeat: "" });
  });

  it("submits after the library loaded, or failed to, and never an empty title", async () => {
    let loaded = 0;
    setChronoSource(async () => {
      loaded++;
      return [() => [{ index: 0, text: "noon", start: { get: (c) => ({ year: 2026, month: 3, day: 11, hour: 12 })[c as "year"] ?? null, isCertain: (c) => c === "hour" } }]];
    });
    const { quick, type } = field();
    const submitted: unknown[] = [];
    quick.onSubmit((fields) => submitted.push(fields));
    type("   ");
    quick.input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(submitted).toEqual([]);
    type("noon lunch");
    quick.input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true }));
    quick.input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await vi.waitFor(() => expect(submitted).toHaveLength(1));
    expect(submitted).toEqual([{ title: "lunch", day: "2026-03-11", time: "12:00", repeat: "" }]);
    expect(loaded).toBe(1);

    setChronoSource(() => Promise.reject(new Error("missing")));
    useChronoParsers([]);
    type("noon lunch");
    quick.input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await vi.waitFor(() => expect(submitted).toHaveLength(2));
    expect(submitted[1]).toEqual({ title: "noon lunch", day: "2026-03-11" });
  });
});
