#!/usr/bin/env python3
"""Compare blind direction verdicts with the answer key.

    python3 validate_direction_blind_verdicts.py VERDICTS_JSON ANSWER_KEY_JSON [--min-correct 14]

VERDICTS_JSON maps cell numbers ("1" ... "16") to "A", "B" or "unsure".
Prints, per look direction, whether the reviewer saw the intended arrow, and
the directions to redraw. Exit code 1 when fewer than --min-correct cells
were seen right.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path


def compare(verdicts: dict, key: dict) -> dict:
    wrong, unsure, correct = [], [], 0
    for cell, entry in key.items():
        verdict = str(verdicts.get(cell, "unsure")).strip().upper()
        if verdict == entry["answer"]:
            correct += 1
        elif verdict in ("A", "B"):
            wrong.append(entry["direction"])
        else:
            unsure.append(entry["direction"])
    return {"correct": correct, "total": len(key), "redraw": sorted(wrong), "unsure": sorted(unsure)}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Check blind verdicts against the answer key.")
    parser.add_argument("verdicts")
    parser.add_argument("answer_key")
    parser.add_argument("--min-correct", type=int, default=14)
    args = parser.parse_args(argv)
    verdicts = json.loads(Path(args.verdicts).read_text(encoding="utf-8"))
    key = json.loads(Path(args.answer_key).read_text(encoding="utf-8"))
    report = compare(verdicts, key)
    report["ok"] = report["correct"] >= args.min_correct
    print(json.dumps(report))
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
