// The hub's clipboard history list: the clips found for the search and the
// filter, the sentence when there are none and the button to the next page.
// It owns the clips listed and its searches.
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { ClipSelection } from "./clipSelection";
import { memoryRow, type RowHooks } from "./memoryRow";
import { clipSearches, SEARCH_PAGE, type ClipSummary, type Filter } from "./settings";

export interface ListHooks extends Omit<RowHooks, "chosen" | "flip"> {
  query(): string;
  filter(): Filter;
  selection: ClipSelection;
  recording(): boolean;
  // The list was drawn again.
  drawn(): void;
}

export interface MemoryList {
  readonly elements: HTMLElement[];
  readonly items: readonly ClipSummary[];
  // A new search, or with `more` the next page after what is listed.
  search(more?: boolean): Promise<void>;
  draw(): void;
  dispose(): void;
}

export function memoryList(hooks: ListHooks): MemoryList {
  const { selection } = hooks;
  const listBox = element("div", "clip-memory-list");
  const empty = element("p", "clip-empty");
  const next = textElement("button", "clip-next", t("clip.next"));
  next.type = "button";
  next.hidden = true;
  let items: ClipSummary[] = [];
  const searches = clipSearches(hooks.call, hooks.alive, hooks.fail);

  const rowHooks: RowHooks = {
    ...hooks,
    chosen: (id) => (selection.selecting ? selection.has(id) : null),
    flip(index, shift) {
      selection.toggle(items, index, shift);
      draw();
    },
  };

  function draw(): void {
    listBox.replaceChildren(...items.map((clip, index) => memoryRow(clip, index, rowHooks)));
    empty.hidden = items.length > 0;
    const filtered = hooks.query() !== "" || hooks.filter() !== "all";
    empty.textContent = t(filtered ? "clip.noMatch" : hooks.recording() ? "clip.empty" : "clip.intro");
    hooks.drawn();
  }

  async function search(more = false): Promise<void> {
    const answer = await searches.run(hooks.query(), hooks.filter(), more ? items.length : 0);
    if (!answer) return;
    if (more) items = [...items, ...answer];
    else {
      items = answer;
      selection.prune(items);
    }
    next.hidden = answer.length !== SEARCH_PAGE;
    draw();
  }

  next.addEventListener("click", () => void search(true));

  return {
    elements: [listBox, empty, next],
    get items() {
      return items;
    },
    search,
    draw,
    dispose: searches.forget,
  };
}
