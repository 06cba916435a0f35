// Diagrams in replies, drawn by Mermaid; loaded on the first diagram.
import DOMPurify from "dompurify";
import mermaid from "mermaid";
import { t } from "../i18n/language";

const MAX_TEXT = 20_000;

let ready = false;
let counter = 0;

function setUp(): void {
  if (ready) return;
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: "strict",
    htmlLabels: false,
    flowchart: { htmlLabels: false },
    suppressErrorRendering: true,
  });
  ready = true;
}

// Replaces a code block with its drawing and keeps the code, collapsed,
// beneath it. Directives ("%%{…}") and front matter ("---") are refused:
// they could change the safe configuration. A text Mermaid cannot draw stays
// as its code block (the caller ignores the rejection).
export async function diagram(code: HTMLElement, text: string): Promise<void> {
  if (!code.isConnected || text.length > MAX_TEXT) return;
  if (/%%\s*\{/.test(text) || /^\s*---/.test(text)) return;
  setUp();
  counter += 1;
  const { svg } = await mermaid.render(`replyGraph${counter}`, text);
  const pre = code.parentElement;
  if (!code.isConnected || !pre) return;
  const doc = code.ownerDocument;
  const figure = doc.createElement("figure");
  figure.innerHTML = DOMPurify.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true },
    FORBID_TAGS: ["a", "image", "foreignObject"],
  });
  if (!figure.querySelector("svg")) return;
  const details = doc.createElement("details");
  const summary = doc.createElement("summary");
  summary.textContent = t("chat.diagramCode");
  pre.replaceWith(figure, details);
  details.append(summary, pre);
}
