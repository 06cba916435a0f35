// The globe button of the composer: with a search service (or a model
// service that searches on its own) it asks the next message to search the
// web; without one it leads to the settings where one is chosen. It owns
// whether search is available.
import { hasBuiltInSearch } from "../chat/providers";
import { t } from "../i18n/language";
import { iconButton } from "./iconButton";

export interface AssistantSettings {
  enabled?: boolean;
  search?: unknown;
  followSearch?: boolean;
  service?: string;
  baseUrl?: string;
}

export interface SearchToggle {
  readonly element: HTMLButtonElement;
  apply(settings: AssistantSettings | null): void;
  // Whether the next message searches; the button is released either way.
  takeOnce(): boolean;
}

export function searchToggle(hooks: { openSettings(): void }): SearchToggle {
  const globe = iconButton("chat-globe", t("chat.globeSettings"), "globe");
  globe.setAttribute("aria-pressed", "false");
  let available = false;
  const pressed = () => globe.getAttribute("aria-pressed") === "true";
  globe.addEventListener("click", () => {
    if (available) globe.setAttribute("aria-pressed", String(!pressed()));
    else hooks.openSettings();
  });
  return {
    element: globe,
    apply(settings) {
      const enabled = settings?.enabled === true;
      const hasSearch = settings?.search !== null && settings?.search !== undefined;
      const builtIn = settings?.followSearch !== false && hasBuiltInSearch(settings?.service ?? "", settings?.baseUrl ?? "");
      available = enabled && (hasSearch || builtIn);
      const label = t(available ? "chat.globe" : "chat.globeSettings");
      globe.title = label;
      globe.setAttribute("aria-label", label);
      if (!available) globe.setAttribute("aria-pressed", "false");
    },
    takeOnce() {
      const search = available && pressed();
      globe.setAttribute("aria-pressed", "false");
      return search;
    },
  };
}
