// Handing held files to other programs by dragging a pile or rows out of
// the window: a press that moves 6 px becomes a drag, the host checks the
// files are still there, draws the drag's icon and runs the drag. It owns
// whether a drag runs; a click that ends a drag is no click.
import { t } from "../i18n/language";

const DRAG_START_PX = 6;

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface DragHooks {
  invoke: Invoke;
  notify(text: string): void;
  // A file of the drag the account may not read.
  unreadable(): void;
  // The drag is over, delivered or not.
  ended(): void;
}

export interface DragOut {
  readonly dragging: boolean;
  // Makes `node` a drag source of `paths()`; `before` runs as the drag starts.
  source(node: HTMLElement, paths: () => string[], before?: () => void): void;
  // Whether a click on `node` is one, and not the end of its drag.
  clicked(node: HTMLElement): boolean;
}

export function dragOut(hooks: DragHooks): DragOut {
  const { invoke } = hooks;
  let dragging = false;

  async function run(paths: string[], stillHeld: () => boolean): Promise<void> {
    if (dragging) return;
    dragging = true;
    document.body.dataset.dragging = "true";
    try {
      const existing = await invoke<string[]>("lab_existing", { paths });
      if (!stillHeld()) return;
      if (existing.length < paths.length) {
        hooks.notify(t("files.moved"));
        return;
      }
      const icon = await invoke<string>("lab_preview", { bytes: await previewBytes(paths) });
      if (!stillHeld()) return;
      const verdict = await invoke<string>("lab_drag", { paths, icon });
      hooks.notify(verdict === "Dropped" ? t("files.delivered") : t("files.stillHere"));
    } catch (error) {
      if (String(error).includes("file_unreadable")) hooks.unreadable();
      else hooks.notify(t("files.notSent"));
    } finally {
      dragging = false;
      delete document.body.dataset.dragging;
      hooks.ended();
    }
  }

  return {
    get dragging() {
      return dragging;
    },
    source(node, paths, before) {
      node.addEventListener("pointerdown", (press) => {
        if (press.button !== 0 || (press.target as HTMLElement).closest("button:not(.pile-top), input")) return;
        const startX = press.clientX;
        const startY = press.clientY;
        let buttons = press.buttons;
        document.body.dataset.filePressed = "true";
        try {
          node.setPointerCapture(press.pointerId);
        } catch {
          // a synthetic pointer cannot be captured
        }
        const move = (event: PointerEvent) => {
          buttons = event.buttons;
          if (Math.hypot(event.clientX - startX, event.clientY - startY) < DRAG_START_PX) return;
          end();
          node.dataset.dragged = "true";
          before?.();
          void run(paths(), () => (buttons & 1) === 1 && node.isConnected);
        };
        const end = () => {
          node.removeEventListener("pointermove", move);
          node.removeEventListener("pointerup", end);
          node.removeEventListener("pointercancel", end);
          delete document.body.dataset.filePressed;
        };
        node.addEventListener("pointermove", move);
        node.addEventListener("pointerup", end);
        node.addEventListener("pointercancel", end);
      });
    },
    clicked(node) {
      if (node.dataset.dragged) {
        delete node.dataset.dragged;
        return false;
      }
      return true;
    },
  };
}

// A 48 by 56 picture of the first file with the count, as PNG bytes.
async function previewBytes(paths: string[]): Promise<number[]> {
  const canvas = document.createElement("canvas");
  canvas.width = 48;
  canvas.height = 56;
  const context = canvas.getContext("2d");
  if (context) {
    context.fillStyle = "#f4f1ea";
    context.strokeStyle = "#56664d";
    context.fillRect(3, 3, 40, 42);
    context.strokeRect(3.5, 3.5, 39, 41);
    if (paths.length > 1) {
      context.fillStyle = "#56664d";
      context.beginPath();
      context.arc(37, 43, 10, 0, Math.PI * 2);
      context.fill();
      context.fillStyle = "#ffffff";
      context.font = "bold 10px sans-serif";
      context.textAlign = "center";
      context.fillText(paths.length > 99 ? "99+" : String(paths.length), 37, 46);
    }
  }
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("no preview");
  return [...new Uint8Array(await blob.arrayBuffer())];
}
