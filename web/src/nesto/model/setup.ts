// The hub's model set-up dialog: the user picks a model service, enters its
// address, key and model, and tests and adopts it. What it shows about
// stored keys comes only from the set-up views the host answers; the
// settings change only through a passed test and its use.
//
// Every navigation, close, address edit and read raises a generation, and
// an answer that comes back under an older one is dropped, so a slow host
// never paints over what the user moved on to.
import "./modelSetup.css";
import { plural, t } from "../../i18n/language";
import { failureText } from "../../i18n/failures";
import { PROVIDERS, provider, providerLabel } from "../../chat/providers";
import { readRecord, type CompanionSettings } from "../ai/record";
import type { Lists } from "./catalog";
import { SuggestList } from "./suggest";

export interface Draft {
  service: string;
  baseUrl: string;
  model: string;
  visionModel: string;
  protocol: string;
  canSee: boolean;
  contextWindow: number;
}

export interface SetupView {
  draft: Draft;
  hasKey: boolean;
  canClear?: boolean;
  // Why the draft's stored key could not be read; the view then offers the
  // clear, so the user can enter the key again.
  keyError?: string;
  revision: string;
  active: boolean;
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface ModelSetupOptions {
  doc: Document;
  inApp: boolean;
  invoke: Invoke;
  // The settings as the settings page holds them.
  current: () => CompanionSettings;
  // New settings after a successful use or clear, for the settings page.
  adopted: (settings: CompanionSettings) => void;
  // The model catalogue; loaded once, on the first read.
  catalog?: () => Promise<Lists>;
}

export const PROTOCOLS: readonly [string, string][] = [
  ["openai-completions", "model.openaiCompatible"],
  ["openai-responses", ""],
  ["anthropic-messages", "model.claudeCompatible"],
  ["google-generative-ai", "model.geminiNative"],
];

// Two drafts name the same stored key when service and address agree;
// trailing slashes never matter to the host.
export function addressKey(draft: Pick<Draft, "service" | "baseUrl">): string {
  return `${draft.service} ${draft.baseUrl.replace(/\/+$/, "")}`;
}

const loadCatalog = () => import("./catalog").then((module) => module.lists);

// Reads a set-up view; anything else counts as a failed read.
export function readView(answer: unknown): SetupView {
  const value = typeof answer === "string" ? JSON.parse(answer) : answer;
  const view = value as Partial<SetupView> | null;
  const draft = view?.draft as Partial<Draft> | undefined;
  if (
    typeof view !== "object" ||
    view === null ||
    typeof draft !== "object" ||
    draft === null ||
    typeof draft.service !== "string" ||
    typeof draft.baseUrl !== "string" ||
    typeof view.hasKey !== "boolean" ||
    typeof view.revision !== "string"
  ) {
    throw new Error("the host sent no set-up view");
  }
  return value as SetupView;
}

// The draft a service starts from: the settings' own for the service in
// use, else the table's address and protocol with the current image and
// context choices.
function startDraft(service: string, settings: CompanionSettings): Draft {
  const row = provider(service);
  if (service === settings.service) {
    return {
      service,
      baseUrl: settings.baseUrl,
      model: settings.model,
      visionModel: settings.visionModel,
      protocol: settings.protocol || row?.protocol || "",
      canSee: settings.canSee,
      contextWindow: settings.contextWindow,
    };
  }
  return {
    service,
    baseUrl: row?.baseUrl ?? "",
    model: "",
    visionModel: "",
    protocol: row?.protocol ?? "",
    canSee: settings.canSee,
    contextWindow: settings.contextWindow,
  };
}

// How long before a read a press on an action button counts as the one
// that began the read.
const PRESS_BEFORE_READ_MS = 500;

export class ModelSetup {
  // A <dialog> shown without the browser's modality, so the dialog's own
  // Escape rule holds and the hub's release check sees it open.
  readonly element: HTMLDialogElement;

