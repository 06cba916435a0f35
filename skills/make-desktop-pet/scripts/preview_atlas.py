#!/usr/bin/env python3
"""Animated GIF previews of a finished sheet, one per animation.

    python3 preview_atlas.py SHEET OUT_DIR [--scale 0.5] [--background #2b2b3a]

Frame durations come from references/runtime-contract.json, so the previews
play at the speed the desktop pet will. Show them to the user before export.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image

SKILL_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SKILL_DIR / "scripts"))

import deliver  # noqa: E402


def colour(text: str) -> tuple[int, int, int]:
    text = text.lstrip("#")
    return int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="GIF previews of a pet sheet.")
    parser.add_argument("sheet")
    parser.add_argument("out_dir")
    parser.add_argument("--scale", type=float, default=0.5)
    parser.add_argument("--background", default="#2b2b3a")
    args = parser.parse_args(argv)

    contract = json.loads((SKILL_DIR / "references" / "runtime-contract.json").read_text(encoding="utf-8"))
    cw, ch = contract["cellWidth"], contract["cellHeight"]
    out = deliver.check_work_dir(args.out_dir, SKILL_DIR)
    out.mkdir(parents=True, exist_ok=True)
    with Image.open(args.sheet) as image:
        sheet = image.convert("RGBA")
    size = (max(1, round(cw * args.scale)), max(1, round(ch * args.scale)))
    written = []
    for name, anim in contract["animations"].items():
        frames = []
        for col in range(len(anim["durations"])):
            cell = sheet.crop((col * cw, anim["row"] * ch, (col + 1) * cw, (anim["row"] + 1) * ch))
            canvas = Image.new("RGBA", (cw, ch), colour(args.background) + (255,))
            canvas.alpha_composite(cell)
            frames.append(canvas.convert("RGB").resize(size, Image.LANCZOS))
        path = out / f"{name}.gif"
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=anim["durations"], loop=0)
        written.append(str(path))
    print(json.dumps({"ok": True, "previews": written}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
