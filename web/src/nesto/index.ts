// The hub page: the shell of the hub window. It restores the block the hub
// showed last, reports ready so the host shows the window and hands over the
// events that waited for the page, follows the events that ask for a block
// or a settings section, and answers the host's release check.
import "./nesto.css";
import { invoke, listen } from "../bridge";
import { BLOCKS, isBlock } from "./blocks";
import { call, startReleaseGuard } from "./guard";
import { createShell, type Shell } from "./shell";
import { LibraryClient } from "../library/client";
import { mountPetBlock, type DropEvent } from "./pet/block";
import { mountAssistantPage } from "./ai/page";
import { ModelSetup } from "./model/setup";
import { mountSkillBook } from "../tips/skillBook";
import { mountMemoryBlock } from "./memory/block";
import { mountLibrarySection, type WindowDrop } from "./library/section";
import { mountRemindersPage } from "../reminders/page";
import { mountFocusBlock } from "../focus/block";
import { focusClient, localFocusClient } from "../focus/focus";
import { mountTodoPage } from "../todos/page";
import { sampleTodoApi, todoApi } from "../todos/api";
import { pageLanguage, t } from "../i18n/language";
import { createHubLook } from "./look";
import { Popups } from "./pet/popup";
import { mountHome } from "./home/home";
import { mountTodayCard } from "./home/todayCard";
import { mountFocusCard } from "./home/focusCard";
import { mountChatsCard } from "./home/chatsCard";
import { mountUsageCard } from "./home/usageCard";
import { memoryCardOffered, mountMemoryCard } from "./memory/homeCard";
import type { HomeCard } from "./home/card";
import { mountAccess, mountLoginSwitch } from "./access";
import { mountGuide } from "./guide";
import type { Settings } from "../library/client";

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

// A block name, or "chat" (the chat window) or "library" (the memory
// block's document library); anything else is ignored.
function showTarget(shell: Shell, target: unknown, host: boolean): void {
  if (target === "chat") {
    if (host) call("open_chat_window").catch(() => {});
    return;
  }
  if (target === "library") {
    shell.select("memory");
    shell.panel("memory").dispatchEvent(new CustomEvent("memory-view", { detail: "library" }));
    return;
  }
  if (isBlock(target)) shell.select(target);
}

// Ctrl or Cmd with 1 to 5 picks the block at that position.
function blockKey(event: KeyboardEvent): number | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  if (!/^[1-9]$/.test(event.key)) return null;
  const index = Number(event.key) - 1;
  return index < BLOCKS.length ? index : null;
}

