// The pages' one way to the pet library: the library commands and events in
// the application, and a preview of them kept in browser storage when a page
// is opened outside it (where the sample pet can still be tried).
import sampleSheet from "../../../assets/sample-pet/spritesheet.webp";
import defaultSleepStrip from "../../../assets/sample-pet/sleep-default.png";
import { invoke as bridgeInvoke, listen as bridgeListen } from "../bridge";
import { t } from "../i18n/language";
import { CELL_HEIGHT, CELL_WIDTH } from "../pet/manifest";

// The pages' copy of the host's sprite manifest.
export { SPRITE_MANIFEST } from "../pet/manifest";
export { sampleSheet, defaultSleepStrip };

export const SAMPLE_PET_ID = "motu";
export const PREVIEW_KEY = "tovel-preview";

export interface Outfit {
  id: string;
  displayName: string;
  spritesheetPath: string;
  sleepStrip?: string | null;
}

export interface ActivityVariant {
  outfitId: string;
  spritesheetPath: string;
  frameCount: number;
  fps: number;
}

export interface Activity {
  id: string;
  displayName: string;
  outfitId?: string; // the look its own strip is drawn for
  spritesheetPath: string;
  frameCount: number;
  fps: number;
  outfitVariants?: ActivityVariant[] | null;
  [key: string]: unknown;
}

export interface Pet {
  id: string;
  displayName: string;
  description?: string;
  spriteVersionNumber?: number;
  spritesheetPath?: string;
  sleepStrip?: string | null;
  fingerprint?: string;
  revision?: string;
  behavior?: unknown;
  gazeAnchor?: { x: number; y: number } | null;
  wardrobe?: { outfits: Outfit[]; schedule?: unknown[] } | null;
  activities?: Activity[] | null;
  [key: string]: unknown;
}

export interface Settings {
  activeId?: string | null;
  visible?: boolean;
  paused?: boolean;
  size?: number;
  behaviors?: Record<string, unknown>;
  petHorizontalFlip?: Record<string, boolean>;
  petWardrobePreferences?: Record<string, { outfit?: string; schedule?: unknown[] }>;
  petActivityPreferences?: Record<string, string[]>;
  [key: string]: unknown;
}

export interface StateSnapshot {
  pets: Pet[];
  settings: Settings;
  drafts: { petId?: string; [key: string]: unknown }[];
  custom: Record<string, unknown>;
}

export type ImportResult = { pet: Pet; updated: boolean } | { draft: { summary?: string; [key: string]: unknown } };

export interface SkillPaths {
  manifest: string;
  dataRoot: string;
  inbox: string;
}

export interface LibraryHost {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
}

export interface PreviewStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ClientOptions {
  inApp?: boolean;
  host?: LibraryHost;
  storage?: PreviewStorage | null;
}

export type Unlisten = () => void;

export const DIALOG_OPEN = "plugin:dialog|open";
export const DIALOG_SAVE = "plugin:dialog|save";

// Whether the page runs in the application: its shell marks its own pages
// by handing them the message handler of the bridge.
export function runsInApp(): boolean {
  return typeof window !== "undefined" && window.webkit?.messageHandlers?.tovel !== undefined;
}

const deepCopy = <T>(value: T): T => structuredClone(value);

