// What the bubble and the chat window show on their snip buttons: whether a
// chat snip can start now, and the button's title with its shortcut.
import { invoke as hostInvoke, listen as hostListen } from "../bridge";
import { t } from "../i18n/language";

export type ChatSnipState = "off" | "vision-off" | "ready" | "no-vision-model";

export interface ChatSnipStatus {
  state: string;
  shortcut: string;
}

export interface ChatSnipStore {
  get(): ChatSnipStatus;
  refresh(): void;
  setPreview(partial: Partial<ChatSnipStatus>): void;
}

export interface StoreHost {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (payload: T) => void) => unknown;
}

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

// Starts "off" inside the program and asks the host at once and after
// every settings change; outside it, "ready" without asking. Only the answer
// of the latest question counts, and a failed question changes nothing.
export function chatSnipStatusStore(onChange: (status: ChatSnipStatus) => void, host?: StoreHost): ChatSnipStore {
  const inApp = host !== undefined || insideHost();
  const io: StoreHost = host ?? { invoke: hostInvoke, listen: hostListen };
  let status: ChatSnipStatus = { state: inApp ? "off" : "ready", shortcut: "" };
  let asked = 0;
  const refresh = () => {
    if (!inApp) return;
    const mine = ++asked;
    io.invoke<{ state?: unknown; shortcut?: unknown } | null>("chat_snip_status").then(
      (answer) => {
        if (mine !== asked || !answer) return;
        status = {
          state: typeof answer.state === "string" ? answer.state : "off",
          shortcut: typeof answer.shortcut === "string" ? answer.shortcut.trim() : "",
        };
        onChange(status);
      },
      () => {},
    );
  };
  onChange(status);
  if (inApp) {
    io.listen("companion-settings", () => refresh());
    refresh();
  }
  return {
    get: () => status,
    refresh,
    setPreview: (partial) => {
      status = { ...status, ...partial };
      onChange(status);
    },
  };
}

// "Control+Shift+Numpad4" reads "Ctrl+Shift+Num4".
export function shortcutDisplay(shortcut: string): string {
  return shortcut
    .split("+")
    .map((part) => {
      if (part === "Control") return "Ctrl";
      if (part === "Super") return "Win";
      if (part === "Space") return t("keys.space");
      const digit = /^Numpad(\d)$/.exec(part);
      return digit ? `Num${digit[1]}` : part;
    })
    .join("+");
}

export function chatSnipTitle(status: ChatSnipStatus): string {
  if (status.state === "no-vision-model") return t("chat.snipNeedsVision");
  return status.shortcut ? `${t("chat.snip")} (${shortcutDisplay(status.shortcut)})` : t("chat.snip");
}
