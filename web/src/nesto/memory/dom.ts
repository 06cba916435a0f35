// Element building for the memory pages, in the document they were given.

export function make<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  className = "",
  text = "",
): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text) node.textContent = text;
  return node;
}

export function button(doc: Document, className: string, text: string, action: () => void): HTMLButtonElement {
  const node = make(doc, "button", className, text);
  node.type = "button";
  node.addEventListener("click", action);
  return node;
}
