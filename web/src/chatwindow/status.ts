// The chat window's status line under the composer: one sentence at a time,
// perhaps with a button that leads to its fix.
import { element as node } from "../chat/pageKit";

export interface StatusLine {
  readonly element: HTMLParagraphElement;
  readonly text: string;
  show(text: string): void;
  // The sentence and, after it, a button that runs `action`.
  showWithAction(text: string, label: string, action: () => void): void;
}

export function statusLine(): StatusLine {
  const element = node("p", "chat-status", { role: "status" });
  const show = (text: string) => {
    element.replaceChildren();
    element.textContent = text;
  };
  return {
    element,
    get text() {
      return element.textContent ?? "";
    },
    show,
    showWithAction(text, label, action) {
      show(text);
      const link = node("button", "chat-status-link", { type: "button" });
      link.textContent = label;
      link.addEventListener("click", action);
      element.append(" ", link);
    },
  };
}
