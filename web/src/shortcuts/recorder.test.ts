import { beforeAll, describe, expect, it } from "vitest";
import type * as Recorder from "./recorder";

let recordKey: typeof Recorder.recordKey;
let displayAccelerator: typeof Recorder.displayAccelerator;
let ShortcutField: typeof Recorder.ShortcutField;

beforeAll(async () => {
  window.webkit = { messageHandlers: { tovel: { postMessage: async () => JSON.stringify({ ok: true, value: "en" }) } } };
  await (await import("../i18n/language")).languageReady;
  delete window.webkit;
  ({ recordKey, displayAccelerator, ShortcutField } = await import("./recorder"));
});

const press = (code: string, mods: KeyboardEventInit = {}) =>
  new KeyboardEvent("keydown", { code, bubbles: true, cancelable: true, ...mods });

describe("a key press while recording", () => {
  it.each([
    ["KeyA", { ctrlKey: true }, false, { kind: "done", accelerator: "Control+A" }],
    ["Digit4", { ctrlKey: true, shiftKey: true }, false, { kind: "done", accelerator: "Control+Shift+4" }],
    ["F5", { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }, false, { kind: "done", accelerator: "Control+Alt+Shift+Super+F5" }],
    ["ArrowUp", { altKey: true }, false, { kind: "done", accelerator: "Alt+ArrowUp" }],
    ["Numpad1", { shiftKey: true }, false, { kind: "done", accelerator: "Shift+Numpad1" }],
    ["KeyA", {}, false, { kind: "needMods" }],
    ["Escape", {}, false, { kind: "cancel" }],
    ["Escape", { ctrlKey: true }, false, { kind: "done", accelerator: "Control+Escape" }],
    ["Backspace", {}, true, { kind: "clear" }],
    ["Delete", {}, false, { kind: "needMods" }],
    ["Tab", {}, false, { kind: "ignore" }],
    ["Tab", { shiftKey: true }, false, { kind: "ignore" }],
    ["ShiftLeft", { ctrlKey: true, shiftKey: true }, false, { kind: "held", display: "Ctrl+Shift+…" }],
  ])("%s with %j (optional %s)", (code, mods, optional, outcome) => {
    expect(recordKey(press(code, mods), optional)).toEqual(outcome);
  });
});

describe("the shown form of a shortcut", () => {
  it.each([
    ["Control+Shift+4", "Ctrl+Shift+4"],
    ["Super+Space", "Win+Space"],
    ["CommandOrControl+ArrowLeft", "Ctrl+←"],
    ["Alt+Comma", "Alt+,"],
    ["Control+Numpad5", "Ctrl+Num5"],
    ["Shift+PageDown", "Shift+⇟"],
  ])("%s shows as %s", (accelerator, shown) => {
    expect(displayAccelerator(accelerator)).toBe(shown);
  });
});

describe("a recorder field", () => {
  function field(optional: boolean) {
    const log: string[] = [];
    const recorder = new ShortcutField(document, optional, {
      started: () => log.push("started"),
      ended: () => log.push("ended"),
    });
    document.body.append(recorder.element);
    for (const type of ["input", "change"]) recorder.element.addEventListener(type, () => log.push(type));
    return { recorder, log, key: (code: string, mods?: KeyboardEventInit) => recorder.element.dispatchEvent(press(code, mods)) };
  }

  it("keeps recording after a bare letter and stores the first combination with a modifier", () => {
    const { recorder, log, key } = field(false);
    recorder.value = "Control+Shift+1";
    recorder.element.click();
    expect(recorder.element.textContent).toBe("Press a shortcut… (Esc to cancel)");
    key("KeyK");
    expect(recorder.element.textContent).toBe("Add Ctrl, Alt or Shift");
    expect(recorder.isRecording).toBe(true);
    expect(recorder.value).toBe("Control+Shift+1");
    key("KeyK", { altKey: true });
    expect(recorder.value).toBe("Alt+K");
    expect(recorder.element.textContent).toBe("Alt+K");
    expect(log).toEqual(["started", "ended", "input", "change"]);
  });

  it("ends without a change on Escape, a second click or leaving the field", () => {
    const { recorder, log, key } = field(false);
    recorder.value = "Control+Shift+3";
    recorder.element.click();
    key("Escape");
    recorder.element.click();
    recorder.element.dispatchEvent(new MouseEvent("mousedown"));
    recorder.element.click();
    recorder.element.focus();
    recorder.element.blur();
    expect(recorder.value).toBe("Control+Shift+3");
    expect(log).toEqual(["started", "ended", "started", "ended", "started", "ended"]);
  });

  it("clears only an optional field with Backspace", () => {
    const optional = field(true);
    optional.recorder.value = "Control+Alt+K";
    optional.recorder.element.click();
    optional.key("Backspace");
    expect(optional.recorder.value).toBe("");
    expect(optional.recorder.element.textContent).toBe("Click to set");
    expect(optional.log).toContain("change");

    const required = field(false);
    required.recorder.value = "Control+Shift+2";
    required.recorder.element.click();
    required.key("Backspace");
    expect(required.recorder.value).toBe("Control+Shift+2");
    expect(required.recorder.isRecording).toBe(true);
  });
});
