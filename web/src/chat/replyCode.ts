// Syntax colours for the code blocks in replies; loaded on the first block
// with a language.
import hljs from "highlight.js/lib/common";
import "highlight.js/styles/github.css";

// Colours the code in place when highlight.js knows the language; an unknown
// language stays plain. The text is highlight.js's own escaped output.
export function colour(code: HTMLElement, text: string, language: string): void {
  if (!hljs.getLanguage(language)) return;
  code.innerHTML = hljs.highlight(text, { language, ignoreIllegals: true }).value;
  code.classList.add("hljs");
}
