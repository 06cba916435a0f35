#!/usr/bin/env python3
"""Combine several reviewers' blind direction verdicts by per-cell majority.

    python3 combine_direction_blind_verdicts.py OUT_JSON VERDICTS_JSON [VERDICTS_JSON ...]

Each input maps cell numbers to "A", "B" or "unsure". A cell takes the answer
that more than half of the reviewers gave; otherwise it is "unsure". The
result has the same form and can go to validate_direction_blind_verdicts.py.
"""

from __future__ import annotations

import json
import sys
from collections import Counter
from pathlib import Path


def combine(all_verdicts: list[dict]) -> dict:
    cells = sorted({cell for v in all_verdicts for cell in v}, key=lambda c: int(c) if c.isdigit() else c)
    out = {}
    for cell in cells:
        votes = Counter(str(v.get(cell, "unsure")).strip().upper() for v in all_verdicts)
        answer, count = votes.most_common(1)[0]
        out[cell] = answer if answer in ("A", "B") and count * 2 > len(all_verdicts) else "unsure"
    return out


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    if len(args) < 2:
        print(__doc__)
        return 2
    out, *inputs = args
    verdicts = [json.loads(Path(p).read_text(encoding="utf-8")) for p in inputs]
    combined = combine(verdicts)
    Path(out).write_text(json.dumps(combined, indent=2) + "\n", encoding="utf-8")
    print(json.dumps({"ok": True, "reviewers": len(verdicts), "out": out}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
