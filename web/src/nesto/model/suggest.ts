// A drop-down of model names under a text field, in place of the browser's
// own suggestion list: it filters as the user types, moves with the arrow
// keys and marks the name the field holds.

const LIST_HEIGHT = 220;
const ROOM = 240; // opens upwards only when less than this is left below

export class SuggestList {
  readonly element: HTMLUListElement;
  private shown: string[] = [];
  private selected = -1;

  constructor(
    private readonly input: HTMLInputElement,
    private readonly names: () => readonly string[],
  ) {
    const doc = input.ownerDocument;
    this.element = doc.createElement("ul");
    this.element.className = "model-suggest";
    this.element.setAttribute("role", "listbox");
    this.element.hidden = true;
    input.setAttribute("autocomplete", "off");
    input.setAttribute("aria-autocomplete", "list");
    input.setAttribute("aria-expanded", "false");
    input.addEventListener("focus", () => this.open(""));
    input.addEventListener("click", () => this.open(""));
    input.addEventListener("input", (event) => {
      // Our own events after a choice must not reopen the list.
      if (event.isTrusted) this.open(input.value);
    });
    input.addEventListener("blur", () => this.close());
    input.addEventListener("keydown", (event) => this.key(event));
    // A press on an entry must not take the focus away before the click.
    this.element.addEventListener("mousedown", (event) => event.preventDefault());
    this.element.addEventListener("click", (event) => {
      const entry = (event.target as Element | null)?.closest<HTMLLIElement>("li[data-name]");
      if (entry) this.choose(entry.dataset.name!);
    });
  }

  get isOpen(): boolean {
    return !this.element.hidden;
  }

  // Opens with the names containing `filter`, ignoring case.
  open(filter: string): void {
    if (this.input.disabled || this.input.readOnly) return;
    const needle = filter.toLowerCase();
    this.shown = this.names().filter((name) => name.toLowerCase().includes(needle));
    this.selected = -1;
    if (this.shown.length === 0) {
      this.close();
      return;
    }
    this.draw();
    this.element.hidden = false;
    this.input.setAttribute("aria-expanded", "true");
    this.place();
  }

  close(): void {
    this.element.hidden = true;
    this.input.setAttribute("aria-expanded", "false");
    this.selected = -1;
  }

  private key(event: KeyboardEvent): void {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      if (!this.isOpen) this.open("");
      if (this.shown.length === 0) return;
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      const start = this.selected < 0 && step < 0 ? 0 : this.selected;
      this.selected = (start + step + this.shown.length) % this.shown.length;
      this.draw();
      return;
    }
    if (event.key === "Enter" && this.isOpen && this.selected >= 0) {
      event.preventDefault();
      this.choose(this.shown[this.selected]);
      return;
    }
    // Escape closes the list only; the dialog stays.
    if (event.key === "Escape" && this.isOpen) {
      event.preventDefault();
      event.stopPropagation();
      this.close();
    }
  }

  private choose(name: string): void {
    this.input.value = name;
    this.close();
    this.input.dispatchEvent(new Event("input", { bubbles: true }));
    this.input.dispatchEvent(new Event("change", { bubbles: true }));
  }

  private draw(): void {
    const doc = this.input.ownerDocument;
    this.element.replaceChildren(
      ...this.shown.map((name, i) => {
        const entry = doc.createElement("li");
        entry.dataset.name = name;
        entry.setAttribute("role", "option");
        entry.setAttribute("aria-selected", String(i === this.selected));
        if (name === this.input.value) entry.classList.add("current");
        const mark = doc.createElement("span");
        mark.className = "model-suggest-mark";
        mark.textContent = name === this.input.value ? "✓" : "";
        entry.append(mark, name);
        return entry;
      }),
    );
    this.element.children[this.selected]?.scrollIntoView?.({ block: "nearest" });
  }

  // Below the field, or above it when the room the list shows in (the
  // scrolled box around the field, else the window) has none left below.
  private place(): void {
    const view = this.input.ownerDocument.defaultView;
    const box = this.input.getBoundingClientRect();
    let room = { top: 0, bottom: view?.innerHeight ?? 0 };
    for (let up = this.input.parentElement; up; up = up.parentElement) {
      if (view && view.getComputedStyle(up).overflowY !== "visible") {
        room = up.getBoundingClientRect();
        break;
      }
    }
    const below = room.bottom - box.bottom;
    const upwards = below < ROOM && box.top - room.top > ROOM;
    this.element.classList.toggle("upwards", upwards);
    this.element.style.maxHeight = `${LIST_HEIGHT}px`;
  }
}
