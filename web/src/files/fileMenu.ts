// Where held files go from the scene (the phone, the pet's chat, the file
// manager) and the pile's and rows' menu that offers them. The menu is the
// pet window's native one, which the pet's own menu opens too; its ids tell
// this scene's choices from the pet's, and those of an older menu from this
// one's. It owns the actions of the menu shown last.
import { failureText } from "../i18n/failures";
import { t } from "../i18n/language";
import type { HeldItem } from "./items";

export interface MenuHost {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
  // A host without page events offers no menu.
  emit?(event: string, payload?: unknown): Promise<void>;
}

export interface FileActions {
  toPhone(paths: string[]): Promise<void>;
  toPet(paths: string[]): Promise<void>;
  reveal(paths: string[]): void;
  // The pet's chat, when it can take files, with the pet's name.
  petChat(): { enabled: boolean; petName: string } | undefined;
}

// The actions, each failure said in the notice.
export function fileActions(
  host: MenuHost,
  notify: (text: string) => void,
  petChat: () => { enabled: boolean; petName: string } | undefined,
): FileActions {
  return {
    async toPhone(paths) {
      try {
        const answer = await host.invoke<{ sent: number; open: boolean }>("phone_send", { paths });
        if (answer.open) notify(t("files.sentPhone"));
      } catch (error) {
        notify(failureText(error));
      }
    },
    async toPet(paths) {
      try {
        await host.invoke("attach_files_to_chat", { paths });
      } catch (error) {
        notify(failureText(error));
      }
    },
    reveal(paths) {
      host.invoke("reveal_file", { path: paths[0] }).catch((error) => notify(failureText(error)));
    },
    petChat,
  };
}

export interface FileMenu {
  open(item: HeldItem, paths: string[]): void;
  // A right click on `node` opens the menu `open` builds.
  on(node: HTMLElement, open: () => void): void;
}

export function fileMenu(host: MenuHost, actions: FileActions, remove: (item: HeldItem, paths: string[]) => void): FileMenu {
  let build = 0;
  let shown = new Map<string, () => void>();
  host.listen<{ id?: unknown } | null>("pet-menu-action", (choice) => {
    const run = typeof choice?.id === "string" ? shown.get(choice.id) : undefined;
    if (!run) return;
    shown = new Map();
    run();
  });
  return {
    open(item, paths) {
      if (!host.emit) return;
      const mine = ++build;
      const runs = new Map<string, () => void>();
      const entry = (label: string, run: () => void) => {
        const id = `files:${mine}:${runs.size}`;
        runs.set(id, run);
        return { id, label, enabled: true };
      };
      const items: object[] = [entry(t("files.sendPhone"), () => void actions.toPhone(paths))];
      const chat = actions.petChat();
      if (chat?.enabled) items.push(entry(t("files.sendPet", { pet: chat.petName || t("app.name") }), () => void actions.toPet(paths)));
      items.push(entry(t("files.revealWin"), () => actions.reveal(paths)), { separator: true });
      items.push(entry(t("files.remove"), () => remove(item, paths)));
      shown = runs;
      host.emit("pet-menu", { items }).catch(() => undefined);
    },
    on(node, open) {
      node.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        event.stopPropagation();
        open();
      });
    },
  };
}
