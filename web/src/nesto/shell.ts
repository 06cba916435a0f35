// The hub's frame: the rail, the five tabs with their indicator, and one
// panel per block, exactly one of them visible.
import { t } from "../i18n/language";
import { BLOCKS, TAB_KEYS, type Block } from "./blocks";
import { createIndicator } from "./indicator";

export interface SelectOptions {
  animate?: boolean; // move the indicator on its spring (default on)
  remember?: boolean; // hand the block to the host (default on)
}

export interface Shell {
  readonly element: HTMLElement;
  current(): Block;
  panel(block: Block): HTMLElement;
  select(block: Block, options?: SelectOptions): void;
  // Puts the indicator under the selected tab at once, for a new layout.
  layout(): void;
}

// `remember` hands a newly selected block to the host.
export function createShell(doc: Document, remember: (block: Block) => void): Shell {
  const element = doc.createElement("div");
  element.className = "nesto";

  // The rail's pet roster, its import key, the skills key and the theme key
  // come with the pet library, the skill book and the hub's look.
  const rail = doc.createElement("aside");
  rail.className = "nesto-rail";
  const brand = doc.createElement("div");
  brand.className = "nesto-brand";
  brand.textContent = t("app.name");
  rail.append(brand);

  const main = doc.createElement("div");
  main.className = "nesto-main";
  const tabList = doc.createElement("div");
  tabList.className = "nesto-tabs";
  tabList.setAttribute("role", "tablist");
  tabList.setAttribute("aria-label", t("nesto.blocks"));
  const bar = doc.createElement("span");
  bar.className = "nesto-indicator";
  bar.setAttribute("aria-hidden", "true");

  const tabs = new Map<Block, HTMLButtonElement>();
  const panels = new Map<Block, HTMLElement>();
  for (const block of BLOCKS) {
    const tab = doc.createElement("button");
    tab.type = "button";
    tab.className = "nesto-tab";
    tab.id = `nesto-tab-${block}`;
    tab.dataset.block = block;
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-controls", `nesto-panel-${block}`);
    tab.textContent = t(TAB_KEYS[block]);
    tabs.set(block, tab);

    const panel = doc.createElement("section");
    panel.className = "nesto-panel";
    panel.id = `nesto-panel-${block}`;
    panel.dataset.for = block;
    panel.setAttribute("role", "tabpanel");
    panel.setAttribute("aria-labelledby", tab.id);
    panels.set(block, panel);
  }
  tabList.append(...tabs.values(), bar);
  main.append(tabList, ...panels.values());
  element.append(rail, main);

  const indicator = createIndicator(bar);
  let shown: Block | null = null;

  const select = (block: Block, { animate = true, remember: keep = true }: SelectOptions = {}) => {
    if (block === shown) return;
    shown = block;
    for (const [name, tab] of tabs) tab.setAttribute("aria-selected", String(name === block));
    for (const [name, panel] of panels) panel.hidden = name !== block;
    const tab = tabs.get(block)!;
    element.dataset.block = block;
    element.dataset.title = (tab.textContent ?? "").trim();
    if (keep) remember(block);
    // Leaving the pet block is where the settings page reloads its data;
    // that comes with the settings page.
    indicator.moveTo(tab, animate);
  };

  tabList.addEventListener("click", (event) => {
    const tab = (event.target as Element | null)?.closest<HTMLElement>(".nesto-tab");
    const block = tab?.dataset.block as Block | undefined;
    if (block) select(block);
  });

  select("pet", { animate: false, remember: false });
  return {
    element,
    current: () => shown!,
    panel: (block) => panels.get(block)!,
    select,
    layout: () => indicator.moveTo(tabs.get(shown!)!, false),
  };
}
