// The piles beside the pet, one per held item, and the panel of the one
// that is open. It owns which pile is open, whether the pointer's button is
// down and whether the open panel waits to be placed: a new geometry moves what is drawn instead of drawing it
// again, so a pressed or dragged pile keeps its element, and the panel waits
// for the button's release or the drag's end, as it would jump under the
// pointer.
import { plural, t } from "../i18n/language";
import { panelPlace, pilePlace, type Geometry } from "./geometry";
import type { Box, HeldItem, HeldList } from "./items";
import { element, fitColumns, pilePanel, type PanelParts } from "./pilePanel";

export interface PilesHooks extends PanelParts {
  list: HeldList;
  geometry(): Geometry;
  // The piles moved or changed: what stands beside them follows.
  drawn(): void;
}

export interface Piles {
  readonly element: HTMLElement;
  readonly openId: string | null;
  // Opens the pile (or none) at the next draw.
  setOpen(id: string | null): void;
  draw(): void;
  relayout(): void;
  // The pointer's button went down or up; the panel that waited for it is
  // placed once it is up, and whether one waited is the answer.
  pointer(down: boolean): boolean;
  // Places the panel that waited for the button or the drag; whether one
  // waited.
  settle(): boolean;
  // What a notice must leave in view: every pile (its remove button stands
  // out by a few pixels) and the open panel, in window pixels.
  fileBoxes(): Box[];
  // What the host must keep clickable.
  regions(): Element[];
}

export function piles(hooks: PilesHooks): Piles {
  const { list, selection, descriptions } = hooks;
  const element_ = element("section", "piles");
  let openId: string | null = null;
  let placementPending = false;
  let pressed = false;
  // The pile pressed last keeps its tooltip away until the pointer goes
  // elsewhere: the pile drawn again under the pointer would otherwise show
  // it again over the pet and the panel the click opened.
  let quiet: string | null = null;

  const place = (index: number) => pilePlace(hooks.geometry(), index);
  const tooltip = (item: HeldItem) => item.paths.join("\n");
  const each = () => [...element_.querySelectorAll<HTMLElement>(".pile")];

  // The panel is worked out relative to the pet's cell, and reported only
  // once it is placed: the host fits the window to what is reported, and a
  // panel reported where it first lands would pull the window one way and
  // the placed one back.
  function placeOpen(): void {
    each().forEach((pile, index) => {
      if (!pile.classList.contains("expanded")) return;
      const top = pile.querySelector<HTMLElement>(".pile-top");
      const panel = pile.querySelector<HTMLElement>(".panel");
      if (!top || !panel) return;
      const box = panelPlace(hooks.geometry(), index, { width: top.offsetWidth || 64, height: top.offsetHeight || 80 });
      panel.style.left = `${box.x}px`;
      panel.style.top = `${box.y}px`;
      panel.style.width = `${box.width}px`;
      panel.style.maxHeight = `${box.height}px`;
      panel.classList.add("placed");
      fitColumns(panel);
    });
  }

  function pile(index: number): HTMLElement {
    const item = list.state.items[index];
    const at = place(index);
    const node = element("div", "pile");
    node.dataset.id = item.id;
    if (item.snippet) node.dataset.phone = "true";
    node.style.left = `${at.x}px`;
    node.style.top = `${at.y}px`;
    const top = element("button", "pile-top");
    top.type = "button";
    if (quiet !== item.id) top.title = tooltip(item);
    top.addEventListener("pointerdown", () => {
      quiet = item.id;
      top.removeAttribute("title");
    });
    top.setAttribute(
      "aria-label",
      item.paths.length > 1 ? plural("files.heldCount", item.paths.length, { n: item.paths.length }) : item.name,
    );
    const kinds = [...new Set(item.paths.map(descriptions.kindOf))].slice(0, 3);
    const sheets = Math.min(3, item.paths.length);
    for (let i = 0; i < sheets; i += 1) top.append(element("span", `sheet kind-icon kind-${kinds[i % kinds.length]}`));
    top.append(
      element("span", "count", String(item.paths.length)),
      element(
        "span",
        "file-name",
        item.paths.length === 1 ? item.name : plural("files.count", item.paths.length, { n: item.paths.length }),
      ),
    );
    top.addEventListener("click", () => {
      if (!hooks.drag.clicked(top)) return;
      openId = openId === item.id ? null : item.id;
      selection.reset();
      draw();
    });
    hooks.drag.source(top, () => item.paths);
    hooks.menu.on(top, () => hooks.menu.open(item, item.paths));
    const remove = element("button", "pile-remove", "×");
    remove.type = "button";
    remove.title = t("files.remove");
    remove.addEventListener("click", () => hooks.remove(item, item.paths));
    node.append(top, remove);
    if (item.id === openId) {
      node.classList.add("expanded");
      node.append(pilePanel(item, hooks));
    }
    return node;
  }

  function draw(): void {
    // The piles stand at the pet's right, where a sleeping pet's marks would
    // go; while it holds any, the marks go to the left of its head.
    document.body.dataset.holding = String(list.state.items.length > 0);
    if (openId && !list.state.items.some((item) => item.id === openId)) openId = null;
    element_.replaceChildren(...list.state.items.map((_, index) => pile(index)));
    list.state.items.forEach((item) => descriptions.describe(item.paths));
    placementPending = false;
    placeOpen();
    hooks.drawn();
  }

  function settle(): boolean {
    if (!placementPending) return false;
    placementPending = false;
    placeOpen();
    return true;
  }

  document.addEventListener("pointerover", (event) => {
    if (quiet === null) return;
    const top = (event.target as Element | null)?.closest?.<HTMLElement>(".pile-top");
    if (top?.closest<HTMLElement>(".pile")?.dataset.id === quiet) return;
    const quietTop = each().find((node) => node.dataset.id === quiet)?.querySelector<HTMLElement>(".pile-top");
    const item = list.state.items.find((held) => held.id === quiet);
    if (quietTop && item) quietTop.title = tooltip(item);
    quiet = null;
  });

  return {
    element: element_,
    get openId() {
      return openId;
    },
    setOpen: (id) => void (openId = id),
    draw,
    relayout() {
      each().forEach((node, index) => {
        const at = place(index);
        node.style.left = `${at.x}px`;
        node.style.top = `${at.y}px`;
      });
      if (pressed || hooks.drag.dragging) placementPending = true;
      else placeOpen();
    },
    pointer(down) {
      pressed = down;
      return !down && settle();
    },
    settle,
    fileBoxes() {
      const boxes: Box[] = [];
      each().forEach((node, index) => {
        const at = place(index);
        const top = node.querySelector<HTMLElement>(".pile-top");
        const width = top?.offsetWidth || 64;
        const height = top?.offsetHeight || 80;
        boxes.push({ x: at.x - 6, y: at.y - 6, width: width + 12, height: height + 12 });
        const panel = node.querySelector<HTMLElement>(".panel.placed");
        if (panel) {
          boxes.push({
            x: at.x + Number.parseFloat(panel.style.left),
            y: at.y + Number.parseFloat(panel.style.top),
            width: panel.offsetWidth || Number.parseFloat(panel.style.width),
            height: panel.offsetHeight || Number.parseFloat(panel.style.maxHeight),
          });
        }
      });
      return boxes;
    },
    regions: () => [...element_.querySelectorAll(".pile-top, .panel, .pile-remove, .count")],
  };
}
