// The earlier topics of the chat: the floating list with its search and its
// deletion (with the tasks made from a topic).
import { localizeMediaMarks } from "../chat/mediaMarks";
import { rawFailure, textElement as node } from "../chat/pageKit";
import { clockFormat, dateLocale, t } from "../i18n/language";

export interface TopicSummary {
  id: number;
  title: string;
  lastAt: number;
  turns: number;
  pet: string;
}

export interface LinkedTask {
  id: number;
  name: string;
}

export interface TopicListCallbacks {
  load(query: string): Promise<TopicSummary[]>;
  open(id: number): void | Promise<unknown>;
  linked(id: number): Promise<LinkedTask[]>;
  remove(id: number, removeTasks: boolean, expected: number[]): Promise<unknown>;
  face(pet: string): string | undefined;
  showTranslations?: () => void;
}

export interface TopicList {
  el: HTMLElement;
  refresh(): Promise<void>;
  mark(id: number | null): Promise<void>;
}

const DAY_MS = 86_400_000;
const SEARCH_DELAY_MS = 200;

export type DayBucket = "today" | "yesterday" | "week" | "earlier";

export function dayBucket(at: number, now = Date.now()): DayBucket {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const start = midnight.getTime();
  if (at >= start) return "today";
  if (at >= start - DAY_MS) return "yesterday";
  if (at >= start - 6 * DAY_MS) return "week";
  return "earlier";
}

export function topicTimeLabel(at: number, now = Date.now()): string {
  const bucket = dayBucket(at, now);
  const locale = dateLocale() || undefined;
  const options: Intl.DateTimeFormatOptions =
    bucket === "today" || bucket === "yesterday"
      ? clockFormat()
      : bucket === "week"
        ? { weekday: "short" }
        : { month: "short", day: "numeric" };
  return new Intl.DateTimeFormat(locale, options).format(new Date(at));
}

const TRASH_ICON =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path fill="currentColor" ' +
  'd="M6 1h4l1 1h3v2H2V2h3zM3 5h10l-1 10H4z"/></svg>';
const CHECK_ICON =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path fill="currentColor" ' +
  'd="M6 11.2 2.8 8 1.4 9.4 6 14l8.6-8.6L13.2 4z"/></svg>';


export function topicList(container: HTMLElement, callbacks: TopicListCallbacks): TopicList {
  const aside = node("aside", "chat-topics");
  aside.setAttribute("aria-label", t("chat.topics"));
  const search = node("input");
  search.type = "search";
  search.placeholder = t("chat.searchTopics");
  search.setAttribute("aria-label", t("chat.searchTopics"));
  const list = node("ul", "chat-topics-list");
  aside.append(search, list);
  if (callbacks.showTranslations) {
    const entry = node("button", "chat-translations-entry", t("chat.translations"));
    entry.type = "button";
    entry.addEventListener("click", () => callbacks.showTranslations?.());
    aside.append(entry);
  }
  container.append(aside);

  let current: number | null = null;
  // Only the newest load may fill the list; an older answer arriving late
  // would show results for text no longer in the field.
  let generation = 0;

  const empty = (text: string) => {
    const item = node("li", "chat-topics-empty", text);
    list.replaceChildren(item);
  };

  async function refresh(): Promise<void> {
    const mine = ++generation;
    const query = search.value;
    let topics: TopicSummary[];
    try {
      topics = await callbacks.load(query);
    } catch (error) {
      if (mine === generation) empty(rawFailure(error));
      return;
    }
    if (mine !== generation) return;
    if (topics.length === 0) return empty(t(query !== "" ? "chat.noMatch" : "chat.noTopics"));
    const items: HTMLElement[] = [];
    let lastBucket: DayBucket | null = null;
    for (const topic of topics) {
      const bucket = dayBucket(topic.lastAt);
      if (bucket !== lastBucket) items.push(node("li", "chat-topics-day", t(`chat.day.${bucket}`)));
      lastBucket = bucket;
      items.push(entry(topic));
    }
    list.replaceChildren(...items);
  }

  function entry(topic: TopicSummary): HTMLLIElement {
    const item = node("li", "chat-topic");
    const title = localizeMediaMarks(topic.title) || t("chat.emptyTopic");
    const open = node("button", "topic-open");
    open.type = "button";
    if (topic.id === current) open.setAttribute("aria-current", "true");
    const face = node("img", "topic-face");
    face.alt = "";
    const address = callbacks.face(topic.pet);
    if (address) face.src = address;
    else face.hidden = true;
    open.append(face, node("span", "topic-title", title), node("time", "topic-time", topicTimeLabel(topic.lastAt)));
    open.addEventListener("click", () => void callbacks.open(topic.id));
    const remove = node("button", "topic-remove");
    remove.type = "button";
    remove.innerHTML = TRASH_ICON;
    remove.setAttribute("aria-label", t("chat.deleteTopic", { title }));
    remove.title = remove.getAttribute("aria-label")!;
    remove.addEventListener("click", () => void askDelete(item, topic.id, title, remove));
    item.append(open, remove);
    return item;
  }

  async function askDelete(item: HTMLLIElement, id: number, title: string, remove: HTMLButtonElement): Promise<void> {
    remove.disabled = true;
    let tasks: LinkedTask[];
    try {
      tasks = await callbacks.linked(id);
    } catch (error) {
      remove.disabled = false;
      item.append(node("small", "topic-failure", rawFailure(error)));
      return;
    }
    const group = node("fieldset", "topic-delete-confirm");
    group.append(node("legend", "", t("chat.deleteAsk", { title })));
    let both: HTMLInputElement | null = null;
    if (tasks.length > 0) {
      const names = node("ul", "topic-tasks");
      names.setAttribute("aria-label", t("chat.linkedTasks"));
      for (const task of tasks) names.append(node("li", "", task.name));
      const choice = (label: string, checked: boolean) => {
        const wrap = node("label");
        const input = node("input");
        input.type = "radio";
        input.name = `topic-delete-${id}`;
        input.checked = checked;
        wrap.append(input, ` ${label}`);
        group.append(wrap);
        return input;
      };
      group.append(names);
      choice(t("chat.deleteChatOnly"), true);
      both = choice(t("chat.deleteBoth"), false);
    }
    const confirm = node("button", "topic-confirm");
    confirm.type = "button";
    confirm.innerHTML = CHECK_ICON;
    confirm.setAttribute("aria-label", t("common.confirmDelete"));
    confirm.title = t("common.confirmDelete");
    const cancel = node("button", "topic-cancel", t("common.cancel"));
    cancel.type = "button";
    const alert = node("p", "topic-alert");
    alert.setAttribute("role", "alert");
    group.append(confirm, cancel, alert);
    item.replaceChildren(group);
    cancel.focus();

    cancel.addEventListener("click", () => void refresh());
    confirm.addEventListener("click", async () => {
      group.disabled = true;
      try {
        await callbacks.remove(id, both?.checked === true, tasks.map((task) => task.id));
      } catch (error) {
        group.disabled = false;
        alert.textContent = rawFailure(error);
        return;
      }
      await refresh();
    });
  }

  let timer: ReturnType<typeof setTimeout> | undefined;
  search.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => void refresh(), SEARCH_DELAY_MS);
  });

  return {
    el: aside,
    refresh,
    mark: (id) => {
      current = id;
      return refresh();
    },
  };
}
