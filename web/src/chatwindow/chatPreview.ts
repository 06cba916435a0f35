// The chat window's back end outside the program (a page opened in a plain
// browser for design work): sample conversations and topics in memory, and
// answers that stream in as the side-car's would.
import { t } from "../i18n/language";
import type { ChatTurn } from "./log";
import type { TopicSummary } from "./chatTopics";

export type SampleKind = "empty" | "talk" | "image";

type Handler = (payload: unknown) => void;

export interface ChatBackend {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
}

export interface PreviewBackend extends ChatBackend {
  // Loads a sample conversation and tells the page.
  use(kind: SampleKind): void;
}

const START_MS = 300;
const CHAR_MS = 30;
const MINUTE = 60_000;

function sampleTurns(kind: SampleKind, now: number): ChatTurn[] {
  const turn = (id: number, question: string, answer: string, ago: number): ChatTurn =>
    ({ id, question, answer, at: now - ago, steps: null, sources: [], timeNote: "", pet: "motu" }) as unknown as ChatTurn;
  if (kind === "empty") return [];
  if (kind === "image")
    return [
      turn(21, `${t("host.topicMedia.image")}${t("chat.whatIsThis")}`, "A tabby cat asleep on a keyboard.", 12 * MINUTE),
      turn(22, "Is it comfortable?", "Warm keys, soft hum: a cat's favourite spot.", 11 * MINUTE),
    ];
  return [
    turn(11, "Will it rain tomorrow?", "Rain tomorrow afternoon, so bring an umbrella.", 40 * MINUTE),
    turn(12, "And the day after?", "Clear skies and **22°C**.", 39 * MINUTE),
    turn(13, "Thanks!", "Any time.", 2 * MINUTE),
  ];
}

export function previewBackend(): PreviewBackend {
  const handlers = new Map<string, Set<Handler>>();
  const tell = (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler(payload));
  const now = Date.now();
  let topics: TopicSummary[] = [
    { id: 1, title: "Will it rain tomorrow?", lastAt: now - 2 * MINUTE, turns: 3, pet: "motu" },
    { id: 2, title: "A sleepy cat", lastAt: now - 26 * 3_600_000, turns: 2, pet: "motu" },
    { id: 3, title: "Packing list for the trip", lastAt: now - 6 * 86_400_000, turns: 4, pet: "motu" },
  ];
  const samples: Record<number, SampleKind> = { 1: "talk", 2: "image", 3: "talk" };
  let open: number | null = 1;
  let turns = sampleTurns("talk", now);
  let running: { token: string; stop(): void } | null = null;

  const send = (args: Record<string, unknown>) =>
    new Promise<{ text: string }>((resolve, reject) => {
      const token = String(args.token ?? "");
      const text = String(args.text ?? "");
      const files = Array.isArray(args.files) ? (args.files as { name?: string }[]) : [];
      let answer = "（预览）收到";
      if (typeof args.image === "string") answer += "一张图片和";
      if (files.length) answer += `${files.length}个文件和`;
      answer += `：${Array.from(text).slice(0, 40).join("")}`;
      const chars = Array.from(answer);
      let sent = 0;
      let timer = setTimeout(function next() {
        if (sent < chars.length) {
          tell("brain-event", { method: "chat.delta", params: { token, delta: chars[sent++] } });
          timer = setTimeout(next, CHAR_MS);
          return;
        }
        running = null;
        let question = text;
        if (files.length) question = `${t("host.topicMedia.file", { name: files.map((file) => file.name).join("、") })}${question}`;
        if (typeof args.image === "string") question = `${t("host.topicMedia.image")}${question}`;
        turns = [...turns, { id: Date.now(), question, answer, at: Date.now(), steps: null, sources: [], timeNote: "", pet: "motu" } as unknown as ChatTurn];
        resolve({ text: answer });
      }, START_MS);
      running = {
        token,
        stop: () => {
          clearTimeout(timer);
          running = null;
          reject("stopped");
        },
      };
    });

  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    current_chat_topic: () => ({ id: turns.length ? open : null, turns }),
    send_chat: send,
    cancel_chat: ({ token }) => {
      if (running && running.token === token) running.stop();
      return null;
    },
    new_topic: () => {
      turns = [];
      open = null;
      return null;
    },
    chat_topics: ({ query }) => {
      const wanted = String(query ?? "").toLowerCase();
      return topics.filter((topic) => topic.title.toLowerCase().includes(wanted));
    },
    linked_topic_tasks: () => [],
    delete_chat_topic: ({ id }) => {
      topics = topics.filter((topic) => topic.id !== id);
      if (open === id) {
        open = null;
        turns = [];
      }
      tell("chat-updated", null);
      return null;
    },
    reopen_chat_topic: ({ id }) => {
      open = Number(id);
      turns = sampleTurns(samples[open] ?? "talk", Date.now());
      return null;
    },
    list_documents: () => [
      { id: 1, name: "Handbook.pdf" },
      { id: 2, name: "Notes.md" },
    ],
    import_document: () => 3,
    companion_settings: () => ({ enabled: true, search: null, followSearch: true, service: "openai", baseUrl: "" }),
    get_state: () => ({ pets: [{ id: "motu", displayName: t("demo.makePet.name") }], settings: { activeId: "motu" } }),
    chat_window_state: () => ({ pinned: true, translations: false }),
    chat_snip_status: () => ({ state: "ready" }),
  };

  return {
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      const answer = answers[name];
      // What the preview does not imitate does nothing.
      return (answer ? await answer(args) : null) as T;
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      const set = handlers.get(event) ?? new Set<Handler>();
      set.add(handler as Handler);
      handlers.set(event, set);
      return () => set.delete(handler as Handler);
    },
    use(kind) {
      turns = sampleTurns(kind, Date.now());
      open = kind === "empty" ? null : kind === "image" ? 2 : 1;
      tell("chat-updated", null);
    },
  };
}
