// The open pile's panel: its count, the actions on the chosen files (or all
// of them), and a row per file with its kind and size, chosen by click,
// Shift+click or its check box, with a menu and a drag of its own. It draws
// from the selection and the descriptions; it owns no state of its own.
import { plural, t } from "../i18n/language";
import type { FileDescriptions } from "./descriptions";
import type { DragOut } from "./dragOut";
import type { FileActions, FileMenu } from "./fileMenu";
import type { FileSelection } from "./fileSelection";
import { lastComponent, type HeldItem } from "./items";

export interface PanelParts {
  selection: FileSelection;
  descriptions: FileDescriptions;
  actions: FileActions;
  menu: FileMenu;
  drag: DragOut;
  remove(item: HeldItem, paths: string[]): void;
  // The choice changed: the scene draws again.
  redraw(): void;
}

export function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className: string, text: string, click: () => void): HTMLButtonElement {
  const made = element("button", className, text);
  made.type = "button";
  made.addEventListener("click", click);
  return made;
}

export function pilePanel(item: HeldItem, parts: PanelParts): HTMLElement {
  const { selection, actions } = parts;
  const panel = element("div", "panel");
  panel.setAttribute("role", "dialog");
  const head = element("div", "panel-head");
  const count = element(
    "span",
    "panel-count",
    plural("files.items", item.paths.length, { n: item.paths.length }) +
      (selection.size ? plural("files.selected", selection.size, { n: selection.size }) : ""),
  );
  const chosen = () => selection.chosenOr(item.paths);
  const removeSelected = button("remove-selected", t("files.removeSelected"), () => parts.remove(item, selection.all()));
  removeSelected.hidden = selection.size === 0;
  head.append(
    element("strong", "panel-title", t("files.title")),
    count,
    removeSelected,
    button("send-phone", t("files.sendPhone"), () => void actions.toPhone(chosen())),
    button("reveal", t("files.revealWin"), () => actions.reveal(chosen())),
  );
  const chat = actions.petChat();
  if (chat?.enabled) head.append(button("send-pet", t("files.sendPet", { pet: chat.petName || t("app.name") }), () => void actions.toPet(chosen())));

  const columns = element("div", "panel-columns");
  const all = element("input", "select-all");
  all.type = "checkbox";
  all.setAttribute("aria-label", t("files.selectAll"));
  all.checked = selection.size === item.paths.length;
  all.indeterminate = selection.size > 0 && selection.size < item.paths.length;
  all.addEventListener("change", () => {
    if (all.checked) selection.add(item.paths);
    else selection.clear();
    parts.redraw();
  });
  columns.append(all, element("span", "", t("files.name")), element("span", "", t("files.kind")), element("span", "", t("files.size")));

  const rows = element("ul", "panel-list");
  rows.setAttribute("role", "listbox");
  rows.setAttribute("aria-multiselectable", "true");
  rows.append(...item.paths.map((path) => row(item, path, parts)));
  panel.append(head, columns, rows);
  return panel;
}

function row(item: HeldItem, path: string, parts: PanelParts): HTMLElement {
  const { selection, descriptions } = parts;
  const name = lastComponent(path);
  const line = element("li", "row");
  line.setAttribute("role", "option");
  line.setAttribute("aria-selected", String(selection.has(path)));
  line.title = path;
  line.dataset.path = path;
  const box = element("input", "row-check");
  box.type = "checkbox";
  box.checked = selection.has(path);
  box.setAttribute("aria-label", t("files.selectOne", { name }));
  box.addEventListener("change", () => {
    selection.set(path, box.checked);
    parts.redraw();
  });
  const remove = button("row-remove", "×", () => parts.remove(item, [path]));
  remove.title = t("files.removeThis");
  remove.setAttribute("aria-label", t("files.removeOne", { name }));
  line.append(
    box,
    element("span", `kind-icon kind-${descriptions.kindOf(path)}`),
    element("span", "row-name", name),
    element("span", "row-kind", descriptions.kindLabel(path)),
    element("span", "row-size", descriptions.sizeText(path)),
    remove,
  );
  line.addEventListener("click", (event) => {
    if (!parts.drag.clicked(line) || (event.target as HTMLElement).closest("button, input")) return;
    selection.click(item.paths, path, event.shiftKey);
    parts.redraw();
  });
  parts.menu.on(line, () => {
    if (selection.only(path, true)) parts.redraw();
    parts.menu.open(item, selection.of(item.paths));
  });
  parts.drag.source(
    line,
    () => (selection.has(path) ? selection.of(item.paths) : [path]),
    () => void selection.only(path, false),
  );
  return line;
}

// Widens the placed panel's kind column to its longest label where the
// names and sizes leave room for it: the size column gives what its longest
// size does not need, a name column of short names gives the rest, and long
// names share the room with the kind half and half. The columns are never
// wider than the style sheet's 64 px (size) nor narrower than its 90 px
// (kind).
export function fitColumns(panel: HTMLElement, textWidth: (cell: HTMLElement) => number = laidOutWidth): void {
  const cells = (name: string) => [...panel.querySelectorAll<HTMLElement>(name)];
  const [names, kinds, sizes] = [cells(".row-name"), cells(".row-kind"), cells(".row-size")];
  if (names.length === 0) return;
  panel.style.removeProperty("--kind-width");
  panel.style.removeProperty("--size-width");
  const widest = (row: HTMLElement[]) => Math.max(...row.map(textWidth));
  const size = Math.min(64, Math.ceil(widest(sizes)));
  const room = names[0].offsetWidth + kinds[0].offsetWidth + (64 - size);
  const kind = Math.ceil(Math.max(90, Math.min(widest(kinds), room - Math.min(widest(names), room / 2))));
  if (kind <= 90) return;
  panel.style.setProperty("--kind-width", `${kind}px`);
  panel.style.setProperty("--size-width", `${Math.max(size, 64 - (kind - 90))}px`);
}

// The width of a cell's text as laid out, whatever its cell cuts off.
function laidOutWidth(cell: HTMLElement): number {
  const range = cell.ownerDocument.createRange();
  range.selectNodeContents(cell);
  return typeof range.getBoundingClientRect === "function" ? range.getBoundingClientRect().width : 0;
}
