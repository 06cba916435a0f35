// The hub page's answer to the host's release check: the window may be
// destroyed only while the page holds nothing the user would lose, so the
// page counts its running operations and watches its text fields.
import { invoke } from "../bridge";

let running = 0;

// Counts `work` as running until it settles, and hands it back unchanged.
export function track<T>(work: Promise<T>): Promise<T> {
  running += 1;
  const settle = () => {
    running -= 1;
  };
  work.then(settle, settle);
  return work;
}

// A host command that counts as running until it is answered.
export function call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return track(invoke<T>(name, args));
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

const TEXT_TYPES = new Set(["text", "url", "password", "email", "number"]);

// Textareas and the inputs that hold typed text; an input without a type
// (or with one the browser does not know) is a text input.
function textField(target: EventTarget | null): TextField | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement && TEXT_TYPES.has(target.type)) return target;
  return null;
}

export interface ReleaseGuard {
  // True while releasing the window would lose something.
  busy(): boolean;
  // Answers a release check: forgets fields that are gone, then lets the
  // host release the window unless the page is busy.
  answer(): void;
}

export function startReleaseGuard(doc: Document, release: () => void): ReleaseGuard {
  // The value a field had when it gained the focus, before any change.
  const noted = new WeakMap<TextField, string>();
  // Changed fields with the value they are compared against.
  const changed = new Map<TextField, string>();

  const onFocus = (event: Event) => {
    const field = textField(event.target);
    if (field && !changed.has(field)) noted.set(field, field.value);
  };
  const onInput = (event: Event) => {
    const field = textField(event.target);
    if (!field || changed.has(field)) return;
    changed.set(field, noted.get(field) ?? field.defaultValue);
  };
  // A submitted form has saved what its fields hold.
  const onSubmit = (event: Event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    for (const field of [...changed.keys()]) {
      if (!form.contains(field)) continue;
      changed.delete(field);
      noted.set(field, field.value);
    }
  };
  doc.addEventListener("focusin", onFocus, true);
  doc.addEventListener("input", onInput, true);
  doc.addEventListener("submit", onSubmit, true);

  const busy = (): boolean => {
    if (running > 0) return true;
    if (doc.querySelector("dialog[open]") || doc.querySelector('[aria-busy="true"]')) return true;
    for (const [field, baseline] of changed) {
      if (field.isConnected && field.value !== baseline) return true;
    }
    return false;
  };

  return {
    busy,
    answer() {
      for (const field of [...changed.keys()]) {
        if (!field.isConnected) changed.delete(field);
      }
      if (!busy()) release();
    },
  };
}
