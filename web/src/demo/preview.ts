// The demonstration page (the "demo" route): one demonstration on its own,
// with the sample pet and the default shortcuts, for looking at a scene
// outside the program's windows.
import { sampleSheet } from "../library/client";
import { applySkin, setTheme } from "../skin/skin";
import { DEFAULT_SHORTCUTS } from "../shortcuts/defaults";
import { mountDemo, SCENE_IDS } from "./demo";

export async function mountDemoPreview(root: HTMLElement, query: URLSearchParams): Promise<void> {
  const doc = root.ownerDocument;
  const wanted = query.get("demo") ?? "";
  const scene = (SCENE_IDS as readonly string[]).includes(wanted) ? wanted : SCENE_IDS[0];
  const platform = query.get("platform") === "mac" ? "mac" : "win";
  doc.documentElement.dataset.platform = platform;
  setTheme(doc, query.get("theme") === "night" ? "night" : "day");
  await applySkin(doc, query.get("skin"));
  doc.body.classList.add("demo-page-body");
  const host = doc.createElement("div");
  host.className = "demo-page";
  root.replaceChildren(host);
  mountDemo(host, scene, { platform, sheet: () => Promise.resolve(sampleSheet), shortcuts: { ...DEFAULT_SHORTCUTS } });
}
