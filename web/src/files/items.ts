// The held files as the pet page keeps them: one item per pile, each a file
// or a stack of paths, saved whole through lab_save after every change.

export interface HeldItem {
  id: string;
  kind: "file" | "stack";
  paths: string[];
  name: string;
  addedAt: number;
  locked: boolean;
  snippet: boolean;
}

export interface HeldState {
  items: HeldItem[];
  lastRemoved: HeldItem[];
}

export interface ItemSource {
  now(): number;
  newId(): string;
}

export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part.length > 0);
  return parts.length ? parts[parts.length - 1] : path;
}

function stackName(count: number): string {
  return `${count} items`;
}

function isItem(value: unknown): value is HeldItem {
  if (typeof value !== "object" || value === null) return false;
  const item = value as Partial<HeldItem>;
  return (
    typeof item.id === "string" &&
    Array.isArray(item.paths) &&
    item.paths.length > 0 &&
    item.paths.every((path) => typeof path === "string")
  );
}

// The page's state from a loaded document; anything of another shape is
// left out.
export function readState(document: unknown): HeldState {
  const state = (document as { state?: { items?: unknown; lastRemoved?: unknown } } | null)?.state;
  const list = (value: unknown): HeldItem[] => (Array.isArray(value) ? value.filter(isItem) : []);
  return { items: list(state?.items), lastRemoved: list(state?.lastRemoved) };
}

export class HeldList {
  constructor(
    public state: HeldState,
    private readonly source: ItemSource,
  ) {}

  holds(path: string): boolean {
    return this.state.items.some((item) => item.paths.includes(path));
  }

  // Paths not held yet become new file items at the end; the new items.
  add(paths: string[], snippet: boolean): HeldItem[] {
    const added: HeldItem[] = [];
    for (const path of paths) {
      if (this.holds(path) || added.some((item) => item.paths[0] === path)) continue;
      added.push({
        id: this.source.newId(),
        kind: "file",
        paths: [path],
        name: lastComponent(path),
        addedAt: this.source.now(),
        locked: false,
        snippet,
      });
    }
    this.state.items.push(...added);
    return added;
  }

  remove(ids: string[]): void {
    const removed = this.state.items.filter((item) => ids.includes(item.id));
    if (!removed.length) return;
    this.state.items = this.state.items.filter((item) => !ids.includes(item.id));
    this.state.lastRemoved = removed;
  }

  // Takes one path out of a stack; the path becomes the last removal.
  removeFromStack(id: string, path: string): void {
    const item = this.state.items.find((entry) => entry.id === id);
    if (!item || item.kind !== "stack" || !item.paths.includes(path)) return;
    item.paths = item.paths.filter((entry) => entry !== path);
    if (item.paths.length === 1) {
      item.kind = "file";
      item.name = lastComponent(item.paths[0]);
    } else {
      item.name = stackName(item.paths.length);
    }
    this.state.lastRemoved = [
      {
        id: this.source.newId(),
        kind: "file",
        paths: [path],
        name: lastComponent(path),
        addedAt: this.source.now(),
        locked: false,
        snippet: item.snippet,
      },
    ];
  }

  // Takes paths out of an item, removing the item when none is left.
  removePaths(id: string, paths: string[]): void {
    const item = this.state.items.find((entry) => entry.id === id);
    if (!item) return;
    const taken = item.paths.filter((path) => paths.includes(path));
    if (!taken.length) return;
    if (taken.length === item.paths.length) {
      this.remove([id]);
      return;
    }
    for (const path of taken) this.removeFromStack(id, path);
  }

