// The wardrobe: its trigger on the stage and the pane of the selected pet's
// outfits, where one is chosen, deleted, or a new one asked of an AI.
import { t } from "../../i18n/language";
import type { LibraryClient, Outfit, Pet, StateSnapshot } from "../../library/client";
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";
import type { Popups } from "./popup";
import type { SkillEntry } from "./skill";

export interface WardrobeDeps {
  doc: Document;
  client: LibraryClient;
  popups: Popups;
  attempt: (work: () => Promise<unknown>) => Promise<void>;
  notify: (text: string, ms?: number) => void;
  thumbnail: (pet: Pet) => Promise<string>;
  openSkill: (anchor: HTMLElement, entry: SkillEntry) => void;
}

// The label of the trigger: the worn outfit's name when the pet has outfits.
export function triggerLabel(pet: Pet, worn: string): string {
  const outfits = pet.wardrobe?.outfits ?? [];
  if (outfits.length === 0) return t("wardrobe.title");
  const name = worn === "default" ? t("wardrobe.default") : (outfits.find((o) => o.id === worn)?.displayName ?? worn);
  return t("wardrobe.trigger", { name });
}

async function drawCell(canvas: HTMLCanvasElement, address: string): Promise<void> {
  const image = new Image();
  image.src = address;
  await image.decode();
  const context = canvas.getContext("2d");
  if (!context) return;
  const w = Math.min(CELL_WIDTH, image.naturalWidth);
  const h = Math.min(CELL_HEIGHT, image.naturalHeight);
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, w, h, 0, 0, (canvas.width * w) / CELL_WIDTH, (canvas.height * h) / CELL_HEIGHT);
}

export class WardrobePane {
  readonly trigger: HTMLButtonElement;
  readonly pane: HTMLElement;
  private readonly body: HTMLElement;
  private readonly heading: HTMLElement;
  private pet: Pet | null = null;
  private worn = "default";
  private pending: string | null = null;
  private renders = 0;
  private readonly outfitThumbs = new Map<string, Promise<string>>();

  constructor(private readonly deps: WardrobeDeps) {
    const { doc } = deps;
    this.trigger = doc.createElement("button");
    this.trigger.type = "button";
    this.trigger.className = "pet-wardrobe-trigger";
    this.trigger.hidden = true;
    this.trigger.addEventListener("click", () => (this.isOpen() ? this.close() : this.open()));

    this.pane = doc.createElement("section");
    this.pane.className = "pet-wardrobe";
    this.pane.hidden = true;
    const head = doc.createElement("header");
    const back = doc.createElement("button");
    back.type = "button";
    back.className = "pet-wardrobe-back";
    back.textContent = t("wardrobe.back");
    this.heading = doc.createElement("h3");
    const done = doc.createElement("button");
    done.type = "button";
    done.className = "pet-wardrobe-done";
    done.textContent = t("wardrobe.done");
    back.addEventListener("click", () => this.close());
    done.addEventListener("click", () => this.close());
    head.append(back, this.heading, done);
    this.body = doc.createElement("div");
    this.body.className = "pet-wardrobe-body";
    this.pane.append(head, this.body);
  }

  isOpen(): boolean {
    return !this.pane.hidden;
  }

  open(): void {
    if (!this.pet) return;
    this.deps.popups.close();
    this.pane.hidden = false;
    this.pane.closest(".pet-block")?.setAttribute("data-wardrobe", "open");
    this.draw();
  }

  close(): void {
    if (!this.isOpen()) return;
    this.pane.hidden = true;
    this.pending = null;
    this.pane.closest(".pet-block")?.removeAttribute("data-wardrobe");
  }

  // Escape: a pending deletion is cancelled first, then the pane closes.
  escape(): boolean {
    if (!this.isOpen()) return false;
    if (this.pending) {
      this.pending = null;
      this.draw();
    } else {
      this.close();
    }
    return true;
  }

  petChanged(): void {
    this.pending = null;
  }

  render(pet: Pet | null, worn: string, _snapshot: StateSnapshot): void {
    this.pet = pet;
    this.worn = worn;
    if (!pet) {
      this.trigger.hidden = true;
      this.close();
      return;
    }
    const label = triggerLabel(pet, worn);
    this.trigger.hidden = false;
    this.trigger.textContent = label;
    this.trigger.title = label;
    if (this.pending && !pet.wardrobe?.outfits.some((o) => o.id === this.pending)) this.pending = null;
    if (this.isOpen()) this.draw();
  }

  private outfitThumbnail(pet: Pet, outfit: Outfit): Promise<string> {
    const key = `${pet.id}:${pet.fingerprint ?? ""}:${pet.revision ?? ""}:${outfit.id}`;
    let found = this.outfitThumbs.get(key);
    if (!found) {
      const loading = this.deps.client.readOutfitThumbnail(pet.id, outfit.id);
      found = loading;
      this.outfitThumbs.set(key, loading);
      // A failure is not kept: the next render asks again.
      loading.catch(() => {
        if (this.outfitThumbs.get(key) === loading) this.outfitThumbs.delete(key);
      });
    }
    return found.catch(() => this.deps.thumbnail(pet));
  }

