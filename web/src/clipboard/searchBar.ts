// The clipboard panel's top: the search field with the settings and close
// buttons, and under it the filter tabs with the switch into choosing rows.
// It owns the filter and whether the field is inside a composition.
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";
import { iconButton } from "./clipRows";
import type { Filter } from "./settings";

const FILTERS: readonly { filter: Filter; key: string }[] = [
  { filter: "all", key: "clip.filterAll" },
  { filter: "text", key: "clip.filterText" },
  { filter: "image", key: "clip.filterImage" },
];

export interface SearchBarHooks {
  // The query or the filter changed.
  search(): void;
  settings(): void;
  close(): void;
  selectMode(): void;
}

export interface SearchBar {
  readonly header: HTMLElement;
  readonly filters: HTMLElement;
  readonly field: HTMLInputElement;
  readonly filter: Filter;
  readonly composing: boolean;
  // The tabs and the select switch for the list as it stands.
  update(selecting: boolean, listed: number): void;
  // The row the field's arrows stand on, for assistive technology.
  activeRow(id: string | null): void;
}

export function searchBar(hooks: SearchBarHooks): SearchBar {
  const header = element("div", "clip-header");
  const field = element("input", "clip-search", {
    type: "search",
    autocomplete: "off",
    spellcheck: "false",
    role: "combobox",
    "aria-controls": "clip-results",
    "aria-expanded": "true",
    placeholder: t("clip.search"),
    "aria-label": t("clip.search"),
  });
  const settingsButton = iconButton("clip-settings-button", "⚙", t("clip.settings"));
  const closeButton = iconButton("clip-close", "×", t("clip.close"));
  header.append(textElement("span", "clip-search-icon", "⌕"), field, settingsButton, closeButton);

  const filters = element("div", "clip-filters", { role: "tablist" });
  const tabs = new Map<Filter, HTMLButtonElement>();
  for (const { filter: name, key } of FILTERS) {
    const tab = element("button", "clip-tab", { type: "button", role: "tab", "data-filter": name });
    tab.textContent = t(key);
    tabs.set(name, tab);
    filters.append(tab);
  }
  const selectToggle = textElement("button", "clip-select-toggle", t("clip.selectMode"));
  selectToggle.type = "button";
  filters.append(selectToggle);

  let filter: Filter = "all";
  let composing = false;
  field.addEventListener("input", () => hooks.search());
  field.addEventListener("compositionstart", () => (composing = true));
  field.addEventListener("compositionend", () => (composing = false));
  for (const [name, tab] of tabs) {
    tab.addEventListener("click", () => {
      if (name === filter) return;
      filter = name;
      hooks.search();
    });
  }
  selectToggle.addEventListener("click", () => hooks.selectMode());
  settingsButton.addEventListener("click", () => hooks.settings());
  closeButton.addEventListener("click", () => hooks.close());

  return {
    header,
    filters,
    field,
    get filter() {
      return filter;
    },
    get composing() {
      return composing;
    },
    update(selecting, listed) {
      selectToggle.hidden = listed === 0 && !selecting;
      selectToggle.textContent = t(selecting ? "clip.selectDone" : "clip.selectMode");
      for (const [name, tab] of tabs) tab.setAttribute("aria-selected", String(name === filter));
    },
    activeRow(id) {
      if (id) field.setAttribute("aria-activedescendant", id);
      else field.removeAttribute("aria-activedescendant");
    },
  };
}
