// Makes the pet look at the text caret while the user types in a field, and
// stop looking when the field or the window loses the focus.
import { emit } from "../bridge";
import { element } from "./pageKit";

export type FrameRequest = (callback: () => void) => void;

const nextFrame: FrameRequest = (callback) => void requestAnimationFrame(() => callback());

function insideShell(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

// Where the caret is in the page: a hidden copy of the field with a mark at
// the caret.
function caretPoint(field: HTMLTextAreaElement | HTMLInputElement): { x: number; y: number } {
  const box = field.getBoundingClientRect();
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
    whiteSpace: "pre-wrap",
    overflowWrap: "break-word",
  });
  mirror.textContent = field.value.slice(0, field.selectionStart ?? field.value.length);
  const mark = element("span");
  mark.textContent = "\u200b";
  mirror.append(mark);
  document.body.append(mirror);
  const at = mark.getBoundingClientRect();
  mirror.remove();
  return { x: at.left, y: at.top - field.scrollTop + at.height / 2 };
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
      if (!focused()) return;
      const { x, y } = caretPoint(field);
      emit("bubble-look", { source, x: window.screenX + x, y: window.screenY + y, typing: true }).catch(() => {});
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
