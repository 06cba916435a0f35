// @vitest-environment node
// The layers of web/src, and the check that holds the page modules to them.
// A folder imports only the folders its row of MAY_IMPORT names (itself and
// the root files aside), the rows form no cycle, and the files of one folder
// never import each other in a circle. So every folder can be read, tested
// and loaded without the ones above it, and no module runs into another that
// has not finished loading. The root files of web/src (bridge.ts, base64.ts,
// icons.ts, router.ts) are the floor every folder stands on and import no
// folder; app/ holds the page's entry, the one module that reaches every
// page, and nothing imports it. Test files are not held to the table; the
// test helpers beside them are.
import ts from "typescript";
import { describe, expect, it } from "vitest";

const ROOT = ".";

// Per folder, bottom-up: the folders it may import.
const MAY_IMPORT: Readonly<Record<string, readonly string[]>> = {
  [ROOT]: [],
  i18n: [],
  skin: [],
  phone: [], // the phone's page, built on its own
  chat: ["i18n"], // also the model services, which the hub and the chat window read
  documents: ["i18n"],
  files: ["i18n"],
  reminders: ["i18n"],
  shortcuts: ["i18n"], // the recorder and DEFAULT_SHORTCUTS, for nesto/, tips/ and demo/
  tools: ["i18n"],
  voice: ["i18n"],
  focus: ["i18n", "skin"],
  clipboard: ["chat", "i18n"],
  snip: ["chat", "i18n", "skin"],
  todos: ["chat", "focus", "i18n"],
  pet: ["chat", "files", "focus", "i18n", "voice"],
  library: ["i18n", "pet"],
  demo: ["i18n", "library", "pet", "shortcuts", "skin"],
  tips: ["demo", "i18n", "shortcuts"], // the skill book mounts the demonstrations
  bubble: ["chat", "clipboard", "focus", "i18n", "skin", "snip", "tips", "todos"],
  chatwindow: ["chat", "documents", "i18n", "library", "skin", "snip"],
  nesto: [
    "chat", "chatwindow", "clipboard", "demo", "documents", "focus", "i18n", "library",
    "pet", "reminders", "shortcuts", "skin", "tips", "todos", "tools", "voice",
  ],
  app: ["bubble", "chatwindow", "demo", "files", "focus", "i18n", "nesto", "pet", "snip"],
};

// Every module but the tests, as text, by its path below web/src.
const SOURCES: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>(["./**/*.ts", "!./**/*.test.ts", "!./**/*.d.ts"], {
      query: "?raw",
      import: "default",
      eager: true,
    }),
  ).map(([path, text]) => [path.slice(2), text]),
);

interface Import {
  from: string;
  to: string;
  line: number;
}

// The relative imports of a module, static, dynamic and re-exports alike,
// with the line each names its module on.
function readImports(text: string): { spec: string; line: number }[] {
  return ts
    .preProcessFile(text, true, true)
    .importedFiles.filter((file) => file.fileName.startsWith("."))
    .map((file) => ({ spec: file.fileName, line: text.slice(0, file.pos).split("\n").length }));
}

// The module an import names, or null for a style sheet, a data file or
// anything outside web/src.
function resolve(from: string, spec: string, known: ReadonlySet<string>): string | null {
  const parts = from.split("/").slice(0, -1);
  for (const part of spec.split("/")) {
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else if (part !== ".") {
      parts.push(part);
    }
  }
  const base = parts.join("/");
  return [base, `${base}.ts`, `${base}/index.ts`].find((path) => known.has(path)) ?? null;
}

function layerOf(path: string): string {
  const slash = path.indexOf("/");
  return slash < 0 ? ROOT : path.slice(0, slash);
}

function shown(layer: string): string {
  return layer === ROOT ? "the root files" : `${layer}/`;
}

