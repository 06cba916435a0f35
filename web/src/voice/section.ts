// The voice section of the hub's settings: the pet's voice switch, the
// speech service with its key, the voice list and the advanced fields. It
// keeps nothing of its own; every answer of the host is a voice view that
// the section shows.
import "./voice.css";
import { plural, t, tOr } from "../i18n/language";
import { failureText } from "../i18n/failures";
import { VOICE_PROVIDERS, voiceProvider, type VoiceProvider } from "./providers";

type ProviderField = VoiceProvider["fields"][number];

export interface VoiceSectionOptions {
  doc: Document;
  container: HTMLElement;
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (payload: T) => void) => () => void;
  inApp: boolean;
  // The owner calls start() itself, for example when the section is first shown.
  deferStart?: boolean;
}

// The voice view as the host sends it; unknown keys travel along untouched.
export interface VoiceView {
  enabled: boolean;
  provider: string;
  voice: string;
  voiceLabel: string;
  baseUrl: string;
  model: string;
  resourceId: string;
  appId: string;
  instructions: string;
  keys?: Record<string, string>;
  hasKey?: boolean;
  ready?: boolean;
  [other: string]: unknown;
}

interface VoiceOption {
  id: string;
  name: string;
}

const BLANK: VoiceView = {
  enabled: false,
  provider: "",
  voice: "",
  voiceLabel: "",
  baseUrl: "",
  model: "",
  resourceId: "",
  appId: "",
  instructions: "",
};

// A reply or a failure; `null` stands for "no result".
type Outcome = { value: unknown } | null;

function readView(value: unknown): VoiceView {
  const view = typeof value === "object" && value !== null ? (value as Partial<VoiceView>) : {};
  return { ...BLANK, ...view };
}

function readOptions(value: unknown): VoiceOption[] {
  const voices = (value as { voices?: unknown } | null)?.voices;
  if (!Array.isArray(voices)) return [];
  return voices.flatMap((entry: { id?: unknown; name?: unknown }) =>
    typeof entry?.id === "string" && entry.id !== ""
      ? [{ id: entry.id, name: typeof entry.name === "string" && entry.name !== "" ? entry.name : entry.id }]
      : [],
  );
}

export class VoiceSection {
  readonly element: HTMLElement;

  readonly speechSwitch: HTMLInputElement;
  readonly panel: HTMLDetailsElement;
  readonly service: HTMLSelectElement;
  readonly note: HTMLElement;
  readonly key: HTMLInputElement;
  readonly saveKey: HTMLButtonElement;
  readonly voices: HTMLSelectElement;
  readonly fetch: HTMLButtonElement;
  readonly more: HTMLDetailsElement;
  readonly voiceId: HTMLInputElement;
  readonly baseUrl: HTMLInputElement;
  readonly model: HTMLInputElement;
  readonly resourceId: HTMLInputElement;
  readonly appId: HTMLInputElement;
  readonly instructions: HTMLInputElement;
  readonly save: HTMLButtonElement;
  readonly test: HTMLButtonElement;
  readonly status: HTMLElement;

  private saved: VoiceView = { ...BLANK };
  private list: VoiceOption[] = [];
  private fetchCounter = 0;
  private panelTouched = false;
  private starting: Promise<void> | null = null;
  private readonly providerRows: { field: ProviderField; row: HTMLElement }[] = [];

