#!/usr/bin/env python3
"""Compose a pet sprite sheet from extracted frames, or normalise one.

    python3 compose_atlas.py compose FRAMES_DIR OUT [--version 2] [--neutral-from idle]
    python3 compose_atlas.py normalize SHEET OUT [--version 2]

FRAMES_DIR holds one folder per row, named after the row (idle, running-right,
..., look-a, look-b), with the frames as 00.png, 01.png, ... Every frame is a
192 x 208 RGBA cell. Cells a row does not use stay fully transparent.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image

CELL_W, CELL_H = 192, 208
COLUMNS = 8
# (row name, used cells), top to bottom. The last two rows of a version-2
# sheet hold the 16 look directions, 8 per row, clockwise from straight up.
ROWS_V1 = [
    ("idle", 6),
    ("running-right", 8),
    ("running-left", 8),
    ("waving", 4),
    ("jumping", 5),
    ("failed", 8),
    ("waiting", 6),
    ("running", 6),
    ("review", 6),
]
ROWS_V2 = ROWS_V1 + [("look-a", 8), ("look-b", 8)]


def rows_for(version: int) -> list[tuple[str, int]]:
    return ROWS_V2 if version == 2 else ROWS_V1


def sheet_size(version: int) -> tuple[int, int]:
    return CELL_W * COLUMNS, CELL_H * len(rows_for(version))


def load_cell(path: Path) -> Image.Image:
    with Image.open(path) as image:
        cell = image.convert("RGBA")
    if cell.size != (CELL_W, CELL_H):
        raise SystemExit(f"{path}: frame must be {CELL_W} x {CELL_H}, got {cell.width} x {cell.height}")
    return cell


def compose(frames_dir: Path, version: int) -> tuple[Image.Image, list[str]]:
    sheet = Image.new("RGBA", sheet_size(version), (0, 0, 0, 0))
    problems = []
    for row, (name, used) in enumerate(rows_for(version)):
        for col in range(used):
            path = frames_dir / name / f"{col:02d}.png"
            if not path.is_file():
                problems.append(f"missing frame {name}/{col:02d}.png")
                continue
            sheet.alpha_composite(load_cell(path), (col * CELL_W, row * CELL_H))
    return sheet, problems


def clear_unused(sheet: Image.Image, version: int) -> Image.Image:
    out = sheet.convert("RGBA").copy()
    empty = Image.new("RGBA", (CELL_W, CELL_H), (0, 0, 0, 0))
    for row, (_, used) in enumerate(rows_for(version)):
        for col in range(used, COLUMNS):
            out.paste(empty, (col * CELL_W, row * CELL_H))
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Compose or normalise a pet sprite sheet.")
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("compose")
    c.add_argument("frames_dir")
    c.add_argument("out")
    c.add_argument("--version", type=int, default=2, choices=(1, 2))
    n = sub.add_parser("normalize")
    n.add_argument("sheet")
    n.add_argument("out")
    n.add_argument("--version", type=int, default=2, choices=(1, 2))
    args = parser.parse_args(argv)

    if args.command == "compose":
        sheet, problems = compose(Path(args.frames_dir), args.version)
        if problems:
            print(json.dumps({"ok": False, "problems": problems}, ensure_ascii=False))
            return 1
    else:
        with Image.open(args.sheet) as image:
            sheet = image.convert("RGBA")
        if sheet.size != sheet_size(args.version):
            print(json.dumps({"ok": False, "problems": [f"sheet is {sheet.width} x {sheet.height}"]}))
            return 1
    sheet = clear_unused(sheet, args.version)
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    sheet.save(out, "WEBP", lossless=True) if out.suffix.lower() == ".webp" else sheet.save(out, "PNG")
    print(json.dumps({"ok": True, "out": str(out), "size": list(sheet.size)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
