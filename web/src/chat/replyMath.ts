// Typesetting of the formulas in replies; loaded on the first formula.
import katex from "katex";
import "katex/dist/katex.min.css";

// Renders the span's own text as a formula in its place. A formula that does
// not parse is shown in the error style with the message as its tooltip;
// commands that could reach outside the formula (links, HTML) are refused.
export function typeset(span: HTMLElement, display: boolean): void {
  katex.render(span.textContent ?? "", span, {
    displayMode: display,
    throwOnError: false,
    trust: false,
    strict: "ignore",
  });
}
