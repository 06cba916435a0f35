// The hub's skill book: every feature with how to use it, in five groups,
// and how many of them the user already knows. It opens from the "?" key
// at the foot of the rail, from a tip's "show me" (with the tip's feature)
// and from the getting-started guide.
import { t } from "../i18n/language";
import {
  DEMO_LIST,
  FEATURES,
  GROUPS,
  TIPS_LIST,
  available,
  groupOf,
  isFeature,
  known,
  previewState,
  shortcutArgs,
  tipSettings,
  tipsLearned,
  tipsState,
  type Feature,
  type Group,
  type TipSettings,
  type TipsState,
} from "./tips";
import "./skillBook.css";
import { mountDemo, type Demo } from "../demo/demo";

export interface SkillBookOptions {
  doc: Document;
  // The hub page's root: it takes the page-local "show-block" and
  // "skill-book-open" notices.
  root: HTMLElement;
  rail: HTMLElement;
  listen: <T>(event: string, handler: (payload: T) => void) => () => void;
  // Opens a section of the settings block and scrolls it into view.
  openSection(id: string): void;
  // The host's commands, for the demonstrations inside the program.
  invoke?: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  inApp?: boolean;
}

export interface SkillBook {
  open(feature?: Feature): Promise<void>;
  close(): void;
  refresh(): Promise<void>;
  readonly key: HTMLButtonElement;
  readonly element: HTMLElement;
}

// The label of the menu item a how-to line names.
const MENU_ITEMS: Readonly<Partial<Record<Feature, string>>> = {
  focus: "focus.start",
  todo: "todo.menuOpen",
  phone: "phone.menu.start",
};

// Where a card's go button leads: a hub block, and a settings section.
function destination(feature: Feature, on: boolean): { key: string; block: string; section?: string } | null {
  if (!on) return { key: "skills.turnOn", block: "settings", section: "abilities" };
  if (feature === "library") return { key: "skills.goLibrary", block: "library" };
  if (feature === "web") return { key: "skills.goSearch", block: "settings", section: "online" };
  if (feature === "todo") return { key: "skills.goTodo", block: "reminders" };
  return null;
}

