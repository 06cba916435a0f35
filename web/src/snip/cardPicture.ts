// The snip card's picture: the captured area at one preview pixel per
// physical pixel, shrunk to fit 760 by 520, with the text layer over it; the
// card is as wide as the picture (at least 360 px). It owns nothing beyond
// its elements; each new size is told through `sized`.
import { element } from "../chat/pageKit";
import { t } from "../i18n/language";
import type { TextLayer } from "./textLayer";

const MAX_WIDTH = 760;
const MAX_HEIGHT = 520;
const MIN_SHELL = 360;

// Display size of a preview of natural size w × h on a display of `dpr`.
export function pictureSize(naturalWidth: number, naturalHeight: number, dpr: number): { width: number; height: number } {
  const ratio = dpr > 0 && Number.isFinite(dpr) ? dpr : 1;
  const w = naturalWidth / ratio;
  const h = naturalHeight / ratio;
  const f = Math.min(1, MAX_WIDTH / w, MAX_HEIGHT / h);
  return { width: Math.max(1, Math.round(w * f)), height: Math.max(1, Math.round(h * f)) };
}

export interface CardPicture {
  readonly stage: HTMLElement;
  readonly frame: HTMLElement;
  // Shows `preview`, sized at once when it is the picture shown already.
  show(preview: string): void;
  // Sizes the picture and the card again (a new display scale).
  size(): void;
}

export interface PictureParts {
  shell: HTMLElement;
  card: HTMLElement;
  // The layer that lies over the picture, built on `frame`.
  layer(frame: HTMLElement): TextLayer;
  sized(): void;
}

export function cardPicture(parts: PictureParts): { picture: CardPicture; layer: TextLayer } {
  const { shell, card } = parts;
  const win = shell.ownerDocument.defaultView ?? window;
  const stage = element("div", "snip-stage");
  const frame = element("div", "snip-frame");
  const image = element("img", "snip-image", { alt: t("snip.title"), draggable: "false" });
  const layer = parts.layer(frame);
  frame.append(image, layer.element);
  stage.append(frame);

  const size = () => {
    if (!image.naturalWidth || !image.naturalHeight) return;
    const { width, height } = pictureSize(image.naturalWidth, image.naturalHeight, win.devicePixelRatio || 1);
    frame.style.width = `${width}px`;
    frame.style.height = `${height}px`;
    const padding = (style: CSSStyleDeclaration) => (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
    shell.style.width = `${Math.max(MIN_SHELL, width + padding(win.getComputedStyle(shell)) + padding(win.getComputedStyle(card)))}px`;
    layer.layout();
    parts.sized();
  };
  image.addEventListener("load", size);

  return {
    layer,
    picture: {
      stage,
      frame,
      show(preview) {
        if (image.getAttribute("src") === preview) size();
        else image.src = preview;
      },
      size,
    },
  };
}
