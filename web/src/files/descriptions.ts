// What the host says of each held path (a folder or a file, whether it is
// there, its size), asked once per path and kept for the rows and the pile's
// icons. It owns the answers and the questions still out.
import { plural, t } from "../i18n/language";
import { extensionOf, fileKind, formatSize } from "./items";

interface Description {
  path: string;
  isDirectory: boolean;
  exists: boolean;
  size: number | null;
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface FileDescriptions {
  // Asks for the paths not asked for yet; `described` runs when answers came.
  describe(paths: string[]): void;
  kindOf(path: string): string;
  kindLabel(path: string): string;
  sizeText(path: string): string;
}

export function fileDescriptions(invoke: Invoke, described: () => void): FileDescriptions {
  const answers = new Map<string, Description>();
  const pending = new Set<string>();
  const kindOf = (path: string) => fileKind(path, answers.get(path)?.isDirectory ?? false);
  return {
    describe(paths) {
      const wanted = paths.filter((path) => !answers.has(path) && !pending.has(path));
      if (!wanted.length) return;
      for (const path of wanted) pending.add(path);
      invoke<Description[]>("lab_describe", { paths: wanted })
        .then((list) => {
          for (const answer of list) answers.set(answer.path, answer);
          described();
        })
        .catch(() => undefined)
        .finally(() => wanted.forEach((path) => pending.delete(path)));
    },
    kindOf,
    kindLabel(path) {
      const kind = kindOf(path);
      const label = kind === "json" ? "JSON" : kind === "markdown" ? "Markdown" : t(`kind.${kind}`);
      const extension = extensionOf(path);
      return kind !== "folder" && extension ? `${label} · .${extension}` : label;
    },
    sizeText: (path) => formatSize(answers.get(path)?.size ?? null, (n) => plural("files.bytes", n, { n })),
  };
}
