// The hub's pet block: the pet list in the rail, the selected pet's name and
// description, renaming, removing and exporting, the import menu and drops,
// the skill line, the stage with its controls and the status line.
import "./petBlock.css";
import { t } from "../../i18n/language";
import type { ImportResult, LibraryClient, Pet, Settings, StateSnapshot } from "../../library/client";
import { wornOutfit } from "../../pet/behavior";
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";
import type { FrameTimers } from "../../pet/spritePlayer";
import { createSizeKnob, createSwitch } from "./controls";
import { StatusLine, windowClock, type Clock } from "./lcd";
import { Popups, menuElement } from "./popup";
import { openSkillPopup, type SkillEntry } from "./skill";
import { Stage, learnedSleep, type StageOptions } from "./stage";
import { cutToLimit, errorText } from "./text";
import { WardrobePane } from "./wardrobe";
import { ActionStrip } from "./actions";
import { DraftReader } from "./drafts";
import { TimerDial } from "./dial";
import { confirmForget, restoreBase } from "./forget";
import { SavedActions } from "./saved";
import { customOf, draftsOf } from "./teaching";
import { PersonaSheet, type Invoke } from "./persona";
import { call } from "../guard";
import { sessionLine, type FocusClient } from "../../focus/focus";

export interface DropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export interface PetBlockOptions {
  doc: Document;
  panel: HTMLElement; // the pet block's panel
  rail: HTMLElement; // the hub's left rail
  client: LibraryClient;
  shown: () => boolean; // whether the pet block is the one shown
  listenDrops?: (handler: (event: DropEvent) => void) => () => void;
  clock?: Clock;
  stage?: StageOptions;
  clipboard?: () => Clipboard | undefined;
  devicePixelRatio?: () => number;
  invoke?: Invoke; // host commands beyond the library's (the personality sheet); the hub's tracked call by default
  focus?: FocusClient; // the focus timer, whose running session the dial shows
}

type Change = Partial<Settings> | ((current: Settings) => Settings);

const LONG = 9000;
const IMPORT_FAILED_MS = 12000;

// A thumbnail cell (the first cell of an image) drawn into a 96 x 104 canvas.
async function drawCell(canvas: HTMLCanvasElement, address: string): Promise<void> {
  const image = new Image();
  image.src = address;
  await image.decode();
  const context = canvas.getContext("2d");
  if (!context) return;
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, CELL_WIDTH, CELL_HEIGHT, 0, 0, canvas.width, canvas.height);
}

export class PetBlock {
  readonly element: HTMLElement;
  readonly status: StatusLine;
  readonly stage: Stage;
  readonly popups: Popups;

  private snapshot: StateSnapshot | null = null;
  private renderedId: string | null | undefined = undefined;
  private renders = 0;
  private editing: { id: string; old: string } | null = null;
  private saving: Promise<unknown> = Promise.resolve();
  private readonly thumbnails = new Map<string, Promise<string>>();
  private readonly unlisten: (() => void)[] = [];

  private readonly doc: Document;
  private readonly client: LibraryClient;
  private readonly clock: Clock;
  private readonly list: HTMLElement;
  private readonly title: HTMLElement;
  private readonly desc: HTMLElement;
  private readonly empty: HTMLElement;
  private readonly cue: HTMLElement;
  private readonly desk;
  private readonly motion;
  private readonly knob;
  private readonly wardrobe: WardrobePane;
  private readonly actions: ActionStrip;
  private readonly drafts: DraftReader;
  private readonly dial: TimerDial;
  private readonly saved: SavedActions;
  private readonly savedKey: HTMLButtonElement;
  private readonly persona: PersonaSheet;
  private readonly importKey: HTMLButtonElement;

