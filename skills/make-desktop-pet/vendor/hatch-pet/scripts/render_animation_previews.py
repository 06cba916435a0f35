#!/usr/bin/env python3
"""Animated GIF previews from extracted frames (before the sheet is composed).

    python3 render_animation_previews.py FRAMES_DIR OUT_DIR [--rows idle,waving] [--ms 120] [--scale 1]

FRAMES_DIR holds one folder per row with 00.png, 01.png, ...
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image


def render(folder: Path, out: Path, ms: int, scale: float) -> Path | None:
    files = sorted(folder.glob("[0-9][0-9].png"))
    if not files:
        return None
    frames = []
    for path in files:
        with Image.open(path) as image:
            cell = image.convert("RGBA")
        canvas = Image.new("RGBA", cell.size, (43, 43, 58, 255))
        canvas.alpha_composite(cell)
        size = (max(1, round(cell.width * scale)), max(1, round(cell.height * scale)))
        frames.append(canvas.convert("RGB").resize(size, Image.LANCZOS))
    target = out / f"{folder.name}.gif"
    frames[0].save(target, save_all=True, append_images=frames[1:], duration=ms, loop=0)
    return target


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("frames_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--rows")
    parser.add_argument("--ms", type=int, default=120)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args(argv)
    root, out = Path(args.frames_dir), Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    names = args.rows.split(",") if args.rows else sorted(p.name for p in root.iterdir() if p.is_dir())
    written = [str(p) for p in (render(root / n, out, args.ms, args.scale) for n in names) if p]
    print(json.dumps({"ok": True, "previews": written}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
