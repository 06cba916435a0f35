#!/usr/bin/env python3
"""Mirror the running-right frames into running-left where that is allowed.

    python3 derive_running_left_from_running_right.py FRAMES_DIR [--force]

Mirroring is only right for a pet that looks the same from both sides. Do NOT
mirror when the design is asymmetric (a patch over one eye, a bag on one
side, text or a logo, a parting in the hair, one coloured ear): the mirrored
pet would swap those sides. Ask the user when in doubt. The script refuses
to overwrite an existing running-left row unless --force is given.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image, ImageOps


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Mirror running-right into running-left.")
    parser.add_argument("frames_dir")
    parser.add_argument("--force", action="store_true")
    args = parser.parse_args(argv)
    root = Path(args.frames_dir)
    source, target = root / "running-right", root / "running-left"
    files = sorted(source.glob("[0-9][0-9].png"))
    if len(files) != 8:
        print(json.dumps({"ok": False, "error": f"running-right needs 8 frames, found {len(files)}"}))
        return 1
    if target.exists() and any(target.iterdir()) and not args.force:
        print(json.dumps({"ok": False, "error": "running-left exists; use --force to replace it"}))
        return 1
    target.mkdir(parents=True, exist_ok=True)
    for path in files:
        with Image.open(path) as image:
            ImageOps.mirror(image.convert("RGBA")).save(target / path.name, "PNG")
    print(json.dumps({"ok": True, "frames": len(files), "out": str(target)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
