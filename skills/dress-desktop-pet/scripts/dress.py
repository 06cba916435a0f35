#!/usr/bin/env python3
"""The outfit workflow for an installed Tovel pet.

    python3 dress.py refs    --pet ID --work W
        per-row reference strips and anchors of the pet's own sheet
    python3 dress.py extract --pet ID --work W --row ROW --strip STRIP [--key auto]
        cut a generated outfit row into frames locked 1:1 to the pet's size and foothold
    python3 dress.py sleep   --pet ID --work W --strip STRIP [--key auto]
        the same for a 16-frame outfit sleep strip
    python3 dress.py compose --pet ID --work W
        compose the outfit sheet (the pet's own version: V1 or V2) and check it
    python3 dress.py package --pet ID --work W --outfit-id OID --name NAME
                     [--preset pajamas|weekend|summer|halloween|holidays | --schedule RULE.json]
                     [--sleep-only] [--no-deliver] [--wait S]
        write outfit.json with the files it names and deliver it

The installed pet is read from <TOVEL_DATA>/pets/<id>/ and never changed:
the outfit arrives as a delivery, and Tovel adds it to the wardrobe.
Rows are: idle, running-right, running-left, waving, jumping, failed,
waiting, running, review (+ look-a, look-b for a V2 pet).
"""

from __future__ import annotations

import argparse
import io
import json
import re
import shutil
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageFilter

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
sys.path.insert(0, str(SCRIPT_DIR))

import deliver  # noqa: E402

CELL_W, CELL_H = 192, 208
COLUMNS = 8
ROWS = [("idle", 6), ("running-right", 8), ("running-left", 8), ("waving", 4), ("jumping", 5),
        ("failed", 8), ("waiting", 6), ("running", 6), ("review", 6), ("look-a", 8), ("look-b", 8)]
SLEEP_FRAMES = 16
MAX_SHEET_BYTES = 32 * 1024 * 1024
MAX_SLEEP_BYTES = 4 * 1024 * 1024
OUTFIT_ID = re.compile(r"^[a-z0-9][a-z0-9_-]{0,31}$")
PRESETS = {
    "pajamas": {"time": {"from": "22:00", "to": "07:00"}},
    "weekend": {"days": ["sat", "sun"]},
    "summer": {"dates": {"from": "06-01", "to": "08-31"}},
    "halloween": {"dates": {"from": "10-25", "to": "11-01"}},
    "holidays": {"dates": {"from": "12-15", "to": "01-05"}},
}
ALPHA_FLOOR = 24


class DressError(Exception):
    pass


# ---- the installed pet (read only) ----

def pet_folder(pet_id: str) -> Path:
    if not re.match(r"^[A-Za-z0-9_-]{1,80}$", pet_id):
        raise DressError(f"宠物编号无效：{pet_id}")
    return deliver.data_root() / "pets" / pet_id


def load_pet(pet_id: str) -> dict:
    path = pet_folder(pet_id) / "pet.json"
    try:
        pet = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise DressError(f"托维里还没有编号为 {pet_id} 的宠物：{error}") from error
    if not isinstance(pet, dict) or not isinstance(pet.get("spritesheetPath"), str):
        raise DressError(f"{path} 不是有效的宠物描述")
    return pet


def pet_rows(pet: dict) -> list[tuple[str, int]]:
    return ROWS if pet.get("spriteVersionNumber") == 2 else ROWS[:9]


def pet_sheet(pet_id: str, pet: dict) -> Image.Image:
    path = pet_folder(pet_id) / pet["spritesheetPath"]
    with Image.open(path) as image:
        return image.convert("RGBA")


def cell(sheet: Image.Image, col: int, row: int) -> Image.Image:
    return sheet.crop((col * CELL_W, row * CELL_H, (col + 1) * CELL_W, (row + 1) * CELL_H))


def solid_box(image: Image.Image):
    return image.getchannel("A").point(lambda a: 255 if a > ALPHA_FLOOR else 0).getbbox()


# ---- keying and cutting ----

