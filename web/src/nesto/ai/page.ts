// The assistant settings in the hub's settings block: the switches and
// shortcuts that save themselves, the search and backup models that are
// tested before they are saved, and the usage receipt.
import "./aiSettings.css";
import { languages, t } from "../../i18n/language";
import { failureText } from "../../i18n/failures";
import {
  PROVIDERS,
  SEARCH_CHOICES,
  SEARCH_KEY_PAGES,
  hasBuiltInSearch,
  provider,
  providerLabel,
  searchGuide,
} from "../../chat/providers";
import {
  SHORTCUTS,
  SWITCHES,
  defaultRecord,
  readRecord,
  saveFailureText,
  type BackupModel,
  type BasicSnapshot,
  type CompanionSettings,
  type OnlineEdit,
} from "./record";
import { UsageReceipt, type UsageSummary } from "./receipt";
import { ShortcutField } from "../../shortcuts/recorder";
import { mountVoiceSection, type VoiceSection } from "../../voice/section";
import { mountPhoneSection } from "../phone";
import { mountToolsSection } from "../../tools/section";

export interface AssistantPageOptions {
  doc: Document;
  panel: HTMLElement; // the settings block's panel
  inApp: boolean;
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (payload: T) => void) => () => void;
  picture?: () => Promise<string | null>;
  saveDelayMs?: number;
}

const MAX_BACKUPS = 2;

export type Tab = "general" | "brain" | "features" | "shortcuts" | "perms";
const TABS: readonly Tab[] = ["general", "brain", "features", "shortcuts", "perms"];
const TAB_KEYS: Readonly<Record<Tab, string>> = {
  general: "settings.tab.general",
  brain: "settings.tab.brain",
  features: "settings.tab.abilities",
  shortcuts: "settings.tab.shortcuts",
  perms: "settings.tab.perms",
};
// The tab of every section id that links and host events may name.
const SECTION_TABS: Readonly<Record<string, Tab>> = {
  general: "general",
  look: "general",
  guide: "general",
  access: "perms",
  brain: "brain",
  online: "brain",
  "brain-more": "brain",
  backups: "brain",
  tools: "brain",
  usage: "brain",
  abilities: "features",
  voice: "features",
  phone: "features",
  shortcuts: "shortcuts",
  "shortcuts-selection": "shortcuts",
};

type SaveJob = { kind: "basic"; snapshot: BasicSnapshot; counter: number } | { kind: "online" };

interface BrainEvent {
  method?: unknown;
}

// One backup model row; it remembers the credentialRef of the saved row
// until its service or address changes.
class BackupRow {
  readonly element: HTMLElement;
  readonly service: HTMLSelectElement;
  readonly address: HTMLInputElement;
  readonly model: HTMLInputElement;
  readonly key: HTMLInputElement;
  readonly canSee: HTMLInputElement;
  readonly remove: HTMLButtonElement;
  credentialRef = "";

  constructor(doc: Document, backup: BackupModel) {
    this.element = doc.createElement("div");
    this.element.className = "ai-backup";
    this.service = doc.createElement("select");
    this.service.className = "ai-backup-service";
    for (const row of PROVIDERS) this.service.append(new Option(providerLabel(row.key), row.key));
    if (!provider(backup.service)) this.service.append(new Option(backup.service, backup.service));
    this.address = textInput(doc, "url", "ai-backup-address", true);
    this.model = textInput(doc, "text", "ai-backup-model", true);
    this.key = textInput(doc, "password", "ai-backup-key", false);
    this.key.placeholder = t("online.backupKeyHint");
    this.key.setAttribute("aria-label", t("online.backupKeyHint"));
    this.key.autocomplete = "off";
    this.canSee = checkbox(doc, "ai-backup-see");
    this.remove = doc.createElement("button");
    this.remove.type = "button";
    this.remove.className = "ai-backup-remove";
    this.remove.textContent = t("online.removeBackup");

    this.service.value = backup.service;
    this.address.value = backup.baseUrl;
    this.model.value = backup.model;
    this.canSee.checked = backup.canSee;
    this.credentialRef = backup.credentialRef;

    this.service.addEventListener("change", () => {
      this.credentialRef = "";
      this.key.value = "";
      this.model.value = "";
      this.address.value = provider(this.service.value)?.baseUrl ?? "";
    });
    this.address.addEventListener("change", () => {
      this.credentialRef = "";
      this.key.value = "";
    });
    this.element.append(
      this.service,
      labelled(doc, t("model.baseUrl"), this.address),
      labelled(doc, t("model.name"), this.model),
      this.key,
      labelled(doc, t("model.canSee"), this.canSee),
      this.remove,
    );
  }

