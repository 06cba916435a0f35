#!/usr/bin/env python3
"""Switch the focused-work row ("running", row 8) between its two versions.

    python3 work_row.py status WORK
    python3 work_row.py use laptop WORK     the pet works on a small laptop or book (default)
    python3 work_row.py use classic WORK    the hatch-pet running-in-place row

Both versions are kept in WORK/frames/running.laptop and
WORK/frames/running.classic (whichever has been drawn); the chosen one is
copied to WORK/frames/running, which compose uses. See
references/work-row-laptop.md.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
from pathlib import Path

VERSIONS = ("laptop", "classic")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Choose the focused-work row.")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("status").add_argument("work")
    u = sub.add_parser("use")
    u.add_argument("version", choices=VERSIONS)
    u.add_argument("work")
    args = parser.parse_args(argv)

    frames = Path(args.work) / "frames"
    marker = frames / "running.version"
    if args.command == "status":
        drawn = [v for v in VERSIONS if (frames / f"running.{v}").is_dir()]
        current = marker.read_text(encoding="utf-8").strip() if marker.is_file() else None
        print(json.dumps({"current": current, "drawn": drawn}))
        return 0
    source = frames / f"running.{args.version}"
    if not source.is_dir():
        print(json.dumps({"ok": False, "error": f"{source} has not been drawn yet"}))
        return 1
    target = frames / "running"
    if target.is_dir():
        current = marker.read_text(encoding="utf-8").strip() if marker.is_file() else None
        # Keep the frames that are about to be replaced, under their own version name.
        if current in VERSIONS and not (frames / f"running.{current}").is_dir():
            shutil.copytree(target, frames / f"running.{current}")
        shutil.rmtree(target)
    shutil.copytree(source, target)
    marker.write_text(args.version + "\n", encoding="utf-8")
    print(json.dumps({"ok": True, "current": args.version}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
