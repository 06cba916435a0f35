// The conversation log of the chat window: the messages of the open topic,
// the running turn's reply as it streams, and the failure notes.
import { splitMediaPrefix } from "../chat/mediaMarks";
import { renderReply, renderSources, stepsList, stepsSummary, toolFold, type Source, type Step } from "../chat/renderReply";
import { markScript } from "../chat/script";
import { textElement as node } from "../chat/pageKit";
import { clockText, dateLocale, plural, t } from "../i18n/language";

export interface PlacedStep extends Step {
  textOffset?: number;
}

export interface UserMessage {
  role: "user";
  text: string;
  at: number;
  image?: string;
  imageTurn?: number;
  hadImage?: boolean;
  files?: string[];
}

export interface PetMessage {
  role: "pet";
  text: string;
  at: number;
  id?: number;
  steps?: PlacedStep[] | null;
  sources?: Source[];
  streaming?: boolean;
  showSteps?: boolean;
  showSources?: boolean;
  expandedGroups?: Set<number>;
}

export interface NoteMessage {
  role: "note";
  text: string;
  at: number;
  error?: boolean;
}

export type Message = UserMessage | PetMessage | NoteMessage;

// A stored turn as the host sends it.
export interface ChatTurn {
  id: number | null;
  thumbnail?: string;
  steps: unknown;
  sources: unknown;
  question: string;
  answer: string;
  at: number;
}

const TIME_GAP_MS = 600_000;
const NEAR_BOTTOM_PX = 80;
const COPIED_MS = 1500;

export function turnsToMessages(turns: readonly ChatTurn[]): Message[] {
  const messages: Message[] = [];
  for (const turn of turns) {
    const media = splitMediaPrefix(turn.question, turn.thumbnail !== undefined);
    const user: UserMessage = { role: "user", text: media.rest, at: turn.at, hadImage: media.hadImage };
    if (turn.thumbnail !== undefined) user.image = turn.thumbnail;
    if (turn.id !== null) user.imageTurn = turn.id;
    if (media.files) user.files = media.files;
    messages.push(user);
    const steps = Array.isArray(turn.steps) ? (turn.steps as PlacedStep[]) : null;
    if (turn.answer !== "" || (steps?.length ?? 0) > 0) {
      const pet: PetMessage = { role: "pet", text: turn.answer, at: turn.at, steps };
      if (turn.id !== null) pet.id = turn.id;
      if (Array.isArray(turn.sources) && turn.sources.length > 0) pet.sources = turn.sources as Source[];
      messages.push(pet);
    }
  }
  return messages;
}

const placed = (steps: readonly PlacedStep[]) =>
  steps.every((step) => Number.isInteger(step.textOffset) && step.textOffset! >= 0);

export const isToolTurn = (message: PetMessage) => (message.steps?.length ?? 0) > 0 && placed(message.steps!);

function timeLine(at: number): string {
  const date = new Date(at);
  const locale = dateLocale() || undefined;
  const clock = clockText(date);
  const today = new Date();
  if (date.toDateString() === today.toDateString()) return t("chat.todayAt", { clock });
  return `${new Intl.DateTimeFormat(locale, { month: "long", day: "numeric" }).format(date)} ${clock}`;
}


export interface LogCallbacks {
  viewImage(image: string, turn: number | undefined): void;
}

export interface ChatLog {
  readonly messages: readonly Message[];
  set(messages: Message[]): void;
  add(...messages: Message[]): void;
  patch(fields: Partial<PetMessage>): void;
  removeLast(): void;
  scrollToTurn(id: number): void;
}

