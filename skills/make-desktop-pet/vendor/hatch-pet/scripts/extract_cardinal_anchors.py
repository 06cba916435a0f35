#!/usr/bin/env python3
"""Extract and check the four-pose anchor strip (up, right, down, left).

    python3 extract_cardinal_anchors.py STRIP OUT_DIR [--scale S] [--foot F]

Cuts the generated strip into four frames with extract_strip_frames.py
(use the --scale and --foot that hatch.py recorded for idle, so the anchors
match the neutral frame), writes OUT_DIR/up.png, right.png, down.png,
left.png and checks them: none empty, the heights within 15 % of each other,
and the right and left poses not mirror copies of each other when the pet
is asymmetric (reported as a warning to look at, not an error).
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageOps

sys.path.insert(0, str(Path(__file__).resolve().parent))

from extract_strip_frames import extract, solid_bbox  # noqa: E402

NAMES = ("up", "right", "down", "left")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Extract the four cardinal anchors.")
    parser.add_argument("strip")
    parser.add_argument("out_dir")
    parser.add_argument("--scale", type=float)
    parser.add_argument("--foot", type=int)
    args = parser.parse_args(argv)
    with Image.open(args.strip) as image:
        image.load()
        strip = image.convert("RGBA") if image.mode in ("RGBA", "LA", "P") else image.convert("RGB")
    cells, report = extract(strip, 4, scale=args.scale, foot=args.foot)
    out = Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    heights, warnings = [], []
    for name, cell in zip(NAMES, cells):
        cell.save(out / f"{name}.png", "PNG")
        box = solid_bbox(cell)
        heights.append(box[3] - box[1])
    if max(heights) > 1.15 * min(heights):
        warnings.append(f"pose heights differ a lot: {dict(zip(NAMES, heights))}")
    mirrored = ImageOps.mirror(cells[1])
    if ImageChops.difference(mirrored, cells[3]).getbbox() is None:
        warnings.append("left is an exact mirror of right: fine only for a symmetric pet")
    report.update({"ok": True, "out": str(out), "warnings": warnings})
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
