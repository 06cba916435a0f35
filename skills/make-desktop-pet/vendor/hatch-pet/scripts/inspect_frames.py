#!/usr/bin/env python3
"""Check extracted frames before composition.

    python3 inspect_frames.py FRAMES_DIR [--version 2] [--json]

For every row: the expected number of frames exists, each is 192 x 208 RGBA,
has a drawing, does not touch the cell border, is not a copy of the frame
before it, and stands on roughly the same foot line as idle frame 00 (the
neutral frame). Leftover key colour (strongly green or magenta pixels on the
rim) is reported too. Exit code 1 on errors.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image, ImageChops

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compose_atlas import CELL_H, CELL_W, rows_for  # noqa: E402

FOOT_TOLERANCE = 12
AIRBORNE = {"jumping", "look-a", "look-b"}


def solid_box(cell: Image.Image):
    return cell.getchannel("A").point(lambda a: 255 if a > 24 else 0).getbbox()


def key_leftovers(cell: Image.Image) -> int:
    count = 0
    px = cell.load()
    for y in range(0, CELL_H, 2):
        for x in range(0, CELL_W, 2):
            r, g, b, a = px[x, y]
            if 0 < a < 255 and ((g > 180 and r < 90 and b < 90) or (r > 180 and b > 180 and g < 90)):
                count += 1
    return count


def inspect(root: Path, version: int) -> dict:
    errors, warnings = [], []
    reference_foot = None
    idle0 = root / "idle" / "00.png"
    if idle0.is_file():
        with Image.open(idle0) as image:
            box = solid_box(image.convert("RGBA"))
        reference_foot = box[3] if box else None
    for name, count in rows_for(version):
        previous = None
        for i in range(count):
            path = root / name / f"{i:02d}.png"
            where = f"{name}/{i:02d}.png"
            if not path.is_file():
                errors.append(f"{where}: missing")
                continue
            with Image.open(path) as image:
                cell = image.convert("RGBA")
            if cell.size != (CELL_W, CELL_H):
                errors.append(f"{where}: size {cell.width} x {cell.height}")
                continue
            box = solid_box(cell)
            if box is None:
                errors.append(f"{where}: empty")
                continue
            if box[0] == 0 or box[1] == 0 or box[2] == CELL_W or box[3] == CELL_H:
                warnings.append(f"{where}: touches the cell border")
            if reference_foot is not None and name not in AIRBORNE and abs(box[3] - reference_foot) > FOOT_TOLERANCE:
                warnings.append(f"{where}: foot line {box[3]} vs idle {reference_foot}")
            if previous is not None and ImageChops.difference(cell, previous).getbbox() is None:
                warnings.append(f"{where}: same as the previous frame")
            if key_leftovers(cell) > 20:
                warnings.append(f"{where}: key colour left on the rim (run despill_chroma_edges.py)")
            previous = cell
    return {"ok": not errors, "errors": errors, "warnings": warnings}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Check extracted frames.")
    parser.add_argument("frames_dir")
    parser.add_argument("--version", type=int, default=2, choices=(1, 2))
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)
    report = inspect(Path(args.frames_dir), args.version)
    if args.json:
        print(json.dumps(report))
    else:
        for e in report["errors"]:
            print("ERROR  ", e)
        for w in report["warnings"]:
            print("warning", w)
        print("OK" if report["ok"] else "FAILED")
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
