// The clipboard panel's keys. Escape steps back (out of choosing, out of the
// detail, the settings or the menu) and else closes the panel; Enter pastes
// the current clip from the field, Ctrl+Enter copies it; Ctrl+Delete
// deletes it; the arrows move the current row. No key reaches the bubble
// behind the panel, and none acts inside a composition.
import type { ClipSummary } from "./settings";

export interface KeyTargets {
  field: HTMLInputElement;
  composing(): boolean;
  selecting(): boolean;
  settingsShown(): boolean;
  // The detail, the settings or the menu shows over the list.
  asideShown(): boolean;
  // The list shows, with no menu over it.
  plainList(): boolean;
  busy(): boolean;
  current(): ClipSummary | undefined;
  endSelecting(): void;
  back(): void;
  close(): void;
  remove(clip: ClipSummary): void;
  paste(): void;
  copy(): void;
  // Enter in the field while choosing turns the current row's choice over.
  toggleCurrent(): void;
  step(by: 1 | -1): void;
}

export function panelKeys(on: KeyTargets): (event: KeyboardEvent) => void {
  return (event) => {
    event.stopPropagation();
    if (event.isComposing || on.composing() || event.keyCode === 229) return;
    const only = (ctrl: boolean) => event.ctrlKey === ctrl && !event.altKey && !event.shiftKey && !event.metaKey;
    if (event.key === "Escape") {
      event.preventDefault();
      if (on.selecting()) on.endSelecting();
      else if (on.asideShown()) on.back();
      else on.close();
      return;
    }
    if (event.key === "Delete" && only(true)) {
      event.preventDefault();
      const clip = on.current();
      if (!event.repeat && on.plainList() && !on.selecting() && clip && !on.busy()) on.remove(clip);
      return;
    }
    if (event.key === "Enter") {
      if (on.settingsShown() || on.selecting()) {
        if (event.target === on.field && on.selecting() && !event.shiftKey && only(false)) {
          event.preventDefault();
          on.toggleCurrent();
        }
        return;
      }
      event.preventDefault();
      if (only(true)) {
        if (!event.repeat) on.copy();
      } else if (only(false) && event.target === on.field) on.paste();
      return;
    }
    if (event.target !== on.field) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      on.step(event.key === "ArrowDown" ? 1 : -1);
    }
  };
}