  // Merges the items into one stack at the place of the first; its id.
  merge(ids: string[]): string | null {
    const chosen = this.state.items.filter((item) => ids.includes(item.id));
    if (chosen.length < 2) return chosen[0]?.id ?? null;
    const paths = chosen.flatMap((item) => item.paths);
    const stack: HeldItem = {
      id: this.source.newId(),
      kind: "stack",
      paths,
      name: stackName(paths.length),
      addedAt: this.source.now(),
      locked: chosen.some((item) => item.locked),
      snippet: chosen.every((item) => item.snippet),
    };
    const at = this.state.items.indexOf(chosen[0]);
    const rest = this.state.items.filter((item) => !ids.includes(item.id));
    rest.splice(Math.min(at, rest.length), 0, stack);
    this.state.items = rest;
    return stack.id;
  }
}

const KINDS: Record<string, string[]> = {
  pdf: ["pdf"],
  image: ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "heic", "heif", "tif", "tiff", "avif", "ico"],
  video: ["mp4", "mov", "mkv", "avi", "webm", "m4v"],
  audio: ["mp3", "wav", "flac", "aac", "m4a", "ogg"],
  archive: ["zip", "rar", "7z", "tar", "gz", "bz2", "xz", "dmg", "iso"],
  word: ["doc", "docx", "odt", "rtf"],
  sheet: ["xls", "xlsx", "xlsm", "csv", "ods"],
  slides: ["ppt", "pptx", "odp"],
  code: ["js", "jsx", "ts", "tsx", "py", "rs", "go", "java", "c", "h", "cpp", "cs", "html", "css", "sh", "ps1", "yaml", "yml", "toml"],
  json: ["json", "jsonc"],
  markdown: ["md", "markdown"],
};

export function extensionOf(path: string): string {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function fileKind(path: string, isDirectory: boolean): string {
  if (isDirectory) return "folder";
  const extension = extensionOf(path);
  for (const [kind, extensions] of Object.entries(KINDS)) if (extensions.includes(extension)) return kind;
  return "generic";
}

// A size as the panel shows it; the byte count's own text comes from the
// caller, which knows the language's plural forms.
export function formatSize(size: number | null, bytesText: (n: number) => string, base = 1024): string {
  if (size === null || !Number.isFinite(size) || size < 0) return "—";
  if (size < base) return bytesText(size);
  const units = ["KB", "MB", "GB", "TB"];
  let value = size / base;
  let unit = 0;
  while (value >= base && unit < units.length - 1) {
    value /= base;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where the open panel goes around the union of its pile and the pet:
// beside it where there is room, else above or below.
export function placePanel(union: Box, work: Box, wanted = { width: 360, height: 300 }): Box {
  const panelWidth = Math.min(wanted.width, work.width);
  const panelHeight = Math.min(wanted.height, work.height);
  const left = union.x - work.x - 8;
  const right = work.x + work.width - (union.x + union.width) - 8;
  const above = union.y - work.y - 8;
  const below = work.y + work.height - (union.y + union.height) - 8;
  const clampX = (x: number, width: number) => Math.min(Math.max(x, work.x), work.x + work.width - width);
  const clampY = (y: number, height: number) => Math.min(Math.max(y, work.y), work.y + work.height - height);
  let box: Box;
  if (left < Math.min(panelWidth, 160) && right < Math.min(panelWidth, 160) && Math.max(above, below) >= 80) {
    const width = panelWidth;
    const height = Math.min(panelHeight, Math.max(above, below));
    const y = below >= above ? union.y + union.height + 8 : union.y - height - 8;
    box = { x: clampX(union.x, width), y, width, height };
  } else {
    const width = Math.min(Math.max(80, Math.min(panelWidth, Math.max(left, right))), work.width);
    const height = panelHeight;
    const centre = union.x + union.width / 2;
    const onRight = centre >= work.x + work.width / 2;
    const x = onRight ? union.x - 8 - width : union.x + union.width + 8;
    const y = Math.round(union.y + union.height / 2 - height / 2);
    box = { x: Math.round(clampX(x, width)), y: clampY(y, height), width, height };
  }
  box.height = Math.max(30, Math.min(box.height, 300, work.y + work.height - box.y));
  return box;
}
