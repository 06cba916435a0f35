// The clipboard panel's footer: paste, copy and delete of the current clip
// with their keys, or, while rows are chosen, choosing all and deleting the
// chosen ones. It owns nothing; `update` draws it from the panel's state.
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";

export interface FooterHooks {
  paste(): void;
  copy(): void;
  remove(): void;
  selectAll(): void;
  deleteSelected(): void;
  done(): void;
}

export interface FooterState {
  // Rows are being chosen and the list shows.
  choosing: boolean;
  // The current clip can be acted on (it exists, the list shows, nothing runs).
  actionable: boolean;
  busy: boolean;
  listed: number;
  chosen: number;
}

export interface ClipFooter {
  readonly element: HTMLElement;
  update(state: FooterState): void;
}

export function clipFooter(hooks: FooterHooks): ClipFooter {
  const footer = element("div", "clip-footer");
  const footerButton = (hint: string, key: string, click: () => void) => {
    const node = element("button", "clip-footer-button", { type: "button" });
    node.append(textElement("kbd", "", hint), textElement("span", "", t(key)));
    node.addEventListener("click", click);
    return node;
  };
  const textButton = (text: string, click: () => void) => {
    const node = textElement("button", "clip-footer-button", text);
    node.type = "button";
    node.addEventListener("click", click);
    return node;
  };
  const paste = footerButton("↵", "clip.paste", hooks.paste);
  const copy = footerButton("Ctrl+↵", "clip.copyOnly", hooks.copy);
  const remove = footerButton("Ctrl+Del", "clip.deleteShort", hooks.remove);
  const selectAll = textButton(t("clip.selectAll"), hooks.selectAll);
  const deleteSelected = textButton("", hooks.deleteSelected);
  const done = textButton(t("clip.selectDone"), hooks.done);
  footer.append(paste, copy, remove, selectAll, deleteSelected, done);

  return {
    element: footer,
    update({ choosing, actionable, busy, listed, chosen }) {
      for (const b of [paste, copy, remove]) {
        b.hidden = choosing;
        b.disabled = !actionable;
      }
      const all = listed > 0 && chosen === listed;
      selectAll.textContent = t(all ? "clip.unselectAll" : "clip.selectAll");
      deleteSelected.textContent = t("clip.deleteSelected", { n: chosen });
      for (const b of [selectAll, deleteSelected, done]) b.hidden = !choosing;
      selectAll.disabled = listed === 0 || busy;
      deleteSelected.disabled = chosen === 0 || busy;
      done.disabled = busy;
    },
  };
}
