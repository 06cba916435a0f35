// A clip shown whole in the panel: a text in full, or a picture with its
// size and the text recognised in it, which can be copied. It owns its
// element; what the rest of the panel hides meanwhile is the panel's.
import { element, textElement } from "../chat/pageKit";
import { t } from "../i18n/language";
import { dimensions, formatBytes, type ClipDetail, type ClipSummary, type Command } from "./settings";

export interface DetailHooks {
  call: Command;
  alive(): boolean;
  fail(error: unknown): void;
  status(text: string): void;
  back(): void;
  // The detail shows: the list makes way.
  opened(): void;
}

export interface ClipDetailView {
  readonly element: HTMLElement;
  show(clip: ClipSummary): void;
  hide(): void;
}

export function clipDetail(hooks: DetailHooks): ClipDetailView {
  const { call } = hooks;
  const detail = element("div", "clip-detail");
  detail.hidden = true;

  function open(content: HTMLElement[], bar: HTMLElement[]): void {
    const back = textElement("button", "clip-back", t("clip.back"));
    back.type = "button";
    back.addEventListener("click", hooks.back);
    const buttons = element("div", "clip-detail-bar");
    buttons.append(back, ...bar);
    detail.replaceChildren(...content, buttons);
    detail.hidden = false;
    hooks.opened();
  }

  return {
    element: detail,
    show(clip) {
      if (clip.kind === "text") {
        call<string>("clip_full", { id: clip.id }).then((text) => {
          if (hooks.alive()) open([textElement("pre", "clip-full", text)], []);
        }, hooks.fail);
        return;
      }
      call<ClipDetail>("clip_detail", { id: clip.id }).then((found) => {
        if (!hooks.alive()) return;
        const content: HTMLElement[] = [];
        if (found.imageDataUrl) content.push(element("img", "clip-image", { src: found.imageDataUrl, alt: clip.preview }));
        const line = [dimensions(found), found.bytes !== undefined ? formatBytes(found.bytes) : ""].filter(Boolean).join(" · ");
        if (line) content.push(textElement("p", "clip-meta", line));
        const bar: HTMLElement[] = [];
        if (found.ocr) {
          const ocr = found.ocr;
          content.push(textElement("h4", "", t("clip.ocrText")), textElement("pre", "clip-full", ocr));
          const copyOcr = textElement("button", "clip-copy-ocr", t("clip.copyOcr"));
          copyOcr.type = "button";
          copyOcr.addEventListener("click", () => call("clip_copy_text", { text: ocr }).then(() => hooks.status(t("common.copied")), hooks.fail));
          bar.push(copyOcr);
        }
        open(content, bar);
      }, hooks.fail);
    },
    hide() {
      detail.hidden = true;
      detail.replaceChildren();
    },
  };
}
