#!/usr/bin/env python3
"""An unlabelled A/B direction sheet with a hidden answer key.

    python3 make_direction_blind_qa_sheet.py SHEET OUT_PNG ANSWER_KEY_JSON [--seed N]

For each of the 16 look frames the sheet shows one numbered cell with two
arrows, A and B, in random order: one is the intended direction, the other a
direction 45 to 90 degrees off. A reviewer (a person or a sub-agent that has
not seen the labels) writes which arrow the pet looks along. The answer key
goes to a separate file; keep it away from the reviewer. Compare with
validate_direction_blind_verdicts.py.
"""

from __future__ import annotations

import argparse
import json
import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compose_atlas import CELL_H, CELL_W  # noqa: E402
from make_direction_qa_sheet import look_frames  # noqa: E402


def arrow(draw: ImageDraw.ImageDraw, x: int, y: int, degrees: float, length: int, label: str, colour) -> None:
    a = math.radians(degrees)
    tip = (x + round(length * math.sin(a)), y - round(length * math.cos(a)))
    draw.line((x, y, *tip), fill=colour, width=3)
    draw.text((tip[0] + 3, tip[1] - 6), label, fill=colour)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Blind A/B direction sheet.")
    parser.add_argument("sheet")
    parser.add_argument("out")
    parser.add_argument("answer_key")
    parser.add_argument("--seed", type=int)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)
    with Image.open(args.sheet) as image:
        sheet = image.convert("RGBA")
    order = list(range(16))
    rng.shuffle(order)
    out = Image.new("RGBA", (4 * CELL_W, 4 * (CELL_H + 20)), (250, 250, 250, 255))
    draw = ImageDraw.Draw(out)
    key = {}
    frames = look_frames(sheet)
    for slot, d in enumerate(order):
        x, y = (slot % 4) * CELL_W, (slot // 4) * (CELL_H + 20)
        out.alpha_composite(frames[d], (x, y + 20))
        true_angle = d * 22.5
        wrong_angle = (true_angle + rng.choice([-90, -67.5, -45, 45, 67.5, 90])) % 360
        true_is_a = rng.random() < 0.5
        cx, cy = x + CELL_W // 2, y + 20 + CELL_H // 2
        arrow(draw, cx, cy, true_angle if true_is_a else wrong_angle, 70, "A", (30, 90, 220, 255))
        arrow(draw, cx, cy, wrong_angle if true_is_a else true_angle, 70, "B", (220, 120, 20, 255))
        draw.text((x + 4, y + 4), f"#{slot + 1}", fill=(0, 0, 0, 255))
        key[str(slot + 1)] = {"direction": d, "answer": "A" if true_is_a else "B"}
    out.convert("RGB").save(args.out)
    Path(args.answer_key).write_text(json.dumps(key, indent=2) + "\n", encoding="utf-8")
    print(json.dumps({"ok": True, "sheet": args.out, "answerKey": args.answer_key, "cells": 16}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