export function chatLog(log: HTMLElement, callbacks: LogCallbacks): ChatLog {
  let messages: Message[] = [];
  const nearBottom = () => log.scrollHeight - log.scrollTop - log.clientHeight < NEAR_BOTTOM_PX;
  const toBottom = () => (log.scrollTop = log.scrollHeight);

  function render(): void {
    const follow = nearBottom();
    if (messages.length === 0) {
      log.replaceChildren(node("p", "chat-empty", t("chat.empty")));
    } else {
      log.replaceChildren(...messages.flatMap((_, index) => rowsOf(index)));
    }
    if (follow) toBottom();
  }

  // The time line (when one is due) and the row of one message.
  function rowsOf(index: number): HTMLElement[] {
    const message = messages[index];
    const before = messages[index - 1];
    const rows: HTMLElement[] = [];
    if (!before || message.at - before.at >= TIME_GAP_MS) rows.push(node("div", "chat-time", timeLine(message.at)));
    rows.push(row(index));
    return rows;
  }

  function row(index: number): HTMLElement {
    const message = messages[index];
    if (message.role === "note") {
      const note = node("div", "chat-note", message.text);
      if (message.error) note.dataset.error = "";
      return note;
    }
    const element = node("div", "chat-row");
    element.dataset.role = message.role;
    const next = messages[index + 1];
    if (!next || next.role !== message.role) element.dataset.tail = "";
    if (message.role === "user") fillUser(element, message);
    else fillPet(element, message);
    return element;
  }

  function fillUser(element: HTMLElement, message: UserMessage): void {
    if (message.image) {
      const open = node("button", "chat-picture");
      open.type = "button";
      open.setAttribute("aria-label", t("chat.zoomImage"));
      const image = node("img");
      image.src = message.image;
      image.alt = t("chat.yourImage");
      open.append(image);
      open.addEventListener("click", () => callbacks.viewImage(message.image!, message.imageTurn));
      element.append(open);
    }
    const bubble = node("div", "chat-bubble");
    if (!message.image && message.hadImage) bubble.append(node("span", "chat-tag", t("chat.image")));
    for (const name of message.files ?? []) bubble.append(node("span", "chat-tag", `📄 ${name}`));
    const text = node("span", "chat-text", message.text);
    markScript(text);
    bubble.append(text);
    element.append(bubble);
  }

  function fillPet(element: HTMLElement, message: PetMessage): void {
    if (message.id !== undefined) element.dataset.turn = String(message.id);
    const steps = message.steps ?? [];
    let rest = message.text;
    let bubble: HTMLElement | null = null;
    if (isToolTurn(message)) {
      const pos = interleave(element, message);
      rest = message.text.slice(pos);
      element.dataset.cut = String(pos);
      if (rest.trim() !== "" || message.sources?.length || message.streaming) bubble = node("div", "chat-bubble");
    } else {
      bubble = node("div", "chat-bubble");
      if (steps.length === 1 && steps[0].status === "skipped") {
        bubble.append(node("small", "chat-step-line", steps[0].label ?? ""));
      } else if (steps.length > 0) {
        bubble.append(toolFold(stepsSummary(steps), stepsList(steps), message.showSteps === true, (open) => (message.showSteps = open)));
      }
    }
    if (!bubble) return;
    if (message.streaming) bubble.dataset.streaming = "";
    const reply = node("div", "chat-reply");
    if (message.streaming && rest === "") reply.append(dots());
    else renderReply(reply, rest, message.streaming === true);
    bubble.append(reply);
    if (message.sources?.length) {
      const label = message.steps ? plural("chat.sources", message.sources.length) : t("chat.oldSources", { n: message.sources.length });
      bubble.append(toolFold(label, renderSources(message.sources), message.showSources === true, (open) => (message.showSources = open)));
    }
    element.append(bubble);
    const copyText = rest.trim() !== "" ? rest : message.text;
    if (!message.streaming && copyText.trim() !== "") element.append(copyButton(copyText));
  }

  // Lays out a tool turn's text and steps in the order they happened;
  // returns where the rest of the reply starts.
  function interleave(element: HTMLElement, message: PetMessage): number {
    const steps = message.steps!;
    const text = message.text;
    const open = (message.expandedGroups ??= new Set<number>());
    let pos = 0;
    let c = 0;
    while (c < steps.length) {
      const cut = Math.max(pos, Math.min(steps[c].textOffset!, text.length));
      const part = text.slice(pos, cut);
      if (part.trim() !== "") {
        const bubble = node("div", "chat-bubble chat-part");
        renderReply(bubble, part);
        element.append(bubble);
      }
      const group: PlacedStep[] = [];
      const index = c;
      while (c < steps.length && (c === index || Math.min(steps[c].textOffset!, text.length) <= cut)) group.push(steps[c++]);
      element.append(
        toolFold(stepsSummary(group), stepsList(group), open.has(index), (isOpen) => {
          if (isOpen) open.add(index);
          else open.delete(index);
        }),
      );
      pos = cut;
    }
    return pos;
  }

  function dots(): HTMLElement {
    const waiting = node("span", "chat-dots");
    waiting.append(node("i"), node("i"), node("i"));
    return waiting;
  }

  function copyButton(text: string): HTMLButtonElement {
    const copy = node("button", "chat-copy", t("common.copy"));
    copy.type = "button";
    let timer: ReturnType<typeof setTimeout> | undefined;
    copy.addEventListener("click", () => {
      navigator.clipboard.writeText(text).then(
        () => {
          copy.textContent = t("common.copied");
          clearTimeout(timer);
          timer = setTimeout(() => (copy.textContent = t("common.copy")), COPIED_MS);
        },
        (error: unknown) => console.error("copying the reply failed:", error),
      );
    });
    return copy;
  }

  function lastRow(): HTMLElement | null {
    const rows = log.querySelectorAll<HTMLElement>(":scope > .chat-row, :scope > .chat-note");
    return rows[rows.length - 1] ?? null;
  }

  function patch(fields: Partial<PetMessage>): void {
    const last = messages[messages.length - 1];
    if (!last || last.role !== "pet") return;
    const onlyText = Object.keys(fields).every((key) => key === "text") && last.streaming === true;
    Object.assign(last, fields);
    const current = lastRow();
    const reply = current?.querySelector<HTMLElement>(".chat-bubble:not(.chat-part) > .chat-reply");
    if (onlyText && current && reply) {
      // A growing reply re-renders only its own blocks, unless the text has
      // now reached a step and the layout of the turn changes.
      const cut = Number(current.dataset.cut ?? "0");
      const stillCut = !isToolTurn(last) || interleaveCut(last) === cut;
      if (stillCut) {
        const follow = nearBottom();
        const rest = last.text.slice(cut);
        if (rest === "") reply.replaceChildren(dots());
        else {
          reply.querySelector(".chat-dots")?.remove();
          renderReply(reply, rest, true);
        }
        if (follow) toBottom();
        return;
      }
    }
    const follow = nearBottom();
    const fresh = row(messages.length - 1);
    if (current) current.replaceWith(fresh);
    else render();
    if (follow) toBottom();
  }

  return {
    get messages() {
      return messages;
    },
    set(next) {
      messages = next;
      render();
      toBottom();
    },
    add(...added) {
      const start = messages.length;
      messages = [...messages, ...added];
      render();
      const rows = log.querySelectorAll<HTMLElement>(":scope > .chat-row, :scope > .chat-note");
      for (const element of [...rows].slice(start)) element.dataset.pop = "";
      toBottom();
    },
    patch,
    removeLast() {
      messages = messages.slice(0, -1);
      render();
    },
    scrollToTurn(id) {
      const target = log.querySelector<HTMLElement>(`.chat-row[data-turn="${id}"]`);
      if (!target) return;
      log.scrollTop = target.offsetTop - log.offsetTop - (log.clientHeight - target.offsetHeight) / 2;
    },
  };
}

// Where the rest of a tool turn's reply starts for its current text.
function interleaveCut(message: PetMessage): number {
  const steps = message.steps!;
  let pos = 0;
  for (const step of steps) pos = Math.max(pos, Math.min(step.textOffset!, message.text.length));
  return pos;
}
