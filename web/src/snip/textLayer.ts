// The snip card's text layer: an invisible, selectable copy of the
// recognised text laid over the words of the picture, each line scaled to
// the width the recogniser found, and what the user selects in it (or in
// the plain text below the picture) read as the text to copy or ask about.
// It owns the lines drawn and the element that follows a drag's end.
import { element } from "../chat/pageKit";
import { pageLanguage, t } from "../i18n/language";

export interface OcrLine {
  t: string;
  x: number;
  y: number;
  w: number;
  h: number;
  row: number;
}

const FONT_RATIO = 0.86;

const OPENING = new Set([..."([{（【《「『“‘<"]);
const CLOSING = new Set([...")]}）】》」』”’>"]);
const TRAILING = new Set([...",.:;!?%…‥"]);
const EAST_ASIAN = new Set([..."、。・！％，．：；？｡､･"]);

// Whether a blank goes between characters a and b of two pieces in one row:
// between Latin letters and digits, never next to brackets that open or
// close towards the other piece or punctuation.
export function blankBetween(a: string | undefined, b: string | undefined): boolean {
  if (!a || !b) return false;
  if (OPENING.has(a) || CLOSING.has(b) || TRAILING.has(b)) return false;
  if (EAST_ASIAN.has(a) || EAST_ASIAN.has(b)) return false;
  return /[A-Za-z0-9]/.test(a) || /[A-Za-z0-9]/.test(b);
}

// The selection as it is copied and asked about.
export function normaliseSelection(text: string): string {
  return text
    .replace(/\u00a0/g, " ")
    .replace(/[ \t]+(?=\r?\n)/g, "")
    .replace(/(\r?\n){3,}/g, "\n\n")
    .trim();
}

function lastChar(text: string): string | undefined {
  const chars = [...text];
  return chars[chars.length - 1];
}

let measure: CanvasRenderingContext2D | null | undefined;
export function measureWidth(text: string, size: number, family: string, lang: string): number {
  if (measure === undefined) {
    try {
      measure = document.createElement("canvas").getContext("2d");
    } catch {
      measure = null;
    }
  }
  if (!measure) return 0;
  measure.canvas.setAttribute("lang", lang);
  measure.font = `${size}px ${family}`;
  return measure.measureText(text).width;
}

interface Entry {
  node: HTMLSpanElement;
  line: OcrLine;
  core: string;
}

export interface TextLayer {
  readonly element: HTMLElement;
  // Draws the lines over the picture in `frame`, whose size they scale to.
  build(lines: OcrLine[]): void;
  layout(): void;
  // The selected text, when the selection lies within the layer or within
  // `plain`; "" otherwise.
  selection(plain: HTMLElement): string;
  // Whether the selection starts inside the layer.
  holdsSelection(): boolean;
  // The selection changed: the end element follows the drag.
  follow(): void;
  // The drag is over.
  settle(): void;
}

export function textLayer(frame: HTMLElement): TextLayer {
  const doc = frame.ownerDocument;
  const win = doc.defaultView ?? window;
  const layer = element("div", "snip-text-layer", { "aria-label": t("snip.textInImage"), lang: pageLanguage() });
  let entries: Entry[] = [];
  let endNode: HTMLSpanElement = element("span", "snip-text-end");
  let lastEnd: { node: Node; offset: number } | null = null;

  const layout = () => {
    const wf = frame.clientWidth || parseFloat(frame.style.width) || 0;
    const hf = frame.clientHeight || parseFloat(frame.style.height) || 0;
    const family = win.getComputedStyle(layer).fontFamily || "sans-serif";
    const lang = layer.lang || doc.documentElement.lang || "zh-CN";
    for (const { node, line, core } of entries) {
      const r = line.h * hf;
      const c = Math.max(1, FONT_RATIO * r);
      node.style.left = `${line.x * wf}px`;
      node.style.top = `${line.y * hf + (r - c) / 2}px`;
      node.style.fontSize = `${c}px`;
      const m = measureWidth(core, c, family, lang);
      node.style.transform = m > 0 ? `scaleX(${(line.w * wf) / m})` : "";
    }
  };

  const within = (node: Node | null, box: HTMLElement) => node !== null && box.contains(node);

  // The end element follows the drag: laid over the whole layer just after
  // the entry where the selection ends (just before the one where it starts
  // when the user extends it at the start), so that a drag across the gaps
  // between lines lands next to the words instead of jumping to the layer's
  // end.
  const follow = () => {
    const chosen = doc.getSelection();
    if (!chosen || chosen.isCollapsed || chosen.rangeCount === 0) {
      lastEnd = null;
      return;
    }
    const range = chosen.getRangeAt(0);
    if (!layer.contains(range.startContainer) || !layer.contains(range.endContainer)) {
      lastEnd = null;
      return;
    }
    const atStart = lastEnd !== null && lastEnd.node === range.endContainer && lastEnd.offset === range.endOffset;
    lastEnd = { node: range.endContainer, offset: range.endOffset };
    let holder: Node | null = atStart ? range.startContainer : range.endContainer;
    if (!atStart && range.endOffset === 0) {
      let climb: Node | null = holder;
      holder = null;
      while (climb && climb !== layer && !holder) {
        let sibling = climb.previousSibling;
        while (sibling && !sibling.textContent) sibling = sibling.previousSibling;
        holder = sibling;
        climb = climb.parentNode;
      }
    }
    const entry = holder instanceof Text ? holder.parentElement : (holder as Element | null);
    if (!entry || entry.parentNode !== layer || entry === endNode) return;
    endNode.style.width = `${layer.clientWidth}px`;
    endNode.style.height = `${layer.clientHeight}px`;
    endNode.classList.add("following");
    if (atStart) entry.before(endNode);
    else entry.after(endNode);
  };

  layer.addEventListener("mousedown", () => layer.classList.add("selecting"));

  return {
    element: layer,
    build(lines) {
      entries = [];
      const nodes: Node[] = [];
      lines.forEach((line, index) => {
        const core = String(line.t ?? "").trim();
        const next = lines[index + 1];
        const sameRow = next !== undefined && next.row === line.row;
        const span = element("span", "snip-text-line");
        span.textContent = sameRow && blankBetween(lastChar(core), [...String(next.t ?? "").trim()][0]) ? `${core} ` : core;
        entries.push({ node: span, line, core });
        nodes.push(span);
        if (!sameRow) nodes.push(element("br", "", { role: "presentation" }));
      });
      endNode = element("span", "snip-text-end");
      layer.replaceChildren(...nodes, endNode);
      layout();
    },
    layout,
    selection(plain) {
      const chosen = doc.getSelection();
      if (!chosen || chosen.isCollapsed || chosen.rangeCount === 0) return "";
      const range = chosen.getRangeAt(0);
      const inside = (box: HTMLElement) => within(range.startContainer, box) && within(range.endContainer, box);
      if (!inside(layer) && !inside(plain)) return "";
      return normaliseSelection(chosen.toString());
    },
    holdsSelection() {
      const chosen = doc.getSelection();
      return !!chosen && chosen.rangeCount > 0 && within(chosen.getRangeAt(0).startContainer, layer);
    },
    follow,
    settle() {
      layer.classList.remove("selecting");
      endNode.classList.remove("following");
      endNode.style.width = "";
      endNode.style.height = "";
      layer.append(endNode);
    },
  };
}
