// One clip in the hub's clipboard history: a preview that opens the clip in
// full below it (a text, or a picture with its recognised text), its meta
// line, and copy, delete and a small menu to pin; while rows are chosen, a
// check box instead. It owns its open detail.
import { iconSvg } from "../icons";
import { element, textElement } from "../chat/pageKit";
import { clockFormat, dateLocale, t } from "../i18n/language";
import { clipTitle, dimensions, formatBytes, sourceLabel, type ClipDetail, type ClipSummary, type Command } from "./settings";

export function metaLine(clip: ClipSummary): string {
  const at = new Date(clip.at).toLocaleString(dateLocale() || undefined, {
    month: "short",
    day: "numeric",
    ...clockFormat(),
  });
  return [
    clip.pinned ? t("clip.pinned") : "",
    clip.kind === "image" && clip.ocrPreview ? dimensions(clip) : "",
    clip.kind === "image" && clip.bytes !== undefined ? formatBytes(clip.bytes) : "",
    sourceLabel(clip.source),
    at,
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

function pictureIcon(): HTMLElement {
  const span = element("span", "clip-icon");
  span.append(iconSvg(document, "picture", 13));
  return span;
}

export interface RowHooks {
  call: Command;
  alive(): boolean;
  show(text: string): void;
  fail(error: unknown): void;
  // null outside the choosing mode, else whether this row is chosen.
  chosen(id: number): boolean | null;
  flip(index: number, shift: boolean): void;
  edit(action: "pin" | "delete", id: number): void;
}

export function memoryRow(clip: ClipSummary, index: number, hooks: RowHooks): HTMLElement {
  const { call, show, fail } = hooks;
  const row = element("div", "clip-memory-row");
  row.dataset.id = String(clip.id);
  const label = clipTitle(clip);
  const chosen = hooks.chosen(clip.id);
  if (chosen !== null) {
    const box = element("input", "clip-check", { type: "checkbox", "aria-label": clip.preview || t("clip.imageLabel") });
    box.checked = chosen;
    box.addEventListener("click", (event) => {
      event.preventDefault();
      hooks.flip(index, event.shiftKey);
    });
    row.append(box);
    if (box.checked) row.classList.add("clip-selected");
  }
  const preview = element("button", "clip-preview", { type: "button" });
  if (clip.kind === "image") preview.append(clip.thumb ? element("img", "clip-thumb", { src: clip.thumb, alt: "" }) : pictureIcon());
  preview.append(textElement("span", "clip-title", label));
  const meta = textElement("span", "clip-meta", metaLine(clip));
  const detail = element("div", "clip-memory-detail");
  detail.hidden = true;
  preview.addEventListener("click", (event) => {
    if (chosen !== null) hooks.flip(index, event.shiftKey);
    else void toggleDetail();
  });
  row.append(preview, meta);
  if (chosen === null) {
    const copy = textElement("button", "clip-copy", t("clip.copyOnly"));
    copy.type = "button";
    copy.addEventListener("click", () => call("clip_copy", { id: clip.id, session: null }).then(() => show(t("common.copied")), fail));
    const trash = element("button", "clip-trash", { type: "button", title: t("clip.delete"), "aria-label": `${t("clip.delete")} · ${label}` });
    trash.append(iconSvg(document, "trash", 13));
    trash.addEventListener("click", () => hooks.edit("delete", clip.id));
    row.append(copy, trash, rowMenu(clip, label, hooks));
  }
  row.append(detail);
  return row;

  async function toggleDetail(): Promise<void> {
    if (!detail.hidden) {
      detail.hidden = true;
      detail.replaceChildren();
      return;
    }
    try {
      if (clip.kind === "text") {
        const text = await call<string>("clip_full", { id: clip.id });
        if (!hooks.alive()) return;
        detail.replaceChildren(textElement("pre", "clip-full", text));
      } else {
        const found = await call<ClipDetail>("clip_detail", { id: clip.id });
        if (!hooks.alive()) return;
        const parts: HTMLElement[] = [];
        if (found.imageDataUrl) parts.push(element("img", "clip-image", { src: found.imageDataUrl, alt: label }));
        if (found.ocr) {
          const ocr = found.ocr;
          const copy = textElement("button", "clip-copy-ocr", t("clip.copyOcr"));
          copy.type = "button";
          copy.addEventListener("click", () => call("clip_copy_text", { text: ocr }).then(() => show(t("common.copied")), fail));
          parts.push(textElement("pre", "clip-full", ocr), copy);
        }
        detail.replaceChildren(...parts);
      }
      detail.hidden = false;
    } catch (error) {
      fail(error);
    }
  }
}

// The row's "···" menu; opening one closes the others of the list.
function rowMenu(clip: ClipSummary, label: string, hooks: RowHooks): HTMLElement {
  const more = element("details", "clip-row-menu");
  more.setAttribute("name", "clip-row-menu");
  const summary = element("summary", "", { "aria-label": `${t("clip.more")} · ${label}` });
  summary.textContent = "···";
  const pin = textElement("button", "", t(clip.pinned ? "clip.unpin" : "clip.pin"));
  const remove = textElement("button", "", t("clip.delete"));
  pin.type = remove.type = "button";
  pin.addEventListener("click", () => hooks.edit("pin", clip.id));
  remove.addEventListener("click", () => hooks.edit("delete", clip.id));
  more.addEventListener("toggle", () => {
    if (!more.open) return;
    const list = more.closest(".clip-memory-list");
    for (const other of list?.querySelectorAll<HTMLDetailsElement>(".clip-row-menu") ?? []) if (other !== more) other.open = false;
  });
  const choices = element("div", "clip-row-menu-items");
  choices.append(pin, remove);
  more.append(summary, choices);
  return more;
}
