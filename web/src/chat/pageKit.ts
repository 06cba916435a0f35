// Small pieces that the chat pages (the bubble and the chat window) share.

// An element with its class and attributes.
export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className = "",
  attributes: Record<string, string> = {},
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

// An element with its class and its text.
export function textElement<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text = ""): HTMLElementTagNameMap[K] {
  const node = element(tag, className);
  if (text) node.textContent = text;
  return node;
}

// The text of a rejected command without its leading "Error:".
export function rawFailure(error: unknown): string {
  return String(error).replace(/^Error:\s*/, "");
}

export const isInteger = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);

export function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Removes the question form of a running turn once the assistant closed it.
export function removeQuestion(container: HTMLElement, id: unknown): void {
  for (const form of container.querySelectorAll<HTMLElement>("[data-question-id]")) {
    if (form.dataset.questionId === String(id)) form.remove();
  }
}
