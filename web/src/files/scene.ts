// The files the pet holds, drawn as piles beside it in the pet window: a
// click opens a pile into a panel that lists its files, files dropped on the
// pet join a pile, and piles or rows dragged out hand copies to other
// programs. The host fits the window around what this draws from the
// rectangles it reports. Each of these is a part of its own; this page
// builds them and wires them to the host's events.
import "./files.css";
import { failureText } from "../i18n/failures";
import { t } from "../i18n/language";
import { fileDescriptions } from "./descriptions";
import { dragOut } from "./dragOut";
import { fileActions, fileMenu, type MenuHost } from "./fileMenu";
import { fileSelection } from "./fileSelection";
import { DEFAULT_GEOMETRY, geometryHolder, pilePlace, type Geometry } from "./geometry";
import { heldStore } from "./heldStore";
import { HeldList, readState, type HeldItem } from "./items";
import { notice as sceneNotice } from "./notice";
import { permCard } from "./permCard";
import { piles as scenePiles } from "./piles";
import { regionReport } from "./regions";

export type { Geometry } from "./geometry";

// The pet window's page events: its native menu opens through them. A host
// without them offers no menu.
export type FileHost = MenuHost;

export interface SceneOptions {
  host: FileHost;
  petChat?: () => { enabled: boolean; petName: string };
  now?: () => number;
  newId?: () => string;
}

export interface FileScene {
  receive(paths: string[], x: number, y: number, snippet: boolean): string | null;
  readonly list: HeldList;
}

