// The translate bar that the bubble and the chat window's translations view
// share: the user's own language, the partner language the user translates
// to and from, and the tone. The partner lives in the assistant settings
// (`translationTarget`); the tone in the pages' browser storage.
import { invoke, listen } from "../bridge";
import { element } from "./pageKit";
import { pageLanguage, t } from "../i18n/language";

export type Tone = "auto" | "formal" | "casual";
export const TONE_KEY = "tovel.translationTone";
const TONES: readonly Tone[] = ["auto", "formal", "casual"];
const PARTNERS = ["en", "zh", "ja", "ko", "fr", "de", "es"] as const;

const NAMES: Readonly<Record<string, readonly string[]>> = {
  auto: ["auto", "自动", "自動", "自動選択", "자동"],
  en: ["en", "en-us", "en-gb", "english", "英文", "英语", "英語", "영어"],
  "zh-TW": [
    "zh-tw", "zh-hant", "zh-hant-tw", "zh-hk", "zh-mo", "traditional chinese", "traditional chinese (taiwan)",
    "繁体中文", "繁體中文", "繁體中文（台灣用語）", "繁体", "繁體", "繁体字", "繁體字", "台湾中文", "台灣中文",
    "台湾华语", "台灣華語", "중국어 번체", "繁体中国語",
  ],
  zh: ["zh", "zh-cn", "zh-hans", "zh-hans-cn", "zh-sg", "chinese", "simplified chinese", "中文", "汉语", "漢語",
    "简体中文", "簡體中文", "中国語", "중국어"],
  ja: ["ja", "jp", "ja-jp", "japanese", "日文", "日语", "日語", "日本語", "일본어"],
  ko: ["ko", "kr", "ko-kr", "korean", "韩文", "韩语", "韓文", "韓語", "한국어", "韓国語"],
  fr: ["fr", "fr-fr", "french", "français", "法文", "法语", "法語", "フランス語", "프랑스어"],
  de: ["de", "de-de", "german", "deutsch", "德文", "德语", "德語", "ドイツ語", "독일어"],
  es: ["es", "es-es", "spanish", "español", "西班牙文", "西班牙语", "西班牙語", "スペイン語", "스페인어"],
};
const BY_NAME = new Map<string, string>(
  Object.entries(NAMES).flatMap(([code, names]) => names.map((name) => [name, code] as [string, string])),
);

// A language name as a code of the bar; a name it does not know stays as
// trimmed.
export function normalizeLanguage(name: string): string {
  const trimmed = name.trim();
  if (trimmed === "") return "auto";
  return BY_NAME.get(trimmed.toLowerCase().replaceAll("_", "-")) ?? trimmed;
}

const LABEL_KEYS: Readonly<Record<string, string>> = {
  en: "lang.english", zh: "lang.chinese", ja: "lang.japanese", ko: "lang.korean",
  fr: "lang.french", de: "lang.german", es: "lang.spanish",
};

export function languageLabel(code: string): string {
  if (code === "auto") return t("settings.auto");
  if (code === "zh-TW") return "繁體中文";
  const key = LABEL_KEYS[code];
  return key ? t(key) : code;
}

// The user's own language reads as plain Chinese for both Chinese
// interfaces: the script is the interface's own, not a choice to point out.
export function ownLanguageLabel(user: string): string {
  return user === "zh-TW" ? t("lang.chinese") : languageLabel(user);
}

// The label of an answer's `into`.
export function intoLabel(into: string): string {
  if (into === "") return "";
  const code = normalizeLanguage(into);
  return code === "auto" ? into : languageLabel(code);
}

// The interface language as one of the bar's own languages.
export function userLanguage(interfaceLanguage = pageLanguage()): "zh" | "zh-TW" | "en" | "ja" | "ko" {
  const id = interfaceLanguage.toLowerCase();
  if (id === "zh-tw" || id.startsWith("zh-hant")) return "zh-TW";
  if (id.startsWith("en")) return "en";
  if (id.startsWith("ja")) return "ja";
  if (id.startsWith("ko")) return "ko";
  return "zh";
}

const sameLanguage = (a: string, b: string) => a === b || (a.startsWith("zh") && b.startsWith("zh"));

export function partnerOptions(user: string): string[] {
  return PARTNERS.filter((code) => !sameLanguage(code, user));
}

// The partner selected for a stored target.
export function selectedPartner(target: string, user: string): string {
  const code = normalizeLanguage(target);
  if (code === "auto" || sameLanguage(code, user)) return user === "en" ? "zh" : "en";
  return code;
}

export function storedTone(): Tone {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(TONE_KEY);
  } catch {
    stored = null;
  }
  return TONES.includes(stored as Tone) ? (stored as Tone) : "auto";
}

export interface TranslateBar {
  // The language part (own language, ⇄, partner) and the tone choice, to
  // place apart where a layout wants it.
  languages: HTMLElement;
  tone: HTMLElement;
  readonly toneValue: Tone;
  // The partner language as chosen ("auto", "en", …).
  readonly partnerValue: string;
  dispose(): void;
}

// `changed` runs after the user picked another partner or tone; `failed` gets
// the host's refusal of a partner, once the choice is back on the stored one.
export function translateBar(changed: () => void, failed: (error: unknown) => void = () => {}): TranslateBar {
  const user = userLanguage();
  const languages = element("div", "translate-bar", { "data-translate-bar": "" });
  const own = element("span", "translate-own");
  own.textContent = ownLanguageLabel(user);
  const arrow = element("span", "translate-arrow", { "aria-hidden": "true" });
  arrow.textContent = "⇄";
  const partner = element("select", "translate-partner", { "aria-label": t("translate.partner"), "data-partner": "" });
  partner.title = t("translate.partnerHint");
  languages.append(own, arrow, partner);

  const tone = element("select", "translate-tone", { "aria-label": t("translate.tone"), "data-tone": "" });
  for (const value of TONES) {
    const option = element("option", "", { value });
    option.textContent = t(`translate.tone.${value}`);
    tone.append(option);
  }
  let toneValue = storedTone();
  tone.value = toneValue;

  const fill = (target: string) => {
    const selected = selectedPartner(target, user);
    const codes = partnerOptions(user);
    if (!codes.includes(selected)) codes.unshift(selected);
    partner.replaceChildren(
      ...codes.map((code) => {
        const option = element("option", "", { value: code });
        option.textContent = languageLabel(code);
        return option;
      }),
    );
    partner.value = selected;
  };
  let stored = "auto";
  fill(stored);
  const follow = (settings: { translationTarget?: unknown } | null) => {
    if (typeof settings?.translationTarget !== "string") return;
    stored = settings.translationTarget;
    fill(stored);
  };
  invoke<{ translationTarget?: unknown } | null>("companion_settings").then(follow, () => {});
  const unlisten = listen<{ translationTarget?: unknown } | null>("companion-settings", follow);

  partner.addEventListener("change", () => {
    invoke("set_translation_partner", { target: normalizeLanguage(partner.value) }).then(changed, (error: unknown) => {
      fill(stored);
      failed(error);
    });
  });
  tone.addEventListener("change", () => {
    toneValue = TONES.includes(tone.value as Tone) ? (tone.value as Tone) : "auto";
    try {
      localStorage.setItem(TONE_KEY, toneValue);
    } catch {
      // A page without storage keeps the tone for this page only.
    }
    changed();
  });

  return {
    languages,
    tone,
    get toneValue() {
      return toneValue;
    },
    get partnerValue() {
      return normalizeLanguage(partner.value);
    },
    dispose: unlisten,
  };
}