  private draw(): void {
    const pet = this.pet;
    if (!pet) return;
    const { doc } = this.deps;
    const render = ++this.renders;
    const scroll = this.body.scrollTop;
    this.heading.textContent = t("wardrobe.paneTitle", { name: pet.displayName });
    const outfits = pet.wardrobe?.outfits ?? [];
    const parts: HTMLElement[] = [];
    const thumb = (load: () => Promise<string>) => {
      const canvas = doc.createElement("canvas");
      canvas.width = 96;
      canvas.height = 104;
      load()
        .then((address) => (render === this.renders ? drawCell(canvas, address) : undefined))
        .catch(() => {});
      return canvas;
    };

    if (outfits.length === 0) {
      const empty = doc.createElement("div");
      empty.className = "pet-wardrobe-empty";
      const title = doc.createElement("h4");
      title.textContent = t("wardrobe.emptyTitle", { name: pet.displayName });
      const text = doc.createElement("p");
      text.textContent = t("wardrobe.emptyDesc");
      empty.append(thumb(() => this.deps.thumbnail(pet)), title, text);
      parts.push(empty);
    } else {
      const grid = doc.createElement("div");
      grid.className = "pet-wardrobe-grid";
      const cards: { id: string; name: string; load: () => Promise<string> }[] = [
        { id: "default", name: t("wardrobe.default"), load: () => this.deps.thumbnail(pet) },
        ...outfits.map((o) => ({ id: o.id, name: o.displayName, load: () => this.outfitThumbnail(pet, o) })),
      ];
      for (const card of cards) grid.append(this.card(pet, card, thumb(card.load)));
      parts.push(grid);
      const pending = outfits.find((o) => o.id === this.pending);
      if (pending) parts.push(this.confirmRow(pet, pending));
    }

    const make = doc.createElement("button");
    make.type = "button";
    make.className = "pet-wardrobe-make";
    make.textContent = t(outfits.length ? "wardrobe.makeFor" : "wardrobe.makeFirst", { name: pet.displayName });
    make.addEventListener("click", () =>
      this.deps.openSkill(make, {
        skill: "dress-desktop-pet",
        title: t("nesto.dressTitle", { name: pet.displayName }),
        lead: t("nesto.dressHint"),
        ask: t("nesto.dressAsk", { name: pet.displayName, id: pet.id }),
      }),
    );
    parts.push(make);
    this.body.replaceChildren(...parts);
    this.body.scrollTop = scroll;
  }

  private card(pet: Pet, card: { id: string; name: string }, canvas: HTMLCanvasElement): HTMLElement {
    const { doc } = this.deps;
    const worn = card.id === this.worn;
    const element = doc.createElement("div");
    element.className = "pet-outfit";
    element.dataset.outfit = card.id;
    element.tabIndex = 0;
    element.setAttribute("role", "button");
    element.setAttribute("aria-pressed", String(worn));
    if (card.id === this.pending) element.dataset.pending = "true";
    const name = doc.createElement("span");
    name.className = "pet-outfit-name";
    name.textContent = card.name;
    element.append(canvas, name);
    if (worn) {
      const wearing = doc.createElement("span");
      wearing.className = "pet-outfit-wearing";
      wearing.textContent = t("wardrobe.wearing");
      element.append(wearing);
    }
    const choose = () =>
      void this.deps.attempt(() => this.deps.client.setWardrobePref(pet.id, card.id === "default" ? null : { outfit: card.id }));
    element.addEventListener("click", choose);
    element.addEventListener("keydown", (event) => {
      if (event.target !== element || (event.key !== "Enter" && event.key !== " ")) return;
      event.preventDefault();
      choose();
    });
    if (card.id !== "default") {
      const remove = doc.createElement("button");
      remove.type = "button";
      remove.className = "pet-outfit-delete";
      remove.textContent = "×";
      remove.title = t("wardrobe.deleteAria", { name: card.name });
      remove.setAttribute("aria-label", remove.title);
      remove.addEventListener("click", (event) => {
        event.stopPropagation();
        this.pending = this.pending === card.id ? null : card.id;
        this.draw();
      });
      element.append(remove);
    }
    return element;
  }

  private confirmRow(pet: Pet, outfit: Outfit): HTMLElement {
    const { doc } = this.deps;
    const row = doc.createElement("div");
    row.className = "pet-wardrobe-confirm";
    const text = doc.createElement("span");
    text.textContent = t("wardrobe.deleteConfirm", { name: outfit.displayName });
    const cancel = doc.createElement("button");
    cancel.type = "button";
    cancel.textContent = t("common.cancel");
    cancel.addEventListener("click", () => {
      this.pending = null;
      this.draw();
    });
    const remove = doc.createElement("button");
    remove.type = "button";
    remove.className = "pet-danger";
    remove.textContent = t("wardrobe.delete");
    remove.addEventListener("click", () => {
      this.pending = null;
      void this.deps.attempt(async () => {
        const name = await this.deps.client.deleteOutfit(pet.id, outfit.id);
        this.deps.notify(t("wardrobe.deleted", { name: typeof name === "string" && name ? name : outfit.displayName }));
      });
    });
    row.append(text, cancel, remove);
    return row;
  }
}
