// The usage tips as the pages see them: the feature lists, which features
// can work with the current assistant settings, the tip texts, and the
// calls of the host's tips commands. A page opened outside the program
// works on a record in memory instead, so previews behave like the real
// thing.
import { invoke } from "../bridge";
import { t } from "../i18n/language";
import { DEFAULT_SHORTCUTS, type ShortcutSettings } from "../shortcuts/defaults";
import { displayAccelerator } from "../shortcuts/recorder";

// Every feature, in display order.
export const FEATURES = [
  "chat-shortcut", "panel", "focus", "copy-translate", "menu-translate", "snip", "file-transfer", "phone",
  "memory", "clipboard", "reminder", "library", "web", "teach", "make-pet", "menu", "todo",
] as const;
export type Feature = (typeof FEATURES)[number];

export type Group = "chat" | "read" | "plan" | "keep" | "pet";

// The skill book's tabs in order, each with its cards in order.
export const GROUPS: readonly { id: Group; features: readonly Feature[] }[] = [
  { id: "chat", features: ["chat-shortcut", "panel", "web"] },
  { id: "read", features: ["copy-translate", "menu-translate", "snip"] },
  { id: "plan", features: ["todo", "reminder", "focus"] },
  { id: "keep", features: ["memory", "library", "clipboard"] },
  { id: "pet", features: ["menu", "file-transfer", "phone", "teach", "make-pet"] },
];

// Features with an animated demonstration (and, as tips, a "show me" button).
export const DEMO_LIST: readonly string[] = [
  "chat-shortcut", "panel", "focus", "copy-translate", "menu-translate", "snip", "file-transfer", "phone",
  "memory", "clipboard", "todo", "reminder", "teach", "make-pet",
];

// Features whose card lists extra tips.
export const TIPS_LIST: readonly string[] = [
  "panel", "focus", "menu-translate", "memory", "clipboard", "teach", "make-pet", "menu", "todo",
];

export function isFeature(value: unknown): value is Feature {
  return typeof value === "string" && (FEATURES as readonly string[]).includes(value);
}

export function groupOf(feature: Feature): Group {
  return GROUPS.find((group) => group.features.includes(feature))!.id;
}

// What the host remembers; the pages read only these fields.
export interface TipsState {
  guideShown: boolean;
  used: string[];
  learned: string[];
  told: string[];
  off: boolean;
}

// The parts of the assistant's settings the tips look at.
export interface TipSettings extends ShortcutSettings {
  translation?: boolean;
  copyTwice?: boolean;
  vision?: boolean;
  memory?: boolean;
  reminders?: boolean;
  search?: unknown;
}

// Whether a feature can work with these settings.
export function available(feature: string, settings: TipSettings): boolean {
  switch (feature) {
    case "copy-translate":
      return settings.translation === true && settings.copyTwice === true;
    case "menu-translate":
      return settings.translation === true;
    case "snip":
      return settings.vision === true;
    case "memory":
      return settings.memory === true;
    case "reminder":
      return settings.reminders === true;
    default:
      return true;
  }
}

// Known: used, learned, or (for web, which the host never records) a
// search service is set up.
export function known(feature: string, state: TipsState, settings: TipSettings): boolean {
  if (state.used.includes(feature) || state.learned.includes(feature)) return true;
  return feature === "web" && settings.search !== null && settings.search !== undefined;
}

export function copyKey(mac = isMac()): string {
  return mac ? "⌘C" : "Ctrl+C";
}

function isMac(): boolean {
  return typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);
}

// The placeholder values of tip and how-to texts. Shortcuts that are not
// set are left out, so their placeholders stay as written.
export function shortcutArgs(settings: TipSettings, clipboardDefault: boolean): Record<string, string> {
  const args: Record<string, string> = { copy: copyKey() };
  const clipboard = settings.clipboardShortcut ?? (clipboardDefault ? DEFAULT_SHORTCUTS.clipboardShortcut : undefined);
  const shortcuts: [string, string | undefined][] = [
    ["key", settings.chatShortcut],
    ["vision", settings.visionShortcut],
    ["panel", settings.panelShortcut],
    ["clipboard", clipboard],
  ];
  for (const [name, accelerator] of shortcuts) {
    if (typeof accelerator === "string" && accelerator.trim() !== "") args[name] = displayAccelerator(accelerator.trim());
  }
  return args;
}

// The text of a tip in the page's language, its shortcuts filled in.
export function tipText(id: string, settings: TipSettings): string {
  return t(`tip.${id}`, shortcutArgs(settings, true));
}

// ---- the host's commands ----

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

export function previewState(): TipsState {
  return { guideShown: false, used: [], learned: [], told: [], off: false };
}

// The record outside the program.
let preview = previewState();

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

function readState(value: unknown): TipsState {
  const record = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    guideShown: record.guideShown === true,
    used: strings(record.used),
    learned: strings(record.learned),
    told: strings(record.told),
    off: record.off === true,
  };
}

function copyState(state: TipsState): TipsState {
  return { ...state, used: [...state.used], learned: [...state.learned], told: [...state.told] };
}

// The record; the preview record when the host cannot answer.
export async function tipsState(): Promise<TipsState> {
  if (!insideHost()) return copyState(preview);
  try {
    return readState(await invoke<unknown>("tips_state"));
  } catch {
    return previewState();
  }
}

function addTo(list: string[], feature: string): void {
  if (!list.includes(feature)) list.push(feature);
}

// Records a feature as used; failures change nothing the user sees.
export async function tipsUsed(feature: Feature): Promise<void> {
  if (!insideHost()) return void addTo(preview.used, feature);
  await invoke("tips_used", { feature }).catch(() => {});
}

export async function tipsLearned(feature: Feature): Promise<void> {
  if (!insideHost()) return void addTo(preview.learned, feature);
  await invoke("tips_learned", { feature }).catch(() => {});
}

export async function tipsOff(off: boolean): Promise<void> {
  if (!insideHost()) {
    preview.off = off;
    return;
  }
  await invoke("tips_off", { off }).catch(() => {});
}

export async function tipsGuideShown(): Promise<void> {
  if (!insideHost()) {
    preview.guideShown = true;
    return;
  }
  await invoke("tips_guide_shown").catch(() => {});
}

// The assistant's settings for tips; the shortcut defaults when the host
// cannot answer.
export async function tipSettings(): Promise<TipSettings> {
  if (!insideHost()) return { ...DEFAULT_SHORTCUTS };
  try {
    const answer = await invoke<unknown>("companion_settings");
    const value = typeof answer === "string" ? JSON.parse(answer) : answer;
    if (typeof value === "object" && value !== null) return value as TipSettings;
  } catch {
    // Fall through to the defaults.
  }
  return { ...DEFAULT_SHORTCUTS };
}

// Starts the page on a fresh preview record (tests).
export function resetPreview(): void {
  preview = previewState();
}
