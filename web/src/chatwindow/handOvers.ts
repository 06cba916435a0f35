// What other parts of the program hand over to the chat window when it
// opens or while it shows: a stored turn to show, a screenshot from a chat
// snip, files held by the pet, a request to show the translations. Each is
// taken from the host once; the field gets the keyboard when nothing came.
import { isInteger } from "../chat/pageKit";
import type { Picture } from "./attachments";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

interface PendingSnip {
  data: string;
  preview: string;
  draftText?: string;
}

export interface HandOverHooks {
  invoke: Invoke;
  // The window opens: the translations make way and the entering plays.
  opening(): void;
  // The log of the open topic, loaded once.
  ensureLoaded(): Promise<void>;
  reload(): Promise<void>;
  switchTopic(call: () => Promise<unknown>): Promise<boolean>;
  scrollToTurn(id: number): void;
  attachScreenshot(shot: Picture, draft: string | undefined): void;
  attachPaths(paths: string[]): Promise<void>;
  showTranslations(): void;
  focus(): void;
}

export interface HandOvers {
  open(): Promise<void>;
  screenshot(): Promise<boolean>;
  files(): Promise<boolean>;
  translationsRequest(): Promise<void>;
}

export function handOvers(hooks: HandOverHooks): HandOvers {
  const { invoke } = hooks;

  async function screenshot(): Promise<boolean> {
    const shot = await invoke<PendingSnip | null>("take_pending_snip_image").catch(() => null);
    if (!shot || typeof shot.data !== "string" || typeof shot.preview !== "string") return false;
    await hooks.ensureLoaded();
    hooks.attachScreenshot({ data: shot.data, preview: shot.preview }, shot.draftText);
    return true;
  }

  async function files(): Promise<boolean> {
    const paths = await invoke<unknown>("take_pending_chat_files").catch(() => []);
    if (!Array.isArray(paths) || paths.length === 0) return false;
    await hooks.ensureLoaded();
    await hooks.attachPaths(paths.filter((path): path is string => typeof path === "string"));
    return true;
  }

  return {
    screenshot,
    files,
    async open() {
      hooks.opening();
      const turn = await invoke<unknown>("take_chat_turn").catch(() => null);
      if (Array.isArray(turn) && isInteger(turn[0]) && isInteger(turn[1])) {
        const [topic, turnId] = turn;
        if (await hooks.switchTopic(() => invoke("reopen_chat_topic", { id: topic }))) hooks.scrollToTurn(turnId);
      } else {
        await hooks.reload();
      }
      const shot = await screenshot();
      const took = await files();
      if (!shot && !took) hooks.focus();
    },
    async translationsRequest() {
      if ((await invoke<unknown>("take_translations_request").catch(() => false)) === true) hooks.showTranslations();
    },
  };
}
