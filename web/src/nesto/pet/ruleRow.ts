// One rule as the hub lists it: its label, its sentence and a key that
// tries it once; the caller adds its own marks and keys after the sentence.
import { t } from "../../i18n/language";
import { ruleLabel, ruleSentence, type Layer, type Rule } from "./teaching";

export function ruleRow(doc: Document, rule: Rule, layer: Layer, onTry: () => void, ...extras: HTMLElement[]): HTMLElement {
  const row = doc.createElement("div");
  row.className = "pet-rule";
  row.dataset.ruleId = rule.id;
  const label = doc.createElement("strong");
  label.textContent = ruleLabel(rule);
  const sentence = doc.createElement("span");
  sentence.className = "pet-rule-sentence";
  sentence.textContent = ruleSentence(rule, layer);
  const tryOnce = doc.createElement("button");
  tryOnce.type = "button";
  tryOnce.className = "pet-rule-try";
  tryOnce.textContent = t("nesto.tryOnce");
  tryOnce.addEventListener("click", onTry);
  row.append(label, sentence, ...extras, tryOnce);
  return row;
}
