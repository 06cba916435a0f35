// Turns a failure that reached a page into the text the page shows. Some
// failures arrive as bare codes (from the assistant and the model services);
// host failures arrive as finished texts in the interface language already.
import { t } from "./language";

export const FAILURE_CODES = [
  "unsupportedTools",
  "search",
  "missingKey",
  "redirect",
  "insecure",
  "endpoint",
  "catalog",
  "forbidden",
  "notFound",
  "balance",
  "tls",
  "server",
  "budget",
  "screenPermission",
  "screenPermissionOff",
  "screenRefused",
  "screenRefusedUnasked",
  "screenPortal",
  "screenPortalFailed",
  "screenPortalLate",
  "permission",
  "permissionOff",
  "clipboard",
  "auth",
  "busy",
  "network",
  "refused",
  "tooBig",
  "vision",
  "timeout",
  "serviceSilent",
  "crash",
  "model",
  "stopped",
  "disabled",
] as const;

export type FailureCode = (typeof FAILURE_CODES)[number];

const codes: ReadonlySet<string> = new Set(FAILURE_CODES);

// The text to show for a failure: its text form without a leading "Error:"
// (what an Error object's text starts with), replaced by the code's message
// when what remains is a failure code, else shown as it is.
export function failureText(failure: unknown): string {
  const text = String(failure).replace(/^Error:\s*/, "");
  // Looked up per call, not once at import: a page may import this module
  // before its language has finished loading, when every text is empty.
  return codes.has(text) ? t(`error.${text}`) : text;
}
