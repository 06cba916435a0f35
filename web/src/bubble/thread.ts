// The earlier exchanges of the bubble's topic, paged in above the current
// one from the chat history a few at a time.
import { invoke } from "../bridge";
import { localizeMediaMarks } from "../chat/mediaMarks";
import { renderReply } from "../chat/renderReply";
import { markScript } from "../chat/script";
import { t } from "../i18n/language";

interface HistoryPage {
  topic: number | null;
  before: number | null;
  turns: { question: string; answer: string }[];
}

export interface HistoryThread {
  reset(): void;
  open(topic: number | null, cursor: number | null): void;
  continued(topic: number): void;
  append(question: string, answer: string): void;
  // Scrolls to the newest exchange of the thread, from its first line.
  showLatest(): void;
}

// Within this many pixels of the top, scrolling up loads the older page.
const TOP_SLACK = 2;

// `thread` is the container above the current exchange, `area` the scrolling
// message area that holds it. Once a first page is in, `placeFirstPage` puts
// the view where the bubble wants it (a turn being answered below the thread
// stays in view); without it, the newest exchange shows.
export function historyThread(
  thread: HTMLElement,
  area: HTMLElement,
  placeFirstPage?: () => void,
): HistoryThread {
  let topic: number | null = null;
  let cursor: number | null = null;
  // A reset makes every answer that is still on its way stale.
  let generation = 0;
  let loading = false;
  let failed = false;

  const older = document.createElement("button");
  older.type = "button";
  older.className = "bubble-older";
  older.textContent = t("bubble.older");
  older.hidden = true;
  thread.replaceChildren(older);
  thread.hidden = true;

  const exchanges = () => thread.querySelectorAll(":scope > .bubble-exchange").length;
  const showThread = () => {
    thread.hidden = exchanges() === 0 && !failed;
  };

  function exchange(question: string, answer: string): HTMLElement {
    const group = document.createElement("div");
    group.className = "bubble-exchange";
    for (const [who, text] of [["mine", question], ["theirs", answer]] as const) {
      const line = document.createElement(who === "theirs" ? "div" : "p");
      line.className = "bubble-msg";
      line.dataset.who = who;
      // An answer looks as it did when it arrived; what the user typed stays
      // as typed, with the stored marks of its picture or files in the
      // interface's language.
      if (who === "theirs") renderReply(line, text);
      else {
        line.textContent = localizeMediaMarks(text);
        markScript(line);
      }
      group.append(line);
    }
    return group;
  }

  // The newest exchange from its first line: the end of the thread, unless
  // that exchange is taller than the area and its start would be cut.
  function scrollToLatest(): void {
    const bottom = area.scrollHeight - area.clientHeight;
    const latest = thread.lastElementChild;
    if (!(latest instanceof HTMLElement) || latest === older) return void (area.scrollTop = bottom);
    const start = latest.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    area.scrollTop = Math.max(0, Math.min(bottom, start));
  }

  async function load(initial: boolean): Promise<void> {
    if (loading || (!initial && cursor === null)) return;
    loading = true;
    const mine = generation;
    const asked = topic;
    try {
      const page = await invoke<HistoryPage | null>("bubble_history_page", { topic, before: cursor });
      if (mine !== generation || !page || typeof page !== "object") return;
      if (initial && asked !== null && page.topic !== asked) return;
      failed = false;
      const first = older.nextElementSibling as HTMLElement | null;
      const firstTop = first?.offsetTop ?? 0;
      const fragment = document.createDocumentFragment();
      for (const turn of page.turns ?? []) fragment.append(exchange(turn.question, turn.answer));
      older.after(fragment);
      topic = page.topic;
      cursor = page.before;
      older.textContent = t("bubble.older");
      older.hidden = cursor === null;
      showThread();
      if (initial) (placeFirstPage ?? scrollToLatest)();
      else if (first) area.scrollTop += first.offsetTop - firstTop;
    } catch {
      if (mine !== generation) return;
      failed = true;
      older.textContent = t("bubble.olderRetry");
      older.hidden = false;
      showThread();
    } finally {
      if (mine === generation) loading = false;
    }
  }

  older.addEventListener("click", () => void load(cursor === null));
  const nearTop = () => !thread.hidden && area.scrollTop <= TOP_SLACK;
  area.addEventListener("scroll", () => {
    if (nearTop()) void load(false);
  });
  area.addEventListener("wheel", (event) => {
    if (event.deltaY < 0 && nearTop()) void load(false);
  });

  const reset = () => {
    generation += 1;
    loading = false;
    failed = false;
    topic = null;
    cursor = null;
    older.hidden = true;
    older.textContent = t("bubble.older");
    thread.replaceChildren(older);
    thread.hidden = true;
  };

  return {
    reset,
    open(nextTopic, nextCursor) {
      reset();
      topic = nextTopic;
      cursor = nextCursor;
      void load(true);
    },
    continued(nextTopic) {
      if (topic !== null && topic !== nextTopic) reset();
      topic = nextTopic;
    },
    append(question, answer) {
      thread.append(exchange(question, answer));
      showThread();
    },
    showLatest: scrollToLatest,
  };
}
