// The hub's look: its skin and its day or night theme from the settings,
// the theme key in the rail with its menu, and the skin picker of the
// settings block. Choices save through the hub's settings queue and take
// effect once saved.
import { t } from "../i18n/language";
import type { Settings } from "../library/client";
import {
  SKINS,
  THEME_CHOICES,
  applySkin,
  onSystemScheme,
  resolveTheme,
  skinOf,
  systemDark,
  type Invoke,
  type Skin,
  type Theme,
} from "../skin/skin";
import { Spring, prefersReducedMotion, pressEffect, runSprings } from "../skin/spring";
import { menuElement, type Popups } from "./pet/popup";

const RECHECK_MS = 60_000;
// The native skin's cross-fade runs 250 ms in its style sheet; the marker
// stays a little longer so that no colour is cut short at its end.
const FADE_MS = 320;
// The stage lighting's travel between day (0) and night (1).
const LIGHTING = { stiffness: 90, damping: 19 };

export interface HubLookOptions {
  doc: Document;
  rail: HTMLElement;
  inApp: boolean;
  invoke: Invoke;
  // The hub's settings queue; answers whether the change was saved.
  save(change: Partial<Settings>): Promise<boolean>;
  popups: Popups;
  now?: () => Date;
}

export interface HubLook {
  readonly key: HTMLButtonElement;
  // The skin picker for the settings block's look group.
  readonly picker: HTMLElement;
  // Takes the settings of a state snapshot.
  show(settings: Settings): Promise<void>;
  // Evaluates the theme again (the clock theme turns at 19:00 and 07:00).
  recheck(): void;
}

export function createHubLook(options: HubLookOptions): HubLook {
  const { doc, rail } = options;
  const root = doc.documentElement;
  const win = doc.defaultView;
  const now = options.now ?? (() => new Date());
  let choice: unknown = undefined;
  let skin: Skin = "native";
  let first = true;
  const lighting = new Spring(0, LIGHTING);
  let stopLighting = () => {};
  let fadeTimer: number | undefined;

  const paintLighting = () => {
    root.style.setProperty("--stage-night", lighting.value.toFixed(3));
  };

  // The first setting, and every change while motion is reduced, take
  // effect at once; the native skin cross-fades its colours; the nesto skin
  // moves its stage lighting and turns the attribute on the way.
  //
  // The engine's view transition is not used for the cross-fade: in this
  // transparent window it leaves the web view painting nothing, and with
  // compositing turned off (WEBKIT_DISABLE_COMPOSITING_MODE, the usual cure
  // for blank windows on some drivers) it takes the whole program down.
  const setTheme = (theme: Theme) => {
    if (root.dataset.theme === theme && !first) return;
    const instant = first || prefersReducedMotion(win);
    first = false;
    stopLighting();
    const target = theme === "night" ? 1 : 0;
    if (instant) {
      root.dataset.theme = theme;
      lighting.jump(target);
      paintLighting();
      return;
    }
    if (skin === "native") {
      lighting.jump(target);
      root.dataset.themeFade = "";
      root.dataset.theme = theme;
      paintLighting();
      if (win) {
        win.clearTimeout(fadeTimer);
        fadeTimer = win.setTimeout(() => delete root.dataset.themeFade, FADE_MS);
      } else {
        delete root.dataset.themeFade;
      }
      return;
    }
    lighting.target = target;
    stopLighting = runSprings(win, [lighting], () => {
      paintLighting();
      if (Math.abs(lighting.value - target) <= 0.5) root.dataset.theme = theme;
    });
  };

  const evaluate = () => setTheme(resolveTheme(choice, now(), systemDark(win)));

  // ---- the theme key and its menu ----
  const key = doc.createElement("button");
  key.type = "button";
  key.className = "nesto-theme-key";
  key.setAttribute("aria-haspopup", "menu");
  const drawKey = () => {
    const label = `${t("nesto.themeKey")} · ${t(`theme.${themeName(choice)}`)}`;
    key.title = label;
    key.setAttribute("aria-label", label);
  };
  key.addEventListener("click", () => {
    const close = () => options.popups.close();
    const menu = menuElement(
      doc,
      THEME_CHOICES.map((value) => ({ label: t(`theme.${value}`), run: () => void choose({ theme: value }) })),
      close,
    );
    menu.classList.add("nesto-theme-menu");
    menu.setAttribute("aria-label", t("nesto.themeTitle"));
    const heading = doc.createElement("p");
    heading.className = "nesto-theme-title";
    heading.textContent = t("nesto.themeTitle");
    menu.prepend(heading);
    menu.querySelectorAll<HTMLElement>("[role=menuitem]").forEach((item, index) => {
      item.setAttribute("role", "menuitemradio");
      item.dataset.theme = THEME_CHOICES[index];
      item.setAttribute("aria-checked", String(THEME_CHOICES[index] === themeName(choice)));
    });
    options.popups.show(menu, key);
  });
  rail.append(key);
  pressEffect(key);

  // ---- the skin picker ----
  const picker = doc.createElement("div");
  picker.className = "nesto-skin-picker";
  picker.setAttribute("role", "radiogroup");
  picker.setAttribute("aria-label", t("nesto.skinNote"));
  const status = doc.createElement("p");
  status.className = "nesto-skin-status";
  const cards = new Map<Skin, HTMLButtonElement>();
  for (const value of SKINS) {
    const card = doc.createElement("button");
    card.type = "button";
    card.className = "nesto-skin-choice";
    card.dataset.skin = value;
    card.setAttribute("role", "radio");
    const name = doc.createElement("strong");
    name.textContent = t(`skin.${value}`);
    const note = doc.createElement("small");
    note.textContent = t(`skin.${value}Note`);
    card.append(name, note);
    card.addEventListener("click", () => void choose({ skin: value }));
    pressEffect(card);
    cards.set(value, card);
    picker.append(card);
  }
  picker.append(status);
  const drawPicker = () => {
    for (const [value, card] of cards) card.setAttribute("aria-checked", String(value === skin));
    status.textContent = t("nesto.skinIs", { skin: t(`skin.${skin}`) });
  };

  async function choose(change: { theme?: string; skin?: Skin }): Promise<void> {
    if (!(await options.save(change))) return;
    if (change.theme !== undefined) choice = change.theme;
    if (change.skin !== undefined) skin = change.skin;
    await apply();
  }

  async function apply(): Promise<void> {
    drawKey();
    drawPicker();
    await applySkin(doc, skin, options.inApp ? { label: "nesto", invoke: options.invoke } : {});
    evaluate();
  }

  onSystemScheme(win, evaluate);
  win?.setInterval(evaluate, RECHECK_MS);

  return {
    key,
    picker,
    async show(settings) {
      choice = settings.theme;
      skin = skinOf(settings.skin);
      await apply();
    },
    recheck: evaluate,
  };
}

// The menu's name of a stored theme; a missing one follows the system.
function themeName(choice: unknown): string {
  return choice === "day" || choice === "night" || choice === "clock" ? choice : "system";
}

