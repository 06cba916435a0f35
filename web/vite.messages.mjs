// Each language's message table as the pages look it up: its own messages
// and, for a key it lacks, those of the languages it falls back to, merged
// when the pages are built. A page then loads one table, not every table of
// its chain (three for Japanese), with the same text for every key.
import { readFileSync } from "node:fs";

const LOCALES = new URL("../apps/shared/locales/", import.meta.url);
const TABLES = "virtual:message-tables";
const TABLE = "virtual:message-table/";

const read = (name) => JSON.parse(readFileSync(new URL(name, LOCALES), "utf8"));

// The registry's chain of a language: its fallback list, then the default,
// each once (as the pages walk it).
function chain(registry, entry) {
  return [...new Set([...entry.fallback, registry.default])];
}

export function messageTables() {
  return {
    name: "message-tables",
    resolveId(id) {
      if (id === TABLES || id.startsWith(TABLE)) return `\0${id}`;
      return null;
    },
    load(id) {
      if (!id.startsWith("\0")) return null;
      const wanted = id.slice(1);
      if (wanted !== TABLES && !wanted.startsWith(TABLE)) return null;
      this.addWatchFile(new URL("registry.json", LOCALES).pathname);
      const registry = read("registry.json");
      if (wanted === TABLES) {
        const loaders = registry.locales.map(
          ({ id: language }) =>
            `  ${JSON.stringify(language)}: () => import(${JSON.stringify(TABLE + language)}).then((m) => m.default),`,
        );
        return `export default {\n${loaders.join("\n")}\n};\n`;
      }
      const entry = registry.locales.find((candidate) => candidate.id === wanted.slice(TABLE.length));
      if (!entry) return null;
      const merged = {};
      for (const language of chain(registry, entry).reverse()) {
        this.addWatchFile(new URL(`${language}.json`, LOCALES).pathname);
        // A chain may name a language that has no table; its keys fall through.
        let table = {};
        try {
          table = read(`${language}.json`);
        } catch (error) {
          if (error.code !== "ENOENT") throw error;
        }
        Object.assign(merged, table);
      }
      // Parsed from a string: faster than an object literal of this size.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(merged))});\n`;
    },
  };
}
