import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { enterTestHost, flush, type TestHost } from "../bubble/testHost";
import type * as Bar from "../chat/translateBar";
import type * as View from "./translations";

let host: TestHost;
let bar: typeof Bar;
let view: typeof View;
let shown: View.TranslationsView | undefined;

beforeAll(async () => {
  host = enterTestHost();
  host.answers.app_language = () => ({ ok: true, value: "en" });
  await (await import("../i18n/language")).languageReady;
  bar = await import("../chat/translateBar");
  view = await import("./translations");
});

const ok = (value: unknown) => () => ({ ok: true, value });
const record = (id: number, source: string, result: string, into: string | null = "fr") =>
  ({ id, source, result, at: Date.now(), into });

beforeEach(() => {
  host.calls.length = 0;
  host.answers = {
    app_language: ok("en"),
    companion_settings: ok({ translationTarget: "auto" }),
    chat_window_remember_view: ok(null),
    cancel_chat: ok(null),
    translation_history: ok([record(2, "Guten Tag", "Bonjour"), record(1, "cat", "chat")]),
  };
  localStorage.clear();
});

afterEach(() => {
  shown?.dispose();
  shown = undefined;
  document.body.replaceChildren();
});

let visibility: boolean[] = [];

async function open(options: View.TranslationsOptions = {}): Promise<HTMLElement> {
  visibility = [];
  shown = view.translationsView(document.body, { onVisibilityChange: (on) => visibility.push(on), ...options });
  shown.show();
  await flush();
  return shown.element;
}

describe("the translate bar", () => {
  it("reads language names in many spellings and picks a partner other than the user's language", () => {
    const cases: [string, string][] = [["", "auto"], [" English ", "en"], ["zh_Hant", "zh-TW"], ["日本語", "ja"],
      ["Français", "fr"], ["Klingon", "Klingon"]];
    for (const [name, code] of cases) expect(bar.normalizeLanguage(name), name).toBe(code);
    expect(bar.selectedPartner("auto", "en")).toBe("zh");
    for (const user of ["zh", "zh-TW", "ja", "ko"]) expect(bar.selectedPartner("auto", user), user).toBe("en");
    expect(bar.selectedPartner("简体中文", "zh-TW")).toBe("en");
    expect(bar.partnerOptions("zh-TW")).toEqual(["en", "ja", "ko", "fr", "de", "es"]);
    expect(bar.intoLabel("français")).toBe("French");
    expect(bar.intoLabel("auto")).toBe("auto");
    expect(bar.intoLabel("zh-Hant")).toBe("繁體中文");
  });

  it("names the user's own language, both Chinese interfaces as Chinese", () => {
    const cases: [string, string][] = [["zh", "Chinese"], ["zh-TW", "Chinese"], ["en", "English"], ["ja", "Japanese"]];
    for (const [user, label] of cases) expect(bar.ownLanguageLabel(user), user).toBe(label);
  });

  it("reads a stored tone it does not know as auto", () => {
    localStorage.setItem(bar.TONE_KEY, "loud");
    expect(bar.storedTone()).toBe("auto");
    localStorage.setItem(bar.TONE_KEY, "formal");
    expect(bar.storedTone()).toBe("formal");
  });
});

