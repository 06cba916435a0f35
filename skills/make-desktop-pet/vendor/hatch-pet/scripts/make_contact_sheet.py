#!/usr/bin/env python3
"""A labelled contact sheet of a pet sheet: every cell on a checkerboard with its row name and frame number.

    python3 make_contact_sheet.py SHEET OUT [--version 2] [--scale 0.5]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from PIL import Image, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compose_atlas import CELL_H, CELL_W, COLUMNS, rows_for  # noqa: E402

LABEL_H = 16


def checkerboard(w: int, h: int, size: int = 8) -> Image.Image:
    board = Image.new("RGBA", (w, h), (235, 235, 235, 255))
    draw = ImageDraw.Draw(board)
    for y in range(0, h, size):
        for x in range((y // size) % 2 * size, w, size * 2):
            draw.rectangle((x, y, x + size - 1, y + size - 1), fill=(205, 205, 205, 255))
    return board


def contact_sheet(sheet: Image.Image, version: int, scale: float) -> Image.Image:
    cw, ch = max(1, round(CELL_W * scale)), max(1, round(CELL_H * scale))
    rows = rows_for(version)
    out = Image.new("RGBA", (COLUMNS * cw, len(rows) * (ch + LABEL_H)), (255, 255, 255, 255))
    draw = ImageDraw.Draw(out)
    for r, (name, used) in enumerate(rows):
        for c in range(COLUMNS):
            x, y = c * cw, r * (ch + LABEL_H)
            cell = sheet.crop((c * CELL_W, r * CELL_H, (c + 1) * CELL_W, (r + 1) * CELL_H)).resize((cw, ch), Image.LANCZOS)
            tile = checkerboard(cw, ch) if c < used else Image.new("RGBA", (cw, ch), (120, 120, 120, 255))
            tile.alpha_composite(cell)
            out.paste(tile, (x, y + LABEL_H))
            draw.text((x + 2, y + 2), f"{name} {c + 1}" if c < used else "-", fill=(0, 0, 0, 255))
            draw.rectangle((x, y + LABEL_H, x + cw - 1, y + LABEL_H + ch - 1), outline=(160, 160, 160, 255))
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sheet")
    parser.add_argument("out")
    parser.add_argument("--version", type=int, default=2, choices=(1, 2))
    parser.add_argument("--scale", type=float, default=0.5)
    args = parser.parse_args(argv)
    with Image.open(args.sheet) as image:
        sheet = image.convert("RGBA")
    contact_sheet(sheet, args.version, args.scale).convert("RGB").save(args.out)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
