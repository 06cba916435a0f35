// The clipboard panel's choosing mode: whether rows are being chosen, the
// chosen clips, and the row a Shift+click extends the choice from. It owns
// all three.
import { toggleSelection, type ClipSummary } from "./settings";

export interface ClipSelection {
  readonly selecting: boolean;
  has(id: number): boolean;
  // The chosen clips that are listed, in the list's order.
  listed(list: readonly ClipSummary[]): number[];
  // A row's choice turns over, with Shift the rows from the anchor with it.
  toggle(list: readonly ClipSummary[], index: number, shift: boolean): void;
  // Every listed row chosen, or, when they all are, none.
  toggleAll(list: readonly ClipSummary[]): void;
  // Into or out of the mode, with nothing chosen.
  set(on: boolean): void;
  // After a new search: the clips no longer listed are not chosen.
  prune(list: readonly ClipSummary[]): void;
  clear(): void;
}

export function clipSelection(): ClipSelection {
  let selecting = false;
  const selected = new Set<number>();
  let anchor: number | null = null;
  const listed = (list: readonly ClipSummary[]) => list.filter((clip) => selected.has(clip.id)).map((clip) => clip.id);
  return {
    get selecting() {
      return selecting;
    },
    has: (id) => selected.has(id),
    listed,
    toggle(list, index, shift) {
      toggleSelection(
        list.map((clip) => clip.id),
        selected,
        index,
        anchor,
        shift,
      );
      anchor = index;
    },
    toggleAll(list) {
      if (list.length > 0 && listed(list).length === list.length) selected.clear();
      else for (const clip of list) selected.add(clip.id);
    },
    set(on) {
      selecting = on;
      selected.clear();
      anchor = null;
    },
    prune(list) {
      if (!selecting) return;
      for (const chosen of [...selected]) if (!list.some((clip) => clip.id === chosen)) selected.delete(chosen);
      anchor = null;
    },
    clear: () => selected.clear(),
  };
}
