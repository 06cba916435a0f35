// Files dropped on the chat window: the page's own drops (the pickers' kind
// of file) and paths from the window system through the host's drop events,
// whose positions are in device pixels of the window. While `blocked` holds
// (the translations view shows) a drop would go, unseen, with the next
// message, so none is taken. It owns the depth of a drag over the view.
export interface WindowDrop {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export interface DropHooks {
  listen<T>(event: string, handler: (payload: T) => void): void;
  blocked(): boolean;
  files(list: File[]): void;
  paths(paths: string[]): void;
}

export function dropZone(view: HTMLElement, frame: HTMLElement, hooks: DropHooks): void {
  hooks.listen<WindowDrop>("drag-drop", (drop) => {
    if (!drop || typeof drop !== "object") return;
    if (drop.type === "enter" || drop.type === "over") {
      if (!hooks.blocked()) view.dataset.dropping = "";
      return;
    }
    delete view.dataset.dropping;
    if (drop.type !== "drop" || !Array.isArray(drop.paths) || drop.paths.length === 0) return;
    if (hooks.blocked()) return;
    const ratio = window.devicePixelRatio || 1;
    const spot = document.elementFromPoint((drop.position?.x ?? 0) / ratio, (drop.position?.y ?? 0) / ratio);
    if (!spot || !frame.contains(spot)) return;
    hooks.paths(drop.paths.filter((path): path is string => typeof path === "string"));
  });
  let depth = 0;
  view.addEventListener("dragenter", (event) => {
    if (!event.dataTransfer?.types.includes("Files")) return;
    depth += 1;
    view.dataset.dropping = "";
  });
  view.addEventListener("dragover", (event) => {
    if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
  });
  view.addEventListener("dragleave", () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) delete view.dataset.dropping;
  });
  view.addEventListener("drop", (event) => {
    depth = 0;
    delete view.dataset.dropping;
    const list = [...(event.dataTransfer?.files ?? [])];
    if (list.length === 0) return;
    event.preventDefault();
    hooks.files(list);
  });
}
