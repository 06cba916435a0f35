// The home's card of the most recent chat: its pet, its title and when it
// was, with a key that takes the chat up again.
import { t } from "../../i18n/language";
import { topicTimeLabel, type TopicSummary } from "../../chatwindow/chatTopics";
import { action, cardFrame, make, type CardSettings, type HomeCard, type Invoke, type Listen } from "./card";

export interface ChatsCardOptions {
  doc: Document;
  invoke: Invoke;
  listen: Listen;
  inApp: boolean;
  face: (petId: string) => Promise<string>;
}

export function mountChatsCard({ doc, invoke, listen, inApp, face }: ChatsCardOptions): HomeCard {
  const { element, side, body } = cardFrame(doc, "chats", t("home.w.chats"));
  const openChat = () => {
    if (inApp) invoke("open_chat_window").catch(() => {});
  };
  let generation = 0;

  const drawEmpty = () => {
    side.textContent = "";
    body.replaceChildren(make(doc, "p", "home-note", t("home.chatsEmpty")), action(doc, "home-chats-go", t("home.chatsGo"), openChat));
  };

  const draw = (topic: TopicSummary, mine: number) => {
    side.textContent = topicTimeLabel(topic.lastAt);
    const picture = make(doc, "img", "home-chats-face");
    picture.alt = "";
    picture.hidden = true;
    void face(topic.pet).then((address) => {
      if (mine !== generation || !address) return;
      picture.src = address;
      picture.hidden = false;
    });
    const line = make(doc, "div", "home-chats-topic");
    line.append(picture, make(doc, "p", "home-chats-title", topic.title));
    const resume = action(doc, "home-chats-resume", t("home.chatsResume"), () => {
      if (!inApp) return;
      void invoke("reopen_chat_topic", { id: topic.id }).then(openChat, () => {});
    });
    body.replaceChildren(line, resume);
  };

  async function reload(): Promise<void> {
    const mine = ++generation;
    let first: TopicSummary | undefined;
    try {
      const topics = inApp ? await invoke<TopicSummary[]>("chat_topics", { query: "" }) : [];
      first = Array.isArray(topics) ? topics[0] : undefined;
    } catch {
      first = undefined;
    }
    if (mine !== generation) return;
    if (first) draw(first, mine);
    else drawEmpty();
  }

  const again = () => {
    if (element.isConnected) void reload();
  };
  doc.defaultView?.addEventListener("focus", again);
  listen("companion-settings", again);
  drawEmpty();
  return { id: "chats", element, offered: (settings: CardSettings) => settings.enabled === true, reload };
}
