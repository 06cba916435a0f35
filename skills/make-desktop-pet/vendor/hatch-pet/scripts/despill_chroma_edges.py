#!/usr/bin/env python3
"""Remove a chroma-key background and the key colour that spills into edges.

    python3 despill_chroma_edges.py IN OUT [--key auto|#00ff00] [--tolerance 60] [--soft 40]

Image tools draw pets on a flat key colour (usually pure green or magenta).
This script turns that colour transparent, gives the outline a soft alpha
ramp instead of a hard jagged edge, and pulls the key colour out of the
half-transparent rim, so the pet does not glow green on a dark desktop.
An image that already has transparency keeps its alpha; only the rim is
despilled.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageFilter


def parse_key(text: str) -> tuple[int, int, int]:
    text = text.lstrip("#")
    if len(text) != 6:
        raise SystemExit(f"key colour must be #rrggbb, got {text!r}")
    return int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16)


def detect_key(image: Image.Image) -> tuple[int, int, int]:
    """The most common colour of the border pixels."""
    rgb = image.convert("RGB")
    w, h = rgb.size
    counts: dict[tuple[int, int, int], int] = {}
    step = max(1, min(w, h) // 64)
    border = [(x, 0) for x in range(0, w, step)] + [(x, h - 1) for x in range(0, w, step)]
    border += [(0, y) for y in range(0, h, step)] + [(w - 1, y) for y in range(0, h, step)]
    for xy in border:
        c = rgb.getpixel(xy)
        q = (c[0] // 8 * 8, c[1] // 8 * 8, c[2] // 8 * 8)
        counts[q] = counts.get(q, 0) + 1
    return max(counts, key=counts.get)


def has_transparency(image: Image.Image) -> bool:
    if image.mode != "RGBA":
        return False
    lo, _ = image.getchannel("A").getextrema()
    return lo < 255


def key_out(image: Image.Image, key: tuple[int, int, int], tolerance: int, soft: int) -> Image.Image:
    """Alpha from the distance to the key colour: 0 inside tolerance, ramping to 255 over `soft`."""
    rgba = image.convert("RGBA")
    rgb = rgba.convert("RGB")
    diff = ImageChops.difference(rgb, Image.new("RGB", rgb.size, key))
    r, g, b = diff.split()
    distance = ImageChops.lighter(ImageChops.lighter(r, g), b)
    ramp = distance.point(lambda d: 0 if d <= tolerance else min(255, (d - tolerance) * 255 // soft))
    rgba.putalpha(ImageChops.darker(rgba.getchannel("A"), ramp))
    # Fully transparent pixels carry no colour, so nothing of the key survives resizing.
    return Image.composite(rgba, Image.new("RGBA", rgba.size, (0, 0, 0, 0)), rgba.getchannel("A"))


def despill(image: Image.Image, key: tuple[int, int, int]) -> Image.Image:
    """Clamp the key's dominant channel on the rim: pixels not fully opaque or next to transparency."""
    rgba = image.convert("RGBA")
    alpha = rgba.getchannel("A")
    drawn = alpha.point(lambda a: 255 if a > 0 else 0)
    partial = alpha.point(lambda a: 255 if 0 < a < 255 else 0)
    near_clear = alpha.filter(ImageFilter.MinFilter(3)).point(lambda a: 255 if a == 0 else 0)
    rim = ImageChops.lighter(partial, ImageChops.darker(drawn, near_clear))
    channel = max(range(3), key=lambda i: key[i])
    bands = list(rgba.split())
    others = [bands[i] for i in range(3) if i != channel]
    bands[channel] = ImageChops.darker(bands[channel], ImageChops.lighter(*others))
    clamped = Image.merge("RGBA", bands)
    return Image.composite(clamped, rgba, rim)


def clean(image: Image.Image, key: str = "auto", tolerance: int = 60, soft: int = 40) -> Image.Image:
    if has_transparency(image):
        colour = parse_key(key) if key != "auto" else (0, 255, 0)
        return despill(image, colour)
    colour = detect_key(image) if key == "auto" else parse_key(key)
    return despill(key_out(image, colour, tolerance, soft), colour)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Key out a flat background and despill the edges.")
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--key", default="auto", help="#rrggbb, or auto to read it from the border")
    parser.add_argument("--tolerance", type=int, default=60)
    parser.add_argument("--soft", type=int, default=40)
    args = parser.parse_args(argv)
    with Image.open(args.input) as image:
        image.load()
        out = clean(image, args.key, args.tolerance, max(1, args.soft))
    Path(args.output).parent.mkdir(parents=True, exist_ok=True)
    out.save(args.output, "PNG")
    print(json.dumps({"ok": True, "out": args.output}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
