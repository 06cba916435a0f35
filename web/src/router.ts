// Every window loads the same index.html; the query of its address decides
// which page module is mounted into #app.

export type SnipMode = "chat" | "card";

export type Route =
  | { name: "files" }
  | { name: "snipcard" }
  | { name: "snip"; generation: number; mode: SnipMode }
  | { name: "clock-preview"; query: URLSearchParams }
  | { name: "demo"; query: URLSearchParams }
  | { name: "fixture" }
  | { name: "chat" }
  | { name: "bubble" }
  | { name: "pet" }
  | { name: "nesto" };

export type RouteName = Route["name"];

// The query keys in the order they are tested; the first present key wins,
// and an address with none of them shows the hub. Keys are matched whole, so
// "snipcard" never selects "snip".
export const ROUTE_KEYS = [
  "files",
  "snipcard",
  "snip",
  "clock-preview",
  "demo",
  "fixture",
  "chat",
  "bubble",
  "pet",
] as const satisfies readonly Exclude<RouteName, "nesto">[];

// Picks the route for an address query ("?a=1&b", with or without the "?").
export function chooseRoute(search: string): Route {
  const query = new URLSearchParams(search);
  const key = ROUTE_KEYS.find((k) => query.has(k));
  switch (key) {
    case undefined:
      return { name: "nesto" };
    case "snip":
      return {
        name: "snip",
        generation: readNumber(query.get("snip") ?? ""),
        mode: query.get("mode") === "chat" ? "chat" : "card",
      };
    case "clock-preview":
    case "demo":
      return { name: key, query };
    default:
      return { name: key };
  }
}

// An empty or blank value is not a number (Number("") would give 0, which
// is a real snip generation).
function readNumber(text: string): number {
  return text.trim() === "" ? NaN : Number(text);
}

// "mac" when the platform text, or the user-agent text when there is no
// platform text, mentions a Mac; "win" everywhere else.
export function platformMarker(platform: string, userAgent: string): "mac" | "win" {
  return (platform || userAgent).includes("Mac") ? "mac" : "win";
}

// A page entry loads its module on demand and mounts it into the root.
export type PageLoader<R extends Route = Route> = (root: HTMLElement, route: R) => Promise<void>;

// One entry per route that mounts a module; null while the module does not
// exist. "fixture" has no entry: it shows an empty page by design.
export type PageTable = {
  [N in Exclude<RouteName, "fixture">]: PageLoader<Extract<Route, { name: N }>> | null;
};

export interface RouterEnv {
  document: Document;
  search: string;
  navigator: { platform: string; userAgent: string };
}

// Sets the document markers, chooses the route and mounts its page.
// Resolves with the chosen route once the mount has finished.
export async function runRouter(env: RouterEnv, pages: PageTable): Promise<Route> {
  const { document: doc, navigator: nav } = env;
  const html = doc.documentElement;
  html.dataset.platform = platformMarker(nav.platform, nav.userAgent);

  const root = doc.getElementById("app");
  if (!root) throw new Error("the page has no #app root element");

  const route = chooseRoute(env.search);
  if (route.name === "files") html.classList.add("file-transfer-window");
  if (route.name === "pet") {
    html.classList.add("pet-window");
    doc.body.classList.add("pet-window");
  }
  if (route.name === "fixture") {
    root.replaceChildren();
    return route;
  }

  const load = pages[route.name] as PageLoader | null;
  if (!load) {
    root.replaceChildren();
    console.warn(`no page module for route "${route.name}" yet`);
    return route;
  }
  await load(root, route);
  return route;
}