  read(): BackupModel {
    return {
      service: this.service.value,
      baseUrl: this.address.value.trim(),
      model: this.model.value.trim(),
      canSee: this.canSee.checked,
      credentialRef: this.credentialRef,
    };
  }
}

function textInput(doc: Document, type: string, className: string, required: boolean): HTMLInputElement {
  const input = doc.createElement("input");
  input.type = type;
  input.className = className;
  input.required = required;
  return input;
}

function checkbox(doc: Document, className: string): HTMLInputElement {
  const input = doc.createElement("input");
  input.type = "checkbox";
  input.className = className;
  input.setAttribute("role", "switch");
  return input;
}

// The host's answer of shortcut_scope.
interface ShortcutScope {
  focusOnly?: unknown;
  registered?: string[];
  fromDesktop?: string[];
}

// The host's action of each recorder.
const SHORTCUT_ACTIONS: Record<(typeof SHORTCUTS)[number], string> = {
  chatShortcut: "chat",
  panelShortcut: "panel",
  translationShortcut: "translate",
  clipboardShortcut: "clipboard",
  visionShortcut: "vision",
  chatSnipShortcut: "chat-snip",
};

function labelled(doc: Document, text: string, control: HTMLElement, note?: string): HTMLLabelElement {
  const label = doc.createElement("label");
  label.className = "ai-field";
  const name = doc.createElement("span");
  name.textContent = text;
  label.append(name, control);
  if (note) {
    const small = doc.createElement("small");
    small.textContent = note;
    label.append(small);
  }
  return label;
}

function section(doc: Document, id: string, title: string): { details: HTMLDetailsElement; summary: HTMLElement } {
  const details = doc.createElement("details");
  details.id = `set-${id}`;
  details.className = "ai-section";
  const summary = doc.createElement("summary");
  const heading = doc.createElement("span");
  heading.textContent = title;
  summary.append(heading);
  details.append(summary);
  return { details, summary };
}

export class AssistantPage {
  readonly element: HTMLElement;
  readonly form: HTMLFormElement;
  readonly receipt: UsageReceipt;
  readonly voice: VoiceSection;
  readonly phone: { load(): Promise<void> };

  private record: CompanionSettings = defaultRecord();
  private editCounter = 0;
  private chain: Promise<void> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pendingBasic: { snapshot: BasicSnapshot; counter: number } | null = null;
  private saving = 0;
  private loading: Promise<void> | null = null;
  private searchRef = "";
  private rows: BackupRow[] = [];

  private readonly tabButtons = new Map<Tab, HTMLButtonElement>();
  private readonly tabPanes = new Map<Tab, HTMLElement>();
  private readonly language: HTMLSelectElement;
  private readonly switches = new Map<(typeof SWITCHES)[number], HTMLInputElement>();
  private readonly recorders = new Map<(typeof SHORTCUTS)[number], ShortcutField>();
  private readonly scopeNote: HTMLElement;
  // Under each recorder: whether its keys are taken now, and where they work.
  private readonly keyStates = new Map<(typeof SHORTCUTS)[number], HTMLElement>();
  private readonly brainState: HTMLElement;
  private readonly currentModel: HTMLElement;
  private readonly status: HTMLElement;
  private readonly onlineStatuses: HTMLElement[] = [];
  private readonly onlineSets: HTMLFieldSetElement[] = [];
  private readonly searchChoice: HTMLSelectElement;
  private readonly searchGuideLine: HTMLElement;
  private readonly searchAddress: HTMLInputElement;
  private readonly searchAddressField: HTMLElement;
  private readonly searchKey: HTMLInputElement;
  private readonly searchKeyField: HTMLElement;
  private readonly searchHelp: HTMLElement;
  private readonly searchHelpLink: HTMLAnchorElement;
  private readonly searchLimit: HTMLInputElement;
  private readonly dailyLimit: HTMLInputElement;
  private readonly backupList: HTMLElement;
  private readonly addBackup: HTMLButtonElement;

