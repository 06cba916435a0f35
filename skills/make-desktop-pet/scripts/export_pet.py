#!/usr/bin/env python3
"""Export a checked sprite sheet as a Tovel pet package and deliver it.

    python3 export_pet.py --sheet SHEET --sleep SLEEP --id ID --name NAME \
        --out OUT_DIR [--description TEXT] [--revision TEXT] \
        [--gaze-anchor X,Y] [--no-deliver] [--wait SECONDS]

Writes OUT_DIR/<id>/ (pet.json, spritesheet.webp or spritesheet.png,
sleep.png) and OUT_DIR/<id>.zip with the same members, checks both against
the rules Tovel applies on import, then delivers the folder into the inbox
(package name = the pet id) unless --no-deliver is given. Prints one JSON
object: {"status", "folder", "zip", ...the inbox answer}.
"""

from __future__ import annotations

import argparse
import io
import json
import re
import sys
import zipfile
from pathlib import Path

from PIL import Image

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
sys.path.insert(0, str(SCRIPT_DIR))

import deliver  # noqa: E402

CELL_W, CELL_H = 192, 208
COLUMNS = 8
SHEET_W = CELL_W * COLUMNS
# Used cells of each row of a version-2 sheet, top to bottom; the last two
# rows hold the 16 gaze directions.
USED_CELLS_V2 = [6, 8, 8, 4, 5, 8, 6, 6, 6, 8, 8]
SHEET_H = CELL_H * len(USED_CELLS_V2)
SLEEP_FRAMES = 16
MAX_SHEET_BYTES = 32 * 1024 * 1024
MAX_SLEEP_BYTES = 4 * 1024 * 1024
MAX_PET_JSON_BYTES = 128 * 1024
ID_PATTERN = re.compile(r"^[A-Za-z0-9_-]{1,80}$")


class ExportError(Exception):
    pass


def image_format(data: bytes) -> str | None:
    """"png" or "webp" from the bytes themselves; names do not count."""
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if len(data) >= 12 and data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    return None


def load_rgba(data: bytes) -> Image.Image:
    with Image.open(io.BytesIO(data)) as image:
        image.load()
        return image.convert("RGBA")


def cell_is_empty(image: Image.Image, col: int, row: int) -> bool:
    box = (col * CELL_W, row * CELL_H, (col + 1) * CELL_W, (row + 1) * CELL_H)
    return image.crop(box).getchannel("A").getbbox() is None


def check_sheet(data: bytes) -> str:
    """The sheet rules of the host: size, format, geometry, a drawing in every used cell."""
    if not 0 < len(data) <= MAX_SHEET_BYTES:
        raise ExportError(f"图集大小应在 1 字节到 32 MiB 之间，实际为 {len(data)} 字节")
    kind = image_format(data)
    if kind is None:
        raise ExportError("图集必须是 PNG 或 WebP")
    image = load_rgba(data)
    if image.size != (SHEET_W, SHEET_H):
        raise ExportError(f"v2 图集应为 {SHEET_W} × {SHEET_H}，实际为 {image.width} × {image.height}")
    for row, used in enumerate(USED_CELLS_V2):
        for col in range(used):
            if cell_is_empty(image, col, row):
                raise ExportError(f"第 {row + 1} 行第 {col + 1} 帧是空的")
    return kind


def sleep_png(data: bytes) -> bytes:
    """The sleep strip as PNG bytes, checked: 16 cells of 192 × 208, none empty, at most 4 MiB."""
    if image_format(data) is None:
        raise ExportError("睡眠动画必须是 PNG 或 WebP")
    image = load_rgba(data)
    expected = (CELL_W * SLEEP_FRAMES, CELL_H)
    if image.size != expected:
        raise ExportError(f"16 帧的动作图应为 {expected[0]} × 208，实际为 {image.width} × {image.height}")
    for col in range(SLEEP_FRAMES):
        if cell_is_empty(image, col, 0):
            raise ExportError(f"睡眠动画第 {col + 1} 帧是空的")
    if image_format(data) == "png":
        png = data
    else:
        out = io.BytesIO()
        image.save(out, "PNG", optimize=True)
        png = out.getvalue()
    if len(png) > MAX_SLEEP_BYTES:
        raise ExportError(f"睡眠动画超过 4 MiB（{len(png)} 字节）")
    return png