  private service = "";
  private view: SetupView | null = null;
  private busy = false;
  // An action button pressed just as a read began: leaving the address for
  // the button starts the read, which disables the button before the press
  // ends, so its click never comes. The read does the press when it ends.
  private pressedDuringRead: HTMLButtonElement | null = null;
  private pressedAt = 0;
  private readFailed = false;
  private generation = 0;
  private opened = false;
  private suggestions: string[] = [];
  // What the user typed for a service and left without using it, by
  // service; picking the service again brings it back. The key is never
  // kept.
  private readonly kept = new Map<string, Draft>();
  // The draft the form was last filled with, to tell typed entries apart.
  private filled = "";
  private catalog: Promise<Lists> | null = null;
  // The result line's text when it was last brought into view.
  private resultShown = "";
  private readonly host: Invoke;

  private readonly back: HTMLButtonElement;
  private readonly title: HTMLElement;
  private readonly list: HTMLElement;
  private readonly editor: HTMLFormElement;
  private readonly fields: HTMLFieldSetElement;
  private readonly destination: HTMLElement;
  private readonly address: HTMLInputElement;
  private readonly protocolField: HTMLElement;
  private readonly protocol: HTMLSelectElement;
  private readonly keyLabel: HTMLElement;
  private readonly key: HTMLInputElement;
  private readonly keyStatus: HTMLElement;
  private readonly saveKey: HTMLButtonElement;
  private readonly clearKey: HTMLButtonElement;
  private readonly confirm: HTMLElement;
  private readonly nextStep: HTMLElement;
  private readonly model: HTMLInputElement;
  private readonly visionModel: HTMLInputElement;
  private readonly fetchList: HTMLButtonElement;
  private readonly listNote: HTMLElement;
  private readonly canSee: HTMLInputElement;
  private readonly contextWindow: HTMLInputElement;
  private readonly result: HTMLElement;
  private readonly testUse: HTMLButtonElement;
  private readonly giveBack: HTMLButtonElement;

