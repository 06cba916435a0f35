// The snip card's buttons and question: copy the text (or the selection),
// copy the picture, translate, and ask about the picture or the selection in
// a topic of the chat. Each button says for a moment how its copy went. It
// owns the timers of those words.
import { failureText } from "../i18n/failures";
import { t } from "../i18n/language";
import { element, textElement } from "../chat/pageKit";
import type { TopicChooser } from "./topicChooser";

const CONFIRM_MS = 1400;

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface ActionHooks {
  call: Invoke;
  // The selection, "" when there is none.
  selection(): string;
  // The whole recognised text.
  text(): string;
  // The open card's generation, none when no card is open.
  generation(): number | undefined;
  topics: TopicChooser;
  status(text: string): void;
}

export interface CardActions {
  readonly buttons: HTMLElement;
  readonly form: HTMLFormElement;
  readonly question: HTMLTextAreaElement;
  // A new card: translation offered or not, the question empty.
  open(translation: boolean): void;
  // The words of the buttons and the field for what is selected now.
  refresh(): void;
  dispose(): void;
}

export function cardActions(hooks: ActionHooks): CardActions {
  const { call } = hooks;
  const buttons = element("div", "snip-actions");
  const copyText = textElement("button", "snip-copy-text", t("snip.copyText"));
  const copyImage = textElement("button", "snip-copy-image", t("snip.copyImage"));
  const translate = textElement("button", "snip-translate", t("selection.translate"));
  for (const button of [copyText, copyImage, translate]) button.type = "button";
  buttons.append(copyText, copyImage, translate);
  const form = element("form", "snip-ask");
  const question = element("textarea", "snip-question", { rows: "1", placeholder: t("snip.askImage"), "aria-label": t("snip.ask") });
  const send = textElement("button", "snip-send", t("snip.ask"));
  send.type = "submit";
  form.append(question, send);

  const timers = new Set<ReturnType<typeof setTimeout>>();
  const confirm = (button: HTMLButtonElement, text: string, after: () => string) => {
    button.textContent = text;
    const timer = setTimeout(() => {
      timers.delete(timer);
      button.textContent = after();
    }, CONFIRM_MS);
    timers.add(timer);
  };
  const chosenText = () => hooks.selection() || hooks.text();

  // A press on these buttons must not take the selection away.
  const keepSelection = (event: Event) => event.preventDefault();
  copyText.addEventListener("mousedown", keepSelection);
  translate.addEventListener("mousedown", keepSelection);

  copyText.addEventListener("click", () => {
    const text = chosenText();
    if (!text) return;
    const before = copyText.textContent ?? "";
    call("copy_translation", { text }).then(
      () => confirm(copyText, t("common.copied"), () => before),
      () => confirm(copyText, t("common.retry"), () => before),
    );
  });
  copyImage.addEventListener("click", () => {
    const generation = hooks.generation();
    if (generation === undefined) return;
    call("snip_copy_image", { generation }).then(
      () => confirm(copyImage, t("common.copied"), () => t("snip.copyImage")),
      () => confirm(copyImage, t("common.retry"), () => t("snip.copyImage")),
    );
  });
  translate.addEventListener("click", () => {
    const text = chosenText();
    if (!text) return;
    // The translation opens in the pet's bubble, which may be far from the card.
    call("snip_card_translate", { text }).then(
      () => hooks.status(t("snip.translatedInBubble")),
      (failure: unknown) => hooks.status(failureText(failure)),
    );
  });

  const ask = () => {
    const generation = hooks.generation();
    if (generation === undefined || !hooks.topics.ready) return;
    const typed = question.value.trim();
    const selection = hooks.selection();
    const asked = selection
      ? t("snip.askAboutText", { text: selection, question: typed || t("snip.whatMeans") })
      : typed || t("chat.whatIsThis");
    call("snip_card_ask", { generation, question: asked, topic: hooks.topics.chosen }).then(
      (sent: unknown) => {
        question.value = "";
        // The host says on which side of the pet the bubble opened.
        const below = (sent as { side?: unknown } | null)?.side === "below";
        hooks.status(t(below ? "snip.sentBelow" : "snip.sent"));
      },
      (failure: unknown) => hooks.status(failureText(failure)),
    );
  };
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    ask();
  });
  question.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    ask();
  });

  return {
    buttons,
    form,
    question,
    open(translation) {
      translate.hidden = !translation;
      question.value = "";
      copyImage.textContent = t("snip.copyImage");
    },
    refresh() {
      const selected = hooks.selection() !== "";
      copyText.textContent = t(selected ? "snip.copySelected" : "snip.copyText");
      translate.textContent = t(selected ? "snip.translateSelected" : "selection.translate");
      question.placeholder = t(selected ? "snip.askSelected" : "snip.askImage");
      const nothing = !selected && hooks.text() === "";
      copyText.disabled = nothing;
      translate.disabled = nothing;
    },
    dispose() {
      for (const timer of timers) clearTimeout(timer);
    },
  };
}