  constructor(private readonly options: PetBlockOptions) {
    const { doc, client } = options;
    this.doc = doc;
    this.client = client;
    this.clock = options.clock ?? windowClock;
    this.popups = new Popups(doc);
    const timers: FrameTimers = { after: (ms, run) => this.clock.after(ms, run) };

    // ---- the rail: pets and the import key ----
    const roster = doc.createElement("nav");
    roster.className = "pet-roster";
    const heading = doc.createElement("h2");
    heading.className = "pet-roster-title";
    heading.textContent = t("nesto.myPets");
    this.list = doc.createElement("div");
    this.list.className = "pet-list";
    this.list.setAttribute("role", "list");
    this.importKey = doc.createElement("button");
    this.importKey.type = "button";
    this.importKey.className = "pet-import-key";
    this.importKey.textContent = "+";
    this.importKey.title = t("nesto.import");
    this.importKey.setAttribute("aria-label", t("nesto.import"));
    this.importKey.addEventListener("click", () => this.openImportMenu());
    roster.append(heading, this.list, this.importKey);
    options.rail.append(roster);

    // ---- the block ----
    this.element = doc.createElement("div");
    this.element.className = "pet-block";

    const stageBox = doc.createElement("div");
    stageBox.className = "pet-stage";
    this.stage = new Stage(doc, client, timers, options.stage);
    this.empty = doc.createElement("div");
    this.empty.className = "pet-empty";
    const emptyTitle = doc.createElement("h3");
    emptyTitle.textContent = t("nesto.noPet");
    const emptyHow = doc.createElement("p");
    emptyHow.textContent = t("nesto.noPetHow");
    const meet = doc.createElement("button");
    meet.type = "button";
    meet.className = "pet-meet";
    meet.textContent = t("nesto.meet");
    meet.addEventListener("click", () => this.attempt(() => client.importExample()));
    this.empty.append(emptyTitle, emptyHow, meet);
    this.cue = doc.createElement("div");
    this.cue.className = "pet-drop-cue";
    this.cue.textContent = t("nesto.dropImportCue");
    this.cue.hidden = true;
    this.wardrobe = new WardrobePane({
      doc,
      client,
      popups: this.popups,
      attempt: (work) => this.attempt(work),
      notify: (text, ms) => this.status.show(text, ms),
      thumbnail: (pet) => this.petThumbnail(pet),
      openSkill: (anchor, entry) => this.openSkill(anchor, entry),
    });
    const figure = doc.createElement("div");
    figure.className = "pet-stage-figure";
    figure.append(this.stage.pedestal, this.stage.sprite);
    this.stage.watchPointer(stageBox);
    stageBox.append(figure, this.empty, this.wardrobe.trigger, this.cue);

    const side = doc.createElement("div");
    side.className = "pet-side";
    this.title = doc.createElement("h2");
    this.title.className = "pet-title";
    this.title.title = t("nesto.renameHint");
    this.title.addEventListener("dblclick", () => this.startRename());
    this.desc = doc.createElement("p");
    this.desc.className = "pet-desc";

    const controls = doc.createElement("div");
    controls.className = "pet-controls";
    this.desk = createSwitch(doc, t("nesto.desk"), (on) => void this.save({ visible: on }));
    this.motion = createSwitch(doc, t("nesto.motion"), (on) => void this.save({ paused: !on }));
    this.knob = createSizeKnob(
      doc,
      { label: t("nesto.size"), aria: t("nesto.deskSize"), value: (n) => `${n}px` },
      () => this.snapshot?.settings.size ?? 160,
      (size) => void this.save({ size }),
      this.clock,
    );
    this.persona = new PersonaSheet({
      doc,
      parent: () => this.element,
      inApp: client.inApp,
      invoke: options.invoke ?? call,
      name: () => this.selected()?.displayName ?? t("app.name"),
      drawFace: (canvas) => {
        const pet = this.selected();
        if (!pet) return false;
        this.petThumbnail(pet)
          .then((address) => drawCell(canvas, address))
          .catch(() => {});
        return true;
      },
    });
    controls.append(this.desk.element, this.motion.element, this.knob.element, this.persona.row);

    const lcd = doc.createElement("div");
    lcd.className = "pet-lcd";
    this.status = new StatusLine(lcd, () => this.restingLine(), this.clock);

    this.actions = new ActionStrip({
      doc,
      client,
      stage: this.stage,
      popups: this.popups,
      attempt: (work) => this.attempt(work),
      notify: (text, ms) => this.status.show(text, ms),
      save: (change) => this.save(change),
      openSkill: (anchor, entry) => this.openSkill(anchor, entry),
      timers,
    });
    this.drafts = new DraftReader({
      doc,
      client,
      stage: this.stage,
      timers,
      notify: (text, ms) => this.status.show(text, ms),
      caption: (step, layer) => this.actions.stepCaption(step, layer),
      shownChanged: () => this.showDial(),
    });
    this.dial = new TimerDial(doc, this.clock);
    this.saved = new SavedActions({
      doc,
      client,
      parent: () => this.element,
      timers,
      notify: (text, ms) => this.status.show(text, ms),
      stage: options.stage,
    });
    this.savedKey = doc.createElement("button");
    this.savedKey.type = "button";
    this.savedKey.className = "pet-saved-key";
    this.savedKey.textContent = t("archive.title");
    this.savedKey.addEventListener("click", () => {
      const pet = this.selected();
      if (pet) void this.saved.open(pet);
    });
    side.append(this.title, this.desc, controls, lcd, this.drafts.element, this.wardrobe.pane, this.actions.element, this.dial.element, this.savedKey);
    this.element.append(stageBox, side);
    options.panel.append(this.element);

    doc.addEventListener("keydown", (event) => {
      // An Escape that another handler took (closing a pop-up) is spent.
      if (event.key !== "Escape" || event.defaultPrevented || this.popups.isOpen()) return;
      if (this.wardrobe.escape()) event.preventDefault();
    });
    // The tool settings' "Ask AI to find a tool…" and any other control so marked.
    doc.addEventListener("click", (event) => {
      const control = (event.target as Element | null)?.closest?.<HTMLElement>("[data-find-tool]");
      if (!control) return;
      event.preventDefault();
      this.openSkill(control, {
        skill: "find-pet-tool",
        title: t("nesto.findTool"),
        lead: t("nesto.findToolHint"),
        ask: t("nesto.findToolAsk"),
      });
    });
    if (options.listenDrops) this.unlisten.push(options.listenDrops((event) => this.dropped(event)));
  }

