// The shortcut recorder: a field that records a key combination as the
// accelerator text the host registers, and shows it in a readable form.
import { t } from "../i18n/language";

const MODIFIER_CODE = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$/;

// The held modifiers in the host's order.
function modifiers(event: KeyboardEvent): string[] {
  const held: string[] = [];
  if (event.ctrlKey) held.push("Control");
  if (event.altKey) held.push("Alt");
  if (event.shiftKey) held.push("Shift");
  if (event.metaKey) held.push("Super");
  return held;
}

// The key part of an accelerator: letters and digits without their prefix,
// every other key by its code.
export function keyName(code: string): string {
  return code.replace(/^Key(?=[A-Z]$)/, "").replace(/^Digit(?=[0-9]$)/, "");
}

const MODIFIER_NAMES: Readonly<Record<string, string>> = {
  Control: "Ctrl",
  CommandOrControl: "Ctrl",
  Alt: "Alt",
  Shift: "Shift",
  Super: "Win",
};

const KEY_SYMBOLS: Readonly<Record<string, string>> = {
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Enter: "↵",
  Tab: "⇥",
  Backspace: "⌫",
  Delete: "⌦",
  Home: "↖",
  End: "↘",
  PageUp: "⇞",
  PageDown: "⇟",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
};

function displayPart(part: string): string {
  if (MODIFIER_NAMES[part]) return MODIFIER_NAMES[part];
  if (part === "Space") return t("keys.space");
  if (KEY_SYMBOLS[part]) return KEY_SYMBOLS[part];
  const pad = /^Numpad(\d)$/.exec(part);
  return pad ? `Num${pad[1]}` : part;
}

// "Control+Shift+ArrowUp" as "Ctrl+Shift+↑".
export function displayAccelerator(accelerator: string): string {
  return accelerator.split("+").map(displayPart).join("+");
}

export type KeyOutcome =
  | { kind: "ignore" } // let the key do what it does (Tab)
  | { kind: "cancel" }
  | { kind: "clear" }
  | { kind: "held"; display: string } // only modifiers so far
  | { kind: "needMods" }
  | { kind: "done"; accelerator: string };

// What a key press means while a field records.
export function recordKey(event: KeyboardEvent, optional: boolean): KeyOutcome {
  // Tab, with Shift too, moves the focus on as everywhere else.
  if (event.code === "Tab" || event.code === "") return { kind: "ignore" };
  const held = modifiers(event);
  if (MODIFIER_CODE.test(event.code)) {
    return { kind: "held", display: `${held.map(displayPart).join("+")}+…` };
  }
  if (held.length === 0) {
    if (event.code === "Escape") return { kind: "cancel" };
    if (optional && (event.code === "Backspace" || event.code === "Delete")) return { kind: "clear" };
    return { kind: "needMods" };
  }
  return { kind: "done", accelerator: [...held, keyName(event.code)].join("+") };
}

export interface RecorderHooks {
  started(): void;
  ended(): void;
}

// One recorder field: a button that holds the stored text in `value`.
// Setting a new text fires `input` and `change` like any other field.
export class ShortcutField {
  readonly element: HTMLButtonElement;
  private stored = "";
  private recording = false;
  private downWhileRecording: boolean | null = null;

  constructor(
    doc: Document,
    readonly optional: boolean,
    private readonly hooks: RecorderHooks,
  ) {
    const element = doc.createElement("button");
    element.type = "button";
    element.className = "ai-recorder";
    this.element = element;
    element.addEventListener("focus", () => this.start());
    element.addEventListener("mousedown", () => {
      this.downWhileRecording = this.recording;
    });
    element.addEventListener("click", () => {
      const wasRecording = this.downWhileRecording ?? this.recording;
      this.downWhileRecording = null;
      if (wasRecording) this.stop();
      else this.start();
    });
    element.addEventListener("blur", () => this.stop());
    element.addEventListener("keydown", (event) => this.onKey(event));
    this.show();
  }

  get value(): string {
    return this.stored;
  }

  set value(text: string) {
    this.stored = text;
    if (!this.recording) this.show();
  }

  get isRecording(): boolean {
    return this.recording;
  }

  private show(text?: string): void {
    this.element.textContent = text ?? (this.stored ? displayAccelerator(this.stored) : t("keys.unset"));
  }

  private start(): void {
    if (this.recording) return;
    this.recording = true;
    this.element.classList.add("recording");
    this.show(t("keys.recording"));
    this.hooks.started();
  }

  private stop(): void {
    if (!this.recording) return;
    this.recording = false;
    this.element.classList.remove("recording");
    this.element.removeAttribute("aria-invalid");
    this.show();
    this.hooks.ended();
  }

  private commit(text: string): void {
    this.stored = text;
    this.stop();
    this.element.dispatchEvent(new Event("input", { bubbles: true }));
    this.element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  private onKey(event: KeyboardEvent): void {
    if (!this.recording) return;
    const outcome = recordKey(event, this.optional);
    if (outcome.kind === "ignore") return;
    event.preventDefault();
    event.stopPropagation();
    switch (outcome.kind) {
      case "cancel":
        return this.stop();
      case "clear":
        return this.commit("");
      case "held":
        return this.show(outcome.display);
      case "needMods":
        this.element.setAttribute("aria-invalid", "true");
        return this.show(t("keys.needMods"));
      case "done":
        return this.commit(outcome.accelerator);
    }
  }
}
