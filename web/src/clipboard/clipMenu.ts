// A clip's action menu in the panel: copy only, its full text or picture,
// pin or unpin, delete. It opens under the row's "···" button (above it where
// the panel has no room below) with the keyboard on its first entry. It owns
// the row it is open for.
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { ClipSummary } from "./settings";

export interface MenuHooks {
  copy(clip: ClipSummary): void;
  detail(clip: ClipSummary): void;
  pin(clip: ClipSummary, index: number): void;
  remove(clip: ClipSummary, index: number): void;
}

export interface ClipMenu {
  readonly element: HTMLElement;
  readonly shown: boolean;
  // The row the menu is open for.
  readonly openFor: number | null;
  open(index: number, clip: ClipSummary, button: HTMLElement, panel: HTMLElement): void;
  hide(): void;
}

export function clipMenu(hooks: MenuHooks): ClipMenu {
  const menu = element("div", "clip-menu", { role: "menu" });
  menu.hidden = true;
  let openFor: number | null = null;

  const entry = (text: string, act: () => void, hint = "") => {
    const b = element("button", "clip-menu-item", { type: "button", role: "menuitem" });
    b.append(textElement("span", "", text));
    if (hint) b.append(textElement("kbd", "", hint));
    b.addEventListener("click", act);
    return b;
  };

  return {
    element: menu,
    get shown() {
      return !menu.hidden;
    },
    get openFor() {
      return openFor;
    },
    open(index, clip, button, panel) {
      openFor = index;
      menu.replaceChildren(
        entry(t("clip.copyOnly"), () => hooks.copy(clip), "Ctrl+↵"),
        entry(t(clip.kind === "image" ? "clip.previewImage" : "clip.full"), () => hooks.detail(clip)),
        entry(t(clip.pinned ? "clip.unpin" : "clip.pin"), () => hooks.pin(clip, index)),
        entry(t("clip.delete"), () => hooks.remove(clip, index)),
      );
      menu.hidden = false;
      const box = panel.getBoundingClientRect();
      const at = button.getBoundingClientRect();
      const height = menu.offsetHeight;
      const below = at.bottom - box.top;
      const top = below + height <= box.height ? below : Math.max(0, at.top - box.top - height);
      menu.style.top = `${top}px`;
      menu.querySelector<HTMLButtonElement>("button")?.focus({ preventScroll: true });
    },
    hide() {
      menu.hidden = true;
      openFor = null;
    },
  };
}
