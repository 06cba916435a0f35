// The bubble's window fits its content: whenever the shell changes size the
// page asks the host for that size (the host clamps it and places the window
// beside the pet again), and the host tells the page which side of the pet
// the bubble stands on, where the pet is and how tall the bubble may grow.
import { invoke } from "../bridge";
import { t } from "../i18n/language";
import type { MessageArea } from "./messageArea";
import type { CardState, Mode } from "./stage";

export interface SizerElements {
  shell: HTMLElement;
  answer: HTMLElement;
  history: HTMLButtonElement;
}

export interface SizerHooks {
  mode(): Mode;
  state(): CardState;
  failed(error: unknown): void;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

export interface Sizer {
  resize(): void;
  // The next resize asks for its size even when it did not change.
  forget(): void;
  dispose(): void;
}

// `root` is inert while the clipboard panel borrows the window, which then
// sizes it itself.
export function bubbleSizer(root: HTMLElement, parts: SizerElements, area: MessageArea, hooks: SizerHooks): Sizer {
  const { shell, history } = parts;
  let sized = "";

  function resize(): void {
    area.keepLatest();
    area.trimTopEdge();
    if (root.inert) return;
    const translating = hooks.mode() === "translate";
    history.textContent = translating ? t("bubble.translations") : t("bubble.seeAll");
    history.hidden = !(
      (hooks.mode() === "chat" && area.overflowing()) ||
      (translating && (area.overflowing() || hooks.state() === "answer"))
    );
    const width = shell.offsetWidth;
    const height = shell.offsetHeight;
    if (width <= 0 || height <= 0) return;
    const key = `${width}x${height}`;
    if (key === sized) return;
    sized = key;
    invoke("size_bubble", { width, height }).catch(hooks.failed);
  }

  let observer: ResizeObserver | undefined;
  if (typeof ResizeObserver !== "undefined") {
    observer = new ResizeObserver(() => resize());
    observer.observe(shell);
    // An answer also grows after its paint (a picture loads, a diagram is
    // drawn) while the area stays at its line limit.
    observer.observe(parts.answer);
  }

  hooks.listen<{ side?: unknown; x?: unknown; maxHeight?: unknown }>("bubble-anchor", (anchor) => {
    if (anchor?.side === "above" || anchor?.side === "below") shell.dataset.side = anchor.side;
    if (typeof anchor?.maxHeight === "number") root.style.setProperty("--bubble-available", `${anchor.maxHeight}px`);
    if (typeof anchor?.x === "number") root.style.setProperty("--pet-x", `${anchor.x}px`);
    resize();
  });

  return {
    resize,
    forget() {
      sized = "";
    },
    dispose: () => observer?.disconnect(),
  };
}
