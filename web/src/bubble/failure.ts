// Failures in the bubble and the snip that waits on the desktop: the answer
// area says what went wrong (below what had streamed), and the action
// button leads to the fix: a retry, a new snip, the settings, or the cancel
// of the waiting snip.
import { invoke } from "../bridge";
import { failureText } from "../chat/errorText";
import { isInteger } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { MessageArea } from "./messageArea";
import type { CardState, Frame, IntentHandlers } from "./stage";
import type { Turn } from "./turn";

// Failures of a snip's start that another snip may get past. A screen that
// could not be read has no settings page to fix it on Linux.
const SNIP_AGAIN: readonly string[] = [
  "screenPermission", "screenRefused", "screenRefusedUnasked", "screenPortal", "screenPortalFailed", "screenPortalLate",
];
const TO_SETTINGS: readonly string[] = ["auth", "vision", "model", "disabled"];

export interface FailureHooks {
  frame: Frame;
  area: MessageArea;
  // The request to forget, to send again, or to open the input without one.
  turn: Pick<Turn, "forget" | "last" | "submit" | "openForChat">;
}

export interface FailureCard {
  readonly intents: IntentHandlers;
  show(code: string): void;
  showFor(state: CardState): void;
  reset(): void;
}

export function actionLabel(code: string): string {
  if (code === "permission") return t("settings.openSystemSettings");
  if (code === "screenPermissionOff" || code === "permissionOff") return t("perm.openAppSettings");
  if (TO_SETTINGS.includes(code)) return t("bubble.toSettings");
  return t("common.retry");
}

export function failureCard(action: HTMLButtonElement, hooks: FailureHooks): FailureCard {
  const { frame, area } = hooks;
  const { stage } = frame;
  let reason = "";
  // The snip that waits on the desktop while the card says so, and whether
  // the host brings the chat back when that snip ends without a picture.
  let waitingSnip = 0;
  let waitReturns = false;

  function show(code: string): void {
    const partial = area.whole.trim();
    frame.reset();
    hooks.turn.forget();
    reason = code;
    const sentence = code === "screenPermission" ? t("snip.screenUnread") : failureText(code);
    area.showText(partial ? `${partial}\n\n${sentence}` : sentence);
    action.textContent = actionLabel(code);
    stage.set("error");
  }

  action.addEventListener("click", () => {
    const call = (name: string, args: Record<string, unknown> = {}) => invoke(name, args).catch(frame.report);
    if (stage.state === "waiting") {
      call("cancel_snip", { generation: waitingSnip });
      // Closing now would hide the chat the host is bringing back.
      if (!waitReturns) frame.close();
      return;
    }
    const code = reason;
    if (code === "screenPermissionOff") return void call("open_companion_page", { history: false, section: "access" });
    if (SNIP_AGAIN.includes(code)) return void call("start_snip");
    if (stage.mode === "vision" && code !== "vision") return void call("start_snip");
    if (code === "permission") return void call("open_permission_settings", { kind: "accessibility" });
    if (code === "permissionOff") return void call("open_companion_page", { history: false, section: "access" });
    if (code === "clipboard") return void call("retry_selection");
    if (TO_SETTINGS.includes(code)) return void call("open_companion_page", { history: false });
    const { turn } = hooks;
    if (turn.last) turn.submit(turn.last, stage.mode);
    else turn.openForChat();
  });

  const intents: IntentHandlers = {
    error: (intent) => {
      show(typeof intent.reason === "string" ? intent.reason : "crash");
      return true;
    },
    // A snip waits on the desktop, whose dialog may be open.
    "snip-wait": (intent) => {
      frame.cancel();
      frame.clear();
      stage.mode = "chat";
      waitingSnip = isInteger(intent.generation) ? intent.generation : 0;
      waitReturns = intent.returns === true;
      area.showText(t("snip.waitingDesktop"));
      action.textContent = t("common.cancel");
      stage.set("waiting");
      return true;
    },
  };

  return {
    intents,
    show,
    showFor(state) {
      action.hidden = state !== "error" && state !== "waiting";
    },
    reset() {
      action.hidden = true;
    },
  };
}
