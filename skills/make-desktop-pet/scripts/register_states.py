#!/usr/bin/env python3
"""Align each row of extracted frames with one scale and offset from its first frame.

    python3 register_states.py FRAMES_DIR [--rows idle,waving,...] [--match-size]

FRAMES_DIR is the frames folder of hatch.py (one folder per row, NN.png).
The reference is frame 00 of idle, the neutral frame. For each other row the
first frame is compared with the reference: the offset that puts its foot
line and horizontal centre on the reference's (and, with --match-size, the
scale that gives it the reference's height) is applied unchanged to EVERY
frame of that row. Motion inside a row is therefore kept; only the row as a
whole moves. Frames are rewritten in place; the old ones go to
FRAMES_DIR/.before-register/.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
from pathlib import Path

from PIL import Image

CELL_W, CELL_H = 192, 208


def bbox(cell: Image.Image) -> tuple[int, int, int, int] | None:
    return cell.getchannel("A").point(lambda a: 255 if a > 24 else 0).getbbox()


def transform(cell: Image.Image, scale: float, dx: int, dy: int, pivot: tuple[float, float]) -> Image.Image:
    """The cell scaled about `pivot` (the foot centre), then shifted by (dx, dy)."""
    sprite = cell
    if abs(scale - 1.0) > 1e-3:
        size = (max(1, round(CELL_W * scale)), max(1, round(CELL_H * scale)))
        sprite = cell.resize(size, Image.LANCZOS)
        dx += round(pivot[0] - pivot[0] * scale)
        dy += round(pivot[1] - pivot[1] * scale)
    out = Image.new("RGBA", (CELL_W, CELL_H), (0, 0, 0, 0))
    out.paste(sprite, (dx, dy), sprite)
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Register rows of frames to the neutral idle frame.")
    parser.add_argument("frames_dir")
    parser.add_argument("--rows", help="comma-separated rows (default: all but idle)")
    parser.add_argument("--match-size", action="store_true")
    args = parser.parse_args(argv)

    root = Path(args.frames_dir)
    with Image.open(root / "idle" / "00.png") as image:
        reference = image.convert("RGBA")
    ref = bbox(reference)
    if ref is None:
        raise SystemExit("idle/00.png is empty")
    ref_foot, ref_centre, ref_height = ref[3], (ref[0] + ref[2]) / 2.0, ref[3] - ref[1]
    rows = args.rows.split(",") if args.rows else sorted(p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith("."))
    backup = root / ".before-register"
    report = {}
    for row in rows:
        if row == "idle":
            continue
        files = sorted((root / row).glob("[0-9][0-9].png"))
        if not files:
            continue
        with Image.open(files[0]) as image:
            first = bbox(image.convert("RGBA"))
        if first is None:
            report[row] = "first frame empty, skipped"
            continue
        scale = ref_height / float(first[3] - first[1]) if args.match_size else 1.0
        pivot = ((first[0] + first[2]) / 2.0, float(first[3]))
        dx = round(ref_centre - pivot[0])
        dy = round(ref_foot - pivot[1])
        (backup / row).mkdir(parents=True, exist_ok=True)
        for path in files:
            shutil.copyfile(path, backup / row / path.name)
            with Image.open(path) as image:
                cell = image.convert("RGBA")
            transform(cell, scale, dx, dy, pivot).save(path, "PNG")
        report[row] = {"scale": round(scale, 4), "dx": dx, "dy": dy, "frames": len(files)}
    print(json.dumps({"ok": True, "rows": report}, ensure_ascii=False, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
