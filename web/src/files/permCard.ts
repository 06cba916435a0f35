// Why files were refused, and the one place that can change it: the
// program's own access settings when the user switched reading other
// programs' files off. A file the account may not read is that file's mode,
// which no settings program changes, so that card only explains.
import { t } from "../i18n/language";
import { cardPlace, type Geometry } from "./geometry";

export type RefusalKind = "appDataOff" | "appDataDenied";

export interface CardHooks {
  geometry(): Geometry;
  openSettings(): void;
  // The card came or went.
  changed(): void;
}

export interface PermCard {
  readonly element: HTMLElement;
  readonly hidden: boolean;
  show(kind: RefusalKind): void;
  hide(): void;
  place(): void;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function permCard(hooks: CardHooks): PermCard {
  const card = element("div", "perm-card");
  card.setAttribute("role", "status");
  card.hidden = true;

  // The assumed size stands in until the card is laid out.
  function place(): void {
    if (card.hidden) return;
    const { x, y } = cardPlace(hooks.geometry(), { width: card.offsetWidth || 256, height: card.offsetHeight || 110 });
    card.style.left = `${x}px`;
    card.style.top = `${y}px`;
  }

  function hide(): void {
    card.hidden = true;
    hooks.changed();
  }

  return {
    element: card,
    get hidden() {
      return card.hidden;
    },
    show(kind) {
      const off = kind === "appDataOff";
      const action = off ? element("button", "perm-action", t("perm.openAppSettings")) : null;
      if (action) {
        action.type = "button";
        action.addEventListener("click", () => {
          hooks.openSettings();
          hide();
        });
      }
      const close = element("button", "perm-close", "×");
      close.type = "button";
      close.setAttribute("aria-label", t("common.close"));
      close.addEventListener("click", hide);
      card.dataset.kind = kind;
      card.replaceChildren(
        element("strong", "perm-title", t(off ? "files.permOffTitle" : "files.permDeniedTitle")),
        element("p", "perm-body", t(off ? "files.permOffBody" : "files.permDeniedBody")),
        ...(action ? [action] : []),
        close,
      );
      card.hidden = false;
      place();
      hooks.changed();
    },
    hide,
    place,
  };
}