// The proposed file name of an exported pet: its name without the
// characters file systems refuse, else its id.
export function exportFileName(pet: Pick<Pet, "id" | "displayName">): string {
  const name = (pet.displayName ?? "").replace(/[\\/:*?"<>|]/g, "").trim();
  return `${name || pet.id}.zip`;
}

function emptyPreview(): StateSnapshot {
  return {
    drafts: [],
    custom: {},
    pets: [],
    settings: { activeId: null, visible: false, paused: false, size: 160, position: null, behaviors: {} },
  };
}

// A map left empty by a removal is dropped from the settings.
function dropEmpty(settings: Settings, key: string): void {
  const value = settings[key];
  if (value && typeof value === "object" && Object.keys(value).length === 0) delete settings[key];
}

function withoutEntry(settings: Settings, key: string, id: string): void {
  const map = settings[key] as Record<string, unknown> | undefined;
  if (!map || typeof map !== "object") return;
  delete map[id];
  dropEmpty(settings, key);
}

// The preview's library: a record in browser storage, written whole after
// every change, with its listeners.
class PreviewLibrary {
  private readonly listeners = new Set<(snapshot: StateSnapshot) => void>();

  constructor(private readonly storage: PreviewStorage | null) {}

  read(): StateSnapshot {
    const record = emptyPreview();
    let stored: unknown = {};
    try {
      stored = JSON.parse(this.storage?.getItem(PREVIEW_KEY) ?? "{}");
    } catch {
      stored = {};
    }
    if (stored && typeof stored === "object" && !Array.isArray(stored)) Object.assign(record, stored);
    return record;
  }

  change(edit: (record: StateSnapshot) => void): void {
    const record = this.read();
    edit(record);
    try {
      this.storage?.setItem(PREVIEW_KEY, JSON.stringify(record));
    } catch (error) {
      console.warn("the preview could not be stored:", error);
    }
    for (const listener of [...this.listeners]) listener(deepCopy(record));
  }

  listen(listener: (snapshot: StateSnapshot) => void): Unlisten {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

function previewPet(record: StateSnapshot, id: string): Pet | undefined {
  return record.pets.find((p) => p.id === id);
}

const bridgeHost: LibraryHost = { invoke: bridgeInvoke, listen: bridgeListen };

function defaultStorage(): PreviewStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export class LibraryClient {
  readonly inApp: boolean;
  private readonly host: LibraryHost;
  private readonly preview: PreviewLibrary;
  private readonly faces = new Map<string, Promise<string>>();

  constructor(options: ClientOptions = {}) {
    this.inApp = options.inApp ?? runsInApp();
    this.host = options.host ?? bridgeHost;
    this.preview = new PreviewLibrary(options.storage === undefined ? defaultStorage() : options.storage);
  }

  private call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.host.invoke<T>(name, args);
  }

  // ---- state and settings ----

  async getState(): Promise<StateSnapshot> {
    return this.inApp ? this.call<StateSnapshot>("get_state") : this.preview.read();
  }

  async getSettings(): Promise<Settings> {
    return this.inApp ? this.call<Settings>("get_settings") : this.preview.read().settings;
  }

  async saveSettings(settings: Settings): Promise<void> {
    if (this.inApp) {
      await this.call("save_settings", { settings });
      return;
    }
    this.preview.change((record) => {
      record.settings = deepCopy(settings);
    });
  }

  onLibraryChanged(listener: (snapshot: StateSnapshot) => void): Unlisten {
    return this.inApp ? this.host.listen("library-changed", listener) : this.preview.listen(listener);
  }

  onSettingsError(listener: (text: string) => void): Unlisten {
    return this.inApp ? this.host.listen("settings-error", listener) : () => {};
  }

  onPetArrived(listener: (arrival: { name?: string; updated?: boolean; [key: string]: unknown }) => void): Unlisten {
    return this.inApp ? this.host.listen("pet-arrived", listener) : () => {};
  }

  // The payload is the new draft's summary.
  onDraftArrived(listener: (summary: string) => void): Unlisten {
    return this.inApp ? this.host.listen("draft-arrived", listener) : () => {};
  }

  onDraftFailed(listener: (text: string) => void): Unlisten {
    return this.inApp ? this.host.listen("draft-failed", listener) : () => {};
  }

  // ---- images ----

  // The sheet of a pet in an outfit ("default" or absent: its own look).
  async readSheet(id: string, outfit = "default"): Promise<string> {
    if (!this.inApp) return sampleSheet;
    return this.call<string>("read_sprite", outfit === "default" ? { id } : { id, outfit });
  }

  // The sleep strip of a pet in an outfit; the pages' own strip when neither
  // has one, or when the sample pet's cannot be read.
  async readSleepStrip(pet: Pet, outfit = "default"): Promise<string> {
    if (!this.inApp) return defaultSleepStrip;
    const worn = outfit === "default" ? null : pet.wardrobe?.outfits.find((o) => o.id === outfit);
    if (!worn?.sleepStrip && !pet.sleepStrip) return defaultSleepStrip;
    const args: Record<string, unknown> = { id: pet.id, sleep: true };
    if (worn?.sleepStrip) args.outfit = outfit;
    try {
      return await this.call<string>("read_sprite", args);
    } catch (error) {
      if (pet.id === SAMPLE_PET_ID) return defaultSleepStrip;
      throw error;
    }
  }

  async readPetAsset(petId: string, path: string): Promise<string> {
    return this.inApp ? this.call<string>("read_pet_asset", { petId, path }) : sampleSheet;
  }

  async readOutfitThumbnail(petId: string, outfitId: string): Promise<string> {
    return this.inApp ? this.call<string>("read_outfit_thumbnail", { petId, outfitId }) : sampleSheet;
  }

  // A pet's thumbnail, or its sheet when there is none.
  async readPetThumbnail(id: string): Promise<string> {
    if (!this.inApp) return sampleSheet;
    try {
      return await this.call<string>("read_pet_thumbnail", { id });
    } catch {
      return this.readSheet(id);
    }
  }

  // A small picture of a pet for other pages: its top-left cell in a
  // 96 x 104 PNG data URL; the empty text when it cannot be made. Kept per
  // pet for the life of the page, failures too.
  petFace(id: string): Promise<string> {
    let face = this.faces.get(id);
    if (!face) {
      face = this.makeFace(id).catch(() => "");
      this.faces.set(id, face);
    }
    return face;
  }

  private async makeFace(id: string): Promise<string> {
    let address: string;
    try {
      address = this.inApp ? await this.call<string>("read_pet_thumbnail", { id }) : await this.readSheet(id);
    } catch {
      address = await this.readSheet(id);
    }
    const image = new Image();
    image.src = address;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = 96;
    canvas.height = 104;
    const context = canvas.getContext("2d");
    if (!context) return "";
    context.drawImage(image, 0, 0, CELL_WIDTH, CELL_HEIGHT, 0, 0, 96, 104);
    return canvas.toDataURL("image/png");
  }

  // ---- wardrobe, mirror, activities ----

  async setWardrobePref(petId: string, preference: { outfit?: string; schedule?: unknown[] } | null): Promise<void> {
    if (this.inApp) {
      await this.call("set_pet_wardrobe_pref", { petId, preference });
      return;
    }
    this.preview.change(({ settings }) => {
      const prefs = (settings.petWardrobePreferences ??= {});
      const entry: { outfit?: string; schedule?: unknown[] } = {};
      if (preference?.outfit && preference.outfit !== "auto") entry.outfit = preference.outfit;
      if (preference?.schedule) entry.schedule = preference.schedule;
      if (entry.outfit === undefined && entry.schedule === undefined) delete prefs[petId];
      else prefs[petId] = entry;
      dropEmpty(settings, "petWardrobePreferences");
    });
  }

  // Answers the removed outfit's name.
  async deleteOutfit(petId: string, outfitId: string): Promise<string> {
    if (this.inApp) return this.call<string>("delete_pet_outfit", { petId, outfitId });
    const record = this.preview.read();
    const outfit = previewPet(record, petId)?.wardrobe?.outfits.find((o) => o.id === outfitId);
    if (!outfit) throw `Unknown outfit: ${outfitId}`;
    this.preview.change(({ pets, settings }) => {
      const pet = previewPet({ pets } as StateSnapshot, petId)!;
      const wardrobe = pet.wardrobe!;
      wardrobe.outfits = wardrobe.outfits.filter((o) => o.id !== outfitId);
      wardrobe.schedule = (wardrobe.schedule ?? []).filter((r) => (r as { outfit?: unknown })?.outfit !== outfitId);
      if (wardrobe.outfits.length === 0) delete pet.wardrobe;
      if (settings.petWardrobePreferences?.[petId]?.outfit === outfitId) withoutEntry(settings, "petWardrobePreferences", petId);
    });
    return outfit.displayName;
  }

  async setFlip(petId: string, flipped: boolean): Promise<void> {
    if (this.inApp) {
      await this.call("set_pet_flip", { petId, flipped });
      return;
    }
    this.preview.change(({ settings }) => {
      if (flipped) (settings.petHorizontalFlip ??= {})[petId] = true;
      else withoutEntry(settings, "petHorizontalFlip", petId);
    });
  }

  // `enabled`: the auto-played activities, or null for all of them.
  async setActivityPref(petId: string, enabled: string[] | null): Promise<void> {
    if (this.inApp) {
      await this.call("set_pet_activity_pref", { petId, enabled });
      return;
    }
    this.preview.change(({ settings }) => {
      if (enabled) (settings.petActivityPreferences ??= {})[petId] = [...enabled];
      else withoutEntry(settings, "petActivityPreferences", petId);
    });
  }

  async previewActivity(petId: string, activityId: string): Promise<void> {
    if (this.inApp) await this.call("preview_activity", { petId, activityId });
  }

  async playAction(action: string): Promise<void> {
    if (this.inApp) await this.call("play_action", { action });
  }

  // ---- import, export, rename, remove ----

  async importPet(path: string): Promise<ImportResult> {
    if (!this.inApp) throw t("nesto.importInApp");
    return this.call<ImportResult>("import_pet", { path });
  }

  // Asks for a package file or folder, then imports it; null when the
  // dialog was cancelled.
  async importByDialog(kind: "package" | "folder"): Promise<ImportResult | null> {
    if (!this.inApp) throw t("nesto.importInApp");
    const options =
      kind === "folder"
        ? { title: t("nesto.pickFolder"), directory: true, multiple: false }
        : {
            title: t("nesto.pickPackage"),
            directory: false,
            multiple: false,
            filters: [{ name: t("nesto.package"), extensions: ["zip", "json"] }],
          };
    const path = await this.call<string | null>(DIALOG_OPEN, options);
    if (typeof path !== "string" || path === "") return null;
    return this.importPet(path);
  }

  // Asks where to save the pet's package, then writes it there; the chosen
  // path, or null when the dialog was cancelled.
  async exportByDialog(pet: Pick<Pet, "id" | "displayName">): Promise<string | null> {
    if (!this.inApp) throw t("nesto.exportInApp");
    const path = await this.call<string | null>(DIALOG_SAVE, {
      title: t("nesto.exportTitle"),
      defaultPath: exportFileName(pet),
      filters: [{ name: t("nesto.package"), extensions: ["zip"] }],
    });
    if (typeof path !== "string" || path === "") return null;
    await this.call("export_pet", { id: pet.id, path });
    return path;
  }

  async renamePet(id: string, name: string): Promise<void> {
    if (this.inApp) {
      await this.call("rename_pet", { id, name });
      return;
    }
    this.preview.change(({ pets }) => {
      const pet = pets.find((p) => p.id === id);
      if (pet) pet.displayName = name.trim();
    });
  }

  async removePet(id: string): Promise<void> {
    if (this.inApp) {
      await this.call("remove_pet", { id });
      return;
    }
    this.preview.change((record) => {
      record.pets = record.pets.filter((p) => p.id !== id);
      record.drafts = record.drafts.filter((d) => d?.petId !== id);
      delete record.custom[id];
      const { settings } = record;
      for (const key of ["behaviors", "petWardrobePreferences", "petHorizontalFlip", "petActivityPreferences"])
        withoutEntry(settings, key, id);
      if (settings.activeId === id) settings.activeId = record.pets[0]?.id ?? null;
    });
  }

  async importExample(): Promise<void> {
    if (this.inApp) {
      await this.call("import_example");
      return;
    }
    this.preview.change((record) => {
      if (!previewPet(record, SAMPLE_PET_ID)) {
        record.pets.push({
          id: SAMPLE_PET_ID,
          displayName: t("pet.motu.name"),
          description: t("pet.motu.desc"),
          spriteVersionNumber: 2,
          spritesheetPath: "spritesheet.webp",
          fingerprint: "demo",
          revision: "1",
        });
      }
      record.settings.activeId = SAMPLE_PET_ID;
    });
  }

  // ---- taught actions (only the application has them) ----

  readActionImage(petId: string, action: string, draftId: string | null): Promise<string> {
    return this.call<string>("read_action_image", { petId, action, draftId });
  }

  acceptDraft(id: string): Promise<unknown> {
    return this.call("accept_draft", { id });
  }

  discardDraft(id: string): Promise<void> {
    return this.call("discard_draft", { id });
  }

  // steps: the rule's `do`; draftId only for a rule of a draft.
  previewOnDesktop(preview: { petId: string; draftId?: string; steps: unknown[] }): Promise<void> {
    return this.call("preview_on_desktop", { preview });
  }

  setActionPlan(petId: string, action: string, plan: unknown): Promise<void> {
    return this.call("set_action_plan", { petId, action, plan });
  }

  forgetCustom(petId: string, actions: string[], rules: string[]): Promise<unknown> {
    return this.call("forget_custom", { petId, actions, rules });
  }

  savedActions<T>(petId: string): Promise<T[]> {
    return this.call<T[]>("saved_actions", { petId });
  }

  readSavedAction(petId: string, id: string): Promise<string> {
    return this.call<string>("read_saved_action", { petId, id });
  }

  useSavedAction(petId: string, id: string): Promise<void> {
    return this.call("use_saved_action", { petId, id });
  }

  deleteSavedAction(petId: string, id: string): Promise<void> {
    return this.call("delete_saved_action", { petId, id });
  }

  // ---- skills and the application ----

  async skillPaths(name: string): Promise<SkillPaths> {
    if (!this.inApp) throw t("nesto.copyInApp");
    return this.call<SkillPaths>("bundled_skill_paths", { name });
  }

  async openNesto(): Promise<void> {
    if (this.inApp) await this.call("open_nesto");
  }

  async quitApp(): Promise<void> {
    if (this.inApp) await this.call("quit_app");
  }

  async systemIdleSeconds(): Promise<number | null> {
    return this.inApp ? this.call<number | null>("system_idle_seconds") : null;
  }
}
