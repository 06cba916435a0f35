#!/usr/bin/env python3
"""Cut a generated row strip into 192 x 208 frames.

    python3 extract_strip_frames.py STRIP FRAMES OUT_DIR [--key auto] [--pad 8]
        [--scale auto|FLOAT] [--foot auto|PIXELS]

The image tool draws one row as FRAMES poses side by side on a flat key
colour. The strip is split into FRAMES equal slots; each slot is keyed out
(despill_chroma_edges.py), trimmed to its drawing, scaled with ONE scale for
the whole row (so the pet does not grow and shrink between frames) and set
into its cell centred horizontally, standing on one foot line. Writes
OUT_DIR/00.png ... and prints a JSON report with the scale used.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))

from despill_chroma_edges import clean  # noqa: E402

CELL_W, CELL_H = 192, 208
ALPHA_FLOOR = 16  # pixels fainter than this are noise, not drawing


def solid_bbox(image: Image.Image) -> tuple[int, int, int, int] | None:
    mask = image.getchannel("A").point(lambda a: 255 if a > ALPHA_FLOOR else 0)
    return mask.getbbox()


def split(strip: Image.Image, frames: int) -> list[Image.Image]:
    w, h = strip.size
    edges = [round(i * w / frames) for i in range(frames + 1)]
    return [strip.crop((edges[i], 0, edges[i + 1], h)) for i in range(frames)]


def extract(strip: Image.Image, frames: int, key: str = "auto", pad: int = 8, scale: float | None = None,
            foot: int | None = None) -> tuple[list[Image.Image], dict]:
    keyed = clean(strip, key)
    slots = split(keyed, frames)
    boxes = [solid_bbox(slot) for slot in slots]
    empty = [i for i, box in enumerate(boxes) if box is None]
    if empty:
        raise SystemExit(f"empty frame slot(s): {', '.join(str(i + 1) for i in empty)}")
    crops = [slot.crop(box) for slot, box in zip(slots, boxes)]
    widest = max(c.width for c in crops)
    tallest = max(c.height for c in crops)
    if scale is None:
        scale = min((CELL_W - 2 * pad) / widest, (CELL_H - 2 * pad) / tallest)
    foot_line = CELL_H - pad if foot is None else foot
    cells = []
    for crop in crops:
        size = (max(1, round(crop.width * scale)), max(1, round(crop.height * scale)))
        sprite = crop.resize(size, Image.LANCZOS)
        cell = Image.new("RGBA", (CELL_W, CELL_H), (0, 0, 0, 0))
        x = (CELL_W - sprite.width) // 2
        y = max(0, foot_line - sprite.height)
        cell.alpha_composite(sprite, (x, y))
        cells.append(cell)
    return cells, {"scale": scale, "footLine": foot_line, "frames": frames}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Cut a row strip into 192 x 208 frames.")
    parser.add_argument("strip")
    parser.add_argument("frames", type=int)
    parser.add_argument("out_dir")
    parser.add_argument("--key", default="auto")
    parser.add_argument("--pad", type=int, default=8)
    parser.add_argument("--scale", default="auto")
    parser.add_argument("--foot", default="auto")
    args = parser.parse_args(argv)
    if not 1 <= args.frames <= 32:
        raise SystemExit("frames must be 1 to 32")
    with Image.open(args.strip) as image:
        image.load()
        strip = image.convert("RGBA") if image.mode in ("RGBA", "LA", "P") else image.convert("RGB")
    scale = None if args.scale == "auto" else float(args.scale)
    foot = None if args.foot == "auto" else int(args.foot)
    cells, report = extract(strip, args.frames, args.key, args.pad, scale, foot)
    out = Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for i, cell in enumerate(cells):
        cell.save(out / f"{i:02d}.png", "PNG")
    report.update({"ok": True, "out": str(out)})
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
