// The pet's eyes: what it looks at right now. A caret another window
// reports holds them for a moment; for a while after a double-click they
// follow the pointer.
import type { GazeVector } from "./gaze";
import {
  anchorFraction,
  gazeTarget,
  pointerNear,
  readBubbleLook,
  DOUBLE_CLICK_LOOK_MS,
  type BubbleLook,
  type ScreenPoint,
} from "./look";
import type { Listen, PetScene } from "./scene";

export interface PetEyes {
  vector(): GazeVector | null;
  // Where the pointer is on the screen in logical pixels, as far as the
  // page hears of it.
  pointerAt(point: ScreenPoint): void;
  // Asks the host where the pointer is (when the pet is shown), and tells
  // `pointerRead` of the answer.
  readPointer(): void;
  // When that place last changed.
  readonly pointerMovedAt: number;
  doubleClicked(): void;
  // Whether a bubble's caret still holds the pet's eyes.
  onBubble(): boolean;
  listen(on: Listen): void;
  stop(): void;
}

// `lookEnded` hears that a bubble look is over.
export function petEyes(scene: PetScene, lookEnded: () => void, pointerRead: (point: ScreenPoint) => void = () => {}): PetEyes {
  let bubbleLook: BubbleLook | null = null;
  let doubleClickAt: number | null = null;
  let pointer: ScreenPoint | null = null;
  let pointerMovedAt = 0;
  let bubbleTimer: (() => void) | null = null;
  let lookTimer: (() => void) | null = null;
  // What the host was last told; unknown until the first report.
  let nearTold: boolean | null = null;

  // The host reports the pointer in physical screen pixels; the page works
  // in logical ones.
  function fromPhysical(x: number, y: number): ScreenPoint {
    const scale = window.devicePixelRatio || 1;
    return { x: x / scale, y: y / scale };
  }

  // The host polls the pointer fast only while the page says it is near.
  function judgeNear(): void {
    if (!pointer) return;
    const near = pointerNear({
      now: scene.clock.now(),
      pointer,
      viewport: { x: window.screenX, y: window.screenY, width: window.innerWidth, height: window.innerHeight },
      anchor: anchorOnScreen(),
      doubleClickAt,
    });
    if (near === nearTold) return;
    nearTold = near;
    scene.host.invoke("lab_cursor_near", { near }).catch(() => {
      if (nearTold === near) nearTold = null;
    });
  }

  // The gaze anchor in logical screen pixels.
  function anchorOnScreen(): ScreenPoint {
    const box = scene.sprite.getBoundingClientRect();
    const f = anchorFraction(scene.pet?.gazeAnchor, scene.flipped);
    return { x: window.screenX + box.left + f.x * box.width, y: window.screenY + box.top + f.y * box.height };
  }

  function gazeVector() {
    return gazeTarget({
      now: scene.clock.now(),
      anchor: anchorOnScreen(),
      bubble: bubbleLook,
      doubleClickAt,
      pointer,
    });
  }

  // The player itself ignores the gaze while the requested animation cannot look.
  function refreshGaze(): void {
    scene.player.setGaze(gazeVector());
  }

  function pointerAt(point: ScreenPoint): void {
    if (pointer?.x !== point.x || pointer?.y !== point.y) pointerMovedAt = scene.clock.now();
    pointer = point;
    if (doubleClickAt !== null && scene.clock.now() - doubleClickAt < DOUBLE_CLICK_LOOK_MS) refreshGaze();
    judgeNear();
  }

  function readPointer(): void {
    scene.host
      .invoke<unknown>("lab_cursor")
      .then((answer) => {
        if (!Array.isArray(answer) || typeof answer[0] !== "number" || typeof answer[1] !== "number") return;
        const point = fromPhysical(answer[0], answer[1]);
        pointerAt(point);
        pointerRead(point);
      })
      .catch(() => undefined);
  }

  function doubleClicked(): void {
    doubleClickAt = scene.clock.now();
    lookTimer?.();
    lookTimer = scene.clock.after(DOUBLE_CLICK_LOOK_MS, () => {
      lookTimer = null;
      refreshGaze();
      judgeNear();
    });
    refreshGaze();
    judgeNear();
  }

  function bubbleLooked(payload: unknown): void {
    const look = readBubbleLook(payload, scene.clock.now());
    if (!look) return;
    bubbleLook = look;
    bubbleTimer?.();
    bubbleTimer = scene.clock.after(look.until - scene.clock.now(), () => bubbleLookEnded());
    refreshGaze();
  }

  function bubbleLookCleared(label: unknown): void {
    if (!bubbleLook || bubbleLook.source !== label) return;
    bubbleLookEnded();
  }

  function bubbleLookEnded(): void {
    bubbleTimer?.();
    bubbleTimer = null;
    bubbleLook = null;
    refreshGaze();
    lookEnded();
  }

  return {
    vector: gazeVector,
    pointerAt,
    readPointer,
    get pointerMovedAt() {
      return pointerMovedAt;
    },
    doubleClicked,
    onBubble: () => bubbleLook !== null && scene.clock.now() < bubbleLook.until,
    listen(on) {
      on<unknown>("bubble-look", (p) => bubbleLooked(p));
      on<unknown>("bubble-look-clear", (label) => bubbleLookCleared(label));
      on<{ x?: number; y?: number }>("pet-cursor", (p) => {
        if (typeof p?.x === "number" && typeof p?.y === "number") pointerAt(fromPhysical(p.x, p.y));
      });
    },
    stop() {
      bubbleTimer?.();
      lookTimer?.();
    },
  };
}