def default_behavior() -> dict:
    contract = json.loads((SKILL_DIR / "references" / "runtime-contract.json").read_text(encoding="utf-8"))
    return contract["defaultBehavior"]


def parse_anchor(text: str | None) -> dict | None:
    if not text:
        return None
    try:
        x, y = (float(part) for part in text.split(","))
    except ValueError as error:
        raise ExportError("--gaze-anchor 应写成 X,Y，例如 0.5,0.42") from error
    if not (0.0 <= x <= 1.0 and 0.0 <= y <= 1.0):
        raise ExportError("--gaze-anchor 的 X 和 Y 都应在 0 到 1 之间")
    return {"x": x, "y": y}


def build_pet_json(args: argparse.Namespace, sheet_name: str, behavior: dict) -> dict:
    if not ID_PATTERN.match(args.id):
        raise ExportError("宠物编号只能用 1–80 个英文字母、数字、- 或 _")
    name = args.name.strip()
    if not 1 <= len(name) <= 100:
        raise ExportError("宠物名字应为 1–100 个字符")
    pet = {
        "id": args.id,
        "displayName": name,
        "description": args.description.strip(),
        "revision": args.revision,
        "spriteVersionNumber": 2,
        "spritesheetPath": sheet_name,
        "behavior": behavior,
        "sleepStrip": "sleep.png",
    }
    anchor = parse_anchor(args.gaze_anchor)
    if anchor:
        pet["gazeAnchor"] = anchor
    return pet


def write_package(out_dir: Path, pet: dict, sheet: bytes, sleep: bytes) -> tuple[Path, Path]:
    folder = out_dir / pet["id"]
    folder.mkdir(parents=True, exist_ok=True)
    for stale in ("spritesheet.png", "spritesheet.webp"):
        if stale != pet["spritesheetPath"] and (folder / stale).exists():
            (folder / stale).unlink()
    text = json.dumps(pet, ensure_ascii=False, indent=2) + "\n"
    if len(text.encode("utf-8")) > MAX_PET_JSON_BYTES:
        raise ExportError("pet.json 太大")
    members = {"pet.json": text.encode("utf-8"), pet["spritesheetPath"]: sheet, "sleep.png": sleep}
    for name, data in members.items():
        (folder / name).write_bytes(data)
    archive = out_dir / f"{pet['id']}.zip"
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as zf:
        for name, data in members.items():
            zf.writestr(name, data)
    return folder, archive


def export(args: argparse.Namespace) -> dict:
    out_dir = deliver.check_work_dir(args.out, SKILL_DIR)
    sheet = Path(args.sheet).read_bytes()
    kind = check_sheet(sheet)
    sleep = sleep_png(Path(args.sleep).read_bytes())
    pet = build_pet_json(args, f"spritesheet.{kind}", default_behavior())
    folder, archive = write_package(out_dir, pet, sheet, sleep)
    result = {"status": "exported", "folder": str(folder), "zip": str(archive), "petId": pet["id"]}
    if not args.no_deliver:
        answer = deliver.deliver(folder, ["pet.json", pet["spritesheetPath"], "sleep.png"], pet["id"], args.wait)
        result.update(answer)
    return result


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sheet", required=True, help="the checked 1536 × 2288 sheet (PNG or WebP)")
    parser.add_argument("--sleep", required=True, help="the 16-frame sleep strip, 3072 × 208")
    parser.add_argument("--id", required=True, help="pet id: letters, digits, - and _")
    parser.add_argument("--name", required=True, help="display name")
    parser.add_argument("--description", default="", help="one sentence about the pet")
    parser.add_argument("--revision", default="1", help="version text of the package")
    parser.add_argument("--gaze-anchor", help="X,Y fractions of the cell the eyes look from")
    parser.add_argument("--out", required=True, help="export folder (outside the skill and the data folder)")
    parser.add_argument("--no-deliver", action="store_true", help="only write the folder and the ZIP")
    parser.add_argument("--wait", type=float, default=deliver.DEFAULT_WAIT_SECONDS)
    args = parser.parse_args(argv)
    try:
        result = export(args)
    except (ExportError, deliver.DeliveryError, OSError, ValueError) as error:
        print(json.dumps({"status": "error", "error": str(error)}, ensure_ascii=False))
        return 1
    print(json.dumps(result, ensure_ascii=False))
    return 0 if result.get("status") != "refused" else 2


if __name__ == "__main__":
    sys.exit(main())
