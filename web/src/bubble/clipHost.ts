// The clipboard panel inside the bubble: it borrows the window while it is
// open, and the bubble's own content is inert (no sizing, no closing, no
// Escape) until the host says it closed. A clip the user picks is typed
// where the caret was in the bubble's own field.
import { invoke } from "../bridge";
import { isInteger, rawFailure } from "../chat/pageKit";
import type { ClipPanelHandle } from "../clipboard/panel";
import type { Preferences as ClipPreferences } from "../clipboard/settings";
import { t } from "../i18n/language";
import type { Sizer } from "./sizer";

export interface ClipHostHooks {
  // While the panel has the window a fade-out and the closing timer stop;
  // once it gave the window back, the bubble sizes it again and may close.
  closing: { stopFade(): unknown; hold(): void; arm(): void };
  sizer: Pick<Sizer, "forget" | "resize">;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

export interface ClipHost {
  // The session of a panel open or opening, 0 when none.
  readonly session: number;
  // Asks the host to close the panel, which then says so.
  giveWay(): void;
  // Opens a panel the host had open before the page loaded.
  start(): void;
  dispose(): void;
}

export function clipHost(root: HTMLElement, hooks: ClipHostHooks): ClipHost {
  let clip: ClipPanelHandle | null = null;
  let mounting = 0;
  let returnFocus: Element | null = null;

  async function mount(id: number): Promise<void> {
    if (clip && clip.id === id) {
      clip.focus();
      return;
    }
    mounting = id;
    const { clipboardPanel } = await import("../clipboard/panel");
    if (mounting !== id || clip) return;
    returnFocus = document.activeElement;
    hooks.closing.stopFade();
    hooks.closing.hold();
    root.inert = true;
    clip = clipboardPanel({ id });
  }

  function dismount(): void {
    mounting = 0;
    clip?.dispose();
    clip = null;
    root.inert = false;
    if (returnFocus instanceof HTMLElement) returnFocus.focus({ preventScroll: true });
    returnFocus = null;
    hooks.sizer.forget();
    hooks.sizer.resize();
    hooks.closing.arm();
  }

  // Types the chosen text where the caret was; without a field to type
  // into, the host copies the clip instead.
  function insert(payload: { session?: unknown; id?: unknown; text?: unknown }): void {
    const panel = clip;
    if (!panel || payload.session !== panel.id) return;
    const target = returnFocus;
    const typable =
      (target instanceof HTMLTextAreaElement || target instanceof HTMLInputElement) &&
      !target.readOnly && !target.disabled && target.selectionStart !== null && target.selectionEnd !== null;
    if (typable && typeof payload.text === "string") {
      target.setRangeText(payload.text, target.selectionStart!, target.selectionEnd!, "end");
      target.dispatchEvent(new Event("input", { bubbles: true }));
      invoke("clip_close", { session: panel.id }).catch((error: unknown) => panel.error(rawFailure(error)));
      return;
    }
    if (typeof payload.id === "number") {
      invoke("clip_copy", { session: panel.id, id: payload.id }).catch((error: unknown) =>
        panel.error(rawFailure(error)),
      );
    } else {
      panel.error(t("clip.pasteFailed"));
    }
  }

  hooks.listen<{ id?: unknown }>("clip-open", (payload) => {
    if (isInteger(payload?.id)) void mount(payload.id);
  });
  hooks.listen<{ id?: unknown }>("clip-closed", (payload) => {
    if (mounting !== 0 && payload?.id === mounting) dismount();
  });
  hooks.listen<{ session?: unknown; id?: unknown; text?: unknown }>("clip-insert", (payload) => {
    if (payload) insert(payload);
  });
  hooks.listen<ClipPreferences>("clip-preferences-updated", (prefs) => {
    if (prefs) clip?.preferences(prefs);
  });
  hooks.listen("clip-updated", () => clip?.refresh());

  return {
    get session() {
      return mounting;
    },
    giveWay() {
      if (mounting !== 0) invoke("clip_close", { session: mounting }).catch(() => {});
    },
    start() {
      void invoke<{ id?: unknown } | null>("clip_session").then(
        (open) => {
          if (isInteger(open?.id)) void mount(open.id);
        },
        () => {},
      );
    },
    dispose() {
      mounting = 0;
      clip?.dispose();
      clip = null;
    },
  };
}
