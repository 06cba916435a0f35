// The pages' look: the skin in force ("native" or "nesto") and the day or
// night theme, kept as attributes of the root element (data-skin,
// data-theme), and the window material the host may draw behind a page
// (data-material while it is on).
//
// Where the system draws no material (the host answers false) the page
// draws its own opaque backgrounds, so it reads well on any desktop.

export type Skin = "native" | "nesto";
export type Theme = "day" | "night";

export const THEME_CHOICES = ["day", "night", "system"] as const;
export const SKINS: readonly Skin[] = ["native", "nesto"];

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

// Any value other than "nesto" means the native skin.
export function skinOf(value: unknown): Skin {
  return value === "nesto" ? "nesto" : "native";
}

// "day" and "night" stand for themselves; "clock" is night from 19:00 to
// 06:59 by the local clock; "system" and anything else follow the system.
export function resolveTheme(choice: unknown, now: Date, systemDark: boolean): Theme {
  if (choice === "day" || choice === "night") return choice;
  if (choice === "clock") {
    const hour = now.getHours();
    return hour >= 19 || hour < 7 ? "night" : "day";
  }
  return systemDark ? "night" : "day";
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function systemDark(win: Window | null | undefined): boolean {
  return !!win && typeof win.matchMedia === "function" && win.matchMedia(DARK_QUERY).matches;
}

// Calls back whenever the system switches between light and dark.
export function onSystemScheme(win: Window | null | undefined, handler: () => void): void {
  if (!win || typeof win.matchMedia !== "function") return;
  const query = win.matchMedia(DARK_QUERY);
  if (typeof query?.addEventListener === "function") query.addEventListener("change", handler);
}

// ---- skins ----

// The style sheets of each skin, loaded the first time the skin is used.
type SheetLoader = () => Promise<unknown>;
const SHEETS: Readonly<Record<Skin, readonly SheetLoader[]>> = {
  native: [() => import("./native.css"), () => import("./nativeLayout.css")],
  nesto: [() => import("./nestoSkin.css")],
};

export interface SkinOptions {
  label?: string; // the window's label; only some windows ask for a material
  invoke?: Invoke; // the host's commands; outside the program there is none
  sheets?: Readonly<Record<Skin, readonly SheetLoader[]>>;
}

// The material pages: the hub and the chat window ask with the native
// skin; the clock always; the bubble only while its clipboard panel shows.
const MATERIAL_WINDOWS = new Set(["nesto", "chat", "clock", "bubble"]);

interface PageSkin {
  requests: number;
  loaded: Set<Skin>;
  watching: boolean;
}

const pages = new WeakMap<Document, PageSkin>();

function pageSkin(doc: Document): PageSkin {
  let state = pages.get(doc);
  if (!state) {
    state = { requests: 0, loaded: new Set(), watching: false };
    pages.set(doc, state);
  }
  return state;
}

// Puts a skin in force: its sheets are loaded first, and the attribute is
// set only when no newer request came meanwhile. The material watcher of
// the page starts with the first request.
export async function applySkin(doc: Document, value: unknown, options: SkinOptions = {}): Promise<void> {
  const state = pageSkin(doc);
  const skin = skinOf(value);
  if (!state.watching && options.label !== undefined && options.invoke !== undefined) {
    state.watching = true;
    watchMaterial(doc, options.label, options.invoke);
  }
  const request = ++state.requests;
  const root = doc.documentElement;
  if (root.dataset.skin === skin) return;
  if (!state.loaded.has(skin)) {
    for (const load of (options.sheets ?? SHEETS)[skin]) await load();
    state.loaded.add(skin);
  }
  if (request === state.requests) root.dataset.skin = skin;
}

export function setTheme(doc: Document, theme: Theme): void {
  doc.documentElement.dataset.theme = theme;
}

// ---- the window material ----

// Sends window_material whenever the wanted pair (on, dark) changes: on
// while the native skin is in force (for the bubble only while its
// clipboard panel shows), dark while the theme is night. The answer decides
// data-material.
export function watchMaterial(doc: Document, label: string, invoke: Invoke): void {
  if (!MATERIAL_WINDOWS.has(label)) return;
  const root = doc.documentElement;
  let last: string | null = null;
  let asked = 0;
  const evaluate = () => {
    const on = skinOf(root.dataset.skin) === "native" && (label !== "bubble" || root.classList.contains("clip-active"));
    const dark = root.dataset.theme === "night";
    const pair = `${on} ${dark}`;
    if (pair === last) return;
    // A bubble without its clipboard panel has nothing to ask for.
    if (last === null && label === "bubble" && !on) return;
    last = pair;
    const mine = ++asked;
    invoke<unknown>("window_material", { on, dark }).then(
      (answer) => {
        if (mine !== asked) return;
        if (answer === true) root.dataset.material = "on";
        else delete root.dataset.material;
      },
      () => {
        if (mine === asked) delete root.dataset.material;
      },
    );
  };
  new MutationObserver(evaluate).observe(root, { attributes: true, attributeFilter: ["data-skin", "data-theme", "class"] });
  evaluate();
}

// ---- pages other than the hub ----

interface SnapshotSettings {
  settings?: { theme?: unknown; skin?: unknown } | null;
}

export interface FollowOptions extends SkinOptions {
  listen?: Listen;
  now?: () => Date;
}

// A page that takes its look from the settings: from the state snapshot at
// start, again on every library-changed and whenever the system changes
// between light and dark. Resolves once the first skin is in force.
export async function followSettings(doc: Document, options: FollowOptions = {}): Promise<void> {
  const win = doc.defaultView;
  const now = options.now ?? (() => new Date());
  let settings: SnapshotSettings["settings"] = null;
  const apply = () => {
    setTheme(doc, resolveTheme(settings?.theme, now(), systemDark(win)));
    return applySkin(doc, settings?.skin, options);
  };
  if (options.invoke) {
    try {
      settings = (await options.invoke<SnapshotSettings>("get_state"))?.settings ?? null;
    } catch {
      settings = null;
    }
  }
  options.listen?.<SnapshotSettings>("library-changed", (snapshot) => {
    settings = snapshot?.settings ?? settings;
    void apply();
  });
  onSystemScheme(win, () => void apply());
  await apply();
}
