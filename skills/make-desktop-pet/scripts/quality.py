#!/usr/bin/env python3
"""Measure real motion and registration of a sheet before export.

    python3 quality.py SHEET [--min-motion 0.015] [--max-drift 10]

For every animation of references/runtime-contract.json:
  motion  = the mean share of pixels that change from one frame to the next;
            a row below --min-motion is a still picture, not an animation;
  drift   = how far the foot line and the horizontal centre of each frame
            move from the row's first frame, in pixels; a walk or a wave
            moves the body, but a jump of more than --max-drift at the feet
            of a standing row means the frames were not registered
            (run register_states.py).
Rows where the pet leaves the ground on purpose (jumping) are not held to the
foot-line limit. Prints a JSON report; exit code 1 when a row fails.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image, ImageChops

SKILL_DIR = Path(__file__).resolve().parent.parent
AIRBORNE = {"jumping"}


def cells(sheet: Image.Image, row: int, count: int, cw: int, ch: int) -> list[Image.Image]:
    return [sheet.crop((c * cw, row * ch, (c + 1) * cw, (row + 1) * ch)) for c in range(count)]


def changed_share(a: Image.Image, b: Image.Image) -> float:
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 24 else 0)
    hist = diff.histogram()
    return hist[255] / float(a.width * a.height)


def anchor(cell: Image.Image) -> tuple[float, int] | None:
    box = cell.getchannel("A").point(lambda a: 255 if a > 24 else 0).getbbox()
    if box is None:
        return None
    return (box[0] + box[2]) / 2.0, box[3]


def measure(sheet: Image.Image, contract: dict, min_motion: float, max_drift: float) -> dict:
    cw, ch = contract["cellWidth"], contract["cellHeight"]
    report = {"ok": True, "rows": {}}
    for name, anim in contract["animations"].items():
        frames = cells(sheet, anim["row"], len(anim["durations"]), cw, ch)
        motion = sum(changed_share(a, b) for a, b in zip(frames, frames[1:])) / max(1, len(frames) - 1)
        anchors = [anchor(f) for f in frames]
        problems = []
        if any(a is None for a in anchors):
            problems.append("empty frame")
            drift_x = drift_y = None
        else:
            drift_x = max(abs(a[0] - anchors[0][0]) for a in anchors)
            drift_y = max(abs(a[1] - anchors[0][1]) for a in anchors)
            if name not in AIRBORNE and drift_y > max_drift:
                problems.append(f"foot line moves {drift_y}px")
        if motion < min_motion:
            problems.append(f"too little motion ({motion:.3f})")
        report["rows"][name] = {"motion": round(motion, 4), "driftX": drift_x, "driftY": drift_y, "problems": problems}
        if problems:
            report["ok"] = False
    return report


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Motion and registration of a pet sheet.")
    parser.add_argument("sheet")
    parser.add_argument("--min-motion", type=float, default=0.015)
    parser.add_argument("--max-drift", type=float, default=10)
    args = parser.parse_args(argv)
    contract = json.loads((SKILL_DIR / "references" / "runtime-contract.json").read_text(encoding="utf-8"))
    with Image.open(args.sheet) as image:
        sheet = image.convert("RGBA")
    report = measure(sheet, contract, args.min_motion, args.max_drift)
    print(json.dumps(report, ensure_ascii=False, indent=2))
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
