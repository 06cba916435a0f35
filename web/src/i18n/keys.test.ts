// Every key the page code names literally must be in the catalogue, so that
// a typo or a forgotten entry fails here instead of showing an empty text.
import { describe, expect, it } from "vitest";
import { registry, type Table } from "./language";

const sources = import.meta.glob<string>(["../**/*.ts", "!../**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});
const tables = import.meta.glob<Table>(
  ["../../../apps/shared/locales/*.json", "!../../../apps/shared/locales/registry.json"],
  { import: "default", eager: true },
);

interface KeyUse {
  texts: string[];
  plurals: string[];
}

// The literal first arguments of t(), tOr() and plural(). Keys built at run
// time (template literals with ${}, variables) cannot be checked here.
function keyUses(source: string): KeyUse {
  const uses: KeyUse = { texts: [], plurals: [] };
  const call = /\b(t|tOr|plural)\(\s*(?:"([^"\\\n]*)"|'([^'\\\n]*)'|`([^`\\$\n]*)`)/g;
  for (const match of source.matchAll(call)) {
    const key = match[2] ?? match[3] ?? match[4];
    (match[1] === "plural" ? uses.plurals : uses.texts).push(key);
  }
  return uses;
}

describe("keyUses", () => {
  it("finds literal keys of the text functions only", () => {
    const source = `
      el.textContent = t("a.b", { n }) + tOr('c.d', "x") + plural(\`e.f\`, 2);
      title = t(
        "g.h",
      );
      t(\`error.\${code}\`); t(key); split("no.key"); format("no.key"); it("no.key");
      const last = plural("i.j", n);
    `;
    expect(keyUses(source)).toEqual({ texts: ["a.b", "c.d", "g.h"], plurals: ["e.f", "i.j"] });
  });
});

describe("the page code's message keys", () => {
  const table = (id: string): Table => tables[`../../../apps/shared/locales/${id}.json`] ?? {};
  const ids = registry.locales.map((entry) => entry.id);

  function missing(want: (use: KeyUse) => string[]): string[] {
    return Object.entries(sources).flatMap(([file, source]) =>
      want(keyUses(source)).flatMap((key) => {
        const absent = ids.filter((id) => !Object.hasOwn(table(id), key));
        return absent.length ? [`${file}: ${key} (${absent.join(", ")})`] : [];
      }),
    );
  }

  it("are in every language's table", () => {
    expect(missing((use) => use.texts)).toEqual([]);
  });

  it("have an .other form in every language's table for each plural", () => {
    expect(missing((use) => use.plurals.map((base) => `${base}.other`))).toEqual([]);
  });
});
