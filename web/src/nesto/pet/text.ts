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
