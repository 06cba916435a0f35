#!/usr/bin/env python3
"""Drive the vendor/hatch-pet scripts for Tovel's sheet layout.

    python3 hatch.py rows STRIPS_DIR WORK_DIR   cut every row strip into frames
    python3 hatch.py sleep STRIP WORK_DIR       cut the 16-frame sleep strip
    python3 hatch.py compose WORK_DIR           compose WORK_DIR/spritesheet.png
    python3 hatch.py all STRIPS_DIR WORK_DIR    all three; STRIPS_DIR/sleep.png is the sleep strip

STRIPS_DIR holds one generated strip per row, named after the row:
idle.png, running-right.png, running-left.png, waving.png, jumping.png,
failed.png, waiting.png, running.png, review.png, look-a.png, look-b.png.

Rules that Tovel relies on:
  - cell (idle, frame 0) is the neutral frame: its scale and foot line are
    used for every other row and for the sleep strip, so the pet keeps one
    size everywhere;
  - cells a row does not use stay fully transparent.
Outputs: WORK_DIR/frames/<row>/NN.png, WORK_DIR/spritesheet.png,
WORK_DIR/sleep.png and WORK_DIR/hatch.json (the scale used).
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from PIL import Image

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
VENDOR = SKILL_DIR / "vendor" / "hatch-pet" / "scripts"
sys.path.insert(0, str(SCRIPT_DIR))
sys.path.insert(0, str(VENDOR))

import deliver  # noqa: E402
from compose_atlas import CELL_H, CELL_W, clear_unused, compose, rows_for  # noqa: E402
from extract_strip_frames import extract  # noqa: E402
from validate_atlas import validate  # noqa: E402

SLEEP_FRAMES = 16


def load_strip(path: Path) -> Image.Image:
    with Image.open(path) as image:
        image.load()
        return image.convert("RGBA") if image.mode in ("RGBA", "LA", "P") else image.convert("RGB")


def save_frames(cells: list[Image.Image], folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    for i, cell in enumerate(cells):
        cell.save(folder / f"{i:02d}.png", "PNG")


def read_state(work: Path) -> dict:
    path = work / "hatch.json"
    return json.loads(path.read_text(encoding="utf-8")) if path.is_file() else {}


def write_state(work: Path, state: dict) -> None:
    (work / "hatch.json").write_text(json.dumps(state, indent=2) + "\n", encoding="utf-8")


def cut_rows(strips: Path, work: Path, version: int = 2) -> dict:
    idle = strips / "idle.png"
    if not idle.is_file():
        raise SystemExit(f"the idle strip is required first: {idle}")
    rows = dict(rows_for(version))
    cells, report = extract(load_strip(idle), rows["idle"])
    state = {"scale": report["scale"], "footLine": report["footLine"], "rows": {}}
    save_frames(cells, work / "frames" / "idle")
    state["rows"]["idle"] = rows["idle"]
    for name, frames in rows.items():
        if name == "idle":
            continue
        strip = strips / f"{name}.png"
        if not strip.is_file():
            continue
        # A row drawn larger than idle would not fit at idle's scale: shrink it, never grow it.
        image = load_strip(strip)
        _, fit = extract(image, frames, foot=state["footLine"])
        cells, _ = extract(image, frames, scale=min(state["scale"], fit["scale"]), foot=state["footLine"])
        save_frames(cells, work / "frames" / name)
        state["rows"][name] = frames
    write_state(work, state)
    return state


def cut_sleep(strip: Path, work: Path) -> Path:
    state = read_state(work)
    cells, _ = extract(load_strip(strip), SLEEP_FRAMES, scale=state.get("scale"), foot=state.get("footLine"))
    sheet = Image.new("RGBA", (CELL_W * SLEEP_FRAMES, CELL_H), (0, 0, 0, 0))
    for i, cell in enumerate(cells):
        sheet.alpha_composite(cell, (i * CELL_W, 0))
    out = work / "sleep.png"
    sheet.save(out, "PNG", optimize=True)
    return out


def compose_sheet(work: Path, version: int = 2) -> dict:
    sheet, problems = compose(work / "frames", version)
    if problems:
        return {"ok": False, "errors": problems}
    out = work / "spritesheet.png"
    clear_unused(sheet, version).save(out, "PNG", optimize=True)
    report = validate(out, version)
    report["sheet"] = str(out)
    return report


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Cut, compose and check a Tovel pet sheet.")
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("rows")
    r.add_argument("strips")
    r.add_argument("work")
    s = sub.add_parser("sleep")
    s.add_argument("strip")
    s.add_argument("work")
    c = sub.add_parser("compose")
    c.add_argument("work")
    a = sub.add_parser("all")
    a.add_argument("strips")
    a.add_argument("work")
    args = parser.parse_args(argv)

    try:
        work = deliver.check_work_dir(args.work, SKILL_DIR)
    except deliver.DeliveryError as error:
        print(json.dumps({"ok": False, "errors": [str(error)]}, ensure_ascii=False))
        return 1
    work.mkdir(parents=True, exist_ok=True)
    if args.command == "rows":
        result = {"ok": True, **cut_rows(Path(args.strips), work)}
    elif args.command == "sleep":
        result = {"ok": True, "sleep": str(cut_sleep(Path(args.strip), work))}
    elif args.command == "compose":
        result = compose_sheet(work)
    else:
        strips = Path(args.strips)
        cut_rows(strips, work)
        result = compose_sheet(work)
        if (strips / "sleep.png").is_file():
            result["sleep"] = str(cut_sleep(strips / "sleep.png", work))
        else:
            result["ok"] = False
            result.setdefault("errors", []).append(f"missing sleep strip: {strips / 'sleep.png'}")
    print(json.dumps(result, ensure_ascii=False))
    return 0 if result.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
