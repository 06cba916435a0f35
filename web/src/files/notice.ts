// The scene's notice: one short sentence (a file is already held, a drag
// delivered, a save refused) that clears itself after a while. It owns its
// timer. The page opened on its own leaves its place to the style sheet.
import { noticePlace, type Geometry } from "./geometry";
import type { Box } from "./items";

const NOTICE_MS = 2400;

export interface NoticeHooks {
  geometry(): Geometry;
  // What the notice must leave in view, in window pixels.
  fileBoxes(): Box[];
  // The notice came or went: the host fits the window to what shows.
  changed(): void;
}

export interface Notice {
  readonly element: HTMLOutputElement;
  readonly shown: boolean;
  show(text: string): void;
  clear(): void;
  place(): void;
}

export function notice(hooks: NoticeHooks): Notice {
  const element = document.createElement("output");
  element.className = "notice";
  element.setAttribute("aria-live", "polite");
  let timer: ReturnType<typeof setTimeout> | null = null;

  function place(): void {
    if (!element.textContent || document.documentElement.classList.contains("file-transfer-window")) return;
    const size = { width: element.offsetWidth || 300, height: element.offsetHeight || 40 };
    const { x, y } = noticePlace(hooks.geometry(), size, hooks.fileBoxes());
    element.style.left = `${x}px`;
    element.style.top = `${y}px`;
  }

  return {
    element,
    get shown() {
      return element.textContent !== "";
    },
    show(text) {
      element.textContent = text;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        element.textContent = "";
        hooks.changed();
      }, NOTICE_MS);
      place();
      hooks.changed();
    },
    clear: () => void (element.textContent = ""),
    place,
  };
}
