// The bubble's elements, built once in document order: the shell with its
// card and tail, the header, the message area with the slots of the hosted
// cards, the composer, the notices and the footer. The parts of the page
// take the elements they own from here; the style sheet reads the class
// names and data attributes.
import { element } from "../chat/pageKit";
import { t } from "../i18n/language";
import { iconSvg } from "../icons";

export interface BubbleLayout {
  shell: HTMLElement;
  card: HTMLElement;
  // The header.
  backup: HTMLElement;
  expand: HTMLButtonElement;
  pin: HTMLButtonElement;
  closer: HTMLButtonElement;
  // The message area, top to bottom.
  messages: HTMLElement;
  budget: HTMLElement;
  tabs: HTMLElement;
  source: HTMLDetailsElement;
  sourceText: HTMLElement;
  thread: HTMLElement;
  mine: HTMLElement;
  note: HTMLElement;
  remembered: HTMLElement;
  answer: HTMLElement;
  questions: HTMLElement;
  webSource: HTMLElement;
  slots: { focus: HTMLElement; phone: HTMLElement; todo: HTMLElement; tip: HTMLElement };
  // The composer and the translate bar's row below it.
  compose: HTMLElement;
  textarea: HTMLTextAreaElement;
  paste: HTMLButtonElement;
  snip: HTMLButtonElement;
  send: HTMLButtonElement;
  barRow: HTMLElement;
  notice: HTMLElement;
  // The footer.
  choices: HTMLElement;
  action: HTMLButtonElement;
  intoLine: HTMLElement;
  replace: HTMLButtonElement;
  copy: HTMLButtonElement;
  history: HTMLButtonElement;
  stop: HTMLButtonElement;
}

function button(attribute: string, label: string, hidden = false): HTMLButtonElement {
  const node = element("button", "", { type: "button", [attribute]: "" });
  node.textContent = label;
  node.hidden = hidden;
  return node;
}

function hiddenElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  attributes: Record<string, string> = {},
): HTMLElementTagNameMap[K] {
  const node = element(tag, className, attributes);
  node.hidden = true;
  return node;
}

function header(card: HTMLElement): Pick<BubbleLayout, "backup" | "expand" | "pin" | "closer"> {
  const header = element("header", "bubble-header");
  const light = element("span", "bubble-light");
  const title = element("span", "bubble-title");
  title.textContent = t("app.name");
  const backup = hiddenElement("span", "bubble-backup", { "data-backup": "" });
  backup.textContent = t("bubble.backup");
  const expand = button("data-expand", "");
  // Drawn, as the pin is: the arrows are missing from common interface fonts,
  // and a glyph the page's font lacks makes the engine open the next fonts of
  // its list (the large CJK ones) to look for it.
  expand.innerHTML =
    '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><path fill="none" stroke="currentColor" ' +
    'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" d="M9.5 2.5h4v4M13.5 2.5 9 7M6.5 13.5h-4v-4M2.5 13.5 7 9"/></svg>';
  expand.title = t("bubble.expand");
  const pin = button("data-pin", "");
  // A push pin drawn here: the emoji is missing from many Linux fonts.
  pin.innerHTML =
    '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><path fill="currentColor" ' +
    'd="M10.5 1 15 5.5l-1.4 1.4-.7-.7-2.8 2.8.7 3.5-1.4 1.4-2.8-2.8L2.4 15.3 1 14.6l4.2-4.2-2.8-2.8 1.4-1.4 3.5.7 2.8-2.8-.7-.7z"/></svg>';
  pin.title = t("bubble.pin");
  pin.setAttribute("aria-pressed", "false");
  const closer = button("data-close", "×");
  closer.title = t("bubble.close");
  for (const icon of [expand, pin, closer]) icon.setAttribute("aria-label", icon.title);
  header.append(light, title, backup, expand, pin, closer);
  card.append(header);
  return { backup, expand, pin, closer };
}

type MessageParts = Pick<
  BubbleLayout,
  | "messages" | "budget" | "tabs" | "source" | "sourceText" | "thread" | "mine" | "note" | "remembered"
  | "answer" | "questions" | "webSource" | "slots"
>;

