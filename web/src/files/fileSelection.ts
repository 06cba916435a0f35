// The rows chosen in the open pile's panel, and the row a Shift+click
// extends the choice from. It owns both.
export interface FileSelection {
  readonly size: number;
  has(path: string): boolean;
  // The chosen paths of `paths`, in their order.
  of(paths: readonly string[]): string[];
  // What an action on the panel takes: the chosen paths, else all of them.
  chosenOr(paths: readonly string[]): string[];
  all(): string[];
  add(paths: readonly string[]): void;
  // A row's check box: chosen or not, and the row is the anchor.
  set(path: string, chosen: boolean): void;
  // A click on a row: with Shift the rows from the anchor are chosen too;
  // without, the row's choice turns over and it is the anchor.
  click(paths: readonly string[], path: string, shift: boolean): void;
  // Only this row, unless it is chosen already (a menu or a drag on it);
  // whether the choice changed.
  only(path: string, anchor: boolean): boolean;
  // Forgets paths that are held no more.
  drop(paths: readonly string[]): void;
  clear(): void;
  // A clear that forgets the anchor too (another pile, new files).
  reset(): void;
}

export function fileSelection(): FileSelection {
  const chosen = new Set<string>();
  let anchor: string | null = null;
  const set = (path: string, on: boolean) => {
    if (on) chosen.add(path);
    else chosen.delete(path);
    anchor = path;
  };
  return {
    get size() {
      return chosen.size;
    },
    has: (path) => chosen.has(path),
    of: (paths) => paths.filter((path) => chosen.has(path)),
    chosenOr: (paths) => (chosen.size ? paths.filter((path) => chosen.has(path)) : [...paths]),
    all: () => [...chosen],
    add: (paths) => paths.forEach((path) => chosen.add(path)),
    set,
    click(paths, path, shift) {
      if (shift && anchor && paths.includes(anchor)) {
        const [a, b] = [paths.indexOf(anchor), paths.indexOf(path)].sort((x, y) => x - y);
        paths.slice(a, b + 1).forEach((entry) => chosen.add(entry));
      } else set(path, !chosen.has(path));
    },
    only(path, withAnchor) {
      if (chosen.has(path)) return false;
      chosen.clear();
      chosen.add(path);
      if (withAnchor) anchor = path;
      return true;
    },
    drop(paths) {
      for (const path of paths) chosen.delete(path);
      if (anchor && paths.includes(anchor)) anchor = null;
    },
    clear: () => chosen.clear(),
    reset() {
      chosen.clear();
      anchor = null;
    },
  };
}
