// The saved actions of a pet: every drawing it ever received, to look at
// again, use instead of the current one, or delete.
import { dateLocale, t } from "../../i18n/language";
import type { LibraryClient, Pet } from "../../library/client";
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";
import { SpritePlayer, type FrameTimers } from "../../pet/spritePlayer";
import { errorText } from "./text";
import type { StageOptions } from "./stage";
import { baseLabel, type CustomAction } from "./teaching";

export interface SavedAction {
  id: string;
  name: string;
  action: CustomAction;
  createdAt: number;
  summary: string;
  used: boolean;
  original?: boolean;
  current?: boolean;
}

export interface SavedDeps {
  doc: Document;
  client: LibraryClient;
  parent: () => HTMLElement;
  timers: FrameTimers;
  notify: (text: string, ms?: number) => void;
  stage?: StageOptions;
}

const FAILURE_MS = 9000;

export function statusWord(item: SavedAction): string {
  if (item.current) return t("archive.current");
  if (item.original) return t("archive.original");
  return item.used ? t("archive.used") : t("archive.unused");
}

// An action cut from the pet's own sheet carries the sheet's built-in
// label; it reads in the interface language instead.
function labelOf(item: SavedAction): string {
  if (item.original) return baseLabel(item.name);
  return item.action?.label || baseLabel(item.name);
}

export class SavedActions {
  readonly dialog: HTMLDialogElement;
  private readonly title: HTMLElement;
  private readonly filter: HTMLSelectElement;
  private readonly list: HTMLElement;
  private readonly sprite: HTMLElement;
  private readonly caption: HTMLElement;
  private readonly pause: HTMLButtonElement;
  private player: SpritePlayer | null = null;
  private pet: Pet | null = null;
  private items: SavedAction[] = [];
  private detailId: string | null = null;
  private loads = 0;
  private previews = 0;
  private observer: IntersectionObserver | null = null;

  constructor(private readonly deps: SavedDeps) {
    const { doc } = deps;
    this.dialog = doc.createElement("dialog");
    this.dialog.className = "pet-saved";
    this.title = doc.createElement("h3");
    const note = doc.createElement("p");
    note.textContent = t("archive.note");
    const filterLabel = doc.createElement("label");
    filterLabel.textContent = t("nesto.actions");
    this.filter = doc.createElement("select");
    this.filter.addEventListener("change", () => this.drawList());
    filterLabel.append(this.filter);
    this.list = doc.createElement("div");
    this.list.className = "pet-saved-list";
    const detail = doc.createElement("div");
    detail.className = "pet-saved-detail";
    this.sprite = doc.createElement("div");
    this.sprite.className = "pet-saved-sprite";
    this.caption = doc.createElement("p");
    this.pause = doc.createElement("button");
    this.pause.type = "button";
    this.pause.textContent = t("archive.pause");
    this.pause.addEventListener("click", () => this.player?.play("idle", false));
    detail.append(this.sprite, this.caption, this.pause);
    const close = doc.createElement("button");
    close.type = "button";
    close.className = "pet-saved-close";
    close.textContent = t("archive.close");
    close.addEventListener("click", () => this.close());
    this.dialog.append(this.title, note, filterLabel, this.list, detail, close);
    this.dialog.addEventListener("close", () => this.close());
  }

  isOpen(): boolean {
    return this.dialog.isConnected;
  }

  async open(pet: Pet): Promise<void> {
    this.close();
    this.pet = pet;
    this.items = [];
    this.detailId = null;
    this.title.textContent = `${t("archive.title")} · ${pet.displayName}`;
    this.caption.textContent = t("archive.choose");
    this.list.replaceChildren();
    try {
      this.player = new SpritePlayer(this.sprite, { ...this.deps.stage, timers: this.deps.timers });
      this.player.load(await this.deps.client.readSheet(pet.id)).catch(() => {});
    } catch (error) {
      console.warn("the saved actions cannot be drawn:", String(error));
    }
    this.deps.parent().append(this.dialog);
    if (typeof this.dialog.showModal === "function") this.dialog.showModal();
    else this.dialog.setAttribute("open", "");
    await this.reload();
  }

  close(): void {
    this.loads++;
    this.previews++;
    this.observer?.disconnect();
    this.observer = null;
    this.player?.unload();
    this.player = null;
    this.pet = null;
    if (this.dialog.open && typeof this.dialog.close === "function") this.dialog.close();
    this.dialog.removeAttribute("open");
    this.dialog.remove();
  }

  private failed(error: unknown): void {
    this.deps.notify(errorText(error), FAILURE_MS);
  }

  async reload(): Promise<void> {
    const pet = this.pet;
    if (!pet) return;
    const load = ++this.loads;
    try {
      const items = await this.deps.client.savedActions<SavedAction>(pet.id);
      if (load !== this.loads || this.pet !== pet) return;
      this.items = items;
    } catch (error) {
      if (load === this.loads) this.failed(error);
      return;
    }
    const chosen = this.filter.value;
    const names = [...new Set(this.items.map((item) => item.name))];
    const all = this.deps.doc.createElement("option");
    all.value = "";
    all.textContent = t("archive.all");
    const options = names.map((name) => {
      const option = this.deps.doc.createElement("option");
      option.value = name;
      const first = this.items.find((item) => item.name === name)!;
      option.textContent = labelOf(first);
      return option;
    });
    this.filter.replaceChildren(all, ...options);
    this.filter.value = names.includes(chosen) ? chosen : "";
    this.drawList();
  }

