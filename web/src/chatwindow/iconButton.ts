// The chat window's small buttons: one of the drawn icons, or a short text of
// its own, with the label as its name and tooltip.
import { ICONS, iconSvg, type IconName } from "../icons";
import { element } from "../chat/pageKit";

export function iconButton(className: string, label: string, icon: string): HTMLButtonElement {
  const button = element("button", className, { type: "button", "aria-label": label, title: label });
  if (icon in ICONS) button.append(iconSvg(document, icon as IconName));
  else button.textContent = icon;
  return button;
}