  constructor(private readonly options: ModelSetupOptions) {
    const doc = options.doc;
    this.host = options.inApp ? options.invoke : previewHost(options.current);

    this.element = doc.createElement("dialog");
    this.element.className = "model-backdrop";
    const box = doc.createElement("div");
    box.className = "model-dialog";
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    this.element.append(box);

    const header = doc.createElement("header");
    header.className = "model-header";
    this.back = button(doc, `← ${t("model.allServices")}`, "model-back");
    this.title = doc.createElement("h2");
    this.title.className = "model-title";
    this.title.id = "model-setup-title";
    box.setAttribute("aria-labelledby", this.title.id);
    const close = button(doc, "×", "model-close");
    close.setAttribute("aria-label", t("model.close"));
    header.append(this.back, this.title, close);

    this.list = doc.createElement("div");
    this.list.className = "model-services";
    for (const row of PROVIDERS) {
      // A service's name and its region ("Qwen · International") stand on
      // lines of their own, so that every tile breaks in the same place.
      const label = providerLabel(row.key);
      const [name, ...where] = label.split(" · ");
      const pick = button(doc, "", "model-service");
      pick.append(span(doc, "model-service-name", name));
      if (where.length > 0) {
        pick.append(span(doc, "model-service-where", where.join(" · ")));
        pick.setAttribute("aria-label", label);
      }
      pick.dataset.service = row.key;
      pick.addEventListener("click", () => this.pick(row.key));
      this.list.append(pick);
    }

    this.editor = doc.createElement("form");
    this.editor.className = "model-editor";
    this.editor.noValidate = true;
    this.fields = doc.createElement("fieldset");
    this.fields.className = "model-fields";
    this.editor.append(this.fields);

    this.destination = paragraph(doc, "model-destination");
    this.address = input(doc, "url", "model-address");
    this.address.placeholder = "https://…";
    this.protocol = doc.createElement("select");
    this.protocol.className = "model-protocol";
    for (const [value, key] of PROTOCOLS) this.protocol.append(new Option(key ? t(key) : "OpenAI Responses", value));
    this.protocolField = field(doc, t("model.protocol"), this.protocol);

    const keyBlock = doc.createElement("div");
    keyBlock.className = "model-key";
    this.keyLabel = doc.createElement("span");
    this.key = input(doc, "password", "model-key-input");
    this.key.autocomplete = "off";
    const keyField = doc.createElement("label");
    keyField.className = "model-field";
    keyField.append(this.keyLabel, this.key);
    this.keyStatus = paragraph(doc, "model-key-status");
    this.saveKey = button(doc, t("model.saveKey"), "model-save-key");
    this.clearKey = button(doc, t("model.clearKey"), "model-clear-key");
    const keyButtons = doc.createElement("div");
    keyButtons.className = "model-row";
    keyButtons.append(this.saveKey, this.clearKey);
    this.confirm = doc.createElement("div");
    this.confirm.className = "model-confirm";
    this.confirm.hidden = true;
    const warn = doc.createElement("span");
    warn.textContent = t("model.clearWarn");
    const confirmClear = button(doc, t("model.confirmClear"), "model-confirm-clear");
    const keep = button(doc, t("model.keep"), "model-keep");
    this.confirm.append(warn, confirmClear, keep);
    keyBlock.append(keyField, this.keyStatus, keyButtons, this.confirm);

    this.nextStep = paragraph(doc, "model-next");
    this.nextStep.textContent = t("model.nextStep");

    this.model = input(doc, "text", "model-chat");
    this.model.placeholder = t("model.chatModelHint");
    this.fetchList = button(doc, t("model.fetchList"), "model-fetch");
    this.listNote = paragraph(doc, "model-list-note");
    const names = () => this.suggestions;
    const chatSuggest = new SuggestList(this.model, names);
    const chatField = field(doc, t("model.chatModel"), this.model, chatSuggest.element);
    chatField.append(this.fetchList);

    const more = doc.createElement("details");
    more.className = "model-more";
    const summary = doc.createElement("summary");
    summary.textContent = t("model.moreSummary");
    this.visionModel = input(doc, "text", "model-vision");
    this.visionModel.placeholder = t("model.visionHint");
    const visionSuggest = new SuggestList(this.visionModel, names);
    this.canSee = input(doc, "checkbox", "model-can-see");
    this.canSee.setAttribute("role", "switch");
    this.contextWindow = input(doc, "number", "model-context");
    this.contextWindow.min = "256";
    this.contextWindow.max = "16000000";
    more.append(
      summary,
      field(doc, t("model.visionModel"), this.visionModel, visionSuggest.element),
      field(doc, t("model.customCanSee"), this.canSee),
      field(doc, t("model.contextSize"), this.contextWindow),
    );

    this.result = paragraph(doc, "model-result");
    this.result.setAttribute("role", "status");
    const note = paragraph(doc, "model-test-note");
    note.textContent = t("model.testNote");
    this.testUse = button(doc, t("model.testUse"), "model-test-use");
    this.testUse.type = "submit";
    this.giveBack = button(doc, t("common.return"), "model-return");
    // The footer stands outside the fields, which scroll on their own, so
    // that the buttons stay in view on a low screen.
    const footer = doc.createElement("div");
    footer.className = "model-row model-footer";
    footer.append(this.testUse, this.giveBack);

    this.fields.append(
      this.destination,
      field(doc, t("model.baseUrl"), this.address),
      this.protocolField,
      keyBlock,
      this.nextStep,
      chatField,
      this.listNote,
      more,
      this.result,
      note,
    );
    this.editor.append(footer);
    box.append(header, this.list, this.editor);

    close.addEventListener("click", () => this.close());
    this.back.addEventListener("click", () => this.showList());
    this.giveBack.addEventListener("click", () => this.showList());
    this.element.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      this.close();
    });
    // The view stays for the comparison of addresses, but counts only while
    // the address is the one it was read for.
    this.address.addEventListener("input", () => {
      this.generation += 1;
      this.key.value = "";
      this.result.textContent = "";
      this.render();
    });
    this.address.addEventListener("change", () => void this.read(this.formDraft()));
    this.editor.addEventListener("input", (event) => {
      if (event.target === this.address) return;
      this.result.textContent = "";
      if (event.target === this.key || event.target === this.model) this.render();
    });
    this.saveKey.addEventListener("click", () =>
      this.guard(async (generation) => {
        await this.storeKey(generation);
      }),
    );
    this.clearKey.addEventListener("click", () => {
      this.confirm.hidden = false;
    });
    keep.addEventListener("click", () => {
      this.confirm.hidden = true;
    });
    confirmClear.addEventListener("click", () => this.guard((generation) => this.clear(generation)));
    this.fetchList.addEventListener("click", () => this.guard((generation) => this.models(generation)));
    for (const button of [this.fetchList, this.testUse]) {
      button.addEventListener("pointerdown", () => {
        this.pressedDuringRead = button;
        this.pressedAt = performance.now();
      });
      button.addEventListener("click", () => (this.pressedDuringRead = null));
    }
    // Enter in any field comes here too.
    this.editor.addEventListener("submit", (event) => {
      event.preventDefault();
      void this.guard((generation) => this.testAndUse(generation));
    });
  }

  get isOpen(): boolean {
    return this.opened;
  }

  // Shows the dialog with the service list.
  open(): void {
    if (!this.opened) {
      this.opened = true;
      if (!this.element.isConnected) this.options.doc.body.append(this.element);
      this.element.open = true;
    }
    this.showList();
    this.list.querySelector<HTMLButtonElement>('[aria-pressed="true"]')?.focus();
  }

  close(): void {
    this.keepTyped();
    this.generation += 1;
    this.key.value = "";
    this.opened = false;
    this.element.open = false;
  }

  private showList(): void {
    this.keepTyped();
    this.generation += 1;
    this.setBusy(false);
    this.readFailed = false;
    this.view = null;
    this.key.value = "";
    this.editor.hidden = true;
    this.list.hidden = false;
    this.back.hidden = true;
    this.title.textContent = t("onboard.pickService");
    const current = this.options.current().service;
    for (const pick of this.list.querySelectorAll<HTMLButtonElement>(".model-service")) {
      pick.setAttribute("aria-pressed", String(pick.dataset.service === current));
    }
  }

  private pick(service: string): void {
    this.service = service;
    this.readFailed = false;
    this.view = null;
    this.editor.hidden = false;
    this.list.hidden = true;
    this.back.hidden = false;
    this.title.textContent = providerLabel(service);
    const kept = this.kept.get(service) ?? null;
    this.fill(kept ?? startDraft(service, this.options.current()));
    this.key.value = "";
    void this.read(kept);
  }

  // Keeps the entries of the open editor when they differ from what it was
  // filled with.
  private keepTyped(): void {
    if (this.editor.hidden || this.service === "") return;
    const draft = this.formDraft();
    if (JSON.stringify(draft) !== this.filled) this.kept.set(this.service, draft);
  }

  // The draft as the form holds it; an empty context field is sent as it
  // is (not a number), and the host refuses it.
  private formDraft(): Draft {
    const context = this.contextWindow.value.trim();
    return {
      service: this.service,
      baseUrl: this.address.value.trim(),
      model: this.model.value.trim(),
      visionModel: this.visionModel.value.trim(),
      protocol: this.protocol.value,
      canSee: this.canSee.checked,
      contextWindow: context === "" ? NaN : Number(context),
    };
  }

  private fill(draft: Draft): void {
    this.address.value = draft.baseUrl;
    if (draft.protocol && ![...this.protocol.options].some((option) => option.value === draft.protocol)) {
      this.protocol.append(new Option(draft.protocol, draft.protocol));
    }
    this.protocol.value = draft.protocol;
    this.model.value = draft.model ?? "";
    this.visionModel.value = draft.visionModel ?? "";
    this.canSee.checked = draft.canSee === true;
    this.contextWindow.value = Number.isFinite(draft.contextWindow) ? String(draft.contextWindow) : "";
    this.filled = JSON.stringify(this.formDraft());
  }

  // Reads the view of the service (`draft` null) or of the form's draft.
  private async read(draft: Draft | null): Promise<void> {
    const generation = ++this.generation;
    this.readFailed = false;
    // Only a press that this very read cut short: one a moment ago.
    const pressed = performance.now() - this.pressedAt < PRESS_BEFORE_READ_MS ? this.pressedDuringRead : null;
    this.setBusy(true);
    this.result.textContent = "";
    this.confirm.hidden = true;
    this.render();
    try {
      const answer = await this.host<unknown>("model_setup_view", { service: this.service, draft });
      if (generation !== this.generation || !this.opened) return;
      this.view = readView(answer);
      this.fill(this.view.draft);
      this.key.value = "";
      const lists = await this.lists();
      if (generation !== this.generation) return;
      this.suggestions = Object.keys(lists[this.service] ?? {});
      this.listNote.textContent = t(this.suggestions.length > 0 ? "model.builtinList" : "model.typeName");
    } catch (error) {
      if (generation !== this.generation) return;
      this.view = null;
      this.readFailed = true;
      this.result.textContent = failureText(error);
      this.keyStatus.textContent = t("model.readFailed");
    } finally {
      if (generation === this.generation) {
        this.setBusy(false);
        this.render();
        if (pressed && this.pressedDuringRead === pressed && !this.readFailed) {
          this.pressedDuringRead = null;
          pressed.click();
        }
      }
    }
  }

  // A catalogue that fails to load leaves the suggestions empty; it never
  // fails the read.
  private lists(): Promise<Lists> {
    this.catalog ??= (this.options.catalog ?? loadCatalog)().catch((error) => {
      console.error("the model catalogue failed to load:", error);
      this.catalog = null;
      return {};
    });
    return this.catalog;
  }

  // The arguments of clear, list and test, or the reason they cannot go.
  private request(): { draft: Draft; revision: string } {
    if (this.key.value.trim() !== "") throw t("model.saveKeyFirst");
    if (!this.view) throw t("model.readFirst");
    const draft = this.formDraft();
    if (this.shownView() === null) throw t("model.addressChanged");
    return { draft, revision: this.view.revision };
  }

  // Runs one action at a time; its failure shows in the result line unless
  // the user has moved on.
  private async guard(action: (generation: number) => Promise<void>): Promise<void> {
    if (this.busy) return;
    const generation = this.generation;
    this.setBusy(true);
    this.result.textContent = "";
    this.render();
    try {
      await action(generation);
    } catch (error) {
      if (generation === this.generation) this.result.textContent = failureText(error);
    } finally {
      if (generation === this.generation) {
        this.setBusy(false);
        this.render();
      }
    }
  }

  // Saves the typed key; false when the answer came too late to count.
  private async storeKey(generation: number): Promise<boolean> {
    const answer = await this.host<unknown>("model_setup_save_key", { draft: this.formDraft(), key: this.key.value });
    if (generation !== this.generation) return false;
    const view = readView(answer);
    if (!view.hasKey) throw t("model.keyNotSaved");
    this.view = view;
    this.key.value = "";
    this.result.textContent = t("model.keySavedNext");
    return true;
  }

  private async clear(generation: number): Promise<void> {
    const answer = await this.host<unknown>("model_setup_clear_key", this.request());
    if (generation !== this.generation) return;
    this.view = readView(answer);
    this.key.value = "";
    this.confirm.hidden = true;
    this.result.textContent = t("model.keyCleared");
    const settings = readRecord(await this.host<unknown>("companion_settings"));
    if (generation === this.generation) this.options.adopted(settings);
  }

  private async models(generation: number): Promise<void> {
    const request = this.request();
    this.listNote.textContent = t("model.fetching");
    let answer: { models?: unknown; error?: unknown };
    try {
      answer = (await this.host<typeof answer>("model_setup_models", request)) ?? {};
    } catch (error) {
      if (generation === this.generation) this.listNote.textContent = t("model.listFailed");
      throw error;
    }
    if (generation !== this.generation) return;
    if (answer.error !== undefined || !Array.isArray(answer.models)) {
      this.listNote.textContent = t("model.listFailed");
      throw answer.error ?? t("model.listFailed");
    }
    this.suggestions = answer.models.filter((name): name is string => typeof name === "string");
    const count = this.suggestions.length;
    this.listNote.textContent = count > 0 ? plural("model.listCount", count) : t("model.listEmpty");
  }

  private async testAndUse(generation: number): Promise<void> {
    if (this.key.value.trim() !== "" && !(await this.storeKey(generation))) return;
    const request = this.request();
    if (request.draft.model === "") throw t("model.enterName");
    this.result.textContent = t("model.testing");
    // The key just saved shows as saved while the test runs.
    this.render();
    const test = await this.host<{ ticket?: unknown; model?: unknown; firstMs?: unknown }>("model_setup_test", request);
    if (generation !== this.generation || !this.opened) return;
    const settings = readRecord(await this.host<unknown>("model_setup_use", { ticket: test.ticket }));
    if (generation !== this.generation || !this.opened) return;
    this.options.adopted(settings);
    this.kept.delete(this.service);
    this.filled = JSON.stringify(this.formDraft());
    if (this.view) this.view = { ...this.view, active: true };
    const ms = typeof test.firstMs === "number" ? String(test.firstMs) : "—";
    this.result.textContent = t("model.verified", { model: String(test.model ?? request.draft.model), ms });
    this.close();
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    this.fields.disabled = busy;
    this.back.disabled = busy;
    this.giveBack.disabled = busy;
    if (busy) this.element.setAttribute("aria-busy", "true");
    else this.element.removeAttribute("aria-busy");
  }

  // The view, while the address field still names its address.
  private shownView(): SetupView | null {
    const view = this.view;
    return view && addressKey(this.formDraft()) === addressKey(view.draft) ? view : null;
  }

  private render(): void {
    const row = provider(this.service);
    const custom = this.service === "custom";
    const view = this.shownView();
    const address = this.address.value.trim();
    // Each language joins a named address its own way: the Chinese ones put
    // a space before a URL, none before their own words.
    this.destination.textContent = address ? t("model.destination", { url: address }) : t("model.destinationUnset");
    this.address.readOnly = !custom;
    this.protocol.disabled = !custom;
    this.protocolField.hidden = !custom;
    this.keyLabel.textContent = row?.keyRequired === false ? t("model.keyOptional") : "API Key";
    this.key.placeholder = t(view?.hasKey ? "model.keySaved" : "model.newKey");
    if (this.readFailed) this.keyStatus.textContent = t("model.readFailedRetry");
    else if (view?.keyError) this.keyStatus.textContent = t("model.keyUnreadable", { error: view.keyError });
    else if (view?.hasKey) this.keyStatus.textContent = t(view.active ? "model.keyInUse" : "model.keyUnverified");
    else this.keyStatus.textContent = t(row?.keyRequired === false ? "model.noKeyLocal" : "model.noKey");
    // The hint names the step still to do: not once the model is filled in,
    // nor under a result line that says what happened.
    const stepDone = this.model.value.trim() !== "" || (this.result.textContent ?? "") !== "";
    this.nextStep.hidden = !(view?.hasKey && !view.active) || stepDone;
    this.clearKey.hidden = !(view && (view.canClear ?? view.hasKey));
    if (this.clearKey.hidden) this.confirm.hidden = true;
    this.saveKey.disabled = this.busy || this.key.value.trim() === "";
    this.testUse.disabled = this.busy;
    this.fetchList.disabled = this.busy;
    this.showResult();
  }

  // A new result line is scrolled into the body's view: on a low screen it
  // lies below the body's edge, and the user would see the buttons come
  // back and no reason.
  private showResult(): void {
    const text = this.result.textContent ?? "";
    if (text === this.resultShown) return;
    this.resultShown = text;
    if (text === "" || this.editor.hidden) return;
    // A little room, so that the line does not end on the body's very edge.
    const room = 8;
    const body = this.fields.getBoundingClientRect();
    const line = this.result.getBoundingClientRect();
    if (line.bottom + room > body.bottom) this.fields.scrollTop += Math.ceil(line.bottom + room - body.bottom);
    else if (line.top - room < body.top) this.fields.scrollTop -= Math.ceil(body.top - line.top + room);
  }
}