export async function mountNesto(root: HTMLElement): Promise<void> {
  const doc = root.ownerDocument;
  const host = insideHost();
  const shell = createShell(doc, (block) => {
    if (host) call("nesto_remember_block", { block }).catch(() => {});
  });
  root.replaceChildren(shell.element);
  shell.layout();
  doc.defaultView?.addEventListener("resize", () => shell.layout());

  root.addEventListener("show-block", (event) => showTarget(shell, (event as CustomEvent).detail, host));

  // Through `call`, so a running import or an open dialog keeps the window.
  const library = new LibraryClient({ inApp: host, host: { invoke: call, listen } });
  const rail = shell.element.querySelector<HTMLElement>(".nesto-rail")!;
  // The pet block; its start-up failures show in its own status line. Its
  // settings queue is the hub's: every change of the settings goes through it.
  const focus = host ? focusClient(call, listen) : localFocusClient();
  const petBlock = mountPetBlock({
    doc,
    panel: shell.panel("pet"),
    rail,
    client: library,
    focus,
    shown: () => shell.current() === "pet",
    listenDrops: host ? (handler) => listen<DropEvent>("drag-drop", handler) : undefined,
  });
  petBlock.catch((error) => console.error("the pet block failed to start:", error));
  const save = (change: Partial<Settings>) => petBlock.then((block) => block.save(change), () => false);
  const look = createHubLook({ doc, rail, inApp: host, invoke: call, save, popups: new Popups(doc) });
  // The memory block; it reads the notebooks, and the library its list, the
  // first time it is shown.
  const memoryPanel = shell.panel("memory");
  const memory = mountMemoryBlock({
    doc,
    panel: memoryPanel,
    invoke: call,
    listen,
    inApp: host,
    loadClipboard: () =>
      import("../clipboard/memory").then(({ mountClipboardMemory }) => (container: HTMLElement) =>
        mountClipboardMemory(container, call, host ? listen : null)),
  });
  const documents = mountLibrarySection({
    doc,
    container: memory.librarySlot,
    invoke: call,
    inApp: host,
    listenDrops: host ? (handler) => listen<WindowDrop>("drag-drop", handler) : undefined,
  });
  let documentsListed = false;
  const listDocuments = () => {
    if (documentsListed || memoryPanel.hidden) return;
    documentsListed = true;
    void documents.refresh();
  };
  new MutationObserver(listDocuments).observe(memoryPanel, { attributes: true, attributeFilter: ["hidden"] });
  listDocuments();
  const todos = host ? todoApi(call, listen) : sampleTodoApi(pageLanguage());
  // The reminders in the to-do block read their list when they come into view.
  mountRemindersPage({ doc, container: shell.panel("reminders"), invoke: call, listen, inApp: host });
  // The to-dos above them read their list the first time the block is shown.
  mountTodoPage({
    doc,
    panel: shell.panel("reminders"),
    tab: shell.element.querySelector<HTMLElement>("#nesto-tab-reminders"),
    invoke: call,
    listen,
    focus,
    inApp: host,
    face: host
      ? async () => {
          const id = (await library.getState()).settings.activeId;
          return id ? library.petFace(id) : "";
        }
      : undefined,
  });
  // The focus block reads the timer the first time it is shown.
  mountFocusBlock({ doc, panel: shell.panel("focus"), invoke: call, listen, inApp: host });

  doc.addEventListener("keydown", (event) => {
    const index = blockKey(event);
    if (index === null) return;
    event.preventDefault();
    shell.select(BLOCKS[index]);
  });

  // The assistant settings in the settings block: they load whenever the
  // block is shown, and open the sections that host events ask for.
  const assistant = mountAssistantPage({
    doc,
    panel: shell.panel("settings"),
    inApp: host,
    invoke: call,
    listen,
    picture: host
      ? async () => {
          const id = (await library.getState()).settings.activeId;
          return id ? library.readPetThumbnail(id) : null;
        }
      : undefined,
  });

  // The assistant settings' "Set up model" button opens the model set-up.
  const modelSetup = new ModelSetup({
    doc,
    inApp: host,
    invoke: call,
    current: () => assistant.settings(),
    adopted: (settings) => {
      assistant.showRecord(settings);
      sentSettings = null;
      guide.update();
    },
  });
  root.addEventListener("model-setup-open", () => modelSetup.open());

  // The general tab: start at login beside the language, the look, the guide.
  mountLoginSwitch({ doc, container: assistant.generalSection(), invoke: call, inApp: host });
  assistant.addSection("general", "look", t("settings.look")).append(look.picker);
  const guideSection = assistant.addSection("general", "guide", t("guide.title"));
  const access = assistant.addSection("perms", "access", t("settings.access"));
  mountAccess({ doc, container: access, invoke: call, listen, inApp: host });

  // The guide follows the assistant's settings as the host last sent them.
  let sentSettings: unknown = null;
  const guide = mountGuide({
    doc,
    root,
    panel: shell.panel("settings"),
    settingsElement: assistant.element,
    invoke: call,
    listen,
    inApp: host,
    settings: () => (sentSettings && typeof sentSettings === "object" ? sentSettings : assistant.settings()),
    skillKey: () => rail.querySelector<HTMLElement>(".nesto-skills-key"),
    openSection: (id) => void assistant.openSection(id),
  });
  guideSection.append(guide.group());

  // The home: the cards below the pet.
  const cards: HomeCard[] = [
    mountTodayCard({ doc, api: todos }),
    mountFocusCard({ doc, focus, todos }),
    (() => {
      const memoryCard = mountMemoryCard({ doc, invoke: call, listen, inApp: host });
      memoryCard.element.classList.add("home-card");
      return { id: "memory" as const, element: memoryCard.element, offered: memoryCardOffered, reload: memoryCard.reload };
    })(),
    mountChatsCard({ doc, invoke: call, listen, inApp: host, face: (id) => library.petFace(id) }),
    mountUsageCard({
      doc,
      invoke: call,
      listen,
      inApp: host,
      picture: host
        ? async () => {
            const id = (await library.getState()).settings.activeId;
            return id ? library.readPetThumbnail(id) : null;
          }
        : undefined,
      openUsage: () => {
        shell.select("settings");
        void assistant.openSection("usage", "smooth");
      },
    }),
  ];
  const home = mountHome({ doc, cards, invoke: call, listen, inApp: host, save });
  shell.panel("pet").append(home.element);

  // The memory block asks for the assistant while it is off.
  const needsBrain = doc.createElement("p");
  needsBrain.className = "needs-brain";
  const turnOn = doc.createElement("button");
  turnOn.type = "button";
  turnOn.textContent = t("settings.turnOn");
  turnOn.addEventListener("click", () => {
    shell.select("settings");
    void assistant.openSection("brain", "smooth");
  });
  needsBrain.append(t("settings.needsBrain"), " ", turnOn);
  memoryPanel.prepend(needsBrain);
  const followAssistant = (record: unknown) => {
    needsBrain.hidden = (record as { enabled?: unknown } | null)?.enabled === true;
    guide.update();
  };
  followAssistant(assistant.settings());
  listen("companion-settings", (record) => {
    sentSettings = record;
    followAssistant(record);
  });
  // Until now the page held its blank record, which says the assistant is
  // off and unset: read the host's once, since no event sends it unasked.
  // A failed read is the settings block's to show when it opens.
  if (host)
    call("companion_settings")
      .then((answer) => {
        assistant.showRecord(answer);
        if (sentSettings === null) followAssistant(assistant.settings());
      })
      .catch(() => {});

  // The look and the home follow every state snapshot.
  const showSettings = (settings: Settings) => {
    void look.show(settings);
    home.show(settings);
  };
  void library.getState().then((state) => showSettings(state?.settings ?? {}), () => showSettings({}));
  library.onLibraryChanged((state) => showSettings(state?.settings ?? {}));

  listen("nesto-block", (target) => showTarget(shell, target, host));
  // The settings page opens the section or the assistant (section brain)
  // once its data has loaded; the guide opens over the settings. The shell
  // brings the settings block up.
  const showSettingsBlock = () => root.dispatchEvent(new CustomEvent("show-block", { detail: "settings" }));
  listen("settings-section", () => {
    guide.close();
    showSettingsBlock();
  });
  listen("companion-open", () => {
    guide.close();
    showSettingsBlock();
  });
  listen("guide-open", () => {
    showSettingsBlock();
    void assistant.reload().then(() => guide.open(true));
  });
  // The skill book: its key sits at the foot of the rail; its go buttons
  // lead to blocks and settings sections.
  mountSkillBook({
    doc,
    root,
    rail: shell.element.querySelector<HTMLElement>(".nesto-rail")!,
    listen,
    openSection: (id) => void assistant.openSection(id),
    invoke: call,
    inApp: host,
  });

  const guard = startReleaseGuard(doc, () => {
    if (host) invoke("nesto_release").catch(() => {});
  });
  listen("nesto-release-check", () => guard.answer());

  // A page opened outside the program has no host to restore from or to
  // report to.
  if (!host) return;
  try {
    const last = await call<unknown>("nesto_last_block");
    if (isBlock(last)) shell.select(last, { animate: false, remember: false });
  } catch {
    // No answer: the page stays on the pet block.
  }
  await call("nesto_ready").catch(() => {});
}
