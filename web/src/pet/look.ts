// Where the pet looks: at the caret another window reports, or, for a while
// after a double-click, at the pointer.
import type { GazeVector } from "./gaze";

export const BUBBLE_LOOK_MS = 1500;
export const DOUBLE_CLICK_LOOK_MS = 5000;

export interface ScreenPoint {
  x: number;
  y: number;
}

export interface BubbleLook extends ScreenPoint {
  source: string;
  until: number;
}

export interface LookInputs {
  now: number;
  anchor: ScreenPoint; // the gaze anchor in logical screen pixels
  bubble: BubbleLook | null;
  doubleClickAt: number | null;
  pointer: ScreenPoint | null;
}

const NEAR_VIEWPORT_PX = 24;
const NEAR_ANCHOR_PX = 400;

export interface NearInputs {
  now: number;
  pointer: ScreenPoint;
  viewport: { x: number; y: number; width: number; height: number }; // logical screen pixels
  anchor: ScreenPoint;
  doubleClickAt: number | null;
}

// Whether the pointer is close enough to the pet for the host to follow it
// closely: around the window, near the pet's eyes, or while the pet is awake
// after a double-click.
export function pointerNear(inputs: NearInputs): boolean {
  const { now, pointer, viewport, anchor, doubleClickAt } = inputs;
  if (doubleClickAt !== null && now - doubleClickAt < DOUBLE_CLICK_LOOK_MS) return true;
  const around =
    pointer.x >= viewport.x - NEAR_VIEWPORT_PX &&
    pointer.x <= viewport.x + viewport.width + NEAR_VIEWPORT_PX &&
    pointer.y >= viewport.y - NEAR_VIEWPORT_PX &&
    pointer.y <= viewport.y + viewport.height + NEAR_VIEWPORT_PX;
  return around || Math.hypot(pointer.x - anchor.x, pointer.y - anchor.y) <= NEAR_ANCHOR_PX;
}

// The vector from the anchor to what the pet should look at, or null.
export function gazeTarget(inputs: LookInputs): GazeVector | null {
  const { now, anchor, bubble, doubleClickAt, pointer } = inputs;
  if (bubble && now < bubble.until) return { dx: bubble.x - anchor.x, dy: bubble.y - anchor.y };
  if (doubleClickAt === null || now - doubleClickAt >= DOUBLE_CLICK_LOOK_MS || !pointer) return null;
  const dx = pointer.x - anchor.x;
  const dy = pointer.y - anchor.y;
  // A pointer resting on the anchor gives no direction.
  return Math.hypot(dx, dy) <= 1 ? null : { dx, dy };
}

// The gaze anchor as a fraction of the cell: the pet's own anchor, mirrored
// with the pet, else the centre.
export function anchorFraction(anchor: { x: number; y: number } | null | undefined, flipped: boolean): ScreenPoint {
  const valid = anchor && Number.isFinite(anchor.x) && Number.isFinite(anchor.y);
  const x = valid ? anchor.x : 0.5;
  const y = valid ? anchor.y : 0.5;
  return { x: flipped ? 1 - x : x, y };
}

// Reads a `bubble-look` payload; anything malformed is no look.
export function readBubbleLook(payload: unknown, now: number): BubbleLook | null {
  const p = payload as { source?: unknown; x?: unknown; y?: unknown } | null;
  if (!p || typeof p.source !== "string" || typeof p.x !== "number" || typeof p.y !== "number") return null;
  if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  return { source: p.source, x: p.x, y: p.y, until: now + BUBBLE_LOOK_MS };
}
