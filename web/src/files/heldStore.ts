// The held list as the host keeps it: every change is drawn and saved whole
// once, at the end of the task that made it, with each pile's place. A save
// the host refuses takes the page back to the list it stored last, so that
// the next save does not carry the refused change again. It owns the save
// queued and the saves in flight, which go out one after another.
import { failureText } from "../i18n/failures";
import { t } from "../i18n/language";
import { readState, type HeldList } from "./items";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface StoreHooks {
  draw(): void;
  // Each pile's place relative to the pet's cell, by item id.
  positions(): Record<string, { x: number; y: number }>;
  refused(text: string): void;
}

export interface HeldStore {
  commit(): void;
}

export function heldStore(invoke: Invoke, list: HeldList, hooks: StoreHooks): HeldStore {
  let queued = false;
  let saving: Promise<unknown> = Promise.resolve();

  async function refused(error: unknown): Promise<void> {
    try {
      list.state = readState(await invoke<unknown>("lab_load"));
      hooks.draw();
    } catch {
      // the list stays as drawn
    }
    hooks.refused(failureText(error) || t("files.saveFailed"));
  }

  return {
    commit() {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        hooks.draw();
        const view = structuredClone({ state: list.state, positions: hooks.positions(), layoutVersion: 4 });
        saving = saving.then(() => invoke("lab_save", { view }).catch(refused));
      });
    },
  };
}
