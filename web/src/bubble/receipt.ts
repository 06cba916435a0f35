// The line that tells the user the pet remembered something, with an undo
// while the memory can still be taken back.
import { invoke } from "../bridge";
import { failureText } from "../chat/errorText";
import { t } from "../i18n/language";

export interface Receipt {
  id: number;
  petId: string;
  entries?: unknown;
  expiresInMs?: number;
}

export interface ReceiptLine {
  show(receipt: unknown): void;
  hide(): void;
}

const SHOWN_MS = 5_000;

function usable(receipt: unknown): Receipt | null {
  if (!receipt || typeof receipt !== "object") return null;
  const { id, petId } = receipt as Partial<Receipt>;
  return Number.isInteger(id) && typeof petId === "string" ? (receipt as Receipt) : null;
}

// Fills `line` (the [data-remembered] element) with its text and button.
export function receiptLine(line: HTMLElement): ReceiptLine {
  const text = document.createElement("span");
  const undo = document.createElement("button");
  undo.type = "button";
  undo.textContent = t("common.undo");
  undo.title = t("bubble.undoMemory");
  undo.setAttribute("aria-label", t("bubble.undoMemory"));
  line.replaceChildren(text, undo);
  line.hidden = true;

  let shown: Receipt | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const hide = () => {
    clearTimeout(timer);
    shown = null;
    line.hidden = true;
  };

  undo.addEventListener("click", () => {
    const receipt = shown;
    if (!receipt) return;
    undo.disabled = true;
    // Only the receipt still on screen takes the outcome.
    const settle = (outcome: string) => {
      if (shown !== receipt) return;
      text.textContent = outcome;
      undo.hidden = true;
    };
    invoke("memory_edit", { petId: receipt.petId, undoId: receipt.id }).then(
      () => settle(t("bubble.undone")),
      (error: unknown) => settle(failureText(error)),
    );
  });

  return {
    show(given) {
      const receipt = usable(given);
      shown = receipt;
      text.textContent = receipt ? t("bubble.remembered") : t("bubble.rememberedAlready");
      undo.hidden = !receipt;
      undo.disabled = false;
      line.hidden = false;
      clearTimeout(timer);
      timer = setTimeout(hide, typeof receipt?.expiresInMs === "number" ? receipt.expiresInMs : SHOWN_MS);
    },
    hide,
  };
}
