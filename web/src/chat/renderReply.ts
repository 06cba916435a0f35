// The pet's replies: Markdown from a language model, rendered block by block
// as it streams in and cleaned before it reaches the page, with the turn's
// steps and web sources, the form for a question the pet asks, and the
// speaking mark.
import DOMPurify from "dompurify";
import { Marked, type Token, type Tokens, type TokenizerAndRendererExtension } from "marked";
import { invoke, listen } from "../bridge";
import { plural, t } from "../i18n/language";
import { failureText } from "./errorText";
import { markScript } from "./script";
import "./renderReply.css";

export interface Source {
  url: string;
  title?: string | null;
}

export interface Step {
  name: string;
  status: string; // "running", "ok", "failed" or "skipped"
  label?: string | null;
  argument?: string | null;
  reason?: string | null;
  pages?: Source[] | null;
}

export interface Question {
  id: string | number;
  question: string;
  options: string[];
}

// Links and sources open in the system browser only inside the host; a
// browser preview opens them as ordinary new tabs.
function insideShell(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function mathSpan(kind: "displayMath" | "inlineMath", text: string): string {
  return `<span class="${kind}">${escapeHtml(text)}</span>`;
}

// "$$ … $$" or "\[ … \]" starting a line, possibly over several lines, with
// only blanks after it up to the line end.
const displayMath: TokenizerAndRendererExtension = {
  name: "displayMath",
  level: "block",
  start(src) {
    const match = /(?:^|\n)(?:\$\$|\\\[)/.exec(src);
    if (!match) return undefined;
    return match[0].startsWith("\n") ? match.index + 1 : match.index;
  },
  tokenizer(src) {
    const match = /^\$\$([\s\S]+?)\$\$[ \t]*(?:\n|$)/.exec(src) ?? /^\\\[([\s\S]+?)\\\][ \t]*(?:\n|$)/.exec(src);
    if (!match) return undefined;
    return { type: "displayMath", raw: match[0], text: match[1].trim() };
  },
  renderer: (token) => mathSpan("displayMath", token.text as string),
};

// "$x^2$" (not "$5 and $10": the opening sign is not followed by a blank, the
// content ends with a non-blank and the closing sign is not followed by a
// digit), "\( … \)", and "\[ … \]" inside a paragraph.
const INLINE_MATH = [
  /^\$(?![\s$])([^\n$]*[^\s$])\$(?![\d$])/,
  /^\\\(([\s\S]+?)\\\)/,
  /^\\\[([\s\S]+?)\\\]/,
];

const inlineMath: TokenizerAndRendererExtension = {
  name: "inlineMath",
  level: "inline",
  start(src) {
    const index = src.search(/\$|\\\(|\\\[/);
    return index < 0 ? undefined : index;
  },
  tokenizer(src) {
    for (const pattern of INLINE_MATH) {
      const match = pattern.exec(src);
      if (match) return { type: "inlineMath", raw: match[0], text: match[1] };
    }
    return undefined;
  },
  renderer: (token) => mathSpan("inlineMath", token.text as string),
};

// Raw HTML from the model is shown as the text it is, and images only by
// their alt text, so a reply can neither run markup nor load anything.
const markdown = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    html: ({ text, block }: Tokens.HTML | Tokens.Tag) =>
      block ? `<p>${escapeHtml(text.trimEnd()).replace(/\n/g, "<br>")}</p>\n` : escapeHtml(text),
    image: ({ text }: Tokens.Image) => escapeHtml(text),
  },
  extensions: [displayMath, inlineMath],
});

const PURIFY_CONFIG = {
  ALLOWED_TAGS: [
    "p", "br", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "em", "strong", "del", "span", "a",
    "blockquote", "ul", "ol", "li", "table", "thead", "tbody", "tr", "th", "td", "pre", "code", "input",
  ],
  ALLOWED_ATTR: ["href", "title", "class", "start", "align", "type", "disabled", "checked"],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

// What each block wrapper shows: its HTML followed by "true" or "false".
const blockKeys = new WeakMap<Element, string>();

// A fenced code block still waiting for its closing fence: a last line of at
// least as many of the opening character, up to 3 spaces in, then only
// blanks or tabs.
function fenceOpen(token: Token): boolean {
  if (token.type !== "code" || (token as Tokens.Code).codeBlockStyle === "indented") return false;
  const lines = token.raw.replace(/\n+$/, "").split("\n");
  const opening = /^ {0,3}(`{3,}|~{3,})/.exec(lines[0]);
  if (!opening) return false;
  if (lines.length < 2) return true;
  const fence = opening[1];
  const closing = new RegExp(`^ {0,3}${fence[0] === "`" ? "`" : "~"}{${fence.length},}[ \\t]*$`);
  return !closing.test(lines[lines.length - 1]);
}

// Renders Markdown into the container, one wrapper per top-level block.
// Called again with the whole text as it grows: blocks whose HTML and
// completeness did not change are left as they are (a typeset formula, a
// coloured code block, an opened diagram), and code is coloured or drawn
// only once its closing fence has arrived or streaming has ended.
export function renderReply(container: HTMLElement, text: string, streaming = false): void {
  container.classList.add("rich-reply");
  // Text a page put there before (a plain-text preview) is not a block.
  for (const node of [...container.childNodes]) if (node.nodeType !== Node.ELEMENT_NODE) node.remove();
  const tokens = markdown.lexer(text).filter((token) => token.type !== "space");
  tokens.forEach((token, index) => {
    const html = markdown.parser([token]);
    const complete = !(streaming && fenceOpen(token));
    const key = html + String(complete);
    const current = container.children[index];
    if (current && blockKeys.get(current) === key) return;
    const block = container.ownerDocument.createElement("div");
    block.innerHTML = DOMPurify.sanitize(html, PURIFY_CONFIG);
    markScript(block);
    if (current) current.replaceWith(block);
    else container.append(block);
    blockKeys.set(block, key);
    enhanceBlock(block, complete);
  });
  while (container.children.length > tokens.length) container.lastElementChild!.remove();
}

// Web addresses go to the system browser through the host; the web view
// itself never navigates away.
function openOutside(link: HTMLAnchorElement, url: string): void {
  link.target = "_blank";
  link.rel = "noopener noreferrer";
  link.addEventListener("click", (event) => {
    if (!insideShell()) return;
    event.preventDefault();
    invoke("open_bubble_link", { url }).catch((error) => console.error("opening a link failed:", error));
  });
}

function enhanceBlock(block: HTMLElement, complete: boolean): void {
  for (const link of block.querySelectorAll("a")) {
    const href = link.getAttribute("href") ?? "";
    if (/^https?:\/\//i.test(href)) openOutside(link, href);
    else link.replaceWith(...link.childNodes);
  }

  const formulas = block.querySelectorAll<HTMLElement>("span.inlineMath, span.displayMath");
  if (formulas.length > 0) {
    import("./replyMath")
      .then(({ typeset }) => {
        for (const span of formulas) typeset(span, span.classList.contains("displayMath"));
      })
      .catch(() => {}); // without the module the formulas stay as source text
  }

  for (const code of block.querySelectorAll<HTMLElement>("pre > code")) enhanceCode(code, complete);
}

const COPIED_MS = 1500;

function enhanceCode(code: HTMLElement, complete: boolean): void {
  const pre = code.parentElement!;
  const text = (code.textContent ?? "").replace(/\n$/, "");
  const copy = pre.ownerDocument.createElement("button");
  copy.type = "button";
  copy.className = "code-copy";
  copy.textContent = t("common.copy");
  let timer: ReturnType<typeof setTimeout> | undefined;
  copy.addEventListener("click", () => {
    navigator.clipboard.writeText(text).then(
      () => {
        copy.textContent = t("common.copied");
        clearTimeout(timer);
        timer = setTimeout(() => (copy.textContent = t("common.copy")), COPIED_MS);
      },
      (error) => console.error("copying the code failed:", error),
    );
  });
  pre.append(copy);

  if (!complete) return;
  const language = [...code.classList].find((name) => name.startsWith("language-"))?.slice("language-".length) ?? "";
  if (language === "") return;
  // Load and drawing failures leave the plain code.
  if (language === "mermaid") {
    import("./replyDiagram").then(({ diagram }) => diagram(code, text)).catch(() => {});
  } else {
    import("./replyCode").then(({ colour }) => colour(code, text, language)).catch(() => {});
  }
}

// Runs of white space become one blank; more than 45 characters are cut to
// 44 and "…".
function shortenArgument(text: string): string {
  const characters = [...text.replace(/\s+/g, " ")];
  return characters.length > 45 ? characters.slice(0, 44).join("") + "…" : characters.join("");
}

// The side-car marks a turn whose model refused the tools it was offered;
// the words, and the hub's own names for where to check the model again,
// are the catalogue's.
const TOOLS_REFUSED = "tools_refused";

function toolsRefusedText(): string {
  const place = [t("nesto.settings"), t("settings.tab.brain"), t("settings.configureModel")].join(" › ");
  return t("steps.toolsRefused", { place });
}

function stepLabel(step: Step): string {
  return step.name === TOOLS_REFUSED ? toolsRefusedText() : (step.label ?? "");
}

// One line about a turn's steps: what runs now, else what was done.
export function stepsSummary(steps: readonly Step[]): string {
  const running = steps.filter((step) => step.status === "running");
  const last = running[running.length - 1];
  if (last) {
    const what = shortenArgument(last.argument ?? "");
    if (last.name === "web_search") return t("steps.searching", { what });
    if (last.name === "web_read") return t("steps.reading", { what });
    return t("steps.running", { label: last.label ?? "" });
  }
  const count = (test: (step: Step) => boolean) => steps.filter(test).length;
  const searched = count((step) => step.name === "web_search" && step.status !== "skipped");
  const read = count((step) => step.name === "web_read" && step.status === "ok");
  const readFailed = count((step) => step.name === "web_read" && step.status === "failed");
  const tools = steps.filter(
    (step) => step.name !== "web_search" && step.name !== "web_read" && step.name !== TOOLS_REFUSED,
  );
  const parts: string[] = [];
  if (steps.some((step) => step.status === "skipped")) parts.push(t("steps.noSearch"));
  if (searched > 0) parts.push(plural("steps.searched", searched));
  if (read > 0) parts.push(plural("steps.read", read));
  if (readFailed > 0) parts.push(plural("steps.readFailed", readFailed));
  if (tools.length === 1) parts.push(tools[0].label ?? "");
  else if (tools.length > 1) parts.push(plural("steps.tools", tools.length));
  if (steps.some((step) => step.name === TOOLS_REFUSED)) parts.push(toolsRefusedText());
  return parts.join(t("steps.joiner"));
}

function stepIcon(name: string): string {
  if (name === "web_search") return "🔍";
  if (name === "web_read") return "📄";
  if (name.startsWith("reminder")) return "◷";
  if (name.startsWith("library")) return "▤";
  if (name === "memory" || name === "search_history") return "✎";
  return "⚙";
}

// The steps one per line, with what each searched or read and why it failed.
export function stepsList(steps: readonly Step[]): HTMLOListElement {
  const list = document.createElement("ol");
  for (const step of steps) {
    const item = document.createElement("li");
    const icon = document.createElement("span");
    icon.setAttribute("aria-hidden", "true");
    icon.textContent = stepIcon(step.name);
    item.append(icon, ` ${stepLabel(step)}`);
    const pages = step.pages ?? [];
    const argument = step.argument ?? "";
    if (argument !== "" && !(step.name === "web_read" && pages.length > 0)) {
      item.append(` · ${shortenArgument(argument)}`);
      item.title = argument;
    }
    if (step.status === "failed" && step.reason) item.append(` · ${step.reason}`);
    if (pages.length > 0) item.append(renderSources(pages));
    list.append(item);
  }
  return list;
}

// A collapsible panel; the page keeps its open state across re-renders
// through the callback.
export function toolFold(
  label: string,
  content: Node,
  open: boolean,
  onToggle: (open: boolean) => void,
): HTMLDivElement {
  const fold = document.createElement("div");
  fold.className = "tool-fold";
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  const panel = document.createElement("div");
  panel.className = "tool-panel";
  panel.append(content);
  const show = (state: boolean) => {
    fold.dataset.open = String(state);
    button.setAttribute("aria-expanded", String(state));
    panel.toggleAttribute("inert", !state);
  };
  show(open);
  button.addEventListener("click", () => {
    open = !open;
    show(open);
    onToggle(open);
  });
  fold.append(button, panel);
  return fold;
}

// The steps' summary as a button (with a handler) or as plain small text.
export function toolLine(steps: readonly Step[], onClick?: () => void): HTMLElement {
  const line = document.createElement(onClick ? "button" : "small");
  line.className = "tool-line";
  line.textContent = stepsSummary(steps);
  if (onClick) {
    (line as HTMLButtonElement).type = "button";
    line.addEventListener("click", onClick);
  }
  return line;
}

// A usable source address: an http or https address without user name or
// password, normalised.
function sourceAddress(url: string): URL | null {
  let address: URL;
  try {
    address = new URL(url);
  } catch {
    return null;
  }
  if (address.protocol !== "http:" && address.protocol !== "https:") return null;
  if (address.username !== "" || address.password !== "") return null;
  return address;
}

// Links to the web pages a turn used; compact shows only the last one.
export function renderSources(sources: readonly Source[], compact = false): HTMLDivElement {
  const box = document.createElement("div");
  box.className = compact ? "web-sources compact" : "web-sources";
  for (const source of compact ? sources.slice(-1) : sources) {
    const address = sourceAddress(source.url);
    if (!address) continue;
    const link = document.createElement("a");
    link.href = address.href;
    link.title = address.href;
    openOutside(link, address.href);
    const host = address.hostname.replace(/^www\./i, "");
    const hostSpan = document.createElement("span");
    hostSpan.className = "source-host";
    hostSpan.textContent = compact ? t("chat.source") : host;
    const title = document.createElement("span");
    title.className = "source-title";
    title.textContent = source.title || host;
    link.append(hostSpan, title);
    box.append(link);
  }
  return box;
}

const ANSWER_MAX = 2000;

// The form for a question the pet asks during a turn. An answer goes to the
// host; the form goes away once it is taken, and stays usable after a failure.
export function questionForm(container: HTMLElement, token: string, question: Question): HTMLFieldSetElement {
  const form = document.createElement("fieldset");
  form.dataset.questionId = String(question.id);
  const legend = document.createElement("legend");
  legend.textContent = question.question;
  const input = document.createElement("input");
  input.type = "text";
  input.placeholder = t("chat.ownAnswer");
  input.maxLength = ANSWER_MAX;
  const submit = document.createElement("button");
  submit.type = "button";
  submit.textContent = t("chat.submit");
  const failure = document.createElement("small");

  const answer = async (text: string) => {
    if (form.disabled || text.trim() === "") return;
    form.disabled = true;
    failure.textContent = "";
    try {
      const taken = await invoke<unknown>("answer_question", { token, id: String(question.id), answer: text });
      if (!taken) throw t("chat.questionOver");
      form.remove();
    } catch (error) {
      form.disabled = false;
      failure.textContent = failureText(error);
    }
  };

  form.append(legend);
  for (const option of question.options) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = option;
    button.addEventListener("click", () => void answer(option));
    form.append(button);
  }
  submit.addEventListener("click", () => void answer(input.value));
  input.addEventListener("keydown", (event) => {
    // WebKit marks the Enter that ends a composition only by its key code.
    if (event.key !== "Enter" || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    void answer(input.value);
  });
  form.append(input, submit, failure);
  container.append(form);
  return form;
}

// Marks the element while the pet speaks, and lets typing stop the speech.
// Only inside the host; returns the function that stops watching.
export function watchSpeaking(element: HTMLElement, input: HTMLElement): () => void {
  if (!insideShell()) return () => {};
  const unlisten = listen<unknown>("pet-speaking", (speaking) => {
    element.toggleAttribute("data-speaking", speaking === true);
  });
  const onInput = () => {
    if (element.hasAttribute("data-speaking")) invoke("stop_speech").catch(() => {});
  };
  input.addEventListener("input", onInput);
  return () => {
    unlisten();
    input.removeEventListener("input", onInput);
  };
}
