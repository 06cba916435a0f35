// The reminder notices in the bubble: every due or missed reminder (and the
// answer of a scheduled task) that the user has not answered yet, with
// "Got it" and "Remind me in 10 minutes". The notices lie over whatever the
// bubble shows and hold it open while there are any.
import { invoke } from "../bridge";
import { element } from "../chat/pageKit";
import { failureText } from "../chat/errorText";
import { t } from "../i18n/language";

export interface Notice {
  id: number;
  revision: number;
  message: string;
  missed: boolean;
}

export interface NoticeHooks {
  // Whether the bubble shows the notices as its own state.
  inReminderState(): boolean;
  pinned(): boolean;
  // The last notice went: a pinned bubble offers its input, another closes.
  toInput(): void;
  closeBubble(): void;
  armClose(): void;
  resize(): void;
  inApp: boolean;
}

export interface NoticeCard {
  readonly holding: boolean;
  draw(list: unknown): void;
  // Draws what the host has pending.
  reload(): Promise<void>;
}

function readNotices(list: unknown): Notice[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (n): n is Notice =>
      typeof n === "object" && n !== null && typeof n.id === "number" && typeof n.revision === "number",
  ).map((n) => ({ id: n.id, revision: n.revision, message: String(n.message ?? ""), missed: n.missed === true }));
}

export function noticeCard(section: HTMLElement, hooks: NoticeHooks): NoticeCard {
  const title = element("h3", "bubble-notice-title");
  const body = element("div", "bubble-notice-body");
  const buttons = element("div", "bubble-notice-buttons");
  const ack = element("button", "bubble-notice-ack", { type: "button", "data-notice-ack": "" });
  ack.textContent = t("notice.ack");
  const later = element("button", "bubble-notice-later", { type: "button", "data-notice-later": "" });
  later.textContent = t("notice.later");
  buttons.append(ack, later);
  const error = element("p", "bubble-notice-error", { "data-notice-error": "" });
  section.replaceChildren(title, body, buttons, error);
  section.hidden = true;

  let shown: Notice[] = [];

  function draw(list: unknown): void {
    shown = readNotices(list);
    section.hidden = shown.length === 0;
    title.textContent = shown.some((n) => n.missed)
      ? t("notice.missed")
      : shown.length > 1
        ? t("notice.due")
        : t("reminders.title");
    body.textContent = shown.map((n) => n.message).join("\n");
    error.textContent = "";
    ack.disabled = later.disabled = false;
    hooks.resize();
    if (shown.length > 0) return;
    if (!hooks.inReminderState()) hooks.armClose();
    else if (hooks.pinned()) hooks.toInput();
    else hooks.closeBubble();
  }

  async function reload(): Promise<void> {
    try {
      draw(await invoke<unknown>("pending_reminders"));
    } catch {
      // Nothing to show that can be read.
    }
  }

  // Both answers name every shown notice with its revision, so a notice
  // that changed meanwhile fails the whole answer and the card shows the
  // list as it is now.
  async function answer(snooze: boolean): Promise<void> {
    if (!hooks.inApp) return draw([]);
    const items = shown.map(({ id, revision }) => ({ id, revision }));
    ack.disabled = later.disabled = true;
    try {
      draw(await invoke<unknown>("resolve_reminders", { items, snooze }));
    } catch (failure) {
      await reload();
      error.textContent = failureText(failure);
      hooks.resize();
    }
  }

  ack.addEventListener("click", () => void answer(false));
  later.addEventListener("click", () => void answer(true));

  return {
    get holding() {
      return shown.length > 0;
    },
    draw,
    reload,
  };
}
