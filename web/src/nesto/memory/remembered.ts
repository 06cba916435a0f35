// The memory block's remembered view: the entries of both books with a
// filter, editing and deleting in place, and a line to add one.
import { t } from "../../i18n/language";
import { failureText } from "../../i18n/failures";
import type { EditContext } from "./about";
import { button, make } from "./dom";
import { BOOK_KEYS, type BookName, type MemoryView } from "./view";

export type Filter = "all" | BookName;
const FILTERS: readonly Filter[] = ["all", "user", "notes"];
const ADD_LIMIT = 400;

interface Operation {
  book: BookName;
  action: "add" | "patch" | "remove";
  old_text?: string;
  content?: string;
  exact?: boolean;
}

export class RememberedView {
  readonly element: HTMLElement;
  readonly input: HTMLInputElement;
  filter: Filter = "all";
  // Items open for editing or for the delete confirmation; a rebuild closes them.
  private readonly open = new Set<HTMLElement>();
  private readonly body: HTMLElement;
  private readonly inputError: HTMLElement;

  constructor(private readonly ctx: EditContext) {
    const { doc } = ctx;
    this.element = make(doc, "div", "memory-remembered");
    this.body = make(doc, "div", "memory-remembered-body");
    this.input = make(doc, "input", "memory-add");
    this.input.type = "text";
    this.input.maxLength = ADD_LIMIT;
    this.input.placeholder = t("memory.addOne");
    this.input.setAttribute("aria-label", t("memory.addOne"));
    this.input.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      void this.add();
    });
    this.inputError = make(doc, "p", "memory-error");
    this.inputError.hidden = true;
    this.element.append(
      make(doc, "h3", "", t("memory.itRemembers")),
      make(doc, "p", "memory-hint", t("memory.itRemembersNote")),
      this.body,
      this.input,
      this.inputError,
    );
  }

  get editing(): boolean {
    return this.open.size > 0;
  }

  render(view: MemoryView): void {
    const { doc } = this.ctx;
    this.open.clear();
    const parts: HTMLElement[] = [];

    const overflow = view.migration?.overflow;
    if (typeof overflow === "number" && overflow !== 0) {
      const path = `brain/${String(view.migration?.backup ?? "")}/overflow.json`;
      parts.push(make(doc, "p", "memory-overflow", t("memory.overflow", { n: overflow, path })));
    }

    const chips = make(doc, "div", "memory-chips");
    chips.setAttribute("role", "group");
    for (const filter of FILTERS) {
      const size = filter === "all" ? view.user.entries.length + view.notes.entries.length : view[filter].entries.length;
      const label = filter === "all" ? t("memory.all") : t(BOOK_KEYS[filter]);
      const chip = button(doc, "memory-chip", "", () => {
        this.filter = filter;
        void this.ctx.reload();
      });
      chip.dataset.filter = filter;
      chip.setAttribute("aria-pressed", String(filter === this.filter));
      chip.append(make(doc, "span", "", label), make(doc, "span", "memory-chip-count", String(size)));
      chips.append(chip);
    }
    parts.push(chips);

    const books: BookName[] = this.filter === "all" ? ["user", "notes"] : [this.filter];
    for (const book of books) {
      const { used, limit } = view[book];
      if (used >= limit) parts.push(make(doc, "p", "memory-full", t("memory.full", { book: t(BOOK_KEYS[book]) })));
    }

    const list = make(doc, "ul", "memory-list");
    for (const book of books) list.append(...view[book].entries.map((entry) => this.item(book, entry)));
    if (list.childElementCount === 0) list.append(make(doc, "li", "memory-empty", t("memory.empty")));
    parts.push(list);
    this.body.replaceChildren(...parts);
  }

  renderFailure(error: unknown): void {
    this.open.clear();
    this.body.replaceChildren(make(this.ctx.doc, "p", "memory-error", t("memory.readFailed", { error: failureText(error) })));
  }

  private item(book: BookName, text: string): HTMLElement {
    const { doc } = this.ctx;
    const li = make(doc, "li", "memory-item");
    li.dataset.book = book;
    const shown = make(doc, "span", "memory-item-text", text);
    const tag = make(doc, "span", "memory-item-book", t(BOOK_KEYS[book]));
    const actions = make(doc, "span", "memory-item-actions");
    const cancel = () => {
      this.open.delete(li);
      void this.ctx.reload();
    };

    const edit = button(doc, "", t("common.edit"), () => {
      this.open.add(li);
      const box = make(doc, "textarea", "memory-item-box");
      box.value = text;
      shown.replaceWith(box);
      actions.replaceChildren(
        button(doc, "", t("common.save"), () =>
          void this.apply(li, { book, action: "patch", old_text: text, exact: true, content: box.value }),
        ),
        button(doc, "", t("common.cancel"), cancel),
      );
      box.focus();
    });
    const remove = button(doc, "", t("common.delete"), () => {
      this.open.add(li);
      actions.replaceChildren(
        button(doc, "memory-danger", t("common.confirmDelete"), () =>
          void this.apply(li, { book, action: "remove", old_text: text, exact: true }),
        ),
        button(doc, "", t("common.cancel"), cancel),
      );
    });
    actions.append(edit, remove);
    li.append(shown, tag, actions);
    return li;
  }

  // One operation of an item; its failure stays with the item.
  private async apply(li: HTMLElement, operation: Operation): Promise<void> {
    try {
      if (!(await this.ctx.send({ operations: [operation] }))) return;
    } catch (error) {
      const line = li.querySelector(".memory-error") ?? li.appendChild(make(this.ctx.doc, "p", "memory-error"));
      line.textContent = failureText(error);
      return;
    }
    this.open.delete(li);
    await this.ctx.reload();
  }

  private async add(): Promise<void> {
    const content = this.input.value.trim();
    if (content === "") return;
    const book: BookName = this.filter === "notes" ? "notes" : "user";
    this.inputError.hidden = true;
    try {
      if (!(await this.ctx.send({ operations: [{ book, action: "add", content }] }))) return;
    } catch (error) {
      this.inputError.textContent = failureText(error);
      this.inputError.hidden = false;
      return;
    }
    this.input.value = "";
    await this.ctx.reload();
  }
}
