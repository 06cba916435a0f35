// The pet's side of the phone transfer: whether the server runs (for the
// menu), the pet picture the phone page shows, and the pet's reactions when a
// phone connects or something arrives.
import { CELL_HEIGHT, CELL_WIDTH } from "./manifest";
import { logFailure, type Listen, type PetScene } from "./scene";
import type { SpritePlayer } from "./spritePlayer";

const ARRIVAL_SETTLE_MS = 700;
const AVATAR_SIDE = 192;

export interface PetPhone {
  running(): boolean;
  read(): Promise<void>;
  listen(on: Listen): void;
}

// The square around the drawn pixels (alpha above 16), 1.08 times their
// larger side, centred on them; null when almost nothing is drawn.
export function avatarSquare(pixels: Uint8ClampedArray, width: number, height: number):
  { x: number; y: number; side: number } | null {
  let left = width, top = height, right = -1, bottom = -1;
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1)
      if (pixels[(y * width + x) * 4 + 3] > 16) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
  const boxWidth = right - left + 1, boxHeight = bottom - top + 1;
  if (right < 0 || boxWidth < 2 || boxHeight < 2) return null;
  const side = Math.max(boxWidth, boxHeight) * 1.08;
  return { x: left + boxWidth / 2 - side / 2, y: top + boxHeight / 2 - side / 2, side };
}

// The pet as it is shown now, cut to the square around it.
async function avatarPng(player: SpritePlayer): Promise<number[] | null> {
  const copy = document.createElement("canvas");
  copy.width = CELL_WIDTH * 2;
  copy.height = CELL_HEIGHT * 2;
  const read = copy.getContext("2d");
  if (!read || !player.copyShown(read, copy.width, copy.height)) return null;
  const square = avatarSquare(read.getImageData(0, 0, copy.width, copy.height).data, copy.width, copy.height);
  if (!square) return null;
  const out = document.createElement("canvas");
  out.width = out.height = AVATAR_SIDE;
  const draw = out.getContext("2d");
  if (!draw) return null;
  draw.drawImage(copy, square.x, square.y, square.side, square.side, 0, 0, AVATAR_SIDE, AVATAR_SIDE);
  const blob = await new Promise<Blob | null>((resolve) => out.toBlob(resolve, "image/png"));
  return blob ? Array.from(new Uint8Array(await blob.arrayBuffer())) : null;
}

export function petPhone(scene: PetScene, react: (action: string) => void): PetPhone {
  let running = false;
  let settle: (() => void) | null = null;

  function follow(now: boolean): void {
    const started = now && !running;
    running = now;
    if (!started) return;
    void avatarPng(scene.player).then(
      (png) => png && scene.host.invoke("phone_avatar", { png }).catch((e) => logFailure("phone_avatar", e)),
      (e) => logFailure("phone avatar", e),
    );
  }

  return {
    running: () => running,
    async read() {
      try {
        const status = await scene.host.invoke<{ running?: unknown } | null>("phone_status");
        follow(status?.running === true);
      } catch {
        follow(false);
      }
    },
    listen(on) {
      on<{ running?: unknown } | null>("phone-changed", (status) => follow(status?.running === true));
      on<null>("phone-incoming", () => react("waving"));
      on<unknown>("phone-arrived", () => {
        settle?.();
        settle = scene.clock.after(ARRIVAL_SETTLE_MS, () => {
          settle = null;
          react("jumping");
        });
      });
    },
  };
}