  // ---- start and rendering ----

  async start(): Promise<void> {
    let first: StateSnapshot | null = null;
    try {
      first = await this.client.getState();
    } catch (error) {
      this.status.show(errorText(error), LONG);
    }
    const c = this.client;
    this.unlisten.push(
      c.onSettingsError((text) => {
        if (this.snapshot) void this.render(this.snapshot);
        this.status.show(errorText(text), LONG);
      }),
      c.onPetArrived((arrival) => this.arrived(arrival)),
      // The host sends the draft's summary itself.
      c.onDraftArrived((summary) => this.status.show(t("nesto.gotTrick", { summary: String(summary ?? "") }), LONG)),
      c.onDraftFailed((text) => this.status.show(t("nesto.badPackage", { error: errorText(text) }), IMPORT_FAILED_MS)),
      c.onLibraryChanged((snapshot) => {
        this.render(snapshot).catch((error) => this.status.show(errorText(error), LONG));
      }),
    );
    const focus = this.options.focus;
    if (focus) {
      // A change that comes before the first answer is the newer news.
      let changed = false;
      this.unlisten.push(
        focus.listen((change) => {
          changed = true;
          this.dial.showSession(sessionLine(change.state));
        }),
      );
      void focus.load().then((state) => changed || this.dial.showSession(sessionLine(state)));
    }
    await this.render(first);
  }

