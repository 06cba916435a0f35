// The composer's snip button: shown while a chat snip can start (or would,
// with a vision model), and a snip's failure worded with the way to its fix.
// It owns the snip status it last heard.
import { failureText } from "../chat/errorText";
import { rawFailure } from "../chat/pageKit";
import { t } from "../i18n/language";
import { chatSnipStatusStore, chatSnipTitle, type ChatSnipStatus, type StoreHost } from "../snip/tools";
import { iconButton } from "./iconButton";
import type { StatusLine } from "./status";

export interface SnipButtonHooks {
  // Whether a turn runs, which a snip must wait for.
  busy(): boolean;
  status: StatusLine;
  invoke: StoreHost["invoke"];
  // The host's status events; none outside the program, where the preview
  // says what the button shows.
  host?: StoreHost;
}

export interface SnipButton {
  readonly element: HTMLButtonElement;
  setPreview(state: string): void;
}

export function snipButton(hooks: SnipButtonHooks): SnipButton {
  const { status, invoke } = hooks;
  const snip = iconButton("chat-snip", t("chat.snip"), "snip");
  snip.hidden = true;
  let state = "off";

  function apply(next: ChatSnipStatus): void {
    state = next.state;
    snip.hidden = !(next.state === "ready" || next.state === "no-vision-model");
    const label = chatSnipTitle(next);
    snip.title = label;
    snip.setAttribute("aria-label", label);
    snip.setAttribute("aria-disabled", String(next.state === "no-vision-model"));
  }
  const store = chatSnipStatusStore(apply, hooks.host);

  function failed(error: unknown): void {
    const code = rawFailure(error).trim();
    // Nothing in Linux's settings lets a program read the screen: the line
    // says what to do instead.
    if (code === "screenPermission") return status.show(t("snip.screenUnread"));
    if (code === "screenPermissionOff") {
      const open = () =>
        void invoke("open_companion_page", { history: false, section: "access" }).catch((failure: unknown) =>
          status.show(failureText(failure)),
        );
      return status.showWithAction(failureText(code), t("perm.openAppSettings"), open);
    }
    status.show(code === "vision" ? t("chat.snipNeedsVision") : failureText(code));
  }

  snip.addEventListener("click", () => {
    if (state === "no-vision-model") return status.show(t("chat.snipNeedsVision"));
    if (state !== "ready") return;
    if (hooks.busy()) return status.show(t("chat.stopFirst"));
    invoke("start_chat_snip", { draftText: null }).catch(failed);
  });

  return { element: snip, setPreview: (next) => store.setPreview({ state: next }) };
}
