#!/usr/bin/env python3
"""Measure the continuity of adjacent look directions.

    python3 measure_direction_continuity.py SHEET [--factor 2.5]

Neighbouring look frames (d00-d01, ..., d15-d00) should differ by a small,
even amount: the head turns a little each step. For every pair the share of
changed pixels is measured; a pair whose change is more than --factor times
the median is a jump (a frame that looks the wrong way, or a different pose),
and a pair with no change at all is a duplicate. Exit code 1 when any is found.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
from pathlib import Path

from PIL import Image, ImageChops

sys.path.insert(0, str(Path(__file__).resolve().parent))

from make_direction_qa_sheet import look_frames  # noqa: E402


def change(a: Image.Image, b: Image.Image) -> float:
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 24 else 0)
    return diff.histogram()[255] / float(a.width * a.height)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Continuity of the 16 look directions.")
    parser.add_argument("sheet")
    parser.add_argument("--factor", type=float, default=2.5)
    args = parser.parse_args(argv)
    with Image.open(args.sheet) as image:
        frames = look_frames(image.convert("RGBA"))
    steps = [round(change(frames[d], frames[(d + 1) % 16]), 4) for d in range(16)]
    median = statistics.median(steps) or 1e-6
    jumps = [f"d{d:02d}-d{(d + 1) % 16:02d}" for d, s in enumerate(steps) if s > args.factor * median]
    duplicates = [f"d{d:02d}-d{(d + 1) % 16:02d}" for d, s in enumerate(steps) if s == 0]
    report = {"ok": not jumps and not duplicates, "steps": steps, "median": median, "jumps": jumps, "duplicates": duplicates}
    print(json.dumps(report))
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
