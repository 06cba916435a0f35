// Pop-ups of the pet block: one at a time, anchored at the control that
// opened it, closed by a pointer press outside it or by Escape.

export class Popups {
  private open: { element: HTMLElement; anchor: HTMLElement; onClose?: () => void } | null = null;

  constructor(private readonly doc: Document) {
    doc.addEventListener(
      "pointerdown",
      (event) => {
        if (!this.open) return;
        const target = event.target as Node | null;
        if (target && (this.open.element.contains(target) || this.open.anchor.contains(target))) return;
        this.close();
      },
      true,
    );
    doc.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.open) {
        event.preventDefault();
        this.close();
      }
    });
  }

  isOpen(): boolean {
    return this.open !== null;
  }

  current(): HTMLElement | null {
    return this.open?.element ?? null;
  }

  // Shows `element` next to `anchor`, closing the pop-up shown before.
  show(element: HTMLElement, anchor: HTMLElement, onClose?: () => void): void {
    this.close();
    element.classList.add("pet-popup");
    this.doc.body.append(element);
    this.open = { element, anchor, onClose };
    this.place();
  }

  // Places the open pop-up again, e.g. after its content changed size.
  place(): void {
    if (!this.open) return;
    const { element, anchor } = this.open;
    const box = anchor.getBoundingClientRect();
    const view = this.doc.defaultView;
    const width = view?.innerWidth ?? 0;
    const height = view?.innerHeight ?? 0;
    const own = element.getBoundingClientRect();
    const left = Math.max(8, Math.min(box.left, width - own.width - 8));
    const below = box.bottom + 6;
    const top = below + own.height > height && box.top - own.height - 6 > 0 ? box.top - own.height - 6 : below;
    element.style.left = `${Math.round(left)}px`;
    element.style.top = `${Math.round(top)}px`;
  }

  close(): void {
    const open = this.open;
    if (!open) return;
    this.open = null;
    open.element.remove();
    open.onClose?.();
  }
}

// A pop-up menu of entries; a choice closes the menu first.
export function menuElement(doc: Document, entries: { label: string; run: () => void; danger?: boolean }[], close: () => void): HTMLElement {
  const menu = doc.createElement("div");
  menu.className = "pet-menu";
  menu.setAttribute("role", "menu");
  for (const entry of entries) {
    const item = doc.createElement("button");
    item.type = "button";
    item.className = entry.danger ? "pet-menu-item danger" : "pet-menu-item";
    item.setAttribute("role", "menuitem");
    item.textContent = entry.label;
    item.addEventListener("click", () => {
      close();
      entry.run();
    });
    menu.append(item);
  }
  return menu;
}