  selected(): Pet | null {
    const snapshot = this.snapshot;
    if (!snapshot) return null;
    return snapshot.pets.find((p) => p.id === snapshot.settings.activeId) ?? null;
  }

  worn(pet: Pet): string {
    return wornOutfit(pet.wardrobe, this.snapshot?.settings.petWardrobePreferences?.[pet.id]);
  }

  async render(raw: StateSnapshot | null): Promise<void> {
    const snapshot = normalise(raw);
    this.snapshot = snapshot;
    const render = ++this.renders;
    const pet = this.selected();
    if ((pet?.id ?? null) !== this.renderedId) {
      // The personality sheet loads on every opening; it follows a switch
      // of the pet, not the first pet the block shows.
      if (this.renderedId !== undefined) void this.persona.petChanged();
      this.renderedId = pet?.id ?? null;
      this.wardrobe.petChanged();
      // For the teaching entries of the block: a pending deletion there ends too.
      this.element.dispatchEvent(new CustomEvent("pet-changed", { bubbles: true, detail: this.renderedId }));
    }
    const { settings } = snapshot;

    this.element.dataset.empty = String(!pet);
    this.empty.hidden = !!pet;
    this.stage.sprite.hidden = !pet;
    if (!pet) this.stage.pedestal.hidden = true;
    if (!this.editing) this.title.textContent = pet ? pet.displayName : t("app.name");
    this.desc.textContent = pet?.description || t("nesto.defaultDesc");
    this.desk.set(!!pet && settings.visible === true, !!pet);
    this.motion.set(settings.paused !== true, !!pet);
    this.knob.show(settings.size ?? 160);
    this.status.refresh();

    this.renderList(snapshot);
    this.wardrobe.render(pet, pet ? this.worn(pet) : "default", snapshot);
    this.savedKey.hidden = !pet;
    this.dial.element.hidden = !pet;
    if (!pet) {
      this.stage.clear();
      this.drafts.render(null, [], { actions: {}, rules: [] });
      this.dial.stop();
      this.actions.render(null, "default", snapshot);
      return;
    }
    const worn = this.worn(pet);
    const flipped = settings.petHorizontalFlip?.[pet.id] === true;
    const custom = customOf(snapshot, pet.id);
    const drafts = draftsOf(snapshot, pet.id);
    try {
      await this.stage.show(pet, worn, flipped, learnedSleep(snapshot, pet.id), { layer: custom.layer, current: custom.history.current, drafts });
    } catch (error) {
      console.warn("the stage could not load the pet:", error);
    }
    if (render !== this.renders) return; // a newer snapshot took over
    this.actions.render(pet, worn, snapshot);
    this.drafts.render(pet, drafts, custom.layer);
    this.showDial();
  }

  // The dial shows the layer's timers and those of the shown draft.
  private showDial(): void {
    const pet = this.selected();
    if (!pet || !this.snapshot) return;
    this.dial.show(customOf(this.snapshot, pet.id).layer, this.drafts.shown());
  }

  private restingLine(): string {
    const pet = this.selected();
    if (!pet) return t("nesto.waiting");
    return this.snapshot?.settings.visible ? t("nesto.onDesk") : t("nesto.resting");
  }

  // ---- the pet list ----

  private renderList(snapshot: StateSnapshot): void {
    const tiles = snapshot.pets.map((pet) => {
      const tile = this.doc.createElement("button");
      tile.type = "button";
      tile.className = "pet-tile";
      tile.dataset.petId = pet.id;
      tile.setAttribute("role", "listitem");
      tile.setAttribute("aria-pressed", String(pet.id === snapshot.settings.activeId));
      const canvas = this.doc.createElement("canvas");
      canvas.width = 96;
      canvas.height = 104;
      const name = this.doc.createElement("span");
      name.className = "pet-tile-name";
      name.textContent = pet.displayName;
      tile.append(canvas, name);
      if (snapshot.drafts.some((d) => d?.petId === pet.id)) {
        const badge = this.doc.createElement("span");
        badge.className = "pet-tile-badge";
        tile.append(badge);
      }
      this.petThumbnail(pet)
        .then((address) => drawCell(canvas, address))
        .catch(() => {});
      tile.addEventListener("click", () => {
        if (snapshot.settings.activeId !== pet.id) void this.save({ activeId: pet.id });
      });
      tile.addEventListener("contextmenu", (event) => {
        event.preventDefault();
        this.openTileMenu(tile, pet);
      });
      return tile;
    });
    this.list.replaceChildren(...tiles);
  }