function button(doc: Document, text: string, className: string): HTMLButtonElement {
  const element = doc.createElement("button");
  element.type = "button";
  element.className = className;
  element.textContent = text;
  return element;
}

function input(doc: Document, type: string, className: string): HTMLInputElement {
  const element = doc.createElement("input");
  element.type = type;
  element.className = className;
  return element;
}

function span(doc: Document, className: string, text: string): HTMLElement {
  const element = doc.createElement("span");
  element.className = className;
  element.textContent = text;
  return element;
}

function paragraph(doc: Document, className: string): HTMLElement {
  const element = doc.createElement("p");
  element.className = className;
  return element;
}

function field(doc: Document, text: string, control: HTMLElement, extra?: HTMLElement): HTMLElement {
  const holder = doc.createElement("div");
  holder.className = "model-field";
  const label = doc.createElement("label");
  label.textContent = text;
  const id = `model-${control.className}`;
  control.id = id;
  label.htmlFor = id;
  const slot = doc.createElement("div");
  slot.className = "model-control";
  slot.append(control);
  if (extra) slot.append(extra);
  holder.append(label, slot);
  return holder;
}

// The dialog in a plain browser: views kept in the page by address key, a
// saved key stamped with the time as its revision, two placeholder names
// as the model list, and a use that switches the assistant on.
function previewHost(current: () => CompanionSettings): Invoke {
  const keys = new Map<string, string>();
  let settings: CompanionSettings | null = null;
  let tested: Draft | null = null;
  const viewOf = (draft: Draft): SetupView => {
    const revision = keys.get(addressKey(draft));
    return { active: false, canClear: revision !== undefined, draft, hasKey: revision !== undefined, revision: revision ?? "" };
  };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    model_setup_view: (args) => viewOf((args.draft as Draft | null) ?? startDraft(String(args.service), settings ?? current())),
    model_setup_save_key: (args) => {
      keys.set(addressKey(args.draft as Draft), String(Date.now()));
      return viewOf(args.draft as Draft);
    },
    model_setup_clear_key: (args) => {
      keys.delete(addressKey(args.draft as Draft));
      return viewOf(args.draft as Draft);
    },
    model_setup_models: () => ({ models: ["model-a", "model-b"], source: "preview" }),
    model_setup_test: (args) => {
      tested = args.draft as Draft;
      return { canSee: tested.canSee, firstMs: null, model: tested.model, ticket: "preview", toolStatus: "unknown" };
    },
    model_setup_use: () => {
      settings = { ...(settings ?? current()), ...tested!, enabled: true, modelVerified: true };
      return settings;
    },
    companion_settings: () => settings ?? current(),
  };
  return async <T>(name: string, args: Record<string, unknown> = {}) => {
    const answer = answers[name];
    if (!answer) throw `Command ${name} not found`;
    return structuredClone(answer(args)) as T;
  };
}
