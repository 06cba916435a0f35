// The page's one script: routes the window to its page module. It alone
// knows every page, and nothing imports it.
import "../style.css";
// Loaded first so host events have somewhere to land before any page mounts.
import "../bridge";
import { languageReady, nameDocument } from "../i18n/language";
import { runRouter, type PageTable } from "../router";

// Each entry will import its page module lazily, so every module becomes a
// chunk of its own and a window loads only the code of its own page, e.g.
//   chat: async (root) => (await import("../chat/window")).mountChatWindow(root),
// The mount each module will offer:
//   files          mountFiles(root), connected to the phone arrivals
//   snipcard       mountSnipCard(root)
//   snip           mountSnip(root, route.generation, route.mode)
//   clock-preview  mountClockPreview(root, route.query)
//   demo           mountDemoPreview(root, route.query)
//   chat           mountChatWindow(root)
//   bubble         mountBubble(root)
//   pet            mountPetScene(root, mountPet), both modules loaded together
//   nesto          mountNesto(root)
const pages: PageTable = {
  files: async (root) => (await import("../files/window")).mountFiles(root),
  snipcard: async (root) => {
    (await import("../snip/card")).mountSnipCard(root);
  },
  snip: async (root, route) => (await import("../snip/overlay")).mountSnip(root, route.generation, route.mode),
  "clock-preview": async (root, route) => (await import("../focus/clockPreview")).mountClockPreview(root, route.query),
  demo: async (root, route) => (await import("../demo/preview")).mountDemoPreview(root, route.query),
  chat: async (root) => {
    await (await import("../chatwindow/index")).mountChatWindow(root);
  },
  bubble: async (root) => {
    (await import("../bubble/page")).mountBubble(root);
  },
  pet: async (root) => {
    const { mountPetScene, mountPet } = await import("../pet/page");
    await mountPetScene(root, (cell) => mountPet(cell));
  },
  nesto: async (root) => (await import("../nesto/index")).mountNesto(root),
};

async function start(): Promise<void> {
  // Page modules take their texts when they mount, so the language must be
  // settled before any of them loads.
  await languageReady;
  nameDocument();
  await runRouter({ document, search: location.search, navigator }, pages);
}

start().catch((error: unknown) => {
  console.error("the page failed to start:", error);
});
