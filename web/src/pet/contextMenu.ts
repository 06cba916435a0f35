// The pet's context menu while it is open: built afresh from the page state
// for every opening, shown natively by the host, which reports the chosen id.
import type { FocusState } from "../focus/focus";
import { buildMenu, type MenuAction } from "./menu";
import { isMissingCommand, logFailure, type Listen, type PetScene } from "./scene";

export interface ContextMenu {
  open(): Promise<void>;
  chosen(id: unknown): void;
  listen(on: Listen): void;
}

// `touched` hears that the user reached for the pet; `focus` is the timer
// as the pet last heard of it.
export function contextMenu(
  scene: PetScene,
  touched: () => void,
  focus: () => FocusState | null,
  phoneRunning: () => boolean = () => false,
): ContextMenu {
  const host = scene.host;
  let menuBuild = 0;
  let menuActions = new Map<string, MenuAction>();
  let voice: { enabled: boolean; ready: boolean } | null = null;

  // The voice settings are read afresh for every menu: they change in the
  // hub and through other windows.
  async function openMenu(): Promise<void> {
    touched();
    host.invoke("tips_used", { feature: "menu" }).catch((e) => logFailure("tips_used", e));
    voice = await readVoice();
    const timer = focus() ?? { phase: "idle" as const, pausedLeft: null };
    const todoInFocus = timer.phase === "idle" ? null : await readTodoInFocus();
    const pet = scene.pet;
    const built = buildMenu(
      {
        assistant: scene.assistant,
        clickOpensChat: scene.assistant.enabled && scene.behavior.clickAction === "open-nesto" && !scene.engine?.eventRule("click"),
        outfits: pet?.wardrobe?.outfits ?? [],
        worn: scene.worn,
        petId: pet?.id ?? null,
        flipped: scene.flipped,
        paused: scene.snapshot?.settings.paused === true,
        voice,
        phoneRunning: phoneRunning(),
        focus: { phase: timer.phase, pausedLeft: timer.pausedLeft },
        todoInFocus,
      },
      ++menuBuild,
    );
    menuActions = built.actions;
    host.emit("pet-menu", { items: built.items }).catch((e) => logFailure("pet-menu", e));
  }

  // Without the speech subsystem the menu has no voice entry; any other
  // failure reads as speech off and not ready.
  async function readVoice(): Promise<{ enabled: boolean; ready: boolean } | null> {
    try {
      const view = await host.invoke<{ enabled?: unknown; ready?: unknown } | null>("get_voice");
      return { enabled: view?.enabled === true, ready: view?.ready === true };
    } catch (error) {
      if (isMissingCommand(error)) return null;
      return { enabled: false, ready: false };
    }
  }

  // Without a readable to-do list there is no to-do to complete.
  async function readTodoInFocus(): Promise<number | null> {
    try {
      const state = await host.invoke<{ current?: { id?: unknown } | null } | null>("todo_focus_state");
      return typeof state?.current?.id === "number" ? state.current.id : null;
    } catch {
      return null;
    }
  }

  function menuChosen(id: unknown): void {
    const action = typeof id === "string" ? menuActions.get(id) : undefined;
    if (!action) return;
    const fail = (what: string) => (e: unknown) => logFailure(what, e);
    switch (action.kind) {
      case "invoke":
        host.invoke(action.command, action.args ?? {}).catch(fail(action.command));
        return;
      case "open-companion":
        host
          .invoke("open_nesto")
          .then(() => host.emit("nesto-block", "settings"))
          .catch(fail("open_nesto"));
        return;
      case "voice":
        if (voice && (voice.enabled || voice.ready)) {
          host.invoke("set_voice_enabled", { on: !voice.enabled }).catch(() => {});
        } else {
          host
            .invoke("open_nesto")
            .then(() => host.emit("nesto-block", "settings"))
            .catch(fail("open_nesto"));
        }
        return;
      case "settings": {
        const settings = scene.snapshot?.settings;
        if (!settings) return;
        const changed =
          action.change === "paused" ? { ...settings, paused: settings.paused !== true } : { ...settings, visible: false };
        host.invoke("save_settings", { settings: changed }).catch(fail("save_settings"));
        return;
      }
    }
  }

  return {
    open: openMenu,
    chosen: menuChosen,
    listen(on) {
      on<{ id?: string }>("pet-menu-action", (choice) => menuChosen(choice?.id));
    },
  };
}
