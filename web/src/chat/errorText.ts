// The sentences of the failure codes that commands and the assistant hand to
// the pages, so every page words a failure the same way.
import { FAILURE_CODES, type FailureCode } from "../i18n/failures";
import { t } from "../i18n/language";

export { FAILURE_CODES, failureText, type FailureCode } from "../i18n/failures";

// Each sentence is looked up when it is read, in the page's language. Taking
// the texts once at import would leave them empty for a module that is
// imported before the page's message tables have loaded.
function sentences(): Readonly<Record<FailureCode, string>> {
  const table = {} as Record<FailureCode, string>;
  for (const code of FAILURE_CODES) {
    Object.defineProperty(table, code, { enumerable: true, get: () => t(`error.${code}`) });
  }
  return Object.freeze(table);
}

// Code → sentence, e.g. errorText.timeout.
export const errorText = sentences();