function messageBlock(card: HTMLElement): MessageParts {
  const messages = element("div", "bubble-messages");
  const budget = hiddenElement("p", "bubble-budget", { "data-budget": "" });
  budget.textContent = t("bubble.budget");
  const thread = element("div", "bubble-thread");
  const mine = element("p", "bubble-mine");
  const dots = element("div", "bubble-dots", { role: "status", "aria-label": t("bubble.thinking") });
  dots.append(element("i"), element("i"), element("i"));
  const note = hiddenElement("div", "bubble-note", { "data-note": "" });
  const remembered = element("div", "bubble-remembered", { "data-remembered": "" });
  const tabs = hiddenElement("div", "bubble-tabs", {
    role: "tablist", "aria-label": t("bubble.selectionTabs"), "data-tabs": "",
  });
  const source = hiddenElement("details", "bubble-source", { "data-source": "" });
  const sourceSummary = element("summary");
  sourceSummary.textContent = t("selection.source");
  const sourceText = element("div", "bubble-source-text");
  source.append(sourceSummary, sourceText);
  const answer = element("div", "bubble-text");
  const questions = element("div", "bubble-questions");
  const webSource = hiddenElement("div", "bubble-web-source", { "data-web-source": "" });
  // Slots of the hosted cards; their features fill them.
  const slot = (name: string) => hiddenElement("div", "bubble-slot", { [name]: "" });
  const slots = { focus: slot("data-focus"), phone: slot("data-phone"), todo: slot("data-todo"), tip: slot("data-tip") };
  messages.append(
    budget, tabs, source, thread, mine, dots, note, remembered, answer, questions, webSource,
    slots.focus, slots.phone, slots.todo, slots.tip,
  );
  card.append(messages);
  return { messages, budget, tabs, source, sourceText, thread, mine, note, remembered, answer, questions, webSource, slots };
}

function composeRow(card: HTMLElement): Pick<BubbleLayout, "compose" | "textarea" | "paste" | "snip" | "send" | "barRow" | "notice"> {
  const barRow = hiddenElement("div", "bubble-translate-bar", { "data-bar": "" });
  const compose = element("div", "bubble-compose");
  const textarea = element("textarea", "", { rows: "1", "aria-label": t("chat.message") });
  textarea.placeholder = t("chat.placeholder");
  const paste = button("data-paste", "", true);
  paste.append(iconSvg(document, "paste", 14));
  paste.title = t("translate.pasteClipboard");
  paste.setAttribute("aria-label", paste.title);
  const snip = button("data-snip", "✂", true);
  const send = button("data-send", t("chat.send"));
  compose.append(textarea, paste, snip, send);
  const notice = hiddenElement("section", "bubble-notice", { "data-notice": "" });
  card.append(barRow, compose, notice);
  return { compose, textarea, paste, snip, send, barRow, notice };
}

function footer(card: HTMLElement): Pick<
  BubbleLayout, "choices" | "action" | "intoLine" | "replace" | "copy" | "history" | "stop"
> {
  const footer = element("footer", "bubble-footer");
  const choices = hiddenElement("div", "bubble-choices", { "data-choices": "" });
  const action = button("data-action", t("common.retry"), true);
  // Labelled by the translate mode, which owns it.
  const replace = button("data-replace", t("translate.replace"), true);
  const intoLine = hiddenElement("span", "bubble-into", { "data-into": "" });
  const copy = button("data-copy", t("common.copy"), true);
  const history = button("data-history", t("bubble.seeAll"), true);
  const stop = button("data-stop", t("chat.stop"), true);
  footer.append(choices, action, intoLine, replace, copy, history, stop);
  card.append(footer);
  return { choices, action, intoLine, replace, copy, history, stop };
}

// Builds the bubble inside `root`, whose window shows nothing but the bubble.
export function bubbleLayout(root: HTMLElement): BubbleLayout {
  document.documentElement.classList.add("bubble-window");
  document.body.classList.add("bubble-window");
  root.classList.add("bubble-window");

  const shell = element("div", "bubble-shell", { "data-side": "above" });
  const card = element("div", "bubble-card", { "data-state": "input", "data-mode": "chat" });
  const tail = element("div", "bubble-tail");
  const parts = { ...header(card), ...messageBlock(card), ...composeRow(card), ...footer(card) };
  shell.append(card, tail);
  root.replaceChildren(shell);
  return { shell, card, ...parts };
}
