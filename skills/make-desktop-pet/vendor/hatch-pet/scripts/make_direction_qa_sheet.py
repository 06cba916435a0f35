#!/usr/bin/env python3
"""A direction quality sheet: the 16 look frames on a ring, each with its intended direction.

    python3 make_direction_qa_sheet.py SHEET OUT [--scale 0.5]

Reads rows 10 and 11 of a V2 sheet. Each frame is drawn at its compass
position around the centre with an arrow of the intended direction, so a
reviewer sees at once whether the eyes really follow the ring.
"""

from __future__ import annotations

import argparse
import math
import sys
from pathlib import Path

from PIL import Image, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compose_atlas import CELL_H, CELL_W  # noqa: E402


def look_frames(sheet: Image.Image) -> list[Image.Image]:
    return [sheet.crop(((d % 8) * CELL_W, (9 + d // 8) * CELL_H, (d % 8 + 1) * CELL_W, (10 + d // 8) * CELL_H)) for d in range(16)]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sheet")
    parser.add_argument("out")
    parser.add_argument("--scale", type=float, default=0.5)
    args = parser.parse_args(argv)
    with Image.open(args.sheet) as image:
        sheet = image.convert("RGBA")
    cw, ch = round(CELL_W * args.scale), round(CELL_H * args.scale)
    radius = int(max(cw, ch) * 2.6)
    size = 2 * radius + max(cw, ch) + 40
    out = Image.new("RGBA", (size, size), (250, 250, 250, 255))
    draw = ImageDraw.Draw(out)
    centre = size // 2
    for d, frame in enumerate(look_frames(sheet)):
        angle = math.radians(d * 22.5)
        x = centre + round(radius * math.sin(angle))
        y = centre - round(radius * math.cos(angle))
        tile = frame.resize((cw, ch), Image.LANCZOS)
        out.alpha_composite(tile, (x - cw // 2, y - ch // 2))
        tip = (x + round(0.35 * cw * math.sin(angle)), y - round(0.35 * cw * math.cos(angle)))
        draw.line((x, y, *tip), fill=(220, 40, 40, 255), width=2)
        draw.text((x - cw // 2, y + ch // 2), f"d{d:02d} {d * 22.5:g}°", fill=(0, 0, 0, 255))
    out.convert("RGB").save(args.out)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
