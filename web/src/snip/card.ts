// The snip card's page: the captured picture at its screen size with an
// invisible, selectable copy of the recognised text laid over its words, and
// the ways to copy, translate or ask about it. Every text that comes from the
// picture or the chat history is set as text, never as markup. The picture,
// the text layer, the buttons with the question and the topic chooser are
// parts of their own; the page owns the open card, its recognised text and
// the selection.
import "./card.css";
import { invoke as hostInvoke, listen as hostListen } from "../bridge";
import { t } from "../i18n/language";
import { followSettings } from "../skin/skin";
import { element, textElement } from "../chat/pageKit";
import { cardActions } from "./cardActions";
import { cardPicture } from "./cardPicture";
import { textLayer, type OcrLine } from "./textLayer";
import { topicChooser } from "./topicChooser";

export { blankBetween, normaliseSelection, type OcrLine } from "./textLayer";
export { pictureSize } from "./cardPicture";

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

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

// The recognition's outcome as the card's status words it, and the text it
// gives.
function ocrOutcome(ocr: OcrResult | null): { status: string; text: string } {
  if (ocr === null) return { status: "snip.ocrRunning", text: "" };
  if (ocr.error !== undefined) return { status: ocr.error === "ocrLanguage" ? "snip.ocrLanguage" : "snip.ocrFailed", text: "" };
  if (Array.isArray(ocr.lines) && ocr.lines.length > 0) return { status: "snip.ocrReady", text: String(ocr.text ?? "") };
  return { status: "snip.ocrNone", text: "" };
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

  let current: CardPayload | null = null;
  let ocrText = "";
  let selection = "";

  const shell = element("div", "snip-shell");
  const card = element("section", "snip-card", { "aria-label": t("snip.title") });
  const header = element("header", "snip-header");
  const status = element("span", "snip-status", { role: "status", "aria-live": "polite" });
  const close = element("button", "snip-close", { type: "button", "aria-label": t("common.close"), title: t("snip.closeEsc") });
  close.textContent = "×";
  header.append(textElement("span", "snip-title", t("snip.title")), status, close);
  const say = (text: string) => void (status.textContent = text);

  const reportSize = () => {
    if (!current || !inApp) return;
    call("size_snip_card", { generation: current.generation, width: shell.offsetWidth, height: shell.offsetHeight }).catch(() => {});
  };
  const { picture, layer } = cardPicture({
    shell,
    card,
    layer: textLayer,
    sized: () => {
      actions.fit();
      reportSize();
    },
  });
  const topics = topicChooser(call, () => say(t("snip.topicsFailed")));
  const actions = cardActions({
    call,
    selection: () => selection,
    text: () => ocrText,
    generation: () => current?.generation,
    topics,
    status: say,
  });
  const destination = element("label", "snip-destination");
  destination.append(textElement("span", "snip-send-to", t("snip.sendTo")), topics.element);
  const hint = textElement("p", "snip-hint", t("snip.needsModel"));
  const footer = element("footer", "snip-footer");
  const details = element("details", "snip-plain");
  const plainBox = element("div", "snip-plain-text", { tabindex: "0" });
  details.append(textElement("summary", "", t("snip.plain")), plainBox);
  footer.append(details, textElement("span", "snip-note", t("snip.ocrNote")));
  card.append(header, picture.stage, actions.buttons, destination, actions.form, hint, footer);
  shell.append(card);
  root.replaceChildren(shell);

  const loadTopics = (select?: number) => {
    const generation = current?.generation;
    return topics.load(select, () => current?.generation === generation);
  };

  const applyOcr = (ocr: OcrResult | null) => {
    const outcome = ocrOutcome(ocr);
    say(t(outcome.status));
    ocrText = outcome.text;
    layer.build(ocr && Array.isArray(ocr.lines) ? ocr.lines : []);
    plainBox.textContent = ocrText;
    footer.hidden = ocrText === "";
    selection = "";
    actions.refresh();
  };

  const open = (payload: CardPayload) => {
    current = payload;
    destination.hidden = !payload.brainEnabled;
    actions.form.hidden = !payload.brainEnabled;
    hint.hidden = payload.brainEnabled;
    if (payload.brainEnabled && inApp) void loadTopics();
    actions.open(payload.translation);
    details.open = false;
    applyOcr(payload.ocr);
    picture.show(payload.preview);
    actions.question.focus({ preventScroll: true });
  };

  const onSelection = () => {
    layer.follow();
    const text = layer.selection(plainBox);
    if (text === selection) return;
    selection = text;
    actions.refresh();
  };
  layer.element.addEventListener("copy", (event) => {
    const text = layer.selection(plainBox);
    if (!text) return;
    event.preventDefault();
    event.clipboardData?.setData("text/plain", text);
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
      if (!selection || !layer.holdsSelection()) return;
      event.preventDefault();
      call("copy_translation", { text: selection }).catch(() => {});
    }
  };

  const settle = () => layer.settle();
  doc.addEventListener("selectionchange", onSelection);
  doc.addEventListener("keydown", onKey);
  win.addEventListener("pointerup", settle);
  win.addEventListener("keyup", settle);
  win.addEventListener("blur", settle);
  const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => reportSize()) : null;
  observer?.observe(shell);
  const ratio = win.matchMedia?.(`(resolution: ${win.devicePixelRatio || 1}dppx)`);
  ratio?.addEventListener?.("change", picture.size);

  actions.refresh();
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
    actions.dispose();
    observer?.disconnect();
    doc.removeEventListener("selectionchange", onSelection);
    doc.removeEventListener("keydown", onKey);
    win.removeEventListener("pointerup", settle);
    win.removeEventListener("keyup", settle);
    win.removeEventListener("blur", settle);
  };
}
