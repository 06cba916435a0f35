// The hub's clipboard history toolbar: the search field, the filter tabs
// and the switch into choosing rows, with the bar of the choice under it
// (choose all, delete the chosen, done). It owns the filter.
import { watchCaretLook } from "../chat/caretLook";
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { Filter } from "./settings";

export interface ToolbarHooks {
  search(): void;
  selectMode(): void;
  selectAll(): void;
  deleteSelected(): void;
  done(): void;
}

export interface ControlState {
  selecting: boolean;
  listed: number;
  chosen: number;
  deleting: boolean;
}

export interface MemoryToolbar {
  readonly toolbar: HTMLElement;
  readonly batch: HTMLElement;
  readonly field: HTMLInputElement;
  readonly filter: Filter;
  update(state: ControlState): void;
  dispose(): void;
}

export function memoryToolbar(hooks: ToolbarHooks): MemoryToolbar {
  const toolbar = element("div", "clip-toolbar");
  const field = element("input", "clip-search", { type: "search", placeholder: t("clip.search"), "aria-label": t("clip.search") });
  const stopLook = watchCaretLook(field, "nesto");
  let filter: Filter = "all";
  const tabs = new Map<Filter, HTMLButtonElement>();
  for (const [name, key] of [["all", "clip.filterAll"], ["text", "clip.filterText"], ["image", "clip.filterImage"]] as const) {
    const tab = textElement("button", "clip-tab", t(key));
    tab.type = "button";
    tab.dataset.filter = name;
    tab.setAttribute("aria-selected", String(name === filter));
    tabs.set(name, tab);
  }
  const selectToggle = textElement("button", "clip-select-toggle", t("clip.selectMode"));
  selectToggle.type = "button";
  toolbar.append(field, ...tabs.values(), selectToggle);

  const batch = element("div", "clip-batch");
  batch.hidden = true;
  const button = (text: string, click: () => void) => {
    const made = textElement("button", "", text);
    made.type = "button";
    made.addEventListener("click", click);
    return made;
  };
  const selectAll = button(t("clip.selectAll"), hooks.selectAll);
  const deleteSelected = button("", hooks.deleteSelected);
  const done = button(t("clip.selectDone"), hooks.done);
  batch.append(selectAll, deleteSelected, done);

  field.addEventListener("input", () => hooks.search());
  for (const [name, tab] of tabs) {
    tab.addEventListener("click", () => {
      if (name === filter) return;
      filter = name;
      for (const [other, node] of tabs) node.setAttribute("aria-selected", String(other === name));
      hooks.search();
    });
  }
  selectToggle.addEventListener("click", () => hooks.selectMode());

  return {
    toolbar,
    batch,
    field,
    get filter() {
      return filter;
    },
    update({ selecting, listed, chosen, deleting }) {
      selectToggle.hidden = !(listed > 0 || selecting);
      selectToggle.textContent = t(selecting ? "clip.selectDone" : "clip.selectMode");
      batch.hidden = !selecting;
      const all = listed > 0 && chosen === listed;
      selectAll.textContent = t(all ? "clip.unselectAll" : "clip.selectAll");
      deleteSelected.textContent = t("clip.deleteSelected", { n: chosen });
      deleteSelected.disabled = chosen === 0 || deleting;
      selectAll.disabled = deleting;
      done.disabled = deleting;
    },
    dispose: stopLook,
  };
}