// A cycle of the graph as the nodes along it, the first repeated at the end,
// or null.
function findCycle(graph: ReadonlyMap<string, readonly string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    const back = path.indexOf(node);
    if (back >= 0) return [...path.slice(back), node];
    if (done.has(node)) return null;
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    done.add(node);
    return null;
  };
  for (const node of graph.keys()) {
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

const known = new Set(Object.keys(SOURCES));
const imports: Import[] = Object.entries(SOURCES).flatMap(([from, text]) =>
  readImports(text).flatMap(({ spec, line }) => {
    const to = resolve(from, spec, known);
    return to ? [{ from, to, line }] : [];
  }),
);

describe("the layers of web/src", () => {
  it("lets a folder import only the folders MAY_IMPORT names for it", () => {
    const refused = imports
      .filter(({ from, to }) => {
        const [mine, theirs] = [layerOf(from), layerOf(to)];
        return mine !== theirs && theirs !== ROOT && !(MAY_IMPORT[mine] ?? []).includes(theirs);
      })
      .map(({ from, to, line }) => {
        const allowed = (MAY_IMPORT[layerOf(from)] ?? []).map(shown).join(", ") || "no folder";
        return `${from}:${line} imports ${to}: ${shown(layerOf(from))} may import ${allowed}`;
      });
    expect(refused).toEqual([]);
  });

  it("gives every folder a row, names only folders with a row, and has no cycle", () => {
    const rowless = [...new Set([...known].map(layerOf))].filter((layer) => !(layer in MAY_IMPORT));
    expect(rowless.map((layer) => `${shown(layer)} has no row in MAY_IMPORT`)).toEqual([]);
    const unknown = Object.entries(MAY_IMPORT).flatMap(([layer, below]) =>
      below.filter((name) => !(name in MAY_IMPORT)).map((name) => `${shown(layer)} names ${name}/, which has no row`),
    );
    expect(unknown).toEqual([]);
    expect(findCycle(new Map(Object.entries(MAY_IMPORT)))?.map(shown).join(" → ") ?? null).toBeNull();
  });

  it("has no import cycle between the files of one folder", () => {
    const within = new Map<string, string[]>();
    const lineOf = new Map<string, number>();
    for (const { from, to, line } of imports) {
      if (layerOf(from) !== layerOf(to)) continue;
      within.set(from, [...(within.get(from) ?? []), to]);
      if (!lineOf.has(`${from} ${to}`)) lineOf.set(`${from} ${to}`, line);
    }
    const cycle = findCycle(within);
    const named = cycle?.map((file, at) => (at + 1 < cycle.length ? `${file}:${lineOf.get(`${file} ${cycle[at + 1]}`)}` : file));
    expect(named?.join(" → ") ?? null).toBeNull();
  });
});

describe("the layer check's own parts", () => {
  it("reads every form of relative import with its line, and none in a comment or a string", () => {
    const text = [
      'import { a } from "./a";',
      "// import './commented';",
      'import type { B } from "../b/b";',
      'export { c } from "./c";',
      "import {",
      "  d,",
      '} from "./d";',
      'const e = () => import("../e/index");',
      'const f = "import(\'./f\')";',
      'import ts from "typescript";',
    ].join("\n");
    expect(readImports(text)).toEqual([
      { spec: "./a", line: 1 },
      { spec: "../b/b", line: 3 },
      { spec: "./c", line: 4 },
      { spec: "./d", line: 7 },
      { spec: "../e/index", line: 8 },
    ]);
    // The entry loads each page lazily: those imports count as well.
    expect(imports.filter(({ from }) => from === "app/main.ts").map(({ to }) => to)).toContain("nesto/index.ts");
  });

  it("finds a cycle that a node outside it leads into, and none in a graph without", () => {
    const graph = new Map([
      ["entry", ["a"]],
      ["a", ["b"]],
      ["b", ["c", "leaf"]],
      ["c", ["a"]],
    ]);
    expect(findCycle(graph)).toEqual(["a", "b", "c", "a"]);
    graph.set("c", ["leaf"]);
    expect(findCycle(graph)).toBeNull();
  });
});