describe("the chat window's translations view", () => {
  it("streams a typed translation, shows it with its language and reloads the history", async () => {
    let settle!: (reply: { ok: boolean; value: unknown }) => void;
    host.answers.translate_selection = () => new Promise((resolve) => (settle = resolve));
    const element = await open();
    expect(visibility).toEqual([true]);
    const field = element.querySelector<HTMLTextAreaElement>(".translations-field")!;
    field.value = "  Guten Tag ";
    element.querySelector<HTMLButtonElement>(".translations-send")!.click();
    await flush();
    const sent = host.called("translate_selection")[0] as Record<string, unknown>;
    expect(sent).toMatchObject({ text: "Guten Tag", action: "translate", tone: "auto" });
    host.event("brain-event", { method: "chat.delta", params: { token: sent.token, delta: "Bon" } });
    host.event("brain-event", { method: "chat.delta", params: { token: "other", delta: "xx" } });
    await flush();
    expect(element.querySelector(".translations-result")!.textContent).toBe("Bon");
    const loads = host.called("translation_history").length;
    settle({ ok: true, value: { text: "Bonjour", into: "fr" } });
    await flush();
    expect(element.querySelector(".translations-result")!.textContent!.trim()).toBe("Bonjour");
    expect(element.querySelector(".translations-into")!.textContent).toBe("In French");
    expect(element.querySelector<HTMLElement>(".translations-foot")!.hidden).toBe(false);
    expect(host.called("translation_history").length).toBe(loads + 1);
  });

  it("has the window's title bar in its header: back, languages, title, history, pin and collapse", async () => {
    let pinned = false;
    const taken: string[] = [];
    const element = await open({
      initialPinned: false,
      onTogglePin: () => (pinned = !pinned),
      onCollapse: () => taken.push("collapse"),
      onBack: () => taken.push("back"),
    });
    const header = element.querySelector(".translations-header")!;
    expect([...header.children].map((child) => child.classList[0])).toEqual([
      "translations-back", "translate-bar", "translations-title", "translations-history-toggle",
      "translations-pin", "translations-collapse",
    ]);
    // History mode puts its title in the languages' place.
    const slots = () => [".translate-bar", ".translations-title"].map((slot) => header.querySelector<HTMLElement>(slot)!.hidden);
    expect(slots()).toEqual([false, true]);
    header.querySelector<HTMLButtonElement>(".translations-history-toggle")!.click();
    await flush();
    expect(slots()).toEqual([true, false]);
    header.querySelector<HTMLButtonElement>(".translations-history-toggle")!.click();
    expect(slots()).toEqual([false, true]);

    const pin = header.querySelector<HTMLButtonElement>(".translations-pin")!;
    expect(pin.getAttribute("aria-pressed")).toBe("false");
    pin.click();
    expect(pin.getAttribute("aria-pressed")).toBe("true");
    shown!.syncPin(false);
    expect(pin.getAttribute("aria-pressed")).toBe("false");

    // The header moves the window, but not from its buttons and choices.
    const press = (target: Element) => target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    press(header.querySelector(".translations-title")!);
    press(pin);
    press(header.querySelector("[data-partner]")!);
    expect(host.called("plugin:window|start_dragging")).toEqual([{}]);

    header.querySelector<HTMLButtonElement>(".translations-collapse")!.click();
    expect(element.hidden).toBe(false);
    header.querySelector<HTMLButtonElement>(".translations-back")!.click();
    expect(element.hidden).toBe(true);
    expect(visibility).toEqual([true, false]);
    expect(taken).toEqual(["collapse", "back"]);
  });

  it("searches sources and results, and deletes after the question is confirmed", async () => {
    host.answers.delete_translation = ok(null);
    const element = await open();
    element.querySelector<HTMLButtonElement>(".translations-history-toggle")!.click();
    await flush();
    const entries = () => [...element.querySelectorAll(".translations-entry")].map((item) => item.getAttribute("data-id"));
    expect(entries()).toEqual(["2", "1"]);
    const search = element.querySelector<HTMLInputElement>(".translations-search")!;
    search.value = "BONJ";
    search.dispatchEvent(new Event("input"));
    expect(entries()).toEqual(["2"]);
    search.value = "nothing";
    search.dispatchEvent(new Event("input"));
    expect(element.querySelector(".translations-empty")!.textContent).toBe("No matches");
    search.value = "";
    search.dispatchEvent(new Event("input"));

    element.querySelector<HTMLButtonElement>("[data-id='1'] .translations-entry-delete")!.click();
    expect(host.called("delete_translation")).toEqual([]);
    host.answers.translation_history = ok([record(2, "Guten Tag", "Bonjour")]);
    element.querySelector<HTMLButtonElement>(".translations-confirm")!.click();
    await flush();
    expect(host.called("delete_translation")).toEqual([{ id: 1 }]);
    expect(entries()).toEqual(["2"]);
    expect(shown!.isDirty()).toBe(false);
  });

  it("asks once to clear all, and holds the window only while a question is really open", async () => {
    host.answers.delete_translation = ok(null);
    const element = await open();
    element.querySelector<HTMLButtonElement>(".translations-history-toggle")!.click();
    await flush();
    const clearAll = element.querySelector<HTMLButtonElement>(".translations-clear-all")!;
    const questions = () => element.querySelectorAll(".translations-ask").length;
    clearAll.click();
    clearAll.click();
    expect(questions()).toBe(1);
    expect(shown!.isDirty()).toBe(true);
    // A search draws the list again without the question, which lets go.
    const search = element.querySelector<HTMLInputElement>(".translations-search")!;
    search.value = "cat";
    search.dispatchEvent(new Event("input"));
    expect(questions()).toBe(0);
    expect(shown!.isDirty()).toBe(false);
    search.value = "";
    search.dispatchEvent(new Event("input"));

    clearAll.click();
    element.querySelector<HTMLButtonElement>(".translations-cancel")!.click();
    expect(questions()).toBe(0);
    clearAll.click();
    host.answers.translation_history = ok([]);
    element.querySelector<HTMLButtonElement>(".translations-confirm")!.click();
    await flush();
    expect(host.called("delete_translation")).toEqual([{ id: null }]);
    expect(element.querySelector(".translations-empty")!.textContent).toBe(
      "No translations yet. Type above, or select text and copy it twice.",
    );
    expect(clearAll.hidden).toBe(true);
  });

  it("keeps what streamed when stopped, and words other failures in the status line", async () => {
    host.answers.translate_selection = () => ({ ok: false, value: "timeout" });
    const element = await open();
    element.querySelector<HTMLTextAreaElement>(".translations-field")!.value = "Hallo";
    element.querySelector<HTMLButtonElement>(".translations-send")!.click();
    await flush();
    expect(element.querySelector(".translations-status")!.textContent).toBe("That took too long. Want to try again?");
    expect(element.querySelector(".translations-result")!.textContent).toBe("");
    expect(shown!.isDirty()).toBe(true); // the field still holds the text
  });

  it("words the host's refusal of a partner in the status line and keeps the stored partner", async () => {
    host.answers.companion_settings = ok({ translationTarget: "ja" });
    host.answers.set_translation_partner = () => ({
      ok: false,
      value: "Couldn't save the settings",
    });
    const element = await open();
    const partner = element.querySelector<HTMLSelectElement>("[data-partner]")!;
    expect(partner.value).toBe("ja");
    partner.value = "es";
    partner.dispatchEvent(new Event("change"));
    await flush();
    expect(host.called("set_translation_partner")).toEqual([{ target: "es" }]);
    expect(element.querySelector(".translations-status")!.textContent).toBe(
      "Couldn't save the settings",
    );
    expect(partner.value).toBe("ja");
  });
});