export function mountSkillBook(options: SkillBookOptions): SkillBook {
  const { doc, root, rail } = options;
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text = "") => {
    const node = doc.createElement(tag);
    node.className = className;
    if (text) node.textContent = text;
    return node;
  };
  const button = (className: string, text: string) => {
    const node = make("button", className, text);
    node.type = "button";
    return node;
  };

  const key = button("nesto-skills-key", "?");
  key.setAttribute("aria-label", t("skills.title"));
  rail.append(key);

  const element = make("div", "skill-book");
  element.setAttribute("role", "dialog");
  element.setAttribute("aria-modal", "true");
  element.setAttribute("aria-label", t("skills.title"));
  element.hidden = true;
  root.append(element);

  let state: TipsState = previewState();
  let settings: TipSettings = {};
  let group: Group = GROUPS[0].id;
  // The card that shows, or null for the list.
  let card: Feature | null = null;
  // The card's demonstration lives as long as its card shows: redrawing the
  // card for new figures keeps it playing where it is.
  let demo: { feature: Feature; area: HTMLElement; player: Demo } | null = null;
  const stopDemo = () => {
    demo?.player.destroy();
    demo = null;
  };

  const isKnown = (feature: Feature) => known(feature, state, settings);
  const isOn = (feature: Feature) => available(feature, settings);
  const fresh = (feature: Feature) => isOn(feature) && !isKnown(feature);
  const countText = () => t("skills.count", { n: FEATURES.filter(isKnown).length, total: FEATURES.length });

  function howText(feature: Feature): string {
    if (feature === "chat-shortcut" && (settings.chatShortcut ?? "").trim() === "") {
      return t("skills.chat-shortcut.howClick");
    }
    const args = shortcutArgs(settings, false);
    const item = t(MENU_ITEMS[feature] ?? "menu.translateSelection");
    if (item) args.item = item;
    return t(`skills.${feature}.how`, args);
  }

  function drawKey(): void {
    key.title = [t("skills.title"), t("skills.exploreHint"), countText()].join(" · ");
    key.toggleAttribute("data-new", !FEATURES.every(isKnown));
  }

  function closeButton(): HTMLButtonElement {
    const node = button("skill-book-close", "×");
    node.setAttribute("aria-label", t("common.close"));
    node.addEventListener("click", close);
    return node;
  }

  function drawList(): void {
    const header = make("header", "skill-book-header");
    header.append(make("h2", "", t("skills.title")), make("span", "skill-book-count", countText()), closeButton());
    const tabs = make("div", "skill-book-tabs");
    tabs.setAttribute("role", "tablist");
    for (const { id, features } of GROUPS) {
      const tab = button("skill-book-tab", t(`skills.group.${id}`));
      tab.dataset.group = id;
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-selected", String(id === group));
      tab.toggleAttribute("data-new", features.some(fresh));
      tab.addEventListener("click", () => {
        group = id;
        draw();
      });
      tabs.append(tab);
    }
    const cards = make("div", "skill-book-cards");
    for (const feature of GROUPS.find(({ id }) => id === group)!.features) {
      const entry = button("skill-book-entry", "");
      entry.dataset.feature = feature;
      entry.append(make("strong", "", t(`skills.${feature}.name`)), make("span", "skill-book-how", howText(feature)));
      const badge = !isOn(feature) ? "skills.off" : !isKnown(feature) ? "skills.new" : "";
      if (badge) entry.append(make("span", "skill-book-badge", t(badge)));
      entry.addEventListener("click", () => void showCard(feature));
      cards.append(entry);
    }
    element.replaceChildren(header, make("p", "skill-book-note", t("skills.note")), tabs, cards);
  }

  function drawCard(feature: Feature): void {
    const back = button("skill-book-back", "‹");
    back.setAttribute("aria-label", t("common.back"));
    back.addEventListener("click", () => {
      card = null;
      draw();
    });
    const header = make("header", "skill-book-header");
    header.append(back, make("h2", "", t(`skills.${feature}.name`)));
    if (!DEMO_LIST.includes(feature)) header.append(closeButton());
    const body: HTMLElement[] = [header, make("p", "skill-book-how", howText(feature))];
    if (TIPS_LIST.includes(feature)) {
      const tips = make("section", "skill-book-tips");
      const list = make("ul", "");
      for (const line of t(`skills.${feature}.tips`).split("\n").filter((line) => line.trim() !== "")) {
        list.append(make("li", "", line));
      }
      tips.append(make("h3", "", t("skills.tipsTitle")), list);
      body.push(tips);
    }
    const on = isOn(feature);
    if (!on) body.push(make("p", "skill-book-off-note", t("skills.offNote")));
    if (DEMO_LIST.includes(feature)) {
      if (demo?.feature !== feature) {
        stopDemo();
        const area = make("div", "skill-book-demo");
        area.dataset.demo = feature;
        demo = { feature, area, player: { destroy: () => {} } };
      }
      body.push(demo.area);
    } else {
      stopDemo();
    }
    const go = destination(feature, on);
    if (go) {
      const goButton = button("skill-book-go", t(go.key));
      goButton.addEventListener("click", () => {
        close();
        root.dispatchEvent(new CustomEvent("show-block", { detail: go.block }));
        if (go.section) options.openSection(go.section);
      });
      body.push(goButton);
    }
    element.replaceChildren(...body);
    if (demo && demo.area.childElementCount === 0) {
      demo.player = mountDemo(demo.area, feature, { invoke: options.invoke, listen: options.listen, inApp: options.inApp });
    }
  }

  function draw(): void {
    if (!card) stopDemo();
    if (card) drawCard(card);
    else drawList();
  }

  async function refresh(): Promise<void> {
    [state, settings] = await Promise.all([tipsState(), tipSettings()]);
    drawKey();
    if (!element.hidden) draw();
  }

  async function showCard(feature: Feature): Promise<void> {
    group = groupOf(feature);
    card = feature;
    draw();
    if (isKnown(feature)) return;
    await tipsLearned(feature);
    await refresh();
  }

  async function open(feature?: Feature): Promise<void> {
    element.hidden = false;
    await refresh();
    if (feature) return showCard(feature);
    card = null;
    group = GROUPS.find(({ features }) => features.some(fresh))?.id ?? GROUPS[0].id;
    draw();
  }

  function close(): void {
    stopDemo();
    element.hidden = true;
    card = null;
    element.replaceChildren();
  }

  key.addEventListener("click", () => void open());
  const openWith = (payload: unknown) => void open(isFeature(payload) ? payload : undefined);
  options.listen("skill-book-open", openWith);
  root.addEventListener("skill-book-open", (event) => openWith((event as CustomEvent).detail));
  options.listen("tips-changed", () => void refresh());
  options.listen("companion-settings", () => void refresh());
  element.addEventListener("keydown", (event) => {
    if (event.key === "Escape") close();
  });
  void refresh();

  return { open, close, refresh, key, element };
}
