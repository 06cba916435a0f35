// The pages' language: chosen once when the page loads, fixed until it
// reloads. Every page module takes its texts from here, and waits for
// `languageReady` before it renders anything.
import { invoke, listen } from "../bridge";
import registryJson from "../../../apps/shared/locales/registry.json";
import mergedTables from "virtual:message-tables";
import { clockOptions } from "../clock";

export interface LocaleEntry {
  id: string;
  htmlLang: string;
  hreflang: string;
  dateLocale: string;
  nativeName: string;
  shortLabel: string;
  matchTags: string[];
  fallback: string[];
  hour12: boolean;
  websitePath: string;
  guidePath: string;
  brain: {
    promptMode: string;
    promptName: string;
    promptNameZh: string;
    defaultPartnerZh: string;
    selfPattern: string;
    scriptHeuristic?: string;
  };
}

export interface Registry {
  default: string;
  systemFallback: string;
  locales: LocaleEntry[];
}

// The same file the host compiles in, so both sides agree on ids and chains.
export const registry: Registry = registryJson;

// The registry's languages in registry order (the settings page's picker).
export const languages: readonly LocaleEntry[] = registry.locales;

// The categories a plural form can be named by, as the engine's rules answer.
const PLURAL_CATEGORIES: readonly Intl.LDMLPluralRule[] = ["zero", "one", "two", "few", "many", "other"];

export type Table = Readonly<Record<string, string>>;
export type TableLoader = () => Promise<Table>;
export type MessageArgs = Readonly<Record<string, string | number>>;

// The loader of the page's language alone. Its chunk holds the messages of
// the language's whole chain, merged when the pages are built, so a later
// table of the chain has nothing to add and is not loaded.
function ownTable(id: string): Readonly<Record<string, TableLoader>> {
  const language = entryFor(registry, id).id;
  return Object.hasOwn(mergedTables, language) ? { [language]: mergedTables[language] } : {};
}

function isRegistryId(reg: Registry, value: unknown): value is string {
  return typeof value === "string" && reg.locales.some((entry) => entry.id === value);
}

// The entry of an id, else the default's, else the first.
function entryFor(reg: Registry, id: string): LocaleEntry {
  return (
    reg.locales.find((entry) => entry.id === id) ??
    reg.locales.find((entry) => entry.id === reg.default) ??
    reg.locales[0]
  );
}

// The ids a key is looked up in, in order: the entry's fallback list, then
// the default, each once.
export function lookupChain(reg: Registry, id: string): string[] {
  return [...new Set([...entryFor(reg, id).fallback, reg.default])];
}

// The language of a page outside the shell, from its address alone. Without
// an address (no browser around us) there is nothing to go on but the default.
export function chooseFromAddress(reg: Registry, address: URL | null): string {
  if (!address) return reg.default;
  const asked = address.searchParams.get("lang");
  if (isRegistryId(reg, asked)) return asked;

  const path = address.pathname.toLowerCase() || "/";
  // Longest first, so a site path nested inside another one wins over it.
  const candidates = reg.locales
    .filter((entry) => entry.websitePath !== "/")
    .sort((a, b) => b.websitePath.length - a.websitePath.length);
  for (const entry of candidates) {
    const base = entry.websitePath.replace(/\/+$/, "").toLowerCase();
    if (base === "") continue;
    if (path === base || path.startsWith(base + "/")) return entry.id;
  }
  return reg.default;
}

// Fills "{name}" placeholders in one pass. Values are not scanned again, so a
// value that happens to contain "{x}" comes out as written; placeholders with
// no argument stay as they are. Only the arguments' own properties count,
// so "{constructor}" never picks up something from Object.prototype.
export function fillPlaceholders(text: string, args: MessageArgs): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(args, name) ? String(args[name]) : whole,
  );
}

export interface Messages {
  readonly entry: LocaleEntry;
  text(key: string, args?: MessageArgs): string;
  textOr(key: string, fallback: string): string;
  plural(base: string, count: number, args?: MessageArgs): string;
}

// Loads the tables of a language's chain in parallel and answers lookups
// from them. A table that has no module, or whose chunk fails to load, is
// left out: its keys fall through to the next language of the chain.
export async function loadMessages(
  reg: Registry,
  id: string,
  loaders: Readonly<Record<string, TableLoader>>,
): Promise<Messages> {
  const entry = entryFor(reg, id);
  const chain = lookupChain(reg, entry.id);
  const loaded = await Promise.all(
    chain.map(async (tableId): Promise<Table | null> => {
      if (!Object.hasOwn(loaders, tableId)) return null;
      try {
        return await loaders[tableId]();
      } catch (error) {
        console.error(`the "${tableId}" message table failed to load:`, error);
        return null;
      }
    }),
  );
  const tables = loaded.filter((table): table is Table => table !== null);
  // Made at the first counted message: the rules load the engine's locale
  // data, which a page that counts nothing never needs.
  let rules: Intl.PluralRules | undefined;

  const find = (key: string): string | undefined => {
    for (const table of tables) {
      if (Object.hasOwn(table, key) && typeof table[key] === "string") return table[key];
    }
    return undefined;
  };

  // A counted message has a form per plural category beside it: the form
  // of the count's category, else its ".other" form, else the key's own text.
  // A message that only shows its count has no forms, and needs no rules:
  // the focus clock's round, on screen for the whole session, would load
  // them for nothing.
  // The tables are fixed until the page reloads, so each key is looked at once.
  const withForms = new Map<string, boolean>();
  const hasForms = (key: string): boolean => {
    let forms = withForms.get(key);
    if (forms === undefined) {
      forms = PLURAL_CATEGORIES.some((category) => find(`${key}.${category}`) !== undefined);
      withForms.set(key, forms);
    }
    return forms;
  };
  const counted = (key: string, count: number): string | undefined => {
    if (!hasForms(key)) return find(key);
    return (
      find(`${key}.${(rules ??= new Intl.PluralRules(entry.dateLocale)).select(count)}`) ?? find(`${key}.other`) ?? find(key)
    );
  };

  const text = (key: string, args: MessageArgs = {}): string => {
    const found = typeof args.n === "number" && Number.isFinite(args.n) ? counted(key, args.n) : find(key);
    return found === undefined ? "" : fillPlaceholders(found, args);
  };

  return {
    entry,
    text,
    textOr: (key, fallback) => find(key) ?? fallback,
    plural: (base, count, args = {}) => {
      const found = counted(base, count);
      return found === undefined ? "" : fillPlaceholders(found, { n: count, ...args });
    },
  };
}

