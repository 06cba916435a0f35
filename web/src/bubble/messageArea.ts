// The bubble's message area: the topic's earlier exchanges, the user's
// message, the answer as it streams in at a reading pace (rendered as
// Markdown), and where the view stands. The view follows the end of the
// area, where the turn being answered and the cards that come into a chat
// stand, until the user scrolls away from it; scrolling back to the end
// follows again. The area's own height changes often (a note or a card
// lifts its line limit while it shows), and each change would otherwise
// leave the view somewhere in the older text above.
import type { CompanionMotion } from "../chat/companionMotion";
import { renderReply } from "../chat/renderReply";
import { markScript } from "../chat/script";
import { historyThread, type HistoryThread } from "./thread";
import { hideCutLine } from "./topEdge";
import { Typewriter } from "./typewriter";

// The page's clock: animation frames and the time they run at. Tests drive
// their own frames.
export interface FrameClock {
  frame(callback: () => void): void;
  now(): number;
}

export interface MessageElements {
  messages: HTMLElement;
  thread: HTMLElement;
  mine: HTMLElement;
  answer: HTMLElement;
}

export interface MessageAreaHooks {
  // A request runs: the answer paints as a live (still growing) reply.
  running(): boolean;
  // Before each paint of the answer, and after it.
  painting(): void;
  painted(): void;
  // Everything of a finished answer is shown.
  drained(): void;
}

export interface MessageArea {
  readonly thread: HistoryThread;
  // The user's message of the exchange on screen.
  question: string;
  // The answer as shown, and with what still waits to show.
  readonly shown: string;
  readonly whole: string;
  push(delta: string): void;
  rewind(text: string): void;
  finish(text: string): void;
  // A stopped request keeps what it showed, or shows `text`.
  stop(text: string): void;
  // An answer shown at once: rendered, or as plain text.
  showReply(text: string): void;
  showText(text: string): void;
  // Empties the answer; the view follows the end again.
  clear(): void;
  keepLatest(): void;
  // Scrolls a card that stands in the area into view.
  reveal(target: HTMLElement): void;
  overflowing(): boolean;
  trimTopEdge(): void;
  dispose(): void;
}

export function messageArea(
  parts: MessageElements,
  clock: FrameClock,
  motion: Pick<CompanionMotion, "cps" | "maxCps" | "backlog">,
  hooks: MessageAreaHooks,
): MessageArea {
  const { messages, mine, answer } = parts;
  let following = true;
  // Set by the user's own ways of scrolling; the scroll events that follow
  // them decide whether the area still follows its end.
  let userScrolling = false;
  const atEnd = () => messages.scrollHeight - messages.scrollTop - messages.clientHeight <= 3;
  const scrollArea = (top: number) => {
    userScrolling = false;
    messages.scrollTop = top;
  };
  function keepLatest(): void {
    if (following && !atEnd()) scrollArea(messages.scrollHeight);
  }
  const byUser = () => {
    userScrolling = true;
  };
  for (const event of ["wheel", "pointerdown", "keydown", "touchstart"]) {
    messages.addEventListener(event, byUser, { passive: true });
  }
  // Once a frame at most: the edge is measured from the laid-out lines.
  let edgePending = false;
  const trimTopEdge = () => {
    if (edgePending) return;
    edgePending = true;
    clock.frame(() => {
      edgePending = false;
      hideCutLine(messages);
    });
  };
  messages.addEventListener("scroll", () => {
    if (userScrolling) following = atEnd();
    trimTopEdge();
  });

  const thread = historyThread(parts.thread, messages, () => {
    // The exchange of this bubble stands below the thread: while there is
    // one, it stays in view; otherwise the newest earlier one shows.
    if (mine.textContent !== "") return keepLatest();
    thread.showLatest();
    following = atEnd();
  });

  // A card taller than the area shows from its top, and the area then no
  // longer follows its end.
  function reveal(target: HTMLElement): void {
    if (target.hidden) return;
    const area = messages.getBoundingClientRect();
    const box = target.getBoundingClientRect();
    if (box.bottom > area.bottom) scrollArea(messages.scrollTop + Math.min(box.bottom - area.bottom, box.top - area.top));
    else if (box.top < area.top) scrollArea(messages.scrollTop - (area.top - box.top));
    following = atEnd();
  }

  const stream = answerStream(answer, clock, new Typewriter(motion), hooks);
  return {
    thread,
    get question() {
      return mine.textContent ?? "";
    },
    set question(text: string) {
      mine.textContent = text;
      markScript(mine);
    },
    get shown() {
      return stream.typewriter.visible;
    },
    get whole() {
      return stream.typewriter.visible + stream.typewriter.queued;
    },
    push: stream.push,
    rewind: stream.rewind,
    finish: stream.finish,
    stop: stream.stop,
    showReply(text) {
      stream.typewriter.rewind(text);
      stream.typewriter.finish(text);
      renderReply(answer, text);
    },
    showText(text) {
      answer.classList.remove("rich-reply");
      answer.textContent = text;
    },
    clear() {
      answer.replaceChildren();
      stream.typewriter.reset();
      following = true;
    },
    keepLatest,
    reveal,
    overflowing: () => messages.scrollHeight > messages.clientHeight + 1,
    trimTopEdge,
    dispose: () => stream.typewriter.reset(),
  };
}

// The answer's typewriter, run by the page's animation frames: one frame is
// asked for while characters wait, none while the queue is empty.
function answerStream(answer: HTMLElement, clock: FrameClock, typewriter: Typewriter, hooks: MessageAreaHooks) {
  let framing = false;
  let lastFrame = 0;
  function schedule(): void {
    if (framing) return;
    framing = true;
    lastFrame = clock.now();
    clock.frame(onFrame);
  }
  function onFrame(): void {
    framing = false;
    const now = clock.now();
    const grew = typewriter.advance((now - lastFrame) / 1000);
    if (grew || typewriter.drained) paint();
    if (typewriter.drained) return hooks.drained();
    // While the queue is empty the next delta or the finish asks again.
    if (typewriter.waiting > 0) {
      framing = true;
      lastFrame = now;
      clock.frame(onFrame);
    }
  }
  function paint(): void {
    hooks.painting();
    renderReply(answer, typewriter.visible, hooks.running() && !typewriter.drained);
    hooks.painted();
  }
  return {
    typewriter,
    push(delta: string) {
      typewriter.push(delta);
      schedule();
    },
    rewind(text: string) {
      typewriter.rewind(text);
      paint();
    },
    finish(text: string) {
      typewriter.finish(text);
      schedule();
    },
    stop(text: string) {
      typewriter.stop(text);
      schedule();
    },
  };
}
