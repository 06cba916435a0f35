// The pet's context menu, rebuilt from the page state each time it opens.
// The host pops it up natively and reports the chosen item's id.
import { t } from "../i18n/language";
import { actions as focusActions, type FocusState } from "../focus/focus";
import type { OutfitLike } from "./behavior";

export type MenuAction =
  | { kind: "invoke"; command: string; args?: Record<string, unknown> }
  | { kind: "open-companion" }
  | { kind: "voice" }
  | { kind: "settings"; change: "paused" | "hide" };

export interface MenuEntry {
  id?: string;
  label?: string;
  enabled?: boolean;
  checked?: boolean;
  separator?: boolean;
  items?: MenuEntry[];
}

// What the menu is built from.
export interface MenuState {
  assistant: { enabled: boolean; translation: boolean };
  clickOpensChat: boolean;
  outfits: OutfitLike[];
  worn: string;
  petId: string | null;
  flipped: boolean;
  paused: boolean;
  // null when the speech subsystem is not there.
  voice: { enabled: boolean; ready: boolean } | null;
  phoneRunning: boolean;
  // The focus timer as the pet last heard of it, and the to-do in focus.
  focus: Pick<FocusState, "phase" | "pausedLeft">;
  todoInFocus: number | null;
}

// Commands whose subsystems are not in this build yet: their items stay out
// of the menu until the commands exist. A test holds this list against the
// host's command table, so it cannot go stale.
export const MENU_COMMANDS_PENDING: ReadonlySet<string> = new Set<string>([]);

export interface BuiltMenu {
  items: MenuEntry[];
  actions: Map<string, MenuAction>;
}

// Item ids carry the build number, so a choice from an older menu is never
// taken for an item of a newer one.
export function buildMenu(state: MenuState, build: number, pending = MENU_COMMANDS_PENDING): BuiltMenu {
  const actions = new Map<string, MenuAction>();
  let counter = 0;
  const item = (label: string, action: MenuAction, extra: Partial<MenuEntry> = {}): MenuEntry | null => {
    if (action.kind === "invoke" && pending.has(action.command)) return null;
    const id = `${build}:${counter++}`;
    actions.set(id, action);
    return { id, label, enabled: true, ...extra };
  };
  const invoke = (label: string, command: string, args?: Record<string, unknown>, extra?: Partial<MenuEntry>) =>
    item(label, { kind: "invoke", command, args }, extra);
  const present = (entries: (MenuEntry | null)[]): MenuEntry[] => entries.filter((e): e is MenuEntry => e !== null);
  const separator: MenuEntry = { separator: true };

  const items: (MenuEntry | null)[] = [];
  // The timer's actions of the phase; a start while idle lets the user pick
  // a to-do first.
  const timer = focusActions(state.focus).map(({ op, key }) =>
    invoke(t(key), state.focus.phase === "idle" && op === "start" ? "todo_start_from_menu" : `focus_${op}`),
  );
  const todos = [
    state.focus.phase !== "idle" && state.todoInFocus !== null
      ? invoke(t("todo.menuDone"), "todo_complete", { id: state.todoInFocus })
      : null,
    invoke(t("todo.menuOpen"), "todo_today_from_menu"),
  ];
  items.push(...(state.focus.phase === "idle" ? [...todos, ...timer] : [...timer, ...todos]));
  if (state.phoneRunning) items.push(invoke(t("phone.menu.show"), "phone_start"), invoke(t("phone.menu.stop"), "phone_stop"));
  else items.push(invoke(t("phone.menu.start"), "phone_start"));
  items.push(separator);
  if (!state.assistant.enabled) {
    items.push(item(t("menu.openCompanion"), { kind: "open-companion" }), separator);
  } else if (!state.clickOpensChat) {
    items.push(invoke(t("onboard.talk"), "open_chat"));
  }
  items.push(
    invoke(t("menu.openChat"), "open_chat_window", undefined, { enabled: state.assistant.enabled }),
    invoke(t("clip.title"), "clip_open"),
    invoke(t("menu.snip"), "start_snip"),
  );
  const translation = present([
    invoke(t("menu.translateSelection"), "translate_selection_from_menu", undefined, {
      enabled: state.assistant.enabled && state.assistant.translation,
    }),
    invoke(t("menu.translatePanel"), "open_translations"),
  ]);
  if (translation.length > 0) items.push({ label: t("settings.translation"), items: translation });

  if (state.petId && state.outfits.length > 0) {
    const petId = state.petId;
    const outfits = present([
      invoke(t("menu.outfitDefault"), "set_pet_wardrobe_pref", { petId, preference: null }, { checked: state.worn === "default" }),
      ...state.outfits.map((o) =>
        invoke(o.displayName ?? o.id, "set_pet_wardrobe_pref", { petId, preference: { outfit: o.id } }, {
          checked: state.worn === o.id,
        }),
      ),
    ]);
    if (outfits.length > 0) items.push({ label: t("menu.outfit"), items: outfits });
  }

  const controls = present([
    state.petId
      ? invoke(t("menu.flip"), "set_pet_flip", { petId: state.petId, flipped: !state.flipped }, { checked: state.flipped })
      : null,
    state.voice
      ? item(t(state.voice.enabled ? "menu.mute" : "menu.unmute"), { kind: "voice" })
      : null,
    item(t(state.paused ? "reminders.resume" : "reminders.pause"), { kind: "settings", change: "paused" }),
    item(t("menu.hide"), { kind: "settings", change: "hide" }),
  ]);
  items.push({ label: t("menu.petControls"), items: controls });
  items.push(separator, invoke(t("menu.openMain"), "open_nesto"), invoke(t("menu.quit"), "quit_app"));

  return { items: dropStraySeparators(present(items)), actions };
}

// No separator at either end or twice in a row once items were left out.
function dropStraySeparators(items: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const entry of items) {
    if (entry.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
    out.push(entry);
  }
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}
