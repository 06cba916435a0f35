#!/usr/bin/env python3
"""References and limits for redrawing one accepted learned action.

    python3 action_edit.py --pet ID --action NAME --out WORK

Copies the action's current strip to WORK/<name>-current.png (the reference
for the redraw) and prints what the redraw must keep: the frame count, the
frame durations, the loop frames and the package fields to use
(replaceActions and baseVersion). Base actions and sleep are not redrawn.
Writes nothing into the data folder.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
from pathlib import Path

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
sys.path.insert(0, str(SCRIPT_DIR))

import deliver  # noqa: E402
from teach import CONTRACT, TeachError, current_layer, load_pet, pet_dir  # noqa: E402


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Prepare the redraw of one learned action.")
    parser.add_argument("--pet", required=True)
    parser.add_argument("--action", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        if args.action in CONTRACT["baseActions"] or args.action == "sleep":
            raise TeachError(f"{args.action} 是宠物自带的动作，不能重画；只能重画学会的动作")
        load_pet(args.pet)
        revision, layer = current_layer(args.pet)
        action = (layer.get("actions") or {}).get(args.action)
        if not isinstance(action, dict):
            known = ", ".join(sorted(layer.get("actions") or {})) or "（还没有）"
            raise TeachError(f"宠物没有叫 {args.action} 的学会的动作；已学会：{known}")
        out = deliver.check_work_dir(args.out, SKILL_DIR)
        out.mkdir(parents=True, exist_ok=True)
        image = pet_dir(args.pet) / "custom" / action["image"]
        reference = out / f"{args.action}-current{image.suffix}"
        shutil.copyfile(image, reference)
        frames = len(action["durations"])
        result = {
            "action": args.action,
            "label": action.get("label"),
            "reference": str(reference),
            "frames": frames,
            "size": [frames * CONTRACT["cellWidth"], CONTRACT["cellHeight"]],
            "durations": action["durations"],
            "loopFrames": action.get("loopFrames"),
            "package": {"replaceActions": [args.action], "baseVersion": revision},
            "rules": [r for r in layer.get("rules") or [] if any(s.get("play") == args.action for s in r.get("do") or [])],
        }
    except (TeachError, deliver.DeliveryError, OSError, KeyError) as error:
        print(json.dumps({"status": "error", "error": str(error)}, ensure_ascii=False))
        return 1
    print(json.dumps(result, ensure_ascii=False, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
