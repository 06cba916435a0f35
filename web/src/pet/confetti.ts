// A short burst of confetti over the pet, for a finished focus session.

export interface ConfettiOrigin {
  x: number; // fraction of the canvas width
  y: number; // fraction of the canvas height
}

export type ConfettiContext = Pick<
  CanvasRenderingContext2D,
  "save" | "restore" | "clearRect" | "translate" | "rotate" | "fillRect" | "fillStyle" | "globalAlpha"
>;

export interface ConfettiOptions {
  reducedMotion?: boolean; // default: the system's preference
  frame?: (run: (now: number) => void) => void; // default: requestAnimationFrame
  random?: () => number;
  context?: ConfettiContext;
  pixelRatio?: number;
}

const PIECES = 30;
const LIFETIME_MS = 1600;
const FADE_MS = 450;
const DEFAULT_COLOUR = "#f3c518";

interface Piece {
  colour: string;
  rise: number; // seconds
  peak: number; // pixels above the origin
  drift: number; // pixels per second
  sway: number; // pixels
  swayHz: number;
  phase: number;
  spin: number; // radians per second
  size: number; // pixels
}

// The burst running on each canvas; a new one replaces it.
const running = new WeakMap<HTMLCanvasElement, object>();

function colours(canvas: HTMLCanvasElement): string[] {
  const style = getComputedStyle(canvas);
  return [1, 2, 3, 4, 5].map((n) => style.getPropertyValue(`--confetti-${n}`).trim() || DEFAULT_COLOUR);
}

function systemReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Where a piece is t seconds after the launch: it rises, slowing, then falls
// and sways more and more as it drifts.
function place(piece: Piece, t: number, ox: number, oy: number): { x: number; y: number } {
  let y: number;
  if (t < piece.rise) {
    const p = t / piece.rise;
    y = oy - piece.peak * (1 - (1 - p) * (1 - p));
  } else {
    const fall = t - piece.rise;
    y = oy - piece.peak + (piece.peak / (piece.rise * piece.rise)) * fall * fall;
  }
  const swing = Math.min(1, t / piece.rise);
  const x = ox + piece.drift * t + piece.sway * swing * Math.sin(2 * Math.PI * piece.swayHz * t + piece.phase);
  return { x, y };
}

// Launches 30 pieces from the origin; the burst lasts 1.6 s and fades out
// over its last 0.45 s. Nothing happens under reduced motion.
export function confetti(canvas: HTMLCanvasElement, origin: ConfettiOrigin, options: ConfettiOptions = {}): void {
  if (options.reducedMotion ?? systemReducedMotion()) return;
  const context = options.context ?? canvas.getContext("2d");
  if (!context) return;
  const frame = options.frame ?? ((run: (now: number) => void) => void requestAnimationFrame(run));
  const random = options.random ?? Math.random;
  const ratio = options.pixelRatio ?? window.devicePixelRatio ?? 1;

  const box = canvas.getBoundingClientRect();
  canvas.width = Math.round(box.width * ratio);
  canvas.height = Math.round(box.height * ratio);
  const { width, height } = canvas;
  const ox = origin.x * width;
  const oy = origin.y * height;
  const palette = colours(canvas);
  const pieces: Piece[] = Array.from({ length: PIECES }, (_, i) => ({
    colour: palette[i % palette.length],
    rise: 0.32 + random() * 0.18,
    peak: height * (0.2 + random() * 0.25),
    drift: (random() - 0.5) * width * 0.6,
    sway: (6 + random() * 8) * ratio,
    swayHz: 1.5 + random() * 1.5,
    phase: random() * 2 * Math.PI,
    spin: (random() - 0.5) * 12,
    size: (5 + random() * 4) * ratio,
  }));

  const token = {};
  running.set(canvas, token);
  let start: number | null = null;
  const step = (now: number) => {
    if (running.get(canvas) !== token) return;
    start ??= now;
    const elapsed = now - start;
    context.clearRect(0, 0, width, height);
    if (elapsed >= LIFETIME_MS) {
      running.delete(canvas);
      return;
    }
    const t = elapsed / 1000;
    context.globalAlpha = Math.min(1, (LIFETIME_MS - elapsed) / FADE_MS);
    for (const piece of pieces) {
      const { x, y } = place(piece, t, ox, oy);
      context.save();
      context.translate(x, y);
      context.rotate(piece.spin * t);
      context.fillStyle = piece.colour;
      context.fillRect(-piece.size / 2, -piece.size * 0.3, piece.size, piece.size * 0.6);
      context.restore();
    }
    context.globalAlpha = 1;
    frame(step);
  };
  frame(step);
}
