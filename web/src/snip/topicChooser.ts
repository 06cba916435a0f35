// Where the snip card sends a question: a new topic, or one of the chat's
// topics with the open one marked and chosen. It owns which load is the
// latest; the chooser stays off while one runs.
import { element } from "../chat/pageKit";
import { t } from "../i18n/language";

interface TopicSummary {
  id: number;
  title: string;
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface TopicChooser {
  readonly element: HTMLSelectElement;
  // The chosen topic, null for a new one.
  readonly chosen: number | null;
  readonly ready: boolean;
  // Reads the topics again, choosing `select` when given; `failed` says a
  // load that failed. The chooser comes back on only while `still()` holds.
  load(select: number | undefined, still: () => boolean): Promise<void>;
}

export function topicChooser(call: Invoke, failed: () => void): TopicChooser {
  const chooser = element("select", "snip-topics", { "aria-label": t("snip.sendToChat") });
  let loading = 0;
  return {
    element: chooser,
    get chosen() {
      return chooser.value === "" ? null : Number(chooser.value);
    },
    get ready() {
      return !chooser.disabled;
    },
    async load(select, still) {
      const ticket = ++loading;
      const fresh = element("option", "", { value: "" });
      fresh.textContent = t("chat.newTopic");
      chooser.replaceChildren(fresh);
      chooser.disabled = true;
      try {
        const answer = await call<{ current: number | null; topics: TopicSummary[] }>("snip_topics");
        if (ticket !== loading) return;
        for (const topic of answer.topics ?? []) {
          const option = element("option", "", { value: String(topic.id) });
          const label = topic.title ? topic.title : t("snip.untitled");
          option.textContent = topic.id === answer.current ? t("snip.current") + label : label;
          if (topic.id === answer.current) option.selected = true;
          chooser.append(option);
        }
        if (select !== undefined) chooser.value = String(select);
      } catch {
        if (ticket === loading) failed();
      }
      if (ticket === loading && still()) chooser.disabled = false;
    },
  };
}
