// The personality sheet of the pet block: a modal sheet where the user
// writes how the selected pet talks and behaves. The host keeps the text per
// pet; the sheet remembers which pet it loaded, so a save never lands on a
// pet the hub has switched away from.
import "./persona.css";
import { t } from "../../i18n/language";
import { errorText } from "./text";

// Characters (code points) the host stores at most; the box lets the user
// type past it and the host refuses the save.
export const PERSONA_LIMIT = 1500;

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface PersonaSheetOptions {
  doc: Document;
  // Where the open sheet sits, so it takes the hub's look; the body by default.
  parent?: () => HTMLElement;
  inApp: boolean; // inside the program; the browser preview has no host to load from
  invoke: Invoke;
  name: () => string; // the selected pet's name as the hub shows it
  // Draws the selected pet's picture, as the roster shows it, into the
  // sheet's canvas; false when there is no pet to draw.
  drawFace: (canvas: HTMLCanvasElement) => boolean;
}

interface PersonaAnswer {
  petId: string;
  text: string;
  defaultText: string;
}

// get_persona's answer; anything else counts as a failed load.
function readAnswer(value: unknown): PersonaAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const { petId, text, defaultText } = value as Record<string, unknown>;
  if (typeof petId !== "string" || typeof text !== "string" || typeof defaultText !== "string") return null;
  return { petId, text, defaultText };
}

export function countCharacters(text: string): number {
  return [...text].length;
}

function button(doc: Document, className: string, label: string): HTMLButtonElement {
  const element = doc.createElement("button");
  element.type = "button";
  element.className = className;
  element.textContent = label;
  return element;
}

export class PersonaSheet {
  readonly row: HTMLButtonElement;
  readonly dialog: HTMLDialogElement;
  readonly box: HTMLTextAreaElement;
  readonly status: HTMLElement;
  readonly count: HTMLElement;

  private readonly doc: Document;
  private readonly faceCanvas: HTMLCanvasElement;
  private readonly title: HTMLElement;
  private readonly sub: HTMLElement;
  private openings = 0;
  private loads = 0;
  private petId: string | null = null;
  private defaultText = "";

  constructor(private readonly options: PersonaSheetOptions) {
    const doc = options.doc;
    this.doc = doc;

    this.row = button(doc, "pet-row pet-persona-row", "");
    const rowLabel = doc.createElement("span");
    rowLabel.textContent = t("pet.personality");
    const chevron = doc.createElement("span");
    chevron.className = "pet-row-chevron";
    chevron.setAttribute("aria-hidden", "true");
    chevron.textContent = "›";
    this.row.append(rowLabel, chevron);
    this.row.setAttribute("aria-haspopup", "dialog");
    this.row.addEventListener("click", () => void this.open());

    this.dialog = doc.createElement("dialog");
    this.dialog.className = "pet-persona";
    const card = doc.createElement("div");
    card.className = "pet-persona-card";

    const head = doc.createElement("header");
    this.faceCanvas = doc.createElement("canvas");
    this.faceCanvas.className = "pet-persona-face";
    this.faceCanvas.width = 96;
    this.faceCanvas.height = 104;
    const words = doc.createElement("div");
    this.title = doc.createElement("h3");
    this.title.id = "pet-persona-title";
    this.sub = doc.createElement("p");
    this.sub.className = "pet-persona-sub";
    words.append(this.title, this.sub);
    const close = button(doc, "pet-persona-close", "×");
    close.title = t("common.close");
    close.setAttribute("aria-label", t("common.close"));
    close.addEventListener("click", () => this.close());
    head.append(this.faceCanvas, words, close);

    const tip = doc.createElement("p");
    tip.className = "pet-persona-tip";
    tip.textContent = t("persona.tip");

    // The sheet's title names the box; it carries no label of its own.
    this.box = doc.createElement("textarea");
    this.box.name = "personality";
    this.box.className = "pet-persona-text";
    this.box.setAttribute("aria-labelledby", this.title.id);
    this.box.addEventListener("input", () => this.refreshCount());

    const foot = doc.createElement("footer");
    this.status = doc.createElement("p");
    this.status.className = "pet-persona-status";
    this.status.setAttribute("role", "status");
    this.count = doc.createElement("span");
    this.count.className = "pet-persona-count";
    const save = button(doc, "pet-persona-save", t("common.save"));
    save.addEventListener("click", () => void this.save());
    const reset = button(doc, "pet-persona-reset", t("settings.personaReset"));
    reset.addEventListener("click", () => void this.reset());
    foot.append(this.status, this.count, reset, save);

    card.append(head, tip, this.box, foot);
    this.dialog.append(card);
    // A click outside the card lands on the dialog itself: the backdrop.
    this.dialog.addEventListener("click", (event) => {
      if (event.target === this.dialog) this.close();
    });
    // Escape closes a modal dialog by itself.
    this.dialog.addEventListener("close", () => this.dialog.remove());
  }