  // A pet's thumbnail (its sheet when it has none), kept per pet and files.
  petThumbnail(pet: Pet): Promise<string> {
    const key = `${pet.id}:${pet.fingerprint ?? ""}`;
    let found = this.thumbnails.get(key);
    if (!found) {
      found = this.client.readPetThumbnail(pet.id);
      this.thumbnails.set(key, found);
      found.catch(() => {
        if (this.thumbnails.get(key) === found) this.thumbnails.delete(key);
      });
    }
    return found;
  }

  private openTileMenu(tile: HTMLElement, pet: Pet): void {
    const close = () => this.popups.close();
    const menu = menuElement(
      this.doc,
      [
        { label: t("nesto.rename"), run: () => void this.renameFromMenu(pet) },
        { label: t("nesto.export"), run: () => void this.exportPet(pet) },
        ...this.restoreEntry(tile, pet),
        { label: t("nesto.remove"), run: () => this.confirmRemove(tile, pet), danger: true },
      ],
      close,
    );
    this.popups.show(menu, tile);
  }

  // Offered only while the pet's layer redraws built-in actions.
  private restoreEntry(tile: HTMLElement, pet: Pet): { label: string; run: () => void }[] {
    const request = this.snapshot ? restoreBase(customOf(this.snapshot, pet.id).layer) : null;
    if (!request) return [];
    const deps = {
      doc: this.doc,
      client: this.client,
      popups: this.popups,
      notify: (text: string) => this.status.show(text),
      attempt: (work: () => Promise<unknown>) => this.attempt(work),
    };
    return [{ label: t("nesto.restoreBase"), run: () => confirmForget(deps, tile, pet.id, request) }];
  }

  // ---- renaming ----

  // The menu may name a pet that is not the selected one: it is selected
  // first, and its name edited at once.
  private async renameFromMenu(pet: Pet): Promise<void> {
    if (this.snapshot?.settings.activeId !== pet.id && !(await this.save({ activeId: pet.id }))) return;
    const view = this.doc.defaultView;
    if (view?.requestAnimationFrame) view.requestAnimationFrame(() => this.startRename(pet));
    else this.startRename(pet);
  }

