// The recording settings of the clipboard history, one block that the hub's
// history view and the panel in the bubble both open, and the small texts
// they share.
import { element, textElement } from "../chat/pageKit";
import { failureText } from "../i18n/failures";
import { t } from "../i18n/language";

export interface Preferences {
  enabled: boolean;
  excluded: string;
  retentionDays: number;
  saveImages?: boolean;
  ocrImages?: boolean;
}

export type PreferenceChange = Partial<Preferences>;

export interface ClipUsage {
  count: number;
  bytes: number;
  limitCount: number;
  limitBytes: number;
}

// A listed clip as the host sends it.
export interface ClipSummary {
  id: number;
  kind: "text" | "image";
  preview: string;
  source: string;
  at: number;
  pinned: boolean;
  link?: boolean;
  width?: number;
  height?: number;
  bytes?: number;
  thumb?: string;
  ocrPreview?: string;
}

export interface ClipDetail {
  id: number;
  kind: "text" | "image";
  text?: string;
  imageDataUrl?: string;
  width?: number;
  height?: number;
  bytes?: number;
  ocr?: string;
}

export type Command = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

// The kinds of clip a list shows.
export type Filter = "all" | "text" | "image";

// Recording stays off until the host says otherwise.
export const clipDefaults: Preferences = {
  enabled: false,
  excluded: "",
  retentionDays: 7,
  saveImages: true,
  ocrImages: true,
};

// The searches of one list: only the newest one's answer counts, and none
// counts once the list went away. `fail` hears the newest one's failure.
export interface ClipSearches {
  // The clips found from `offset`, or null when the answer no longer counts.
  run(query: string, filter: Filter, offset: number): Promise<ClipSummary[] | null>;
  // Every search under way stops counting.
  forget(): void;
}

export function clipSearches(call: Command, alive: () => boolean, fail: (error: unknown) => void): ClipSearches {
  let generation = 0;
  return {
    async run(query, filter, offset) {
      const mine = ++generation;
      try {
        const answer = await call<ClipSummary[]>("clip_search", { query, offset, kind: filter === "all" ? null : filter });
        return alive() && mine === generation ? answer : null;
      } catch (error) {
        if (alive() && mine === generation) fail(error);
        return null;
      }
    },
    forget: () => void (generation += 1),
  };
}

export const RETENTION_CHOICES = [1, 7, 30, 90, 0] as const;
export const SEARCH_PAGE = 30;