describe("the translations view outside the program", () => {
  // A design preview: the page has no host, so the view must not call one.
  async function previewed(records: View.TranslationRecord[], history?: boolean) {
    const webkit = window.webkit;
    delete window.webkit;
    try {
      visibility = [];
      shown = view.translationsView(document.body, (on) => visibility.push(on));
      shown.preview(records, history);
      await flush();
      return shown.element;
    } finally {
      window.webkit = webkit;
    }
  }

  it("shows the given records in history mode, searches them and reopens one, calling no host", async () => {
    const element = await previewed([record(7, "Guten Morgen", "Bonjour"), record(6, "Katze", "chat", null)], true);
    const entries = () => [...element.querySelectorAll(".translations-entry")].map((entry) => entry.getAttribute("data-id"));
    expect([element.hidden, visibility]).toEqual([false, [true]]);
    expect([element.querySelector<HTMLElement>(".translations-history")!.hidden, element.querySelector<HTMLElement>(".translations-stage")!.hidden]).toEqual([false, true]);
    expect(entries()).toEqual(["7", "6"]);
    const search = element.querySelector<HTMLInputElement>(".translations-search")!;
    search.value = "katze";
    search.dispatchEvent(new Event("input"));
    expect(entries()).toEqual(["6"]);
    element.querySelector<HTMLElement>('.translations-entry[data-id="6"]')!.click();
    expect(element.querySelector<HTMLTextAreaElement>(".translations-field")!.value).toBe("Katze");
    expect(element.querySelector<HTMLElement>(".translations-history")!.hidden).toBe(true);
    expect(host.calls).toEqual([]);
  });

  it("opens on the translator by default, with an empty history, and a translation shows its source", async () => {
    const element = await previewed([]);
    expect(element.querySelector<HTMLElement>(".translations-history")!.hidden).toBe(true);
    expect(element.querySelector(".translations-list")!.textContent).toBe("No translations yet. Type above, or select text and copy it twice.");
    element.querySelector<HTMLTextAreaElement>(".translations-field")!.value = "Hallo";
    element.querySelector<HTMLButtonElement>(".translations-send")!.click();
    await flush();
    expect(element.querySelector(".translations-result")!.textContent!.trim()).toBe("Hallo");
    expect(element.querySelector<HTMLElement>(".translations-stop")!.hidden).toBe(true);
    expect(host.calls).toEqual([]);
  });
});
