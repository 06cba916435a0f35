// A picture of the conversation shown whole over the window: first the
// preview the log has, then the stored picture once the host sends it. A
// click toggles between fitting the window and its own size; Escape or the
// close button ends it.
import { element as node } from "../chat/pageKit";
import { t } from "../i18n/language";
import { iconButton } from "./iconButton";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export function openImageViewer(frame: HTMLElement, invoke: Invoke, image: string, turn: number | undefined): void {
  const dialog = node("div", "chat-viewer", { role: "dialog", "aria-modal": "true", "aria-label": t("chat.viewImage") });
  const closeButton = iconButton("chat-viewer-close", t("common.close"), t("common.close"));
  const full = node("img", "", { alt: t("chat.chatImage") });
  full.src = image;
  full.dataset.fit = "";
  dialog.append(closeButton, full);
  frame.append(dialog);
  const close = () => dialog.remove();
  closeButton.addEventListener("click", close);
  full.addEventListener("click", () => full.toggleAttribute("data-fit"));
  dialog.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    close();
  });
  closeButton.focus();
  if (turn === undefined) return;
  invoke<string>("chat_image", { turn }).then(
    (address) => {
      if (dialog.isConnected && typeof address === "string") full.src = address;
    },
    () => {
      full.alt = t("chat.previewOnly");
      closeButton.textContent = t("chat.previewOnlyClose");
    },
  );
}
