#!/usr/bin/env python3
"""Compose the four approved cardinal poses into one anchor strip.

    python3 compose_cardinal_anchor_strip.py UP RIGHT DOWN LEFT OUT

Each input is one approved 192 x 208 frame: the pet looking up, right, down
and left. The strip (768 x 208, in that order) is the reference image for
generating the 16 look directions, so every in-between direction is drawn
from the same four anchors.
"""

from __future__ import annotations

import sys

from PIL import Image

CELL_W, CELL_H = 192, 208


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 5:
        print(__doc__)
        return 2
    *poses, out = args
    strip = Image.new("RGBA", (CELL_W * 4, CELL_H), (0, 0, 0, 0))
    for i, path in enumerate(poses):
        with Image.open(path) as image:
            cell = image.convert("RGBA")
        if cell.size != (CELL_W, CELL_H):
            print(f"{path}: expected {CELL_W} x {CELL_H}, got {cell.width} x {cell.height}")
            return 1
        if cell.getchannel("A").getbbox() is None:
            print(f"{path}: empty frame")
            return 1
        strip.alpha_composite(cell, (i * CELL_W, 0))
    strip.save(out, "PNG")
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
