// Small text rules of the pet block.

export const NAME_LIMIT = 12;

// At most `limit` characters, counted as code points, so an emoji is one.
export function cutToLimit(text: string, limit = NAME_LIMIT): string {
  const points = [...text];
  return points.length <= limit ? text : points.slice(0, limit).join("");
}

// The text of a failure as the status line shows it: host failures are
// texts already; errors give their message; a leading "Error:" goes.
export function errorText(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  return text.replace(/^\s*Error:\s*/, "").trim();
}

// `text` with a break chance between its words. Chinese and Japanese write
// words without spaces, and a label styled to keep its words whole (CSS
// `word-break: keep-all`) may then break only where these are.
export function wordBreaks(doc: Document, text: string, locale: string): Node[] {
  const nodes: Node[] = [];
  const words = typeof Intl.Segmenter === "function" ? new Intl.Segmenter(locale || undefined, { granularity: "word" }) : null;
  for (const { segment } of words ? words.segment(text) : [{ segment: text }]) {
    if (nodes.length > 0) nodes.push(doc.createElement("wbr"));
    nodes.push(doc.createTextNode(segment));
  }
  return nodes;
}