function newUuid(): string {
  return typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

// The cue over the pet while files are dragged over it.
function dropCue(): { element: HTMLElement; hover(at: { active: boolean; x: number; y: number }): void } {
  const cue = document.createElement("div");
  cue.className = "drop-cue";
  cue.textContent = t("files.dropCue");
  cue.hidden = true;
  return {
    element: cue,
    hover({ active, x, y }) {
      cue.hidden = !active;
      if (!active) return;
      cue.style.left = `${Math.max(10, Math.min(x - 52, window.innerWidth - 10 - cue.offsetWidth))}px`;
      cue.style.top = `${Math.max(8, y - 48)}px`;
    },
  };
}

export async function mountFileScene(container: HTMLElement, options: SceneOptions): Promise<FileScene> {
  const { host } = options;
  const invoke = <T>(name: string, args?: Record<string, unknown>) => host.invoke<T>(name, args);
  document.body.classList.add("files-page");
  const [stored, reported] = await Promise.all([
    host.invoke<unknown>("lab_load"),
    host.invoke<Geometry | null>("lab_geometry"),
  ]);
  const geometry = geometryHolder(reported ?? DEFAULT_GEOMETRY);
  const list = new HeldList(readState(stored), {
    now: options.now ?? (() => Date.now()),
    newId: options.newId ?? newUuid,
  });

  const cue = dropCue();
  const notice = sceneNotice({ geometry: geometry.get, fileBoxes: () => view.fileBoxes(), changed: () => regions.send() });
  const card = permCard({
    geometry: geometry.get,
    openSettings: () =>
      void host
        .invoke("open_companion_page", { history: false, section: "access" })
        .catch((error: unknown) => notice.show(failureText(error))),
    changed: () => regions.send(),
  });
  const regions = regionReport(invoke, () => ({
    elements: [...view.regions(), ...(notice.shown ? [notice.element] : []), ...(card.hidden ? [] : [card.element])],
    origin: geometry.get().origin,
    open: view.openId !== null,
  }));
  const selection = fileSelection();
  const actions = fileActions(host, notice.show, () => options.petChat?.());
  const menu = fileMenu(host, actions, removePaths);
  const drag = dragOut({
    invoke,
    notify: notice.show,
    unreadable: () => card.show("appDataDenied"),
    ended: () => settled(view.settle()),
  });
  const descriptions = fileDescriptions(invoke, () => view.draw());
  const view = scenePiles({
    list,
    geometry: geometry.get,
    selection,
    descriptions,
    actions,
    menu,
    drag,
    remove: removePaths,
    redraw: () => view.draw(),
    drawn: () => {
      if (!list.state.items.length) notice.clear();
      notice.place();
      regions.send();
    },
  });
  const store = heldStore(invoke, list, {
    draw: () => view.draw(),
    positions: () => {
      const { origin } = geometry.get();
      return Object.fromEntries(
        list.state.items.map((item, index) => {
          const place = pilePlace(geometry.get(), index);
          return [item.id, { x: place.x - origin.x, y: place.y - origin.y }];
        }),
      );
    },
    refused: notice.show,
  });
  container.replaceChildren(view.element, cue.element, notice.element, card.element);

  // The open panel was placed after it waited: the notice follows it.
  function settled(placed: boolean): void {
    if (!placed) return;
    notice.place();
    regions.send();
  }

  function removePaths(item: HeldItem, paths: string[]): void {
    const taken = paths.filter((path) => item.paths.includes(path));
    if (!taken.length) return;
    const whole = taken.length === item.paths.length && view.openId === item.id;
    list.removePaths(item.id, taken);
    selection.drop(taken);
    if (whole) view.setOpen(null);
    host.invoke("phone_discard", { paths: taken }).catch(() => undefined);
    host.invoke("lab_discard_staged", { paths: taken }).catch(() => undefined);
    store.commit();
  }

  function receive(paths: string[], x: number, y: number, snippet: boolean): string | null {
    const target =
      list.state.items.find((_, index) => {
        const place = pilePlace(geometry.get(), index);
        return Math.hypot(place.x + 32 - x, place.y + 32 - y) < 80;
      }) ?? list.state.items[0];
    const added = list.add(paths, snippet);
    if (!added.length) {
      notice.show(t("files.already"));
      return null;
    }
    if (!snippet) host.invoke("tips_used", { feature: "file-transfer" }).catch(() => undefined);
    const ids = [...(target ? [target.id] : []), ...added.map((item) => item.id)];
    const result = ids.length > 1 ? list.merge(ids) : ids[0];
    view.setOpen(null);
    selection.reset();
    store.commit();
    return result;
  }

  host.listen<{ paths: string[]; x: number; y: number; blocked: number; blockedReason: string | null }>(
    "lab-drop",
    (drop) => {
      if (drop.paths.length) receive(drop.paths, drop.x, drop.y, false);
      if (drop.blocked > 0) card.show(drop.blockedReason === "appDataOff" ? "appDataOff" : "appDataDenied");
    },
  );
  host.listen<{ active: boolean; x: number; y: number }>("lab-hover", cue.hover);
  host.listen<boolean>("lab-expand", (open) => {
    view.setOpen(open ? (list.state.items[0]?.id ?? null) : null);
    selection.clear();
    view.draw();
  });
  host.listen("lab-collapse", () => {
    if (drag.dragging || view.openId === null) return;
    view.setOpen(null);
    view.draw();
  });
  host.listen<Geometry>("lab-layout", (next) => {
    if (!geometry.update(next)) return;
    regions.forget();
    view.relayout();
    card.place();
    notice.place();
    regions.send();
  });
  host.listen<{ left: boolean }>("lab-pointer", (pointer) => {
    if (!pointer.left) {
      cue.hover({ active: false, x: 0, y: 0 });
      delete document.body.dataset.filePressed;
    }
    settled(view.pointer(pointer.left));
  });
  // Files dragged over the window are the host's to take (lab-drop); the
  // web view must neither refuse them nor open them as a page.
  const takeFiles = (event: DragEvent) => {
    if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
  };
  document.addEventListener("dragover", takeFiles);
  document.addEventListener("drop", takeFiles);
  document.addEventListener("keydown", (event) => {
    const item = list.state.items.find((entry) => entry.id === view.openId);
    if (event.key === "Escape") {
      if (!card.hidden) card.hide();
      else view.setOpen(null);
      selection.clear();
      view.draw();
    } else if (item && (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      selection.add(item.paths);
      view.draw();
    } else if (item && selection.size && (event.key === "Delete" || event.key === "Backspace")) {
      removePaths(item, selection.all());
    }
  });
  document.addEventListener("pointerdown", (event) => {
    if (view.openId && !(event.target as HTMLElement).closest?.(".pile")) {
      view.setOpen(null);
      selection.clear();
      view.draw();
    }
  });

  if (list.state.items.length > 1) {
    list.merge(list.state.items.map((item) => item.id));
    store.commit();
  }
  view.draw();
  return { receive, list };
}