export function retentionLabel(days: number): string {
  return days === 0 ? t("clip.noExpiry") : t("clip.days", { n: days });
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${n < 10240 ? (n / 1024).toFixed(1) : Math.round(n / 1024)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// The program a clip came from, as a short name: "chrome.exe" is "chrome",
// "org.example.Desk" is "Desk". A program's file name keeps its dots
// ("python3.11", "notes.py"): only an application id's last part, which
// starts with a capital, stands for the whole.
export function sourceLabel(source: string): string {
  if (source.endsWith(".exe")) return source.slice(0, -4);
  const last = source.slice(source.lastIndexOf(".") + 1);
  return /^\p{Lu}/u.test(last) ? last : source;
}

export function dimensions(clip: { width?: number; height?: number }): string {
  return clip.width !== undefined && clip.height !== undefined ? `${clip.width}×${clip.height}` : "";
}

// The text a row shows for a clip.
export function clipTitle(clip: ClipSummary): string {
  if (clip.kind === "text") return clip.preview;
  if (clip.ocrPreview) return clip.ocrPreview;
  const size = dimensions(clip);
  return size ? `${t("clip.imageLabel")} · ${size}` : t("clip.imageLabel");
}

export function usageText(usage: ClipUsage): string {
  return t("clip.imageUsage", {
    n: usage.count,
    used: formatBytes(usage.bytes),
    limit: formatBytes(usage.limitBytes),
  });
}

// The selection rule of both lists: a click flips a row; with Shift and an
// anchor, every row between takes the clicked row's new state.
export function toggleSelection(
  ids: readonly number[],
  selected: Set<number>,
  index: number,
  anchor: number | null,
  shift: boolean,
): void {
  const id = ids[index];
  if (id === undefined) return;
  const on = !selected.has(id);
  const [from, to] = shift && anchor !== null && anchor < ids.length ? [Math.min(anchor, index), Math.max(anchor, index)] : [index, index];
  for (let i = from; i <= to; i++) {
    if (on) selected.add(ids[i]);
    else selected.delete(ids[i]);
  }
}

export interface SettingsHandlers {
  save(change: PreferenceChange): Promise<void>;
  clear(): Promise<void>;
  back(): void;
  error(error: unknown): void;
  usage?: ClipUsage;
}

export interface SettingsBlock {
  element: HTMLElement;
  setUsage(usage: ClipUsage): void;
  focus(): void;
}

// The usage figure is slow to count, so the block opens without it and takes
// it when it comes, unless the settings were left in the meantime.
export function fetchUsage(block: SettingsBlock, call: Command, stillShown: () => boolean): void {
  call<ClipUsage>("clip_usage").then(
    (usage) => {
      if (stillShown()) block.setUsage(usage);
    },
    () => {},
  );
}

function switchRow(label: string, checked: boolean): { row: HTMLLabelElement; input: HTMLInputElement } {
  const row = element("label", "clip-setting");
  const input = element("input", "", { type: "checkbox", role: "switch" });
  input.checked = checked;
  row.append(input, textElement("span", "", label));
  return { row, input };
}

export function mountClipSettings(container: HTMLElement, prefs: Preferences, handlers: SettingsHandlers): SettingsBlock {
  const block = element("div", "clip-settings");
  const form = element("div", "clip-settings-form");
  const record = switchRow(t("clip.record"), prefs.enabled);
  const images = switchRow(t("clip.saveImages"), prefs.saveImages !== false);
  const ocr = switchRow(t("clip.ocrImages"), prefs.ocrImages !== false);
  const syncOcr = () => {
    ocr.input.disabled = !images.input.checked;
    ocr.row.classList.toggle("clip-setting-off", ocr.input.disabled);
  };
  images.input.addEventListener("change", syncOcr);
  syncOcr();

  const retentionRow = element("label", "clip-setting");
  const retention = element("select", "clip-retention");
  for (const days of RETENTION_CHOICES) {
    const option = element("option", "", { value: String(days) });
    option.textContent = retentionLabel(days);
    retention.append(option);
  }
  retention.value = String(prefs.retentionDays);
  retentionRow.append(textElement("span", "", t("clip.retention")), retention);

  const capacity = textElement("p", "clip-capacity", t("clip.capacity"));
  const usageLine = element("p", "clip-usage");
  usageLine.hidden = true;
  const setUsage = (usage: ClipUsage) => {
    usageLine.textContent = usageText(usage);
    usageLine.hidden = false;
  };
  if (handlers.usage) setUsage(handlers.usage);

  const excludedRow = element("label", "clip-setting clip-excluded");
  const excluded = element("textarea", "", { rows: "2", maxlength: "4096", spellcheck: "false" });
  excluded.value = prefs.excluded;
  excludedRow.append(textElement("span", "", t("clip.excluded")), excluded);

  const warning = textElement("p", "clip-shorten", t("clip.shortenNote"));
  warning.hidden = true;

  const save = textElement("button", "clip-save", t("clip.saveSettings"));
  const back = textElement("button", "clip-back", t("clip.back"));
  const clear = textElement("button", "clip-clear", t("clip.clear"));
  for (const b of [save, back, clear]) b.type = "button";
  const buttons = element("div", "clip-settings-buttons");
  buttons.append(save, back, clear);

  retention.addEventListener("change", () => {
    const next = Number(retention.value);
    const shorter = next > 0 && (prefs.retentionDays === 0 || prefs.retentionDays > next);
    warning.hidden = !shorter;
    save.textContent = t(shorter ? "clip.confirmShorten" : "clip.saveSettings");
  });

  save.addEventListener("click", () => {
    const change: PreferenceChange = {};
    if (record.input.checked !== prefs.enabled) change.enabled = record.input.checked;
    if (images.input.checked !== (prefs.saveImages !== false)) change.saveImages = images.input.checked;
    if (ocr.input.checked !== (prefs.ocrImages !== false)) change.ocrImages = ocr.input.checked;
    if (Number(retention.value) !== prefs.retentionDays) change.retentionDays = Number(retention.value);
    if (excluded.value !== prefs.excluded) change.excluded = excluded.value;
    save.disabled = true;
    handlers.save(change).catch((error: unknown) => {
      save.disabled = false;
      handlers.error(error);
    });
  });
  back.addEventListener("click", () => handlers.back());
  clear.addEventListener("click", () => {
    const confirm = element("div", "clip-confirm");
    const yes = textElement("button", "clip-clear", t("clip.clear"));
    const no = textElement("button", "clip-back", t("clip.back"));
    yes.type = no.type = "button";
    confirm.append(textElement("p", "", t("clip.confirmClear")), yes, no);
    yes.addEventListener("click", () => handlers.clear().catch((error: unknown) => handlers.error(error)));
    no.addEventListener("click", () => block.replaceChildren(form));
    block.replaceChildren(confirm);
  });

  form.append(record.row, images.row, ocr.row, retentionRow, capacity, usageLine, excludedRow, warning, buttons);
  block.append(form);
  container.replaceChildren(block);
  return { element: block, setUsage, focus: () => record.input.focus({ preventScroll: true }) };
}

// A command's failure as the status line shows it.
export const errorLine = (error: unknown): string => failureText(error);
