#!/usr/bin/env python3
"""Validate a finished pet sprite sheet.

    python3 validate_atlas.py SHEET [--version 2] [--json]

Errors (the sheet would be refused by the desktop program):
  - not PNG or WebP by content, or over 32 MiB;
  - not 1536 x 2288 (version 2) or 1536 x 1872 (version 1);
  - a used cell without a single visible pixel.
Warnings (the sheet loads, but looks wrong):
  - a drawing in a cell the row does not use;
  - a drawing that touches the cell border (it will be cut off);
  - a frame identical to the one before it (no motion).
Exit code 0 when there are no errors.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image, ImageChops

sys.path.insert(0, str(Path(__file__).resolve().parent))

from compose_atlas import CELL_H, CELL_W, COLUMNS, rows_for, sheet_size  # noqa: E402

MAX_BYTES = 32 * 1024 * 1024


def sniff(data: bytes) -> str | None:
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if len(data) >= 12 and data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    return None


def cell(image: Image.Image, col: int, row: int) -> Image.Image:
    return image.crop((col * CELL_W, row * CELL_H, (col + 1) * CELL_W, (row + 1) * CELL_H))


def validate(path: Path, version: int) -> dict:
    errors: list[str] = []
    warnings: list[str] = []
    data = path.read_bytes()
    kind = sniff(data)
    if kind is None:
        return {"ok": False, "errors": ["not a PNG or WebP file"], "warnings": []}
    if len(data) > MAX_BYTES:
        errors.append(f"file is {len(data)} bytes, over 32 MiB")
    with Image.open(path) as image:
        sheet = image.convert("RGBA")
    if sheet.size != sheet_size(version):
        want = sheet_size(version)
        errors.append(f"sheet is {sheet.width} x {sheet.height}, expected {want[0]} x {want[1]}")
        return {"ok": False, "format": kind, "errors": errors, "warnings": warnings}
    for row, (name, used) in enumerate(rows_for(version)):
        previous = None
        for col in range(COLUMNS):
            frame = cell(sheet, col, row)
            box = frame.getchannel("A").getbbox()
            where = f"{name} (row {row + 1}) frame {col + 1}"
            if col >= used:
                if box is not None:
                    warnings.append(f"{where}: drawing in an unused cell")
                continue
            if box is None:
                errors.append(f"{where}: empty")
                continue
            if box[0] == 0 or box[1] == 0 or box[2] == CELL_W or box[3] == CELL_H:
                warnings.append(f"{where}: drawing touches the cell border")
            if previous is not None and ImageChops.difference(frame, previous).getbbox() is None:
                warnings.append(f"{where}: same as the frame before")
            previous = frame
    return {"ok": not errors, "format": kind, "errors": errors, "warnings": warnings}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Validate a pet sprite sheet.")
    parser.add_argument("sheet")
    parser.add_argument("--version", type=int, default=2, choices=(1, 2))
    parser.add_argument("--json", action="store_true", help="print the report as JSON only")
    args = parser.parse_args(argv)
    report = validate(Path(args.sheet), args.version)
    if args.json:
        print(json.dumps(report, ensure_ascii=False))
    else:
        for line in report["errors"]:
            print("ERROR  ", line)
        for line in report["warnings"]:
            print("warning", line)
        print("OK" if report["ok"] else "FAILED")
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
