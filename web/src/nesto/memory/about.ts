// The memory block's about view: the user's own profile text with its
// counter, and the notice of the move of old user-written entries into it
// with the undo or redo of that move.
import { t } from "../../i18n/language";
import { failureText } from "../../i18n/failures";
import { button, make } from "./dom";
import { codePoints, type MemoryView } from "./view";

export interface EditContext {
  doc: Document;
  // One `memory_edit` for the shown pet; false when the page runs outside
  // the program and nothing was sent. Rejects with the host's failure.
  send(args: Record<string, unknown>): Promise<boolean>;
  reload(): Promise<void>;
}

export class AboutView {
  readonly element: HTMLElement;
  // Set from the first keystroke until a save went through, so that host
  // events do not replace what the user is typing.
  editing = false;
  private readonly box: HTMLTextAreaElement;
  private readonly counter: HTMLElement;
  private readonly save: HTMLButtonElement;
  private readonly status: HTMLElement;
  private readonly notice: HTMLElement;
  private limit = 0;

  constructor(private readonly ctx: EditContext) {
    const { doc } = ctx;
    this.element = make(doc, "div", "memory-about");
    const head = make(doc, "div", "memory-about-head");
    const title = make(doc, "h3", "", t("profile.mine"));
    title.id = "memory-profile-title";
    head.append(title, make(doc, "p", "memory-hint", t("profile.mineNote")));

    this.box = make(doc, "textarea", "memory-profile");
    this.box.placeholder = t("profile.placeholder");
    this.box.setAttribute("aria-labelledby", title.id);
    this.box.disabled = true;
    this.box.addEventListener("input", () => this.typed());

    this.counter = make(doc, "span", "memory-meter");
    this.save = button(doc, "memory-save", t("common.save"), () => void this.run({ profile: this.box.value }, "profile.saved"));
    this.save.disabled = true;
    this.status = make(doc, "span", "memory-status");
    this.status.setAttribute("role", "status");
    const foot = make(doc, "div", "memory-about-foot");
    foot.append(this.counter, this.save, this.status);

    this.notice = make(doc, "div", "memory-move");
    this.notice.hidden = true;
    this.element.append(head, this.box, foot, this.notice);
  }

  // Shows a fresh reply; text being typed stays as it is.
  render(view: MemoryView): void {
    const { profile } = view;
    this.limit = profile.limit;
    if (!this.editing) this.box.value = profile.text;
    this.box.disabled = false;
    this.save.disabled = false;
    this.count();
    this.renderMove(view);
  }

  private typed(): void {
    const chars = [...this.box.value];
    if (chars.length > this.limit) this.box.value = chars.slice(0, this.limit).join("");
    this.editing = true;
    this.status.textContent = "";
    this.count();
  }

  private count(): void {
    this.counter.textContent = t("memory.meter", { used: codePoints(this.box.value), limit: this.limit });
  }

  private renderMove(view: MemoryView): void {
    const move = view.profile.migration;
    this.notice.hidden = move === null;
    if (!move) {
      this.notice.replaceChildren();
      return;
    }
    const { doc } = this.ctx;
    const locked = !move.undone && !move.canUndo;
    const note = locked ? "profile.edited" : move.undone ? "profile.undone" : "profile.merged";
    const action = move.undone
      ? button(doc, "memory-move-action", t("profile.redo"), () => void this.run({ profileAction: "migrate" }, "profile.redone"))
      : button(doc, "memory-move-action", t("profile.undo"), () => void this.run({ profileAction: "undo" }, "profile.undoneShort"));
    action.disabled = locked;

    const backup = make(doc, "details", "memory-move-backup");
    const list = make(doc, "ul");
    list.append(...move.entries.map((entry) => make(doc, "li", "", entry)));
    backup.append(make(doc, "summary", "", t("profile.backup")), list);
    this.notice.replaceChildren(make(doc, "p", "memory-hint", t(note)), action, backup);
  }

  // The one save procedure of the view: everything is locked while the host
  // works, and a refusal gives back exactly what was usable before.
  private async run(args: Record<string, unknown>, doneKey: string): Promise<void> {
    this.editing = true;
    const controls: (HTMLTextAreaElement | HTMLButtonElement)[] = [this.box, ...this.element.querySelectorAll("button")];
    const usable = controls.filter((control) => !control.disabled);
    for (const control of controls) control.disabled = true;
    this.status.textContent = t("settings.saving");
    const unlock = () => usable.forEach((control) => (control.disabled = false));
    let sent: boolean;
    try {
      sent = await this.ctx.send(args);
    } catch (error) {
      this.status.textContent = failureText(error);
      unlock();
      return;
    }
    unlock();
    if (!sent) {
      this.status.textContent = "";
      return;
    }
    this.editing = false;
    this.status.textContent = t(doneKey);
    await this.ctx.reload();
  }
}
