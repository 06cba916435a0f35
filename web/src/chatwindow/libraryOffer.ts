// A file chip's offer to keep the file in the document library as well:
// "Save to library", then, where a document of that name is there already,
// replace it, keep both or cancel; once imported the chip says it is saved.
import { failureText } from "../chat/errorText";
import { element as node, isInteger } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { FileChip } from "./attachments";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export function libraryOffer(file: FileChip, invoke: Invoke, failed: (text: string) => void): HTMLElement {
  const box = node("span", "chat-chip-library");

  const link = (key: string, action: () => void) => {
    const button = node("button", "chat-chip-link", { type: "button" });
    button.textContent = t(key);
    button.addEventListener("click", action);
    return button;
  };

  function offer(): void {
    if (file.saved) box.replaceChildren(t("chat.savedToLibrary"));
    else box.replaceChildren(link("chat.saveToLibrary", () => void save()));
  }

  async function save(): Promise<void> {
    const rows = await invoke<unknown>("list_documents").catch(() => []);
    const same = Array.isArray(rows)
      ? (rows as { id?: unknown; name?: unknown }[]).find((row) => row?.name === file.name && isInteger(row.id))
      : undefined;
    if (!same) return importFile();
    box.replaceChildren(
      t("chat.sameName"),
      link("chat.replace", () => void importFile(same.id as number)),
      link("library.keepBoth", () => void importFile()),
      link("common.cancel", offer),
    );
  }

  async function importFile(replaceId?: number): Promise<void> {
    box.replaceChildren();
    try {
      const args: Record<string, unknown> = { name: file.name, data: file.data, note: "", text: file.text };
      if (replaceId !== undefined) args.replaceId = replaceId;
      await invoke<number>("import_document", args);
      file.saved = true;
    } catch (error) {
      failed(failureText(error));
    }
    offer();
  }

  offer();
  return box;
}