  startRename(pet: Pet | null = this.selected()): void {
    if (!pet || this.editing) return;
    this.editing = { id: pet.id, old: pet.displayName };
    const title = this.title;
    title.textContent = pet.displayName;
    title.setAttribute("contenteditable", "plaintext-only");
    title.dataset.editing = "true";
    title.setAttribute("aria-busy", "true"); // the hub is not released mid-edit
    title.focus();
    try {
      this.doc.getSelection()?.selectAllChildren(title);
    } catch {
      // A document without selections still edits.
    }
    let composing = false;
    const cut = () => {
      const text = title.textContent ?? "";
      const kept = cutToLimit(text);
      if (kept === text) return;
      title.textContent = kept;
      try {
        const selection = this.doc.getSelection();
        selection?.selectAllChildren(title);
        selection?.collapseToEnd();
      } catch {
        // as above
      }
    };
    const onInput = () => {
      if (!composing) cut();
    };
    const onCompositionStart = () => (composing = true);
    const onCompositionEnd = () => {
      composing = false;
      cut();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      if (event.key === "Enter") {
        event.preventDefault();
        finish(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      }
    };
    const onBlur = () => finish(true);
    const finish = (commit: boolean) => {
      title.removeEventListener("input", onInput);
      title.removeEventListener("compositionstart", onCompositionStart);
      title.removeEventListener("compositionend", onCompositionEnd);
      title.removeEventListener("keydown", onKey);
      title.removeEventListener("blur", onBlur);
      title.removeAttribute("contenteditable");
      title.removeAttribute("aria-busy");
      delete title.dataset.editing;
      const editing = this.editing!;
      this.editing = null;
      const name = cutToLimit(title.textContent ?? "").trim();
      if (!commit || name === "" || name === editing.old) {
        title.textContent = this.selected()?.displayName ?? editing.old;
        return;
      }
      title.textContent = name;
      this.client.renamePet(editing.id, name).then(
        () => this.status.show(t("nesto.renamed", { name })),
        (error) => {
          if (this.selected()?.id === editing.id) title.textContent = editing.old;
          this.status.show(errorText(error), LONG);
        },
      );
    };
    title.addEventListener("input", onInput);
    title.addEventListener("compositionstart", onCompositionStart);
    title.addEventListener("compositionend", onCompositionEnd);
    title.addEventListener("keydown", onKey);
    title.addEventListener("blur", onBlur);
  }

  // ---- exporting and removing ----

  private async exportPet(pet: Pet): Promise<void> {
    await this.attempt(async () => {
      const path = await this.client.exportByDialog(pet);
      if (path !== null) this.status.show(t("nesto.exported", { name: pet.displayName }));
    });
  }

  private confirmRemove(anchor: HTMLElement, pet: Pet): void {
    const box = this.doc.createElement("div");
    box.className = "pet-confirm";
    box.setAttribute("role", "alertdialog");
    const heading = this.doc.createElement("h3");
    heading.textContent = t("nesto.removeAsk", { name: pet.displayName });
    const warn = this.doc.createElement("p");
    warn.textContent = t("nesto.removeWarn");
    const confirm = this.doc.createElement("button");
    confirm.type = "button";
    confirm.className = "pet-danger";
    confirm.textContent = t("nesto.removeConfirm", { name: pet.displayName });
    const cancel = this.doc.createElement("button");
    cancel.type = "button";
    cancel.textContent = t("common.cancel");
    box.append(heading, warn, confirm, cancel);
    cancel.addEventListener("click", () => this.popups.close());
    confirm.addEventListener("click", () => {
      this.popups.close();
      void this.attempt(async () => {
        await this.client.removePet(pet.id);
        this.status.show(t("nesto.removed", { name: pet.displayName }));
      });
    });
    this.popups.show(box, anchor);
    confirm.focus();
  }

  // ---- importing ----

  private openImportMenu(): void {
    const close = () => this.popups.close();
    const menu = menuElement(
      this.doc,
      [
        { label: t("nesto.makePetMenu"), run: () => this.openSkill(this.importKey, makePetEntry()) },
        { label: t("nesto.importPkg"), run: () => void this.importWith(() => this.client.importByDialog("package")) },
        { label: t("nesto.importFolder"), run: () => void this.importWith(() => this.client.importByDialog("folder")) },
        { label: t("nesto.meetMotu"), run: () => void this.attempt(() => this.client.importExample()) },
      ],
      close,
    );
    this.popups.show(menu, this.importKey);
  }

  // Runs one import and reports it; null from `work` is a cancelled dialog.
  async importWith(work: () => Promise<ImportResult | null>): Promise<void> {
    let result: ImportResult | null;
    try {
      result = await work();
    } catch (error) {
      this.status.show(t("nesto.importFailed", { error: errorText(error) }), IMPORT_FAILED_MS);
      return;
    }
    if (!result) return;
    if ("draft" in result) this.status.show(t("nesto.gotTrick", { summary: String(result.draft?.summary ?? "") }), LONG);
    else this.status.show(result.updated ? t("nesto.petUpdated") : t("nesto.petArrived"));
  }

  private dropChain: Promise<void> = Promise.resolve();

  private dropped(event: DropEvent): void {
    if (!this.options.shown()) {
      this.cue.hidden = true;
      return;
    }
    if (event.type === "enter" || event.type === "over") {
      this.cue.hidden = false;
      return;
    }
    this.cue.hidden = true;
    if (event.type !== "drop" || !event.paths?.length) return;
    const ratio = this.options.devicePixelRatio?.() ?? this.doc.defaultView?.devicePixelRatio ?? 1;
    const x = (event.position?.x ?? 0) / (ratio || 1);
    const y = (event.position?.y ?? 0) / (ratio || 1);
    const target = this.doc.elementFromPoint?.(x, y) ?? null;
    const onBlock = !target || this.options.panel.contains(target) || this.options.rail.contains(target);
    if (!onBlock) return;
    for (const path of event.paths) {
      this.dropChain = this.dropChain.then(() => this.importWith(() => this.client.importPet(path)));
    }
  }

  // The arrived pet is the one the host has just made active (an outfit
  // arrival names its pet).
  private arrived(arrival: { name?: string; updated?: boolean; petId?: string } | null): void {
    const name = String(arrival?.name ?? "");
    this.status.show(arrival?.updated ? t("nesto.arrivalUpdated", { name }) : t("nesto.arrivalNew", { name }), LONG);
    const id = typeof arrival?.petId === "string" ? arrival.petId : this.selected()?.id;
    if (id) this.stage.arrive(id);
  }

  // ---- the skill line ----

  openSkill(anchor: HTMLElement, entry: SkillEntry): void {
    this.wardrobe.close();
    openSkillPopup(
      { doc: this.doc, client: this.client, popups: this.popups, notify: (text) => this.status.show(text), clipboard: this.options.clipboard },
      anchor,
      entry,
    );
  }

  // ---- settings and failures ----

  // Queues a change of the settings: each save reads them afresh after the
  // one before it ended, so quick changes never overwrite each other.
  save(change: Change): Promise<boolean> {
    const run = async (): Promise<boolean> => {
      const token = this.status.show(t("settings.saving"));
      try {
        const current = await this.client.getSettings();
        const next = typeof change === "function" ? change(structuredClone(current)) : { ...current, ...change };
        await this.client.saveSettings(next);
        this.status.restIf(token);
        return true;
      } catch (error) {
        if (this.snapshot) void this.render(this.snapshot);
        this.status.show(errorText(error), LONG);
        return false;
      }
    };
    const result = this.saving.then(run, run);
    this.saving = result;
    return result;
  }

  // Runs a page action and shows its failure.
  async attempt(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (error) {
      this.status.show(errorText(error), LONG);
    }
  }

  destroy(): void {
    for (const stop of this.unlisten.splice(0)) stop();
    this.dial.stop();
    this.saved.close();
    this.popups.close();
    this.persona.close();
  }
}

export function makePetEntry(): SkillEntry {
  return { skill: "make-desktop-pet", title: t("nesto.makePet"), lead: t("nesto.makePetHint"), ask: t("nesto.makePetAsk") };
}

// A snapshot as the block can rely on it.
function normalise(raw: StateSnapshot | null): StateSnapshot {
  const value = (raw ?? {}) as Partial<StateSnapshot>;
  return {
    pets: Array.isArray(value.pets) ? value.pets : [],
    settings: value.settings && typeof value.settings === "object" ? value.settings : {},
    drafts: Array.isArray(value.drafts) ? value.drafts : [],
    custom: value.custom && typeof value.custom === "object" ? value.custom : {},
  };
}


export async function mountPetBlock(options: PetBlockOptions): Promise<PetBlock> {
  const block = new PetBlock(options);
  await block.start();
  return block;
}
