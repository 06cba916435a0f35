#!/usr/bin/env python3
"""Assemble the standard sheet plus the 16 look-direction frames into a V2 sheet.

    python3 assemble_extended_atlas.py BASE DIRECTIONS_DIR OUT

BASE is either a version-1 sheet (1536 x 1872, the nine animation rows) or
a version-2 sheet whose last two rows are replaced. DIRECTIONS_DIR holds the
16 look frames as d00.png ... d15.png: d00 looks straight up, then clockwise
in steps of 22.5 degrees (d04 right, d08 down, d12 left). They fill row 10
(d00-d07) and row 11 (d08-d15) of the 1536 x 2288 result. Unused cells of
the nine animation rows are cleared.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compose_atlas import CELL_H, CELL_W, clear_unused, sheet_size  # noqa: E402

DIRECTIONS = 16


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Add the 16 look directions to a sheet.")
    parser.add_argument("base")
    parser.add_argument("directions_dir")
    parser.add_argument("out")
    args = parser.parse_args(argv)

    with Image.open(args.base) as image:
        base = image.convert("RGBA")
    if base.size not in (sheet_size(1), sheet_size(2)):
        print(json.dumps({"ok": False, "error": f"base sheet is {base.width} x {base.height}"}))
        return 1
    sheet = Image.new("RGBA", sheet_size(2), (0, 0, 0, 0))
    sheet.paste(base.crop((0, 0) + sheet_size(1)), (0, 0))
    missing = []
    for d in range(DIRECTIONS):
        path = Path(args.directions_dir) / f"d{d:02d}.png"
        if not path.is_file():
            missing.append(path.name)
            continue
        with Image.open(path) as image:
            cell = image.convert("RGBA")
        if cell.size != (CELL_W, CELL_H):
            print(json.dumps({"ok": False, "error": f"{path.name} is {cell.width} x {cell.height}"}))
            return 1
        row, col = 9 + d // 8, d % 8
        sheet.paste(cell, (col * CELL_W, row * CELL_H))
    if missing:
        print(json.dumps({"ok": False, "error": "missing look frames", "missing": missing}))
        return 1
    out = Path(args.out)
    clear_unused(sheet, 2).save(out, "WEBP", lossless=True) if out.suffix.lower() == ".webp" else clear_unused(sheet, 2).save(out, "PNG")
    print(json.dumps({"ok": True, "out": str(out)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