  constructor(private readonly options: VoiceSectionOptions) {
    const doc = options.doc;
    this.element = doc.createElement("div");
    this.element.className = "voice-section";

    this.speechSwitch = doc.createElement("input");
    this.speechSwitch.type = "checkbox";
    this.speechSwitch.className = "ai-switch voice-switch";
    this.speechSwitch.setAttribute("role", "switch");
    this.speechSwitch.setAttribute("aria-label", t("voice.on"));

    this.panel = doc.createElement("details");
    this.panel.className = "voice-panel";
    const summary = doc.createElement("summary");
    summary.textContent = t("voice.configMore");
    this.panel.append(summary);

    this.service = doc.createElement("select");
    this.service.className = "voice-service";
    this.service.append(new Option(t("voice.none"), ""));
    for (const row of VOICE_PROVIDERS) this.service.append(new Option(tOr(`voiceService.${row.id}`, row.label), row.id));

    this.note = doc.createElement("p");
    this.note.className = "voice-note";

    this.key = this.input("password", "voice-key");
    this.key.autocomplete = "off";
    this.key.placeholder = t("online.keyHidden");
    this.key.setAttribute("aria-label", "Key");
    this.saveKey = this.button("voice-save-key", t("model.saveKey"));
    const keyRow = doc.createElement("div");
    keyRow.className = "ai-field voice-key-row";
    const keyName = doc.createElement("span");
    keyName.textContent = "Key";
    keyRow.append(keyName, this.key, this.saveKey);

    this.voices = doc.createElement("select");
    this.voices.className = "voice-voices";
    this.voices.setAttribute("aria-label", t("voice.voice"));
    this.fetch = this.button("voice-fetch", t("voice.fetch"));

    this.more = doc.createElement("details");
    this.more.className = "voice-more";
    const moreSummary = doc.createElement("summary");
    moreSummary.textContent = t("common.more");
    this.more.append(moreSummary);
    this.voiceId = this.input("text", "voice-id");
    this.voiceId.maxLength = 200;
    this.voiceId.spellcheck = false;
    this.baseUrl = this.input("url", "voice-base-url");
    this.model = this.input("text", "voice-model");
    this.resourceId = this.input("text", "voice-resource");
    this.resourceId.placeholder = "seed-tts-2.0";
    this.appId = this.input("text", "voice-app-id");
    this.instructions = this.input("text", "voice-style");
    this.instructions.maxLength = 500;
    this.instructions.placeholder = t("voice.styleHint");
    this.more.append(
      field(doc, t("voice.manualId"), this.voiceId),
      field(doc, t("model.baseUrl"), this.baseUrl),
      field(doc, t("voice.model"), this.model),
      this.providerRow("resourceId", field(doc, t("voice.resource"), this.resourceId)),
      this.providerRow("appId", field(doc, t("voice.appId"), this.appId)),
      this.providerRow("instructions", field(doc, t("voice.style"), this.instructions)),
    );

    this.save = this.button("voice-save", t("common.save"));
    this.test = this.button("voice-test", t("voice.test"));
    const actions = doc.createElement("div");
    actions.className = "voice-actions";
    actions.append(this.save, this.test);
    this.status = doc.createElement("p");
    this.status.className = "voice-status";
    this.status.setAttribute("role", "status");
    this.status.setAttribute("aria-live", "polite");

    this.panel.append(
      field(doc, t("voice.provider"), this.service),
      this.note,
      keyRow,
      field(doc, t("voice.voice"), this.voices),
      this.fetch,
      this.more,
      actions,
      this.status,
    );
    this.element.append(field(doc, t("voice.on"), this.speechSwitch), this.panel);

    this.wire();
    this.apply(BLANK);
    options.container.append(this.element);
    if (!options.deferStart) void this.start();
  }

  // ---- Building ----

  // The section's fields belong to no form: the assistant settings form
  // around it must neither submit them nor wait for their validity.
  private input(type: string, className: string): HTMLInputElement {
    const input = this.options.doc.createElement("input");
    input.type = type;
    input.className = className;
    input.setAttribute("form", "");
    return input;
  }

  private button(className: string, text: string): HTMLButtonElement {
    const button = this.options.doc.createElement("button");
    button.type = "button";
    button.className = className;
    button.textContent = text;
    return button;
  }

  private providerRow(fieldName: ProviderField, row: HTMLElement): HTMLElement {
    this.providerRows.push({ field: fieldName, row });
    return row;
  }

