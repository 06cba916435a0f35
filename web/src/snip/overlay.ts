// The page of every snip overlay: a tinted surface over one whole display on
// which the user aims with guide lines, drags a rectangle (holding Space
// moves it) and lets go to finish; the right button or Esc cancels. The
// rectangle goes to the host as fractions of this window.
import "./overlay.css";
import { invoke as hostInvoke, listen as hostListen } from "../bridge";
import { t } from "../i18n/language";
import { applySkin, followSettings, type Invoke, type Listen } from "../skin/skin";
import type { SnipMode } from "../router";

export interface SnipHost {
  invoke: Invoke;
  listen: Listen;
}

interface Point {
  x: number;
  y: number;
}

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Drags narrower or lower than this are taken for a slip of the hand.
const MIN_CSS_PX = 3;
// Room the size label needs below the box before it moves inside.
const LABEL_ROOM_PX = 40;

function insideHost(): boolean {
  return window.webkit?.messageHandlers?.tovel !== undefined;
}

function normalise(a: Point, b: Point): Rect {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), right: Math.max(a.x, b.x), bottom: Math.max(a.y, b.y) };
}

export function mountSnip(root: HTMLElement, generation: number, mode: SnipMode, host?: SnipHost): void {
  const inApp = host !== undefined || insideHost();
  const io: SnipHost = host ?? { invoke: hostInvoke, listen: hostListen };
  const doc = root.ownerDocument;
  const win = doc.defaultView ?? window;
  doc.documentElement.classList.add("snip-window");
  if (inApp) {
    void followSettings(doc, { invoke: io.invoke, listen: io.listen });
  } else {
    (win as unknown as { __nesto?: unknown }).__nesto = {
      snip: (skin: unknown, theme: unknown) => {
        void applySkin(doc, skin);
        if (typeof theme === "string") doc.documentElement.dataset.theme = theme;
      },
    };
  }

  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string) => {
    const node = doc.createElement(tag);
    node.className = className;
    return node;
  };
  const surface = el("div", "snip-surface");
  const guideX = el("div", "snip-guide-x");
  const guideY = el("div", "snip-guide-y");
  const hint = el("div", "snip-hint");
  const hintText = el("span", "snip-hint-text");
  hintText.textContent = t(mode === "chat" ? "snip.hintChat" : "snip.hint");
  const full = el("button", "snip-full");
  full.type = "button";
  full.textContent = t("snip.full");
  hint.append(hintText, full);
  const box = el("div", "snip-box");
  box.hidden = true;
  for (const corner of ["nw", "ne", "sw", "se"]) box.append(el("i", `snip-corner snip-corner-${corner}`));
  const size = el("div", "snip-size");
  box.append(size);
  surface.append(guideX, guideY, hint, box);
  root.replaceChildren(surface);

  let anchor: Point | null = null;
  let corner: Point | null = null;
  let moving = false;
  let reference: Point | null = null;

  const width = () => win.innerWidth;
  const height = () => win.innerHeight;
  const clamp = (event: { clientX: number; clientY: number }): Point => ({
    x: Math.max(0, Math.min(width(), event.clientX)),
    y: Math.max(0, Math.min(height(), event.clientY)),
  });

  const finish = (region: Rect) => {
    if (!inApp) return;
    io.invoke("finish_snip", { generation, region }).catch(() => {});
  };

  const draw = (rect: Rect) => {
    box.hidden = false;
    surface.dataset.selecting = "";
    const w = rect.right - rect.left;
    const h = rect.bottom - rect.top;
    box.style.left = `${(rect.left / width()) * 100}%`;
    box.style.top = `${(rect.top / height()) * 100}%`;
    box.style.width = `${(w / width()) * 100}%`;
    box.style.height = `${(h / height()) * 100}%`;
    size.textContent = `${Math.round(w)} \u00d7 ${Math.round(h)}`;
    size.dataset.inside = String(height() - rect.bottom < LABEL_ROOM_PX);
  };
  const hideBox = () => {
    box.hidden = true;
    delete surface.dataset.selecting;
  };
  const endDrag = () => {
    anchor = null;
    corner = null;
    reference = null;
    moving = false;
  };
  const cancel = () => {
    endDrag();
    hideBox();
    if (inApp) void io.invoke("cancel_snip", { generation }).catch(() => {});
  };

  surface.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    cancel();
  });
  full.addEventListener("pointerdown", (event) => event.stopPropagation());
  full.addEventListener("click", () => finish({ left: 0, top: 0, right: 1, bottom: 1 }));

  surface.addEventListener("pointerdown", (event) => {
    if (event.button === 2) {
      event.preventDefault();
      cancel();
      return;
    }
    if (event.button !== 0) return;
    anchor = clamp(event);
    corner = { ...anchor };
    moving = false;
    reference = null;
    try {
      surface.setPointerCapture(event.pointerId);
    } catch {
      // A synthetic or already released pointer: the drag works without.
    }
    hideBox();
  });

  surface.addEventListener("pointermove", (event) => {
    const point = clamp(event);
    if (!anchor || !corner) {
      surface.dataset.aiming = "";
      guideX.style.top = `${point.y}px`;
      guideY.style.left = `${point.x}px`;
      return;
    }
    if (moving && reference) {
      const rect = normalise(anchor, corner);
      const w = rect.right - rect.left;
      const h = rect.bottom - rect.top;
      const left = Math.max(0, Math.min(width() - w, rect.left + point.x - reference.x));
      const top = Math.max(0, Math.min(height() - h, rect.top + point.y - reference.y));
      // The anchor keeps its side, so the drag goes on in its direction.
      const anchorLeft = anchor.x <= corner.x;
      const anchorTop = anchor.y <= corner.y;
      anchor = { x: anchorLeft ? left : left + w, y: anchorTop ? top : top + h };
      corner = { x: anchorLeft ? left + w : left, y: anchorTop ? top + h : top };
      reference = point;
    } else {
      corner = point;
    }
    draw(normalise(anchor, corner));
  });

  surface.addEventListener("pointerup", (event) => {
    if (!anchor || !corner) return;
    if (!moving) corner = clamp(event);
    const rect = normalise(anchor, corner);
    endDrag();
    if (rect.right - rect.left < MIN_CSS_PX || rect.bottom - rect.top < MIN_CSS_PX) {
      hideBox();
      return;
    }
    finish({
      left: rect.left / width(),
      top: rect.top / height(),
      right: rect.right / width(),
      bottom: rect.bottom / height(),
    });
  });

  surface.addEventListener("pointercancel", cancel);
  surface.addEventListener("pointerleave", () => delete surface.dataset.aiming);

  doc.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      cancel();
      return;
    }
    if (event.code === "Space" || event.key === " ") {
      if (!anchor || !corner) return;
      event.preventDefault();
      if (!moving) {
        moving = true;
        reference = { ...corner };
      }
    }
  });
  doc.addEventListener("keyup", (event) => {
    if (event.code !== "Space" && event.key !== " ") return;
    moving = false;
    reference = null;
  });
}
