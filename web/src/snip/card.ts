// The snip card's page: the captured picture at its screen size with an
// invisible, selectable copy of the recognised text laid over its words, and
// the ways to copy, translate or ask about it. Every text that comes from the
// picture or the chat history is set as text, never as markup.
import "./card.css";
import { invoke as hostInvoke, listen as hostListen } from "../bridge";
import { failureText } from "../i18n/failures";
import { pageLanguage, t } from "../i18n/language";
import { followSettings } from "../skin/skin";
import { element, textElement } from "../chat/pageKit";

export interface OcrLine {
  t: string;
  x: number;
  y: number;
  w: number;
  h: number;
  row: number;
}

export interface OcrResult {
  lines: OcrLine[];
  text: string;
  error?: string;
}

export interface CardPayload {
  generation: number;
  preview: string;
  canVision: boolean;
  brainEnabled: boolean;
  translation: boolean;
  ocr: OcrResult | null;
}

interface TopicSummary {
  id: number;
  title: string;
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = <T>(event: string, handler: (payload: T) => void) => unknown;

export interface CardHost {
  invoke: Invoke;
  listen: Listen;
}

declare global {
  interface Window {
    __snipCard?: { open(card: CardPayload): void; applyOcr(ocr: OcrResult | null): void };
  }
}

const MAX_WIDTH = 760;
const MAX_HEIGHT = 520;
const MIN_SHELL = 360;
const CONFIRM_MS = 1400;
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

// Display size of a preview of natural size w × h on a display of `dpr`:
// one preview pixel per physical pixel, shrunk to fit 760 × 520.
export function pictureSize(naturalWidth: number, naturalHeight: number, dpr: number): { width: number; height: number } {
  const ratio = dpr > 0 && Number.isFinite(dpr) ? dpr : 1;
  const w = naturalWidth / ratio;
  const h = naturalHeight / ratio;
  const f = Math.min(1, MAX_WIDTH / w, MAX_HEIGHT / h);
  return { width: Math.max(1, Math.round(w * f)), height: Math.max(1, Math.round(h * f)) };
}

function lastChar(text: string): string | undefined {
  const chars = [...text];
  return chars[chars.length - 1];
}

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

let measure: CanvasRenderingContext2D | null | undefined;
function measureWidth(text: string, size: number, family: string, lang: string): number {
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

export function mountSnipCard(root: HTMLElement, given?: CardHost): () => void {
  const inApp = given !== undefined || insideHost();
  const host: CardHost = given ?? { invoke: hostInvoke, listen: hostListen };
  const doc = root.ownerDocument;
  const win = doc.defaultView ?? window;
  doc.documentElement.classList.add("snipcard-window");
  if (!doc.documentElement.lang) doc.documentElement.lang = "zh-CN";
  const call = <T>(name: string, args?: Record<string, unknown>): Promise<T> =>
    inApp ? host.invoke<T>(name, args) : Promise.reject(new Error("outside the application"));

  // ---- markup ----
  const shell = element("div", "snip-shell");
  const card = element("section", "snip-card", { "aria-label": t("snip.title") });
  const header = element("header", "snip-header");
  const title = textElement("span", "snip-title", t("snip.title"));
  const status = element("span", "snip-status", { role: "status", "aria-live": "polite" });
  const close = element("button", "snip-close", { type: "button", "aria-label": t("common.close"), title: t("snip.closeEsc") });
  close.textContent = "×";
  header.append(title, status, close);

  const stage = element("div", "snip-stage");
  const frame = element("div", "snip-frame");
  const image = element("img", "snip-image", { alt: t("snip.title"), draggable: "false" });
  const layer = element("div", "snip-text-layer", { "aria-label": t("snip.textInImage"), lang: pageLanguage() });
  frame.append(image, layer);
  stage.append(frame);

  const actions = element("div", "snip-actions");
  const copyText = textElement("button", "snip-copy-text", t("snip.copyText"));
  const copyImage = textElement("button", "snip-copy-image", t("snip.copyImage"));
  const translate = textElement("button", "snip-translate", t("selection.translate"));
  for (const button of [copyText, copyImage, translate]) button.type = "button";
  actions.append(copyText, copyImage, translate);

  const destination = element("label", "snip-destination");
  const chooser = element("select", "snip-topics", { "aria-label": t("snip.sendToChat") });
  destination.append(textElement("span", "snip-send-to", t("snip.sendTo")), chooser);

  const form = element("form", "snip-ask");
  const question = element("textarea", "snip-question", { rows: "1", placeholder: t("snip.askImage"), "aria-label": t("snip.ask") });
  const send = textElement("button", "snip-send", t("snip.ask"));
  send.type = "submit";
  form.append(question, send);

  const hint = textElement("p", "snip-hint", t("snip.needsModel"));
  const footer = element("footer", "snip-footer");
  const details = element("details", "snip-plain");
  const plainBox = element("div", "snip-plain-text", { tabindex: "0" });
  details.append(textElement("summary", "", t("snip.plain")), plainBox);
  footer.append(details, textElement("span", "snip-note", t("snip.ocrNote")));

  card.append(header, stage, actions, destination, form, hint, footer);
  shell.append(card);
  root.replaceChildren(shell);

  // ---- state ----
  let current: CardPayload | null = null;
  let ocrText = "";
  let selection = "";
  let entries: Entry[] = [];
  let endNode: HTMLSpanElement = element("span", "snip-text-end");
  let topicsLoading = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const confirm = (button: HTMLButtonElement, text: string, after: () => string) => {
    button.textContent = text;
    const timer = setTimeout(() => {
      timers.delete(timer);
      button.textContent = after();
    }, CONFIRM_MS);
    timers.add(timer);
  };

  const refreshControls = () => {
    const selected = selection !== "";
    copyText.textContent = t(selected ? "snip.copySelected" : "snip.copyText");
    translate.textContent = t(selected ? "snip.translateSelected" : "selection.translate");
    question.placeholder = t(selected ? "snip.askSelected" : "snip.askImage");
    fitQuestion();
    const nothing = !selected && ocrText === "";
    copyText.disabled = nothing;
    translate.disabled = nothing;
  };

  // ---- the text layer ----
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

  const buildLayer = (lines: OcrLine[]) => {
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
  };

  const applyOcr = (ocr: OcrResult | null) => {
    if (ocr === null) {
      status.textContent = t("snip.ocrRunning");
      ocrText = "";
    } else if (ocr.error !== undefined) {
      status.textContent = t(ocr.error === "ocrLanguage" ? "snip.ocrLanguage" : "snip.ocrFailed");
      ocrText = "";
    } else if (Array.isArray(ocr.lines) && ocr.lines.length > 0) {
      status.textContent = t("snip.ocrReady");
      ocrText = String(ocr.text ?? "");
    } else {
      status.textContent = t("snip.ocrNone");
      ocrText = "";
    }
    buildLayer(ocr && Array.isArray(ocr.lines) ? ocr.lines : []);
    plainBox.textContent = ocrText;
    footer.hidden = ocrText === "";
    selection = "";
    refreshControls();
  };

  // ---- size ----
  // One line for the question, or as many as the hint in the empty field
  // needs on a narrow card, so that it reads whole.
  const fitQuestion = () => {
    if (question.value !== "") return;
    const style = win.getComputedStyle(question);
    const inner = question.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    const size = parseFloat(style.fontSize) || 13;
    const needed = measureWidth(question.placeholder, size, style.fontFamily || "sans-serif", doc.documentElement.lang);
    const rows = inner > 0 && needed > inner ? Math.min(3, Math.ceil(needed / (inner * 0.9))) : 1;
    if (question.rows !== rows) question.rows = rows;
  };

  const reportSize = () => {
    if (!current || !inApp) return;
    call("size_snip_card", { generation: current.generation, width: shell.offsetWidth, height: shell.offsetHeight }).catch(() => {});
  };

  const sizePicture = () => {
    if (!image.naturalWidth || !image.naturalHeight) return;
    const { width, height } = pictureSize(image.naturalWidth, image.naturalHeight, win.devicePixelRatio || 1);
    frame.style.width = `${width}px`;
    frame.style.height = `${height}px`;
    const shellStyle = win.getComputedStyle(shell);
    const cardStyle = win.getComputedStyle(card);
    const padding = (style: CSSStyleDeclaration) => (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
    shell.style.width = `${Math.max(MIN_SHELL, width + padding(shellStyle) + padding(cardStyle))}px`;
    layout();
    fitQuestion();
    reportSize();
  };
  image.addEventListener("load", sizePicture);

  // ---- topics ----
  const loadTopics = async (select?: number) => {
    const ticket = ++topicsLoading;
    const generation = current?.generation;
    const fresh = element("option", "", { value: "" });
    fresh.textContent = t("chat.newTopic");
    chooser.replaceChildren(fresh);
    chooser.disabled = true;
    try {
      const answer = await call<{ current: number | null; topics: TopicSummary[] }>("snip_topics");
      if (ticket !== topicsLoading) return;
      for (const topic of answer.topics ?? []) {
        const option = element("option", "", { value: String(topic.id) });
        const label = topic.title ? topic.title : t("snip.untitled");
        option.textContent = topic.id === answer.current ? t("snip.current") + label : label;
        if (topic.id === answer.current) option.selected = true;
        chooser.append(option);
      }
      if (select !== undefined) chooser.value = String(select);
    } catch {
      if (ticket === topicsLoading) status.textContent = t("snip.topicsFailed");
    }
    if (ticket === topicsLoading && current?.generation === generation) chooser.disabled = false;
  };

  // ---- opening ----
  const open = (payload: CardPayload) => {
    current = payload;
    translate.hidden = !payload.translation;
    destination.hidden = !payload.brainEnabled;
    form.hidden = !payload.brainEnabled;
    hint.hidden = payload.brainEnabled;
    if (payload.brainEnabled && inApp) void loadTopics();
    question.value = "";
    details.open = false;
    copyImage.textContent = t("snip.copyImage");
    applyOcr(payload.ocr);
    if (image.getAttribute("src") === payload.preview) sizePicture();
    else image.src = payload.preview;
    question.focus({ preventScroll: true });
  };

  // ---- selection ----
  const withinLayer = (node: Node | null, box: HTMLElement) => node !== null && box.contains(node);
  const readSelection = (): string => {
    const chosen = doc.getSelection();
    if (!chosen || chosen.isCollapsed || chosen.rangeCount === 0) return "";
    const range = chosen.getRangeAt(0);
    const inside = (box: HTMLElement) => withinLayer(range.startContainer, box) && withinLayer(range.endContainer, box);
    if (!inside(layer) && !inside(plainBox)) return "";
    return normaliseSelection(chosen.toString());
  };
  // The end element follows the drag: laid over the whole layer just after
  // the entry where the selection ends (just before the one where it starts
  // when the user extends it at the start), so that a drag across the gaps
  // between lines lands next to the words instead of jumping to the layer's
  // end.
  let lastEnd: { node: Node; offset: number } | null = null;
  const followDrag = () => {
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

  const onSelection = () => {
    followDrag();
    const text = readSelection();
    if (text === selection) return;
    selection = text;
    refreshControls();
  };
  const stopSelecting = () => {
    layer.classList.remove("selecting");
    endNode.classList.remove("following");
    endNode.style.width = "";
    endNode.style.height = "";
    layer.append(endNode);
  };
  layer.addEventListener("mousedown", () => layer.classList.add("selecting"));
  layer.addEventListener("copy", (event) => {
    const text = readSelection();
    if (!text) return;
    event.preventDefault();
    event.clipboardData?.setData("text/plain", text);
  });

  // ---- actions ----
  const keepSelection = (event: Event) => event.preventDefault();
  copyText.addEventListener("mousedown", keepSelection);
  translate.addEventListener("mousedown", keepSelection);

  copyText.addEventListener("click", () => {
    const text = selection || ocrText;
    if (!text) return;
    const before = copyText.textContent ?? "";
    call("copy_translation", { text }).then(
      () => confirm(copyText, t("common.copied"), () => before),
      () => confirm(copyText, t("common.retry"), () => before),
    );
  });
  copyImage.addEventListener("click", () => {
    if (!current) return;
    call("snip_copy_image", { generation: current.generation }).then(
      () => confirm(copyImage, t("common.copied"), () => t("snip.copyImage")),
      () => confirm(copyImage, t("common.retry"), () => t("snip.copyImage")),
    );
  });
  translate.addEventListener("click", () => {
    const text = selection || ocrText;
    if (!text) return;
    // The translation opens in the pet's bubble, which may be far from the card.
    call("snip_card_translate", { text }).then(
      () => (status.textContent = t("snip.translatedInBubble")),
      (failure: unknown) => (status.textContent = failureText(failure)),
    );
  });

  const ask = () => {
    if (!current || chooser.disabled) return;
    const typed = question.value.trim();
    const asked = selection
      ? t("snip.askAboutText", { text: selection, question: typed || t("snip.whatMeans") })
      : typed || t("chat.whatIsThis");
    const topic = chooser.value === "" ? null : Number(chooser.value);
    call("snip_card_ask", { generation: current.generation, question: asked, topic }).then(
      () => {
        question.value = "";
        fitQuestion();
        status.textContent = t("snip.sent");
      },
      (failure: unknown) => {
        status.textContent = failureText(failure);
      },
    );
  };
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    ask();
  });
  question.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    ask();
  });