  private wire(): void {
    // The assistant settings form saves on every change it hears.
    for (const type of ["change", "input"]) this.element.addEventListener(type, (e) => e.stopPropagation());
    this.element.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && e.target instanceof HTMLInputElement && e.target.type !== "checkbox") e.preventDefault();
    });
    this.panel.addEventListener("toggle", () => (this.panelTouched = true));

    this.speechSwitch.addEventListener("change", () => void this.speechSwitchChanged());
    this.service.addEventListener("change", () => this.serviceChanged());
    for (const input of [this.baseUrl, this.model, this.resourceId]) {
      input.addEventListener("input", () => {
        this.voiceId.value = "";
        this.discardList();
        this.setStatus("");
      });
    }
    this.key.addEventListener("input", () => {
      this.discardList();
      this.setStatus("");
    });
    this.voiceId.addEventListener("input", () => this.redrawVoices());
    this.voices.addEventListener("change", () => (this.voiceId.value = this.voices.value));

    this.save.addEventListener("click", () => void this.saveAll(t("settings.saved")));
    this.saveKey.addEventListener("click", () => void this.saveKeyClicked());
    this.test.addEventListener("click", () => void this.testClicked());
    this.fetch.addEventListener("click", () => void this.fetchVoices());
  }

  // Reads the settings once and follows their changes; later calls wait for
  // the same reading.
  start(): Promise<void> {
    this.starting ??= this.begin();
    return this.starting;
  }

  private async begin(): Promise<void> {
    if (!this.options.inApp) {
      this.apply(BLANK);
      return;
    }
    this.options.listen<unknown>("voice-changed", (view) => this.apply(view));
    try {
      this.apply(await this.options.invoke<unknown>("get_voice"));
    } catch {
      this.setStatus(t("voice.unreadable"));
    }
  }

  // ---- Showing a view ----

  // Shows a voice view from the host: a reply or a `voice-changed` payload.
  // Only the key input and, while the service data stay, the list survive.
  apply(value: unknown): void {
    const before = this.listKey();
    this.saved = readView(value);
    const saved = this.saved;
    this.speechSwitch.checked = saved.enabled === true;
    // Speech can always be turned off, and turned on only when ready.
    this.speechSwitch.disabled = saved.ready !== true && saved.enabled !== true;
    const open = saved.enabled === true;
    if (!this.panelTouched && this.panel.open !== open) {
      this.panel.open = open;
      this.panelTouched = true;
    }
    if (saved.provider !== "" && ![...this.service.options].some((o) => o.value === saved.provider)) {
      this.service.append(new Option(saved.provider, saved.provider));
    }
    this.service.value = saved.provider;
    this.voiceId.value = saved.voice;
    this.baseUrl.value = saved.baseUrl;
    this.model.value = saved.model;
    this.resourceId.value = saved.resourceId;
    this.appId.value = saved.appId;
    this.instructions.value = saved.instructions;
    this.refreshProvider();
    if (this.listKey() !== before) this.discardList();
    else this.redrawVoices();
    this.fetch.disabled = this.service.value === "";
  }

  // What a fetched list depends on.
  private listKey(): string {
    return JSON.stringify([this.service.value, this.baseUrl.value, this.model.value, this.resourceId.value]);
  }

  private refreshProvider(): void {
    const id = this.service.value;
    const row = voiceProvider(id);
    this.note.textContent = row ? tOr(`voiceNote.${id}`, row.note) : "";
    this.baseUrl.placeholder = row?.baseUrl ?? "";
    this.model.placeholder = row?.model ?? "";
    for (const { field: name, row: element } of this.providerRows) {
      element.hidden = !row?.fields.includes(name);
    }
    const hidden = id !== "" && id === this.saved.provider && this.saved.hasKey === true;
    this.key.placeholder = t(hidden ? "online.keyHidden" : "voice.enterKey");
  }

  private discardList(): void {
    this.fetchCounter += 1;
    this.list = [];
    this.fetch.disabled = this.service.value === "";
    this.redrawVoices();
  }

  private redrawVoices(): void {
    const id = this.voiceId.value.trim();
    const options = [new Option(t(this.list.length > 0 ? "voice.pick" : "voice.fetchFirst"), "")];
    for (const voice of this.list) options.push(new Option(voice.name, voice.id));
    if (id !== "" && !this.list.some((voice) => voice.id === id)) {
      const saved = this.saved;
      const label =
        id === saved.voice && this.service.value === saved.provider && saved.voiceLabel !== ""
          ? saved.voiceLabel
          : t("voice.custom");
      options.push(new Option(label, id));
    }
    this.voices.replaceChildren(...options);
    this.voices.value = id;
    this.voices.disabled = options.length === 1;
  }

  // ---- Field changes ----

  private serviceChanged(): void {
    this.key.value = "";
    if (this.service.value === this.saved.provider) {
      this.discardList();
      this.apply(this.saved);
    } else {
      for (const input of [this.voiceId, this.baseUrl, this.model, this.resourceId, this.appId, this.instructions]) {
        input.value = "";
      }
      this.discardList();
      this.refreshProvider();
    }
    this.setStatus("");
  }

  // ---- Talking to the host ----

  // The saved view with the form's fields over it.
  private record(): VoiceView {
    const saved = this.saved;
    const provider = this.service.value;
    const voice = this.voiceId.value;
    const fetched = this.list.find((option) => option.id === voice);
    const voiceLabel = fetched
      ? fetched.name
      : provider === saved.provider && voice === saved.voice
        ? saved.voiceLabel
        : "";
    return {
      ...saved,
      provider,
      voice,
      voiceLabel,
      baseUrl: this.baseUrl.value,
      model: this.model.value,
      resourceId: this.resourceId.value,
      appId: this.appId.value,
      instructions: this.instructions.value,
    };
  }

  // A command that changes settings: refused in the browser preview; its
  // success text or the host's failure text goes to the status line.
  private async change(name: string, args: Record<string, unknown>, success: string): Promise<Outcome> {
    if (!this.options.inApp) {
      this.setStatus(t("voice.previewNoSave"));
      return null;
    }
    try {
      const value = await this.options.invoke<unknown>(name, args);
      this.setStatus(success);
      return { value };
    } catch (error) {
      this.setStatus(failureText(error));
      return null;
    }
  }

  // Saves the settings, then a typed key; the view of the last call is shown.
  private async saveAll(success: string): Promise<Outcome> {
    const record = this.record();
    const key = this.key.value.trim();
    let outcome = await this.change("save_voice", { voice: record }, success);
    if (!outcome) return null;
    if (key !== "") {
      outcome = await this.change("save_voice_key", { provider: record.provider, key }, success);
      if (!outcome) return null;
      if (this.key.value.trim() === key) this.key.value = "";
    }
    this.apply(outcome.value);
    return outcome;
  }

  private async saveKeyClicked(): Promise<void> {
    if (this.service.value === "") return this.setStatus(t("voice.pickProvider"));
    if (this.key.value.trim() === "") return this.setStatus(t("voice.keyFirst"));
    await this.saveAll(t("voice.keySaved"));
  }

  // Listening plays what the form shows, so it is saved first.
  private async testClicked(): Promise<void> {
    if (this.voiceId.value.trim() === "") return this.setStatus(t("voice.pickFirst"));
    if (!(await this.saveAll(""))) return;
    await this.change("test_voice", {}, t("voice.testing"));
  }

  private async speechSwitchChanged(): Promise<void> {
    const outcome = await this.change("set_voice_enabled", { on: this.speechSwitch.checked }, "");
    if (outcome) this.apply(outcome.value);
    else this.speechSwitch.checked = this.saved.enabled === true;
  }

  // Not behind the preview check: in the preview the call simply fails.
  private async fetchVoices(): Promise<void> {
    const counter = ++this.fetchCounter;
    const current = () => this.fetchCounter === counter;
    this.fetch.disabled = true;
    this.setStatus(t("voice.fetching"));
    try {
      const answer = await this.options.invoke<unknown>("list_voice_options", {
        voice: this.record(),
        key: this.key.value,
      });
      if (!current()) return;
      this.list = readOptions(answer);
      this.redrawVoices();
      if (this.list.length === 0) {
        this.setStatus(t("voice.noneFound"));
      } else {
        const note = (answer as { note?: unknown }).note;
        const parts = [typeof note === "string" ? note : "", plural("voice.count", this.list.length)];
        this.setStatus(parts.filter((part) => part !== "").join(t("voice.joiner")));
      }
    } catch (error) {
      if (current()) this.setStatus(failureText(error));
    } finally {
      if (current()) this.fetch.disabled = false;
    }
  }

  private setStatus(text: string): void {
    this.status.textContent = text;
  }
}

function field(doc: Document, text: string, control: HTMLElement): HTMLLabelElement {
  const label = doc.createElement("label");
  label.className = "ai-field";
  const name = doc.createElement("span");
  name.textContent = text;
  label.append(name, control);
  return label;
}

export function mountVoiceSection(options: VoiceSectionOptions): VoiceSection {
  return new VoiceSection(options);
}
