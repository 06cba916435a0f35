// The assistant settings record as the host sends it, the page's own
// default record, and the texts of failed saves.
import { t } from "../../i18n/language";
import { FAILURE_CODES, failureText } from "../../i18n/failures";

export interface BackupModel {
  service: string;
  baseUrl: string;
  model: string;
  canSee: boolean;
  credentialRef: string;
}

export interface Search {
  credentialRef: string;
  provider: string;
  baseUrl: string;
}

export interface CompanionSettings {
  fallbacks: BackupModel[];
  search: Search | null;
  followSearch: boolean;
  searchDailyLimit: number;
  dailyLimit: number;
  protocol: string;
  credentialRef: string;
  modelVerified: boolean;
  toolCheck: unknown;
  enabled: boolean;
  service: string;
  baseUrl: string;
  model: string;
  visionModel: string;
  canSee: boolean;
  contextWindow: number;
  reminders: boolean;
  memory: boolean;
  vision: boolean;
  visionShortcut: string;
  chatSnipShortcut: string;
  translation: boolean;
  copyTwice: boolean;
  clipboardShortcut: string;
  translationShortcut: string;
  translationTarget: string;
  personality: string;
  chatShortcut: string;
  panelShortcut: string;
  language: string;
}

// What a page outside the program starts from.
export function defaultRecord(): CompanionSettings {
  return {
    fallbacks: [],
    search: null,
    followSearch: true,
    searchDailyLimit: 20,
    dailyLimit: 0,
    protocol: "",
    credentialRef: "",
    modelVerified: false,
    toolCheck: null,
    enabled: false,
    service: "openai",
    baseUrl: "https://api.openai.com/v1",
    model: "gpt-5.4-mini",
    visionModel: "",
    canSee: false,
    contextWindow: 32768,
    reminders: true,
    memory: true,
    vision: true,
    visionShortcut: "Control+Shift+4",
    chatSnipShortcut: "",
    translation: true,
    copyTwice: true,
    clipboardShortcut: "Control+Shift+2",
    translationShortcut: "Control+Shift+3",
    translationTarget: "auto",
    personality: "",
    chatShortcut: "",
    panelShortcut: "Control+Shift+1",
    language: "system",
  };
}

// The fields a save without keys sends.
export const SWITCHES = ["enabled", "translation", "copyTwice", "vision", "memory", "reminders"] as const;
export const SHORTCUTS = [
  "chatShortcut",
  "panelShortcut",
  "translationShortcut",
  "clipboardShortcut",
  "visionShortcut",
  "chatSnipShortcut",
] as const;
export type BasicSnapshot = Pick<
  CompanionSettings,
  "language" | (typeof SWITCHES)[number] | (typeof SHORTCUTS)[number]
>;

// The fields an online save sends.
export type OnlineEdit = Pick<CompanionSettings, "searchDailyLimit" | "followSearch" | "search" | "dailyLimit" | "fallbacks">;

// The host answers the record as a JSON text or as a parsed value.
export function readRecord(answer: unknown): CompanionSettings {
  const value = typeof answer === "string" ? JSON.parse(answer) : answer;
  if (typeof value !== "object" || value === null) throw new Error("the host sent no settings record");
  return value as CompanionSettings;
}

const errorWords: ReadonlySet<string> = new Set(FAILURE_CODES);

// The status text of a failed save. A failed backup model or search service
// test comes as "backup:{n}:{reason}" or "search:{reason}" and names its part.
export function saveFailureText(failure: unknown): string {
  const text = String(failure).replace(/^Error:\s*/, "");
  const backup = /^backup:(\d+):([\s\S]+)$/.exec(text);
  const search = backup ? null : /^search:([\s\S]+)$/.exec(text);
  if (!backup && !search) return failureText(text);
  const part = backup ? t("settings.backupN", { n: backup[1] }) : t("settings.searchService");
  const reason = backup ? backup[2] : search![1];
  const why =
    reason === "missingKey" ? t("settings.enterKey") : errorWords.has(reason) ? t(`error.${reason}`) : reason;
  return t("settings.partFailed", { part, why });
}