  private drawList(): void {
    const chosen = this.filter.value;
    const shown = this.items.filter((item) => !chosen || item.name === chosen);
    this.observer?.disconnect();
    const view = this.deps.doc.defaultView as (Window & typeof globalThis) | null;
    this.observer = view?.IntersectionObserver
      ? new view.IntersectionObserver((entries) => {
          for (const entry of entries) {
            if (!entry.isIntersecting) continue;
            this.observer?.unobserve(entry.target);
            (entry.target as HTMLElement & { draw?: () => void }).draw?.();
          }
        })
      : null;
    if (!shown.length) {
      const empty = this.deps.doc.createElement("p");
      empty.textContent = t("archive.empty");
      this.list.replaceChildren(empty);
      return;
    }
    this.list.replaceChildren(...shown.map((item) => this.row(item)));
  }

  private row(item: SavedAction): HTMLElement {
    const { doc, client } = this.deps;
    const pet = this.pet!;
    const row = doc.createElement("div") as HTMLElement & { draw?: () => void };
    row.className = "pet-saved-row";
    row.dataset.id = item.id;
    if (item.id === this.detailId) row.dataset.selected = "true";
    const thumb = doc.createElement("canvas");
    thumb.width = 96;
    thumb.height = 104;
    row.draw = () => {
      client
        .readSavedAction(pet.id, item.id)
        .then(async (address) => {
          const image = new Image();
          image.src = address;
          await image.decode();
          thumb.getContext("2d")?.drawImage(image, 0, 0, CELL_WIDTH, CELL_HEIGHT, 0, 0, thumb.width, thumb.height);
        })
        .catch(() => {});
    };
    const text = doc.createElement("div");
    const label = doc.createElement("strong");
    label.textContent = labelOf(item);
    const status = doc.createElement("span");
    status.className = "pet-saved-status";
    status.textContent = statusWord(item);
    text.append(label, status);
    if (item.summary) {
      const summary = doc.createElement("span");
      summary.textContent = item.summary;
      text.append(summary);
    }
    if (item.createdAt) {
      const time = doc.createElement("time");
      time.textContent = new Date(item.createdAt * 1000).toLocaleString(dateLocale());
      text.append(time);
    }
    const preview = this.button(t("archive.preview"), () => void this.preview(item));
    const use = this.button(item.current ? t("archive.current") : t("archive.use"), () => void this.use(item));
    use.disabled = item.current === true;
    const remove = this.button(t("archive.delete"), () => this.confirmDelete(row, item));
    remove.disabled = item.current === true;
    if (item.current) remove.title = t("archive.switchFirst");
    row.append(thumb, text, preview, use, remove);
    if (this.observer) this.observer.observe(row);
    else row.draw();
    return row;
  }

  private button(text: string, run: () => void): HTMLButtonElement {
    const button = this.deps.doc.createElement("button");
    button.type = "button";
    button.textContent = text;
    button.addEventListener("click", run);
    return button;
  }

  private async preview(item: SavedAction): Promise<void> {
    const pet = this.pet;
    const player = this.player;
    if (!pet || !player) return;
    const previewing = ++this.previews;
    try {
      const address = await this.deps.client.readSavedAction(pet.id, item.id);
      if (previewing !== this.previews || this.pet !== pet) return;
      player.removeClipsExcept([]);
      await player.addClips({ saved: { address, durations: item.action.durations, loopFrames: item.action.loopFrames ?? null } });
      if (previewing !== this.previews) return;
      player.play("saved", false);
    } catch (error) {
      if (previewing === this.previews) this.failed(error);
      return;
    }
    this.detailId = item.id;
    this.caption.textContent = labelOf(item);
    for (const row of this.list.querySelectorAll<HTMLElement>(".pet-saved-row")) row.dataset.selected = String(row.dataset.id === item.id);
  }

  private async use(item: SavedAction): Promise<void> {
    const pet = this.pet;
    if (!pet) return;
    try {
      await this.deps.client.useSavedAction(pet.id, item.id);
    } catch (error) {
      this.failed(error);
      return;
    }
    this.deps.notify(t("archive.selected"));
    await this.reload();
  }

  private confirmDelete(row: HTMLElement, item: SavedAction): void {
    const { doc } = this.deps;
    row.querySelector(".pet-saved-confirm")?.remove();
    const box = doc.createElement("div");
    box.className = "pet-saved-confirm";
    box.setAttribute("role", "alertdialog");
    const heading = doc.createElement("h4");
    heading.textContent = t("archive.deleteTitle");
    const note = doc.createElement("p");
    note.textContent = t("archive.deleteNote");
    const confirm = this.button(t("archive.delete"), () => void this.remove(item));
    confirm.className = "pet-danger";
    const cancel = this.button(t("archive.cancel"), () => box.remove());
    box.append(heading, note, confirm, cancel);
    row.append(box);
    confirm.focus();
  }

  private async remove(item: SavedAction): Promise<void> {
    const pet = this.pet;
    if (!pet) return;
    try {
      await this.deps.client.deleteSavedAction(pet.id, item.id);
    } catch (error) {
      this.failed(error);
      return;
    }
    if (this.detailId === item.id) {
      this.previews++;
      this.detailId = null;
      this.player?.play("idle", false);
      this.caption.textContent = t("archive.choose");
    }
    this.deps.notify(t("archive.deleted"));
    await this.reload();
  }
}
