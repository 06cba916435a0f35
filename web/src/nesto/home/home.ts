// The hub's home: the cards the user chose, in the chosen order, each shown
// only while the assistant's settings let it work, and the chooser that
// saves the choice as the settings' homeCards.
import "./home.css";
import { t } from "../../i18n/language";
import type { Settings } from "../../library/client";
import { action, make, type CardSettings, type HomeCard, type Invoke, type Listen } from "./card";
import { chooserOrder, homeCardsValue, readHomeCards, type HomeCardId } from "./choice";
import { pressEffect } from "../../skin/spring";

export interface HomeOptions {
  doc: Document;
  cards: readonly HomeCard[];
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
  // The hub's settings queue; answers whether the change was saved.
  save(change: Partial<Settings>): Promise<boolean>;
}

export interface Home {
  readonly element: HTMLElement;
  // Takes the settings of a state snapshot.
  show(settings: Settings): void;
}

export function mountHome(options: HomeOptions): Home {
  const { doc, cards, invoke, listen, inApp } = options;
  const element = make(doc, "section", "nesto-home");
  element.setAttribute("aria-label", t("home.cardsTitle"));
  const bar = make(doc, "div", "home-bar");
  const chooserKey = action(doc, "home-cards-key", t("home.cards"), () => toggleChooser());
  chooserKey.setAttribute("aria-expanded", "false");
  pressEffect(chooserKey);
  bar.append(chooserKey);
  const chooser = make(doc, "div", "home-chooser");
  chooser.hidden = true;
  const grid = make(doc, "div", "home-grid");
  element.append(bar, chooser, grid);

  const byId = new Map(cards.map((card) => [card.id, card]));
  let chosen: HomeCardId[] = readHomeCards(undefined);
  let assistant: CardSettings = {};
  const shown = new Set<HomeCardId>();

  function draw(): void {
    const now = chosen.filter((id) => byId.get(id)?.offered(assistant));
    for (const id of shown) if (!now.includes(id)) byId.get(id)?.hidden?.();
    grid.replaceChildren(...now.map((id) => byId.get(id)!.element));
    for (const id of now) {
      if (!shown.has(id)) void byId.get(id)!.reload();
    }
    shown.clear();
    for (const id of now) shown.add(id);
    grid.hidden = now.length === 0;
    if (!chooser.hidden) drawChooser();
  }

  // ---- the chooser ----
  function toggleChooser(): void {
    chooser.hidden = !chooser.hidden;
    chooserKey.setAttribute("aria-expanded", String(!chooser.hidden));
    if (!chooser.hidden) drawChooser();
  }

  async function change(next: HomeCardId[]): Promise<void> {
    if (!(await options.save({ homeCards: homeCardsValue(next) }))) return;
    chosen = next;
    draw();
  }

  function drawChooser(): void {
    const rows = chooserOrder(chosen).map((id) => {
      const row = make(doc, "li", "home-chooser-row");
      row.dataset.card = id;
      const box = make(doc, "input", "home-chooser-box");
      box.type = "checkbox";
      box.checked = chosen.includes(id);
      box.addEventListener("change", () => {
        void change(box.checked ? [...chosen, id] : chosen.filter((other) => other !== id));
      });
      const label = make(doc, "label", "home-chooser-name");
      label.append(box, t(`home.w.${id}`));
      row.append(label);
      if (chosen.includes(id)) {
        // Arrow keys move a card; a press on the handle drags it.
        const handle = make(doc, "button", "home-move", "⋮⋮");
        handle.type = "button";
        handle.setAttribute("aria-label", t("home.move"));
        handle.title = t("home.move");
        handle.addEventListener("keydown", (event) => {
          const step = event.key === "ArrowUp" ? -1 : event.key === "ArrowDown" ? 1 : 0;
          if (step === 0) return;
          event.preventDefault();
          void change(moved(chosen, id, chosen.indexOf(id) + step));
        });
        handle.addEventListener("pointerdown", (event) => dragRow(event, id, row, list));
        row.append(handle);
      }
      return row;
    });
    const list = make(doc, "ol", "home-chooser-list");
    list.append(...rows);
    chooser.replaceChildren(make(doc, "h3", "", t("home.cardsTitle")), make(doc, "p", "home-note", t("home.cardsHint")), list);
  }

  // A dragged row drops among the chosen rows by the pointer's height.
  function dragRow(event: PointerEvent, id: HomeCardId, row: HTMLElement, list: HTMLElement): void {
    if (event.button !== 0) return;
    event.preventDefault();
    row.dataset.dragging = "";
    const end = (up: PointerEvent) => {
      doc.removeEventListener("pointerup", end);
      delete row.dataset.dragging;
      const others = [...list.querySelectorAll<HTMLElement>(".home-chooser-row")].filter(
        (other) => other !== row && chosen.includes(other.dataset.card as HomeCardId),
      );
      const before = others.filter((other) => other.getBoundingClientRect().top + other.offsetHeight / 2 < up.clientY).length;
      const next = chosen.filter((other) => other !== id);
      next.splice(before, 0, id);
      if (next.join() !== chosen.join()) void change(next);
    };
    doc.addEventListener("pointerup", end);
  }

  // ---- the assistant's settings ----
  const takeAssistant = (record: unknown) => {
    assistant = record && typeof record === "object" ? (record as CardSettings) : {};
    draw();
  };
  if (inApp) {
    void invoke<unknown>("companion_settings").then(takeAssistant, () => takeAssistant({}));
    listen("companion-settings", () => {
      void invoke<unknown>("companion_settings").then(takeAssistant, () => {});
    });
  }

  return {
    element,
    show(settings) {
      const next = readHomeCards(settings.homeCards);
      if (next.join() === chosen.join() && grid.childElementCount > 0) return;
      chosen = next;
      draw();
    },
  };
}

function moved(list: readonly HomeCardId[], id: HomeCardId, to: number): HomeCardId[] {
  const next = list.filter((other) => other !== id);
  next.splice(Math.max(0, Math.min(to, next.length)), 0, id);
  return next;
}