// Until the tables are in, every lookup comes up empty.
let messages: Messages = {
  entry: entryFor(registry, registry.default),
  text: () => "",
  textOr: (_key, fallback) => fallback,
  plural: () => "",
};

// The message of a key with its placeholders filled; empty when no table of
// the page's chain has the key. With a number n the form of n's plural
// category is used where the key has one ("focus.done2.one").
export function t(key: string, args?: MessageArgs): string {
  return messages.text(key, args);
}

// The message of a key as written (placeholders untouched), or the caller's
// fallback when no table has the key.
export function tOr(key: string, fallback: string): string {
  return messages.textOr(key, fallback);
}

// The plural form of `base` for a count, filled with n = count (an argument
// named n wins). Forms missing for the language's category fall back to
// ".other", then to the base's own text.
export function plural(base: string, count: number, args?: MessageArgs): string {
  return messages.plural(base, count, args);
}

// The page's language: a registry id.
export function pageLanguage(): string {
  return messages.entry.id;
}

// The locale for every date and time format and for plural rules.
export function dateLocale(): string {
  return messages.entry.dateLocale;
}

// The host's clock: the system's time locale where it names one, else the
// interface language's own (the host decides both); null outside the
// program or before the host answered, and then the language's own counts.
let hostHour12: boolean | null = null;

// Whether the pages show and ask for times on the 12-hour clock.
export function hour12(): boolean {
  return hostHour12 ?? messages.entry.hour12;
}

// The hour and minute of every time of day the pages show, in one form for
// the whole program, so the clipboard, the chat, the to-dos and the
// reminders never disagree about what "now" looks like: "3:05 PM" on the
// 12-hour clock, "15:05" on the 24-hour one.
export function clockFormat(): Intl.DateTimeFormatOptions {
  return clockOptions(hour12());
}

// A moment's time of day in the date locale, in the program's one form.
export function clockText(at: Date | number): string {
  return new Intl.DateTimeFormat(dateLocale(), clockFormat()).format(at);
}

// A stored time of day, "HH:MM", as the pages show it; anything else as it is.
export function clockOfDay(time: string): string {
  const match = /^(\d{1,2}):(\d{2})$/.exec(time);
  if (!match || Number(match[1]) > 23 || Number(match[2]) > 59) return time;
  return clockText(new Date(2000, 0, 1, Number(match[1]), Number(match[2])));
}

function pageAddress(): URL | null {
  if (typeof location === "undefined") return null;
  try {
    return new URL(location.href);
  } catch {
    return null;
  }
}

function insideShell(): boolean {
  return typeof window !== "undefined" && window.webkit?.messageHandlers?.tovel !== undefined;
}

// The shell's interface language; a failed call or an answer that is not a
// registry id gives the default.
async function askShellLanguage(): Promise<string> {
  try {
    const answer = await invoke<unknown>("app_language");
    return isRegistryId(registry, answer) ? answer : registry.default;
  } catch {
    return registry.default;
  }
}

// Sets the document's language and title. The pet window carries the
// product's name, every other window the hub's title.
export function nameDocument(): void {
  if (typeof document === "undefined") return;
  document.documentElement.lang = messages.entry.htmlLang;
  const isPet = pageAddress()?.searchParams.has("pet") ?? false;
  document.title = isPet ? t("app.name") : t("host.nestoTitle");
}

// The host's clock; a failed call or an answer that is not true or false
// leaves the language's own.
async function askShellHour12(): Promise<boolean | null> {
  try {
    const answer = await invoke<unknown>("app_hour12");
    return typeof answer === "boolean" ? answer : null;
  } catch {
    return null;
  }
}

async function start(): Promise<void> {
  let id: string;
  if (insideShell()) {
    const chosen = askShellLanguage();
    const clock = askShellHour12();
    // Listening before the first answer arrives means a change saved while
    // the page is still loading is not missed. A page never re-renders in
    // place: a different language means a fresh start of every module.
    listen("companion-settings", () => {
      void (async () => {
        const current = await chosen;
        if ((await askShellLanguage()) !== current) location.reload();
      })();
    });
    id = await chosen;
    hostHour12 = await clock;
  } else {
    id = chooseFromAddress(registry, pageAddress());
  }
  messages = await loadMessages(registry, id, ownTable(id));
  nameDocument();
}

// Settles once the page's language is chosen and its tables are loaded.
export const languageReady: Promise<void> = start();