  const closeCard = () => {
    if (current && inApp) call("snip_card_close", { generation: current.generation }).catch(() => {});
    current = null;
  };
  close.addEventListener("click", closeCard);
  // The card's window has no title bar; its header stands for one.
  header.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || (event.target as Element | null)?.closest("button")) return;
    call("plugin:window|start_dragging").catch(() => {});
  });

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape" && !event.isComposing) {
      closeCard();
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "c") {
      const chosen = doc.getSelection();
      if (!selection || !chosen || chosen.rangeCount === 0 || !withinLayer(chosen.getRangeAt(0).startContainer, layer)) return;
      event.preventDefault();
      call("copy_translation", { text: selection }).catch(() => {});
    }
  };

  doc.addEventListener("selectionchange", onSelection);
  doc.addEventListener("keydown", onKey);
  win.addEventListener("pointerup", stopSelecting);
  win.addEventListener("keyup", stopSelecting);
  win.addEventListener("blur", stopSelecting);
  const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => reportSize()) : null;
  observer?.observe(shell);
  const ratio = win.matchMedia?.(`(resolution: ${win.devicePixelRatio || 1}dppx)`);
  ratio?.addEventListener?.("change", sizePicture);

  refreshControls();
  footer.hidden = true;
  hint.hidden = true;

  const unlisten: unknown[] = [];
  if (inApp) {
    void followSettings(doc, { invoke: host.invoke, listen: host.listen });
    unlisten.push(
      host.listen<CardPayload>("snip-card", (payload) => open(payload)),
      host.listen<{ generation: number; ocr: OcrResult | null }>("snip-card-ocr", (payload) => {
        if (!current || payload.generation !== current.generation) return;
        applyOcr(payload.ocr);
        // The text makes the card taller, to the height the last card had
        // perhaps: its resize watcher, which saw that height before and did
        // not run while the window was hidden, would not tell the host.
        reportSize();
      }),
      host.listen<{ generation: number; topic: number }>("snip-topic", (payload) => {
        if (current && payload.generation === current.generation) void loadTopics(payload.topic);
      }),
    );
    call<CardPayload | null>("snip_card").then(
      (payload) => {
        if (payload) open(payload);
      },
      () => {},
    );
  } else {
    void followSettings(doc);
    win.__snipCard = { open, applyOcr };
  }

  return () => {
    for (const stop of unlisten) if (typeof stop === "function") stop();
    for (const timer of timers) clearTimeout(timer);
    observer?.disconnect();
    doc.removeEventListener("selectionchange", onSelection);
    doc.removeEventListener("keydown", onKey);
    win.removeEventListener("pointerup", stopSelecting);
    win.removeEventListener("keyup", stopSelecting);
    win.removeEventListener("blur", stopSelecting);
  };
}