def border_colour(image: Image.Image) -> tuple[int, int, int]:
    rgb = image.convert("RGB")
    w, h = rgb.size
    samples = [rgb.getpixel((x, y)) for x in range(0, w, max(1, w // 50)) for y in (0, h - 1)]
    samples += [rgb.getpixel((x, y)) for y in range(0, h, max(1, h // 50)) for x in (0, w - 1)]
    counts: dict[tuple[int, int, int], int] = {}
    for c in samples:
        q = (c[0] // 8 * 8, c[1] // 8 * 8, c[2] // 8 * 8)
        counts[q] = counts.get(q, 0) + 1
    return max(counts, key=counts.get)


def clean_edges(image: Image.Image, key: str = "auto", tolerance: int = 60, soft: int = 40) -> Image.Image:
    """Key out a flat background (unless the image is transparent already) and despill the rim."""
    rgba = image.convert("RGBA")
    lo, _ = rgba.getchannel("A").getextrema()
    if key == "auto":
        colour = border_colour(rgba) if lo == 255 else (0, 255, 0)
    else:
        k = key.lstrip("#")
        colour = (int(k[0:2], 16), int(k[2:4], 16), int(k[4:6], 16))
    if lo == 255:
        diff = ImageChops.difference(rgba.convert("RGB"), Image.new("RGB", rgba.size, colour))
        r, g, b = diff.split()
        distance = ImageChops.lighter(ImageChops.lighter(r, g), b)
        ramp = distance.point(lambda d: 0 if d <= tolerance else min(255, (d - tolerance) * 255 // soft))
        rgba.putalpha(ramp)
        rgba = Image.composite(rgba, Image.new("RGBA", rgba.size, (0, 0, 0, 0)), ramp)
    alpha = rgba.getchannel("A")
    drawn = alpha.point(lambda a: 255 if a > 0 else 0)
    partial = alpha.point(lambda a: 255 if 0 < a < 255 else 0)
    near_clear = alpha.filter(ImageFilter.MinFilter(3)).point(lambda a: 255 if a == 0 else 0)
    rim = ImageChops.lighter(partial, ImageChops.darker(drawn, near_clear))
    channel = max(range(3), key=lambda i: colour[i])
    bands = list(rgba.split())
    others = [bands[i] for i in range(3) if i != channel]
    bands[channel] = ImageChops.darker(bands[channel], ImageChops.lighter(*others))
    return Image.composite(Image.merge("RGBA", bands), rgba, rim)


def cut(strip: Image.Image, frames: int, key: str) -> list[Image.Image]:
    keyed = clean_edges(strip, key)
    w, h = keyed.size
    edges = [round(i * w / frames) for i in range(frames + 1)]
    crops = []
    for i in range(frames):
        slot = keyed.crop((edges[i], 0, edges[i + 1], h))
        box = solid_box(slot)
        if box is None:
            raise DressError(f"第 {i + 1} 帧是空的：图像工具生成的姿势间距不均匀，请重新生成")
        crops.append(slot.crop(box))
    return crops


def lock_to(crops: list[Image.Image], anchor: dict) -> list[Image.Image]:
    """One scale for the row: its first frame gets the pet's first-frame height; every frame stands on the pet's foot line."""
    scale = anchor["height"] / float(crops[0].height)
    scale = min(scale, (CELL_W - 4) / max(c.width for c in crops), (CELL_H - 4) / max(c.height for c in crops))
    cells = []
    for crop in crops:
        size = (max(1, round(crop.width * scale)), max(1, round(crop.height * scale)))
        sprite = crop.resize(size, Image.LANCZOS)
        out = Image.new("RGBA", (CELL_W, CELL_H), (0, 0, 0, 0))
        x = round(anchor["centre"] - sprite.width / 2)
        x = min(max(0, x), CELL_W - sprite.width)
        y = min(max(0, anchor["foot"] - sprite.height), CELL_H - sprite.height)
        out.alpha_composite(sprite, (x, y))
        cells.append(out)
    return cells


# ---- steps ----

def refs(pet_id: str, work: Path) -> dict:
    pet = load_pet(pet_id)
    sheet = pet_sheet(pet_id, pet)
    out = work / "refs"
    out.mkdir(parents=True, exist_ok=True)
    anchors = {}
    for r, (name, used) in enumerate(pet_rows(pet)):
        strip = Image.new("RGBA", (used * CELL_W, CELL_H), (0, 0, 0, 0))
        for c in range(used):
            strip.alpha_composite(cell(sheet, c, r), (c * CELL_W, 0))
        strip.save(out / f"{name}.png", "PNG")
        box = solid_box(cell(sheet, 0, r)) or (0, 0, CELL_W, CELL_H)
        anchors[name] = {"height": box[3] - box[1], "foot": box[3], "centre": (box[0] + box[2]) / 2.0}
    cell(sheet, 0, 0).save(out / "neutral.png", "PNG")
    if pet.get("sleepStrip"):
        shutil.copyfile(pet_folder(pet_id) / pet["sleepStrip"], out / "sleep.png")
        with Image.open(out / "sleep.png") as image:
            box = solid_box(image.convert("RGBA").crop((0, 0, CELL_W, CELL_H)))
        if box:
            anchors["sleep"] = {"height": box[3] - box[1], "foot": box[3], "centre": (box[0] + box[2]) / 2.0}
    anchors.setdefault("sleep", anchors["idle"])
    meta = {"petId": pet_id, "displayName": pet.get("displayName"), "version": pet.get("spriteVersionNumber", 1),
            "rows": [n for n, _ in pet_rows(pet)], "anchors": anchors,
            "outfits": [o.get("id") for o in ((pet.get("wardrobe") or {}).get("outfits") or [])]}
    (out / "anchors.json").write_text(json.dumps(meta, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    return {"ok": True, "refs": str(out), **meta}


def anchors_of(work: Path) -> dict:
    path = work / "refs" / "anchors.json"
    if not path.is_file():
        raise DressError("先运行 dress.py refs")
    return json.loads(path.read_text(encoding="utf-8"))


def load_strip(path: str) -> Image.Image:
    with Image.open(path) as image:
        image.load()
        return image.convert("RGBA")


def extract_row(pet_id: str, work: Path, row: str, strip: str, key: str) -> dict:
    meta = anchors_of(work)
    frames = dict(ROWS).get(row)
    if row not in meta["rows"]:
        raise DressError(f"这只宠物没有 {row} 行；可用的行：{', '.join(meta['rows'])}")
    cells = lock_to(cut(load_strip(strip), frames, key), meta["anchors"][row])
    folder = work / "frames" / row
    folder.mkdir(parents=True, exist_ok=True)
    for i, c in enumerate(cells):
        c.save(folder / f"{i:02d}.png", "PNG")
    return {"ok": True, "row": row, "frames": frames, "out": str(folder)}


def extract_sleep(pet_id: str, work: Path, strip: str, key: str) -> dict:
    meta = anchors_of(work)
    cells = lock_to(cut(load_strip(strip), SLEEP_FRAMES, key), meta["anchors"]["sleep"])
    out = Image.new("RGBA", (CELL_W * SLEEP_FRAMES, CELL_H), (0, 0, 0, 0))
    for i, c in enumerate(cells):
        out.alpha_composite(c, (i * CELL_W, 0))
    path = work / "sleep.png"
    out.save(path, "PNG", optimize=True)
    return {"ok": True, "sleep": str(path)}


def compose(pet_id: str, work: Path) -> dict:
    meta = anchors_of(work)
    rows = [(n, u) for n, u in ROWS if n in meta["rows"]]
    sheet = Image.new("RGBA", (CELL_W * COLUMNS, CELL_H * len(rows)), (0, 0, 0, 0))
    missing = []
    for r, (name, used) in enumerate(rows):
        for c in range(used):
            path = work / "frames" / name / f"{c:02d}.png"
            if not path.is_file():
                missing.append(f"{name}/{c:02d}.png")
                continue
            with Image.open(path) as image:
                sheet.alpha_composite(image.convert("RGBA"), (c * CELL_W, r * CELL_H))
    if missing:
        return {"ok": False, "errors": [f"缺少帧：{m}" for m in missing]}
    path = work / "sheet.png"
    sheet.save(path, "PNG", optimize=True)
    check_sheet(path.read_bytes(), meta["version"])
    return {"ok": True, "sheet": str(path), "size": list(sheet.size)}


def sniff(data: bytes) -> str | None:
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if len(data) >= 12 and data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    return None


def check_sheet(data: bytes, version: int) -> str:
    if not 0 < len(data) <= MAX_SHEET_BYTES:
        raise DressError("图集大小应在 1 字节到 32 MiB 之间")
    kind = sniff(data)
    if kind is None:
        raise DressError("图集必须是 PNG 或 WebP")
    with Image.open(io.BytesIO(data)) as image:
        sheet = image.convert("RGBA")
    rows = ROWS if version == 2 else ROWS[:9]
    want = (CELL_W * COLUMNS, CELL_H * len(rows))
    if sheet.size != want:
        raise DressError(f"v{version} 图集应为 {want[0]} × {want[1]}，实际为 {sheet.width} × {sheet.height}")
    for r, (_, used) in enumerate(rows):
        for c in range(used):
            if cell(sheet, c, r).getchannel("A").getbbox() is None:
                raise DressError(f"第 {r + 1} 行第 {c + 1} 帧是空的")
    return kind


def check_sleep(data: bytes) -> str:
    if len(data) > MAX_SLEEP_BYTES:
        raise DressError("睡眠动画超过 4 MiB")
    kind = sniff(data)
    if kind is None:
        raise DressError("睡眠动画必须是 PNG 或 WebP")
    with Image.open(io.BytesIO(data)) as image:
        strip = image.convert("RGBA")
    if strip.size != (CELL_W * SLEEP_FRAMES, CELL_H):
        raise DressError(f"16 帧的动作图应为 3072 × 208，实际为 {strip.width} × {strip.height}")
    for c in range(SLEEP_FRAMES):
        if cell(strip, c, 0).getchannel("A").getbbox() is None:
            raise DressError(f"睡眠动画第 {c + 1} 帧是空的")
    return kind


def schedule_rule(outfit_id: str, preset: str | None, schedule: str | None) -> dict | None:
    if preset:
        return {"outfit": outfit_id, "when": json.loads(json.dumps(PRESETS[preset]))}
    if not schedule:
        return None
    rule = json.loads(Path(schedule).read_text(encoding="utf-8"))
    if not isinstance(rule, dict) or not isinstance(rule.get("when"), dict):
        raise DressError("自定义时间规则应为 {\"outfit\": ..., \"when\": {...}}，见 references/presets.md")
    rule["outfit"] = outfit_id
    when = rule["when"]
    if not any(k in when for k in ("time", "days", "dates")):
        raise DressError("when 至少要有 time、days、dates 之一")
    return rule


def package(args: argparse.Namespace, work: Path) -> dict:
    pet = load_pet(args.pet)
    oid = args.outfit_id
    if not OUTFIT_ID.match(oid) or oid in ("default", "auto"):
        raise DressError("服装编号只能用 1–32 个小写字母、数字、_ 或 -，以字母或数字开头，不能是 default 或 auto")
    name = args.name.strip()
    if not 1 <= len(name) <= 40:
        raise DressError("服装名字应为 1–40 个字符")
    existing = [o.get("id") for o in ((pet.get("wardrobe") or {}).get("outfits") or [])]
    out = work / "outfit"
    shutil.rmtree(out, ignore_errors=True)
    (out / "outfits").mkdir(parents=True)
    outfit: dict = {"id": oid, "displayName": name}
    entries = ["outfit.json"]
    if not args.sleep_only:
        data = (work / "sheet.png").read_bytes()
        kind = check_sheet(data, pet.get("spriteVersionNumber", 1))
        outfit["spritesheetPath"] = f"outfits/{oid}.{kind}"
        (out / outfit["spritesheetPath"]).write_bytes(data)
        entries.append(outfit["spritesheetPath"])
    elif oid not in existing:
        raise DressError(f"宠物还没有服装 {oid}，只更新睡眠动画需要一件已有的服装；已有：{', '.join(existing) or '（没有）'}")
    sleep = work / "sleep.png"
    if sleep.is_file():
        data = sleep.read_bytes()
        kind = check_sleep(data)
        outfit["sleepStrip"] = f"outfits/{oid}-sleep.{kind}"
        (out / outfit["sleepStrip"]).write_bytes(data)
        entries.append(outfit["sleepStrip"])
    elif args.sleep_only:
        raise DressError("只更新睡眠动画时需要先运行 dress.py sleep")
    manifest: dict = {"petId": args.pet, "outfit": outfit}
    rule = None if args.sleep_only else schedule_rule(oid, args.preset, args.schedule)
    if rule is not None:
        manifest["scheduleRule"] = rule
    (out / "outfit.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    label = f"outfit-sleep-{args.pet}-{oid}" if args.sleep_only else f"outfit-{args.pet}-{oid}"
    result = {"status": "packaged", "folder": str(out), "outfit": manifest}
    if not args.no_deliver:
        result.update(deliver.deliver(out, ["outfit.json", "outfits"], label, args.wait))
    return result


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Make a wardrobe outfit for an installed Tovel pet.")
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("refs", "extract", "sleep", "compose", "package"):
        p = sub.add_parser(name)
        p.add_argument("--pet", required=True)
        p.add_argument("--work", required=True)
        if name in ("extract", "sleep"):
            p.add_argument("--strip", required=True)
            p.add_argument("--key", default="auto")
        if name == "extract":
            p.add_argument("--row", required=True)
        if name == "package":
            p.add_argument("--outfit-id", required=True)
            p.add_argument("--name", required=True)
            group = p.add_mutually_exclusive_group()
            group.add_argument("--preset", choices=sorted(PRESETS))
            group.add_argument("--schedule")
            p.add_argument("--sleep-only", action="store_true")
            p.add_argument("--no-deliver", action="store_true")
            p.add_argument("--wait", type=float, default=deliver.DEFAULT_WAIT_SECONDS)
    args = parser.parse_args(argv)
    try:
        work = deliver.check_work_dir(args.work, SKILL_DIR)
        work.mkdir(parents=True, exist_ok=True)
        if args.command == "refs":
            result = refs(args.pet, work)
        elif args.command == "extract":
            result = extract_row(args.pet, work, args.row, args.strip, args.key)
        elif args.command == "sleep":
            result = extract_sleep(args.pet, work, args.strip, args.key)
        elif args.command == "compose":
            result = compose(args.pet, work)
        else:
            result = package(args, work)
    except (DressError, deliver.DeliveryError, OSError, ValueError) as error:
        print(json.dumps({"status": "error", "error": str(error)}, ensure_ascii=False))
        return 1
    print(json.dumps(result, ensure_ascii=False, indent=2))
    return 0 if result.get("ok", True) and result.get("status") != "refused" else 1


if __name__ == "__main__":
    sys.exit(main())
