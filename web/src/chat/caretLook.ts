// Makes the pet look at the text caret while the user types in a field, and
// stop looking when the field or the window loses the focus.
import { emit } from "../bridge";
import { element } from "./pageKit";

export type FrameRequest = (callback: () => void) => void;

const nextFrame: FrameRequest = (callback) => void requestAnimationFrame(() => callback());

function insideShell(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

// The caret's end of the selection: where the user is moving to.
function caretIndex(field: HTMLTextAreaElement | HTMLInputElement): number {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  return field.selectionDirection === "backward" ? start : end;
}

// Where the caret is in the page, kept inside the field's box: a hidden copy
// of the field with a mark at the caret. A one-line input has one height to
// look at, its middle. Null while the field is not laid out.
function caretPoint(field: HTMLTextAreaElement | HTMLInputElement): { x: number; y: number } | null {
  const box = field.getBoundingClientRect();
  if (box.width <= 0 && box.height <= 0) return null;
  const oneLine = field instanceof HTMLInputElement;
  const style = getComputedStyle(field);
  const mirror = element("div");
  Object.assign(mirror.style, {
    position: "fixed",
    visibility: "hidden",
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    font: style.font,
    lineHeight: style.lineHeight,
    padding: style.padding,
    border: style.border,
    boxSizing: style.boxSizing,
    whiteSpace: oneLine ? "pre" : "pre-wrap",
    overflowWrap: "break-word",
  });
  mirror.textContent = field.value.slice(0, caretIndex(field));
  const mark = element("span");
  mark.textContent = "\u200b";
  mirror.append(mark);
  document.body.append(mirror);
  const at = mark.getBoundingClientRect();
  mirror.remove();
  const x = at.left - field.scrollLeft;
  const y = oneLine ? box.top + box.height / 2 : at.top - field.scrollTop + at.height / 2;
  const within = (value: number, low: number, size: number) => Math.min(Math.max(value, low), low + size);
  return { x: within(x, box.left, box.width), y: within(y, box.top, box.height) };
}

// `source` is the window's label. Returns the function that stops watching;
// outside the application shell it watches nothing.
export function watchCaretLook(
  field: HTMLTextAreaElement | HTMLInputElement,
  source: string,
  frame: FrameRequest = nextFrame,
): () => void {
  if (!insideShell()) return () => {};
  const detach = new AbortController();
  const focused = () => document.activeElement === field && document.hasFocus();
  let queued = false;
  const look = () => {
    if (queued || !focused()) return;
    queued = true;
    frame(() => {
      queued = false;
      if (!focused() || document.visibilityState === "hidden") return;
      const point = caretPoint(field);
      if (!point) return;
      emit("bubble-look", { source, x: window.screenX + point.x, y: window.screenY + point.y, typing: true }).catch(
        () => {},
      );
    });
  };
  const clear = () => void emit("bubble-look-clear", source).catch(() => {});
  for (const type of ["input", "compositionupdate", "keyup", "click", "focus", "scroll"]) {
    field.addEventListener(type, look, { signal: detach.signal });
  }
  field.addEventListener("blur", clear, { signal: detach.signal });
  window.addEventListener("blur", clear, { signal: detach.signal });
  return () => detach.abort();
}