  isOpen(): boolean {
    return this.dialog.isConnected;
  }

  // Loads the selected pet's personality and shows the sheet; of quick
  // repeated openings only the last one goes on.
  async open(): Promise<void> {
    const opening = ++this.openings;
    this.describePet();
    this.setStatus("");
    await this.load();
    if (opening !== this.openings) return;
    this.refreshCount();
    // The sheet is in the document only while it is open, so a closed sheet
    // never holds the hub window back from being released.
    if (!this.dialog.isConnected) (this.options.parent?.() ?? this.doc.body).append(this.dialog);
    if (!this.dialog.open) {
      if (typeof this.dialog.showModal === "function") this.dialog.showModal();
      else this.dialog.setAttribute("open", "");
    }
    this.box.focus();
  }

  close(): void {
    if (this.dialog.open && typeof this.dialog.close === "function") this.dialog.close();
    this.dialog.removeAttribute("open");
    this.dialog.remove();
  }

  // The hub selected another pet: what the sheet holds belongs to the old one.
  async petChanged(): Promise<void> {
    if (this.isOpen()) this.describePet();
    await this.load();
  }

  // Fetches the selected pet's personality; an answer overtaken by a newer
  // load is dropped.
  async load(): Promise<void> {
    if (!this.options.inApp) return;
    const loading = ++this.loads;
    let answer: PersonaAnswer | null;
    try {
      answer = readAnswer(await this.options.invoke<unknown>("get_persona"));
      if (!answer) throw new Error("get_persona answered no personality");
    } catch (error) {
      if (loading === this.loads) this.setStatus(errorText(error));
      return;
    }
    if (loading !== this.loads) return;
    this.petId = answer.petId;
    this.defaultText = answer.defaultText;
    this.box.value = answer.text;
    this.setStatus("");
    this.box.dispatchEvent(new Event("input", { bubbles: true }));
  }

  private describePet(): void {
    const name = this.options.name();
    this.title.textContent = t("persona.title", { name });
    this.sub.textContent = t("persona.sub", { name });
    this.faceCanvas.hidden = !this.options.drawFace(this.faceCanvas);
  }

  private refreshCount(): void {
    const n = countCharacters(this.box.value);
    this.count.textContent = t("persona.count", { n, max: PERSONA_LIMIT });
    this.count.toggleAttribute("data-over", n > PERSONA_LIMIT);
  }

  private setStatus(text: string): void {
    this.status.textContent = text;
  }

  private async save(): Promise<void> {
    if (await this.write(this.box.value)) this.setStatus(t("settings.personaSaved"));
  }

  private async reset(): Promise<void> {
    if (!(await this.write(null))) return;
    this.box.value = this.defaultText;
    this.box.dispatchEvent(new Event("input", { bubbles: true }));
    this.setStatus(t("settings.personaSaved"));
  }

  // Saves for the pet the sheet loaded: the host refuses it when that is no
  // longer the active pet.
  private async write(text: string | null): Promise<boolean> {
    try {
      await this.options.invoke("save_persona", { petId: this.petId ?? "", text });
      return true;
    } catch (error) {
      this.setStatus(errorText(error));
      return false;
    }
  }
}