  constructor(private readonly options: AssistantPageOptions) {
    const doc = options.doc;
    this.scopeNote = doc.createElement("p");
    this.element = doc.createElement("div");
    this.element.className = "ai-settings";
    const tabList = doc.createElement("div");
    tabList.className = "ai-tabs";
    tabList.setAttribute("role", "tablist");
    this.form = doc.createElement("form");
    this.form.className = "ai-form";
    for (const tab of TABS) {
      const button = doc.createElement("button");
      button.type = "button";
      button.className = "ai-tab";
      button.dataset.tab = tab;
      button.setAttribute("role", "tab");
      button.textContent = t(TAB_KEYS[tab]);
      button.addEventListener("click", () => this.showTab(tab));
      this.tabButtons.set(tab, button);
      tabList.append(button);
      const pane = doc.createElement("div");
      pane.className = "ai-pane";
      pane.dataset.tab = tab;
      pane.setAttribute("role", "tabpanel");
      this.tabPanes.set(tab, pane);
      this.form.append(pane);
    }
    // The status line sits above every tab: a shortcut or a switch saves
    // itself wherever it is, and its outcome must be seen there.
    this.status = doc.createElement("p");
    this.status.className = "ai-status";
    this.status.setAttribute("role", "status");
    this.element.append(tabList, this.status, this.form);

    // General: the interface language.
    const general = section(doc, "general", t("settings.language"));
    this.language = doc.createElement("select");
    this.language.className = "ai-language";
    this.language.append(new Option(t("settings.followSystem"), "system"));
    for (const entry of languages) this.language.append(new Option(entry.nativeName, entry.id));
    general.details.append(labelled(doc, t("settings.language"), this.language));
    general.details.open = true;
    this.pane("general").append(general.details);

    // Brain: the master switch and the model in use.
    const brain = section(doc, "brain", t("settings.brain"));
    brain.details.open = true;
    this.brainState = doc.createElement("span");
    this.brainState.className = "ai-brain-state";
    brain.summary.append(this.brainState);
    const enabled = checkbox(doc, "ai-switch");
    enabled.dataset.field = "enabled";
    this.switches.set("enabled", enabled);
    this.currentModel = doc.createElement("p");
    this.currentModel.className = "ai-current-model";
    const configure = doc.createElement("button");
    configure.type = "button";
    configure.className = "ai-configure";
    configure.textContent = t("settings.configureModel");
    // The model set-up dialog belongs to the model set-up page, which
    // listens for this on the hub.
    configure.addEventListener("click", () =>
      this.element.dispatchEvent(new CustomEvent("model-setup-open", { bubbles: true })),
    );
    const modelLine = doc.createElement("div");
    modelLine.className = "ai-model-line";
    modelLine.append(this.currentModel, configure);
    brain.details.append(labelled(doc, t("settings.enable"), enabled), modelLine);

    // Online: the search service.
    const online = section(doc, "online", t("online.title"));
    const onlineSet = this.onlineSet();
    const note = doc.createElement("p");
    note.className = "ai-note";
    note.textContent = t("online.note");
    this.searchGuideLine = doc.createElement("p");
    this.searchGuideLine.className = "ai-search-guide";
    this.searchChoice = doc.createElement("select");
    this.searchChoice.className = "ai-search";
    const choiceLabels: Record<string, string> = {
      follow: t("online.followModel"),
      "": t("common.off"),
      bocha: t("online.bocha"),
      glm: t("online.glm"),
      tavily: "Tavily",
      brave: "Brave",
      searxng: "SearXNG",
    };
    for (const choice of SEARCH_CHOICES) this.searchChoice.append(new Option(choiceLabels[choice], choice));
    this.searchAddress = textInput(doc, "url", "ai-search-address", false);
    this.searchAddressField = labelled(doc, t("online.searxngUrl"), this.searchAddress);
    this.searchKey = textInput(doc, "password", "ai-search-key", false);
    this.searchKey.placeholder = t("online.keyHidden");
    this.searchKey.autocomplete = "off";
    this.searchKeyField = labelled(doc, t("online.searchKey"), this.searchKey);
    this.searchHelp = doc.createElement("p");
    this.searchHelp.className = "ai-search-help";
    this.searchHelpLink = doc.createElement("a");
    this.searchHelpLink.target = "_blank";
    this.searchHelpLink.rel = "noopener";
    this.searchHelpLink.addEventListener("click", (event) => {
      if (!options.inApp) return;
      event.preventDefault();
      options.invoke("open_bubble_link", { url: this.searchHelpLink.href }).catch(() => {});
    });
    this.searchLimit = textInput(doc, "number", "ai-search-limit", true);
    Object.assign(this.searchLimit, { min: "0", max: "10000", step: "1" });
    onlineSet.append(
      note,
      this.searchGuideLine,
      labelled(doc, t("settings.searchService"), this.searchChoice),
      this.searchAddressField,
      this.searchKeyField,
      this.searchHelp,
      labelled(doc, t("online.searchLimit"), this.searchLimit),
      ...this.testAndSave(),
    );
    online.details.append(onlineSet);
    this.searchChoice.addEventListener("change", () => {
      this.searchRef = "";
      this.searchKey.value = "";
      this.searchAddress.value = "";
      this.showSearchFields();
    });
    this.searchAddress.addEventListener("change", () => {
      this.searchRef = "";
      this.searchKey.value = "";
    });

    // Advanced: backup models and the daily limit.
    const more = section(doc, "brain-more", t("settings.brainMore"));
    const backups = section(doc, "backups", t("settings.backupsMore"));
    const backupSet = this.onlineSet();
    this.backupList = doc.createElement("div");
    this.backupList.className = "ai-backups";
    this.addBackup = doc.createElement("button");
    this.addBackup.type = "button";
    this.addBackup.className = "ai-add-backup";
    this.addBackup.textContent = t("online.addBackup");
    this.addBackup.addEventListener("click", () => {
      if (this.rows.length >= MAX_BACKUPS) return;
      this.addRow({ service: "openai", baseUrl: provider("openai")!.baseUrl, model: "", canSee: false, credentialRef: "" });
    });
    this.dailyLimit = textInput(doc, "number", "ai-daily-limit", false);
    Object.assign(this.dailyLimit, { min: "0", max: "1000000000", step: "1" });
    backupSet.append(
      this.backupList,
      this.addBackup,
      labelled(doc, t("online.dailyLimit"), this.dailyLimit),
      ...this.testAndSave(),
    );
    backups.details.append(backupSet);
    // The tools sub-group: the tool cards, catalogue tools and MCP servers.
    const tools = section(doc, "tools", t("settings.tools"));
    mountToolsSection({ doc, container: tools.details, invoke: options.invoke, listen: options.listen, inApp: options.inApp });
    more.details.append(backups.details, tools.details);

    // Usage.
    const usage = section(doc, "usage", t("settings.usage"));
    this.receipt = new UsageReceipt(doc, {
      load: async () => {
        if (!options.inApp) throw new Error("no host outside the program");
        return options.invoke<UsageSummary>("companion_usage");
      },
      picture: options.picture,
    });
    usage.details.append(this.receipt.element);
    this.pane("brain").append(brain.details, online.details, more.details, usage.details);

    // Features.
    const abilities = section(doc, "abilities", t("settings.tab.abilities"));
    abilities.details.open = true;
    const features: [(typeof SWITCHES)[number], string, string?][] = [
      ["translation", t("settings.translation")],
      ["copyTwice", t("settings.copyTwiceKeys", { keys: "Ctrl+C" })],
      ["vision", t("settings.vision")],
      ["memory", t("settings.memory")],
      ["reminders", t("settings.reminders")],
    ];
    for (const [field, text] of features) {
      const input = checkbox(doc, "ai-switch");
      input.dataset.field = field;
      this.switches.set(field, input);
      abilities.details.append(labelled(doc, text, input));
    }
    this.switches.get("copyTwice")!.setAttribute("aria-label", t("settings.copyTwice"));
    this.pane("features").append(abilities.details);

    // Voice: the pet's speech; the section talks to the host by itself.
    const voice = section(doc, "voice", t("settings.voice"));
    const voiceNote = doc.createElement("p");
    voiceNote.className = "ai-note";
    voiceNote.textContent = t("settings.voiceNote");
    voice.details.append(voiceNote);
    this.voice = mountVoiceSection({
      doc,
      container: voice.details,
      invoke: options.invoke,
      listen: options.listen,
      inApp: options.inApp,
      deferStart: true,
    });
    this.pane("features").append(voice.details);

    // Phone transfer: its own settings file; the group talks to the host by itself.
    const phone = section(doc, "phone", t("phone.settings.title"));
    this.phone = mountPhoneSection({ doc, container: phone.details, invoke: options.invoke });
    this.pane("features").append(phone.details);

    // Shortcuts.
    const opens = section(doc, "shortcuts", t("settings.keysOpen"));
    const selection = section(doc, "shortcuts-selection", t("settings.keysSelection"));
    opens.details.open = true;
    selection.details.open = true;
    const recorders: [(typeof SHORTCUTS)[number], string, HTMLElement][] = [
      ["chatShortcut", "chat", opens.details],
      ["panelShortcut", "panel", opens.details],
      ["translationShortcut", "translate", opens.details],
      ["clipboardShortcut", "clipboard", opens.details],
      ["visionShortcut", "vision", selection.details],
      ["chatSnipShortcut", "chatSnip", selection.details],
    ];
    for (const [field, name, holder] of recorders) {
      const optional = field === "chatShortcut" || field === "chatSnipShortcut";
      const recorder = new ShortcutField(doc, optional, {
        started: () => this.pauseShortcuts(true),
        ended: () => this.pauseShortcuts(false),
      });
      recorder.element.dataset.field = field;
      this.recorders.set(field, recorder);
      const row = labelled(doc, t(`keys.${name}`), recorder.element, t(`keys.${name}Note`));
      const state = doc.createElement("small");
      state.className = "ai-key-state";
      state.dataset.keyState = field;
      state.hidden = true;
      row.append(state);
      this.keyStates.set(field, state);
      holder.append(row);
    }
    // Where the keys work on this desktop, asked of the host whenever the
    // tab is shown and after each change of the shortcuts.
    this.scopeNote.className = "ai-note";
    this.scopeNote.dataset.shortcutScope = "";
    this.scopeNote.hidden = true;
    this.pane("shortcuts").append(this.scopeNote, opens.details, selection.details);

    this.form.addEventListener("input", (event) => {
      if (this.isBasic(event.target)) this.editCounter += 1;
    });
    this.form.addEventListener("change", (event) => this.onChange(event.target));
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.enqueue({ kind: "online" });
    });

    options.panel.append(this.element);
    this.showTab("general");
    this.fill(this.record);
    this.listenHost();
  }

  // Reads the record again and fills the page, then the receipt. Fields that
  // a save is about to change are left alone.
  reload(): Promise<void> {
    this.loading ??= this.load().finally(() => {
      this.loading = null;
    });
    return this.loading;
  }

  // Shows the tab of a section and opens it (and the sections around it).
  async openSection(id: string, behavior: ScrollBehavior = "auto"): Promise<void> {
    await this.reload();
    const tab = SECTION_TABS[id];
    if (tab) this.showTab(tab);
    const target = this.options.doc.getElementById(`set-${id}`);
    if (!(target instanceof HTMLDetailsElement) || !this.element.contains(target)) return;
    for (let open: Element | null = target; open && open !== this.element; open = open.parentElement) {
      if (open instanceof HTMLDetailsElement) open.open = true;
    }
    target.scrollIntoView?.({ behavior, block: "start" });
  }

  private pane(tab: Tab): HTMLElement {
    return this.tabPanes.get(tab)!;
  }

  // A section of another part of the hub in one of the tabs; it saves its
  // own way, never with the assistant's settings.
  addSection(tab: Tab, id: string, title: string): HTMLDetailsElement {
    const { details } = section(this.options.doc, id, title);
    details.dataset.ownSave = "";
    details.open = true;
    this.pane(tab).append(details);
    return details;
  }

  // The general section, for the fields that sit beside the language.
  generalSection(): HTMLElement {
    return this.element.querySelector<HTMLElement>("#set-general") ?? this.pane("general");
  }

  private showTab(tab: Tab): void {
    for (const [name, button] of this.tabButtons) button.setAttribute("aria-selected", String(name === tab));
    for (const [name, pane] of this.tabPanes) pane.hidden = name !== tab;
    if (tab === "shortcuts") this.askScope();
  }

  private askScope(): void {
    if (!this.options.inApp) return;
    this.options.invoke<ShortcutScope>("shortcut_scope").then(
      (answer) => this.showScope(answer),
      () => {},
    );
  }

  // The tab's note says where the keys work; each recorder whose keys are
  // not taken says why, and in a tab that says the keys need an X window,
  // one that the desktop delivers says it works everywhere.
  private showScope(answer: ShortcutScope | undefined): void {
    if (!Array.isArray(answer?.registered)) return;
    const registered = new Set(answer.registered);
    const fromDesktop = new Set(Array.isArray(answer.fromDesktop) ? answer.fromDesktop : []);
    const focusOnly = answer.focusOnly === true;
    this.scopeNote.textContent = t(focusOnly ? "keys.focusOnly" : "keys.everywhere");
    this.scopeNote.hidden = registered.size === 0;
    for (const [field, state] of this.keyStates) {
      const action = SHORTCUT_ACTIONS[field];
      let text = "";
      if (!registered.has(action)) text = this.recorders.get(field)!.value.trim() ? this.inactiveText(action) : "";
      else if (focusOnly && fromDesktop.has(action)) text = t("keys.fromDesktop");
      state.textContent = text;
      state.hidden = text === "";
    }
  }

  // Why the keys of a saved shortcut are not taken: the assistant's wait
  // for it and its switch; any other was refused by the desktop.
  private inactiveText(action: string): string {
    const record = this.record;
    if (action !== "clipboard" && !record.enabled) return t("keys.offUntil", { feature: t("settings.brain") });
    if ((action === "vision" || action === "chat-snip") && !record.vision) {
      return t("keys.offUntil", { feature: t("settings.vision") });
    }
    if (action === "translate" && !record.translation) {
      return t("keys.offUntil", { feature: t("settings.translation") });
    }
    return t("keys.notActive");
  }

  private onlineSet(): HTMLFieldSetElement {
    const set = this.options.doc.createElement("fieldset");
    set.className = "ai-online";
    set.dataset.online = "";
    this.onlineSets.push(set);
    return set;
  }

  // A "Test connection and save" button with the status line beside it.
  private testAndSave(): HTMLElement[] {
    const doc = this.options.doc;
    const button = doc.createElement("button");
    button.type = "submit";
    button.className = "ai-test-save";
    button.textContent = t("online.testSave");
    const status = doc.createElement("p");
    status.className = "ai-online-status";
    status.setAttribute("role", "status");
    this.onlineStatuses.push(status);
    return [button, status];
  }

  private addRow(backup: BackupModel): void {
    const row = new BackupRow(this.options.doc, backup);
    row.remove.addEventListener("click", () => {
      this.rows = this.rows.filter((r) => r !== row);
      row.element.remove();
      this.rowsChanged();
    });
    this.rows.push(row);
    this.backupList.append(row.element);
    this.rowsChanged();
  }

  // Rows are named by their place, which moves up when an earlier one goes.
  private rowsChanged(): void {
    this.rows.forEach((row, i) => row.service.setAttribute("aria-label", t("settings.backupN", { n: i + 1 })));
    this.addBackup.disabled = this.rows.length >= MAX_BACKUPS;
  }

  // Fields of the online group, key fields and password fields never save
  // by themselves; parts marked data-own-save save their own way.
  private isBasic(target: EventTarget | null): boolean {
    if (!(target instanceof Element) || !this.form.contains(target)) return false;
    if (target.closest("[data-online], [data-own-save]")) return false;
    return !(target instanceof HTMLInputElement && target.type === "password");
  }

  private onChange(target: EventTarget | null): void {
    if (!this.isBasic(target)) return;
    if (target === this.switches.get("translation")) this.syncCopyTwice();
    this.editCounter += 1;
    this.pendingBasic = { snapshot: this.readBasic(), counter: this.editCounter };
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      const job = this.pendingBasic!;
      this.pendingBasic = null;
      this.enqueue({ kind: "basic", ...job });
    }, this.options.saveDelayMs ?? 250);
    this.markBusy();
  }

  private enqueue(job: SaveJob): void {
    this.saving += 1;
    this.markBusy();
    this.chain = this.chain
      .then(() => this.save(job))
      .catch((error) => console.error("the assistant settings save failed:", error))
      .finally(() => {
        this.saving -= 1;
        this.markBusy();
      });
  }

  // A waiting or running save keeps the hub window from being released.
  private markBusy(): void {
    const busy = this.saving > 0 || this.timer !== null;
    if (busy) this.form.setAttribute("aria-busy", "true");
    else this.form.removeAttribute("aria-busy");
  }

  private async save(job: SaveJob): Promise<void> {
    if (!this.form.checkValidity()) return;
    const online = job.kind === "online" ? this.readOnline() : null;
    if (online) this.setOnlineBusy(true);
    this.setStatus(t("settings.saving"));
    if (online) this.setOnlineStatus(t("settings.verifying"));
    try {
      const current = this.options.inApp
        ? readRecord(await this.options.invoke("companion_settings"))
        : structuredClone(this.record);
      const edited: CompanionSettings =
        job.kind === "basic" ? { ...current, ...job.snapshot } : { ...current, ...online!.edit };
      const args: Record<string, unknown> = { settings: edited, newKey: null };
      if (online) {
        args.searchKey = online.searchKey;
        args.fallbackKeys = online.fallbackKeys;
      }
      const saved = this.options.inApp ? readRecord(await this.options.invoke("save_companion", args)) : edited;
      this.record = saved;
      if (online) this.fillOnline(saved);
      else if (job.kind === "basic" && this.editCounter === job.counter) this.fillBasic(saved);
      this.fillBrain(saved);
      this.askScope();
      this.setStatus(t("settings.saved"));
      if (online) this.setOnlineStatus(t("settings.groupSaved"));
    } catch (error) {
      if (job.kind === "basic" && this.editCounter === job.counter) this.fillBasic(this.record);
      const text = saveFailureText(error);
      this.setStatus(text);
      if (online) this.setOnlineStatus(text);
    } finally {
      if (online) this.setOnlineBusy(false);
    }
  }

  private readBasic(): BasicSnapshot {
    const snapshot = { language: this.language.value } as BasicSnapshot;
    for (const [field, input] of this.switches) snapshot[field] = input.checked;
    for (const [field, recorder] of this.recorders) snapshot[field] = recorder.value;
    return snapshot;
  }

  private readOnline(): { edit: OnlineEdit; searchKey: string | null; fallbackKeys: (string | null)[] } {
    const choice = this.searchChoice.value;
    const search =
      choice === "" || choice === "follow"
        ? null
        : {
            credentialRef: this.searchRef,
            provider: choice,
            baseUrl: choice === "searxng" ? this.searchAddress.value.trim() : "",
          };
    const daily = this.dailyLimit.value.trim();
    return {
      edit: {
        searchDailyLimit: Number(this.searchLimit.value),
        followSearch: choice === "follow",
        search,
        dailyLimit: daily === "" ? 0 : Number(daily),
        fallbacks: this.rows.map((row) => row.read()),
      },
      searchKey: this.searchKey.value === "" ? null : this.searchKey.value,
      fallbackKeys: this.rows.map((row) => (row.key.value === "" ? null : row.key.value)),
    };
  }

  private fill(record: CompanionSettings): void {
    this.fillBasic(record);
    this.fillOnline(record);
    this.fillBrain(record);
  }

  private fillBasic(record: CompanionSettings): void {
    if (![...this.language.options].some((option) => option.value === record.language)) {
      this.language.append(new Option(record.language, record.language));
    }
    this.language.value = record.language;
    for (const [field, input] of this.switches) input.checked = record[field] === true;
    for (const [field, recorder] of this.recorders) recorder.value = record[field] ?? "";
    this.syncCopyTwice();
  }

  private fillOnline(record: CompanionSettings): void {
    const builtIn = hasBuiltInSearch(record.service, record.baseUrl);
    this.searchChoice.querySelector<HTMLOptionElement>('option[value="follow"]')!.disabled = !builtIn;
    this.searchGuideLine.textContent = t(searchGuide(record.service, record.baseUrl));
    // "Same as model service" cannot be shown where the model service has no
    // search of its own: nothing would search.
    const choice = record.search ? record.search.provider : record.followSearch && builtIn ? "follow" : "";
    if (![...this.searchChoice.options].some((option) => option.value === choice)) {
      this.searchChoice.append(new Option(choice, choice));
    }
    this.searchChoice.value = choice;
    this.searchAddress.value = record.search?.provider === "searxng" ? record.search.baseUrl : "";
    this.searchRef = record.search?.credentialRef ?? "";
    this.searchKey.value = "";
    this.searchLimit.value = String(record.searchDailyLimit ?? 20);
    this.dailyLimit.value = String(record.dailyLimit ?? 0);
    for (const row of this.rows) row.element.remove();
    this.rows = [];
    for (const backup of record.fallbacks ?? []) this.addRow(backup);
    this.addBackup.disabled = this.rows.length >= MAX_BACKUPS;
    this.showSearchFields();
  }

  private showSearchFields(): void {
    const choice = this.searchChoice.value;
    const searxng = choice === "searxng";
    this.searchAddressField.hidden = !searxng;
    this.searchAddress.required = searxng;
    this.searchKeyField.hidden = choice === "" || choice === "follow" || searxng;
    const page = SEARCH_KEY_PAGES[choice];
    this.searchHelp.hidden = page === undefined;
    if (page) {
      this.searchHelpLink.href = page;
      this.searchHelpLink.textContent = page.replace(/^https:\/\//, "").replace(/\/$/, "");
      this.searchHelp.replaceChildren(t(searxng ? "online.noInstance" : "online.noKey"), this.searchHelpLink);
    }
  }

  private fillBrain(record: CompanionSettings): void {
    this.brainState.textContent = record.enabled
      ? t("settings.brainOn", { model: record.model || t("settings.noModelYet") })
      : t("settings.brainOff");
    this.currentModel.textContent = record.modelVerified
      ? t("settings.currentService", { service: providerLabel(record.service), tools: toolsText(record) })
      : t("settings.noModel");
  }

  private syncCopyTwice(): void {
    this.switches.get("copyTwice")!.disabled = !this.switches.get("translation")!.checked;
  }

  private setStatus(text: string): void {
    this.status.textContent = text;
  }

  private setOnlineStatus(text: string): void {
    for (const status of this.onlineStatuses) status.textContent = text;
  }

  private setOnlineBusy(busy: boolean): void {
    for (const set of this.onlineSets) set.disabled = busy;
  }

  private pauseShortcuts(paused: boolean): void {
    if (!this.options.inApp) return;
    this.options.invoke("pause_shortcuts", { paused }).then(
      () => {
        if (!paused) this.askScope();
      },
      (error) => {
        if (!paused) this.setStatus(failureText(error));
      },
    );
  }

  // The record as the page holds it.
  settings(): CompanionSettings {
    return structuredClone(this.record);
  }

  // Shows a record that the host answered (also one saved elsewhere in the
  // hub, such as by the model set-up).
  showRecord(answer: unknown): void {
    this.record = readRecord(answer);
    // Asked only now: a change made while the record was read must stay.
    const busy = this.saving > 0 || this.timer !== null;
    if (!busy) this.fill(this.record);
  }

  private async load(): Promise<void> {
    void this.voice.start();
    if (this.options.inApp) void this.phone.load();
    try {
      this.showRecord(this.options.inApp ? await this.options.invoke("companion_settings") : this.record);
    } catch (error) {
      this.setStatus(failureText(error));
    }
    void this.receipt.refresh();
  }

  private listenHost(): void {
    const { listen, panel } = this.options;
    listen<string>("settings-section", (id) => {
      if (typeof id === "string") void this.openSection(id);
    });
    listen("companion-open", () => void this.openSection("brain", "smooth"));
    // The desktop answered which keys it delivers, a while after a key was set.
    listen("shortcut-scope", () => {
      if (this.tabPanes.get("shortcuts")?.hidden === false) this.askScope();
    });
    listen<BrainEvent>("brain-event", (event) => {
      if (event?.method === "crash") this.setStatus(t("error.crash"));
      if (event?.method === "usage.changed" && !panel.hidden) void this.receipt.refresh();
    });
    // Showing the settings block is the page's opening.
    new MutationObserver(() => {
      if (!panel.hidden) void this.reload();
    }).observe(panel, { attributes: true, attributeFilter: ["hidden"] });
  }
}

// Whether the model in use was seen calling tools, for the current-model line.
function toolsText(record: CompanionSettings): string {
  const check = record.toolCheck as { baseUrl?: unknown; model?: unknown; protocol?: unknown; status?: unknown } | null;
  const protocol = record.protocol || provider(record.service)?.protocol || "";
  const same =
    typeof check === "object" &&
    check !== null &&
    check.baseUrl === record.baseUrl &&
    check.model === record.model &&
    check.protocol === protocol;
  if (same && check.status === "yes") return t("settings.toolsYes");
  if (same && check.status === "no") return t("settings.toolsNo");
  return t("settings.toolsUnknown");
}

export function mountAssistantPage(options: AssistantPageOptions): AssistantPage {
  return new AssistantPage(options);
}
