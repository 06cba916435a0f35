// The script a text is written in, for the rules of where its lines break:
// Korean and Japanese break between words, Chinese between any two
// characters, whatever the language of the interface around them.

export type Script = "hangul" | "kana" | "han";

const HANGUL = /[\u1100-\u11ff\u3130-\u318f\ua960-\ua97f\uac00-\ud7af\ud7b0-\ud7ff]/u;
const KANA = /[\u3040-\u30ff\u31f0-\u31ff\uff66-\uff9f]/u;
const HAN = /\p{Script=Han}/u;

// Hangul anywhere makes a text Korean, kana Japanese; Han characters alone
// are Chinese (or Japanese written in kanji alone, which breaks as Chinese
// does). Null for a text in none of them.
export function textScript(text: string): Script | null {
  if (HANGUL.test(text)) return "hangul";
  if (KANA.test(text)) return "kana";
  if (HAN.test(text)) return "han";
  return null;
}

const LANGUAGE: Readonly<Record<Script, string | null>> = { hangul: "ko", kana: "ja", han: null };

// Marks `element` with the script of `text` (its own text when not given):
// data-script for the style sheet's line breaking, and the language of
// Korean or Japanese, which also picks their glyphs.
export function markScript(element: HTMLElement, text = element.textContent ?? ""): void {
  const script = textScript(text);
  if (script) element.dataset.script = script;
  else delete element.dataset.script;
  const language = script ? LANGUAGE[script] : null;
  if (language) element.lang = language;
  else element.removeAttribute("lang");
}
