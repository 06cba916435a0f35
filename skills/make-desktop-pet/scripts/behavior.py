#!/usr/bin/env python3
"""Change only the behaviour defaults of an exported pet package.

    python3 behavior.py PACKAGE_DIR [--min-seconds N] [--max-seconds N]
                        [--weight NAME=VALUE ...] [--no-deliver] [--wait S]

Touches nothing in pet.json but behavior.minSeconds, behavior.maxSeconds and
behavior.weights; rebuilds PACKAGE_DIR.zip beside the folder when it exists,
and delivers the updated package again (the pet keeps its id, so Tovel
replaces it and reports "updated": true).
"""

from __future__ import annotations

import argparse
import json
import sys
import zipfile
from pathlib import Path

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
sys.path.insert(0, str(SCRIPT_DIR))

import deliver  # noqa: E402

# Actions the random picker may choose; idle and the two runs are not picked.
WEIGHTED = ("waving", "jumping", "review", "waiting", "running", "failed")


def parse_weight(text: str) -> tuple[str, float]:
    name, _, value = text.partition("=")
    if name not in WEIGHTED:
        raise SystemExit(f"unknown action {name!r}; choose from {', '.join(WEIGHTED)}")
    weight = float(value)
    if not 0 <= weight <= 100:
        raise SystemExit("a weight must be between 0 and 100")
    return name, weight


def update(behavior: dict, min_seconds: int | None, max_seconds: int | None, weights: list[str]) -> dict:
    out = dict(behavior)
    if min_seconds is not None:
        out["minSeconds"] = min_seconds
    if max_seconds is not None:
        out["maxSeconds"] = max_seconds
    if not 5 <= out.get("minSeconds", 45) <= out.get("maxSeconds", 120) <= 3600:
        raise SystemExit("need 5 <= minSeconds <= maxSeconds <= 3600")
    if weights:
        merged = dict(out.get("weights") or {})
        for text in weights:
            name, weight = parse_weight(text)
            merged[name] = int(weight) if weight.is_integer() else weight
        out["weights"] = merged
    return out


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Change a pet package's behaviour defaults.")
    parser.add_argument("package")
    parser.add_argument("--min-seconds", type=int)
    parser.add_argument("--max-seconds", type=int)
    parser.add_argument("--weight", action="append", default=[], help="NAME=VALUE, may repeat")
    parser.add_argument("--no-deliver", action="store_true")
    parser.add_argument("--wait", type=float, default=deliver.DEFAULT_WAIT_SECONDS)
    args = parser.parse_args(argv)

    folder = deliver.check_work_dir(args.package, SKILL_DIR)
    path = folder / "pet.json"
    pet = json.loads(path.read_text(encoding="utf-8"))
    pet["behavior"] = update(pet.get("behavior") or {}, args.min_seconds, args.max_seconds, args.weight)
    path.write_text(json.dumps(pet, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")

    members = ["pet.json", pet["spritesheetPath"]] + ([pet["sleepStrip"]] if pet.get("sleepStrip") else [])
    archive = folder.parent / f"{folder.name}.zip"
    if archive.exists():
        with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as zf:
            for name in members:
                zf.write(folder / name, name)
    result = {"status": "updated", "behavior": pet["behavior"]}
    if not args.no_deliver:
        result.update(deliver.deliver(folder, members, pet["id"], args.wait))
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
