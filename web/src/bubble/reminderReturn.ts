// Due reminders come back: a due to-do list that other content pushed out
// of the bubble's card slot, and reminder notices that would go with a
// bubble closed by its content, show again as soon as that content closes,
// rather than waiting for the next reminder to fall due. While the focus
// timer holds reminders they wait for a close after the hold. What the user
// put away with the bubble stays away until the host's list changes.
import { invoke } from "../bridge";

export interface ReminderReturnHooks {
  // The due list shows in the slot now; notices show over the content.
  dueShowing(): boolean;
  noticesShowing(): boolean;
  // A request of the user's keeps the bubble to itself.
  requestRuns(): boolean;
  showDue(): void;
  showNotices(): void;
  // Closes with nothing shown instead; `byUser` as the close that asked.
  closeNow(byUser: boolean): void;
}

export interface ReminderReturn {
  // The due list shows (again), or the host drew a new notice list.
  dueShown(): void;
  noticesDrawn(): void;
  // Other content comes into the bubble.
  replaced(): void;
  // The bubble is about to close: true when a reminder shows instead.
  instead(byUser: boolean): boolean;
  // The bubble goes.
  closing(byUser: boolean): void;
}

export function reminderReturn(hooks: ReminderReturnHooks): ReminderReturn {
  // The due list went out of the slot unanswered; the due list and notices
  // the user put away with the bubble.
  let dueDisplaced = false;
  let duePutAway = false;
  let noticesPutAway = false;
  // Counts the returns, so that one which other content overtook does nothing.
  let returns = 0;

  // What would go unseen with the bubble: a due list pushed out of the slot,
  // and notices over content that closes by itself.
  const owed = (byUser: boolean) =>
    dueDisplaced || (!byUser && hooks.noticesShowing() && !noticesPutAway);

  const dueCount = () =>
    dueDisplaced
      ? invoke<unknown>("todo_pending").then((list) => (Array.isArray(list) ? list.length : 0), () => 0)
      : Promise.resolve(0);
  const remindersHeld = () =>
    invoke<{ phase?: unknown; settings?: { holdReminders?: unknown } } | null>("focus_state").then(
      (state) => state?.phase === "focus" && state.settings?.holdReminders === true,
      () => false,
    );

  async function bringBack(run: number, byUser: boolean): Promise<void> {
    // What the closing content does next (a focus it starts) reaches the
    // host before these questions.
    await Promise.resolve();
    const [due, held] = await Promise.all([dueCount(), remindersHeld()]);
    if (run !== returns) return;
    if (due === 0) dueDisplaced = false;
    if (held || (due === 0 && !owed(byUser))) return hooks.closeNow(byUser);
    if (due > 0) hooks.showDue();
    else hooks.showNotices();
  }

  return {
    dueShown() {
      dueDisplaced = duePutAway = false;
    },
    noticesDrawn() {
      noticesPutAway = false;
    },
    replaced() {
      returns += 1;
      if (hooks.dueShowing() && !duePutAway) dueDisplaced = true;
      duePutAway = false;
    },
    instead(byUser) {
      if (hooks.requestRuns() || !owed(byUser)) return false;
      void bringBack(++returns, byUser);
      return true;
    },
    closing(byUser) {
      duePutAway = hooks.dueShowing();
      if (byUser && hooks.noticesShowing()) noticesPutAway = true;
    },
  };
}
