#!/usr/bin/env python3
"""Build, check and deliver a teaching package for an installed Tovel pet.

    python3 teach.py info --pet ID
        what the pet already knows: its base actions, learned actions and
        rules, the library revision, drafts still waiting for the user
    python3 teach.py build --pet ID --spec SPEC.json --work WORK [--no-deliver] [--wait S]
        WORK/package/teaching.json and WORK/package/actions/*.png from the
        spec, checked against references/teaching-contract.json, then
        delivered into the inbox (package name = the pet id)

SPEC.json (all paths relative to the spec file):
{
  "summary": "学会了伸懒腰：双击时伸一个大懒腰",
  "actions": {
    "stretch": {"label": "伸懒腰", "strip": "stretch.png",
                "durations": [160, 120, 120, 140, 200, 160], "loopFrames": null}
  },
  "rules": [
    {"id": "stretch-on-double-click", "label": "双击伸懒腰",
     "when": {"type": "event", "event": "double-click"},
     "do": [{"play": "stretch"}]}
  ],
  "remove": {"actions": [], "rules": []},
  "replaceActions": [], "baseVersion": null, "notes": null
}
`strip` is a PNG or WebP of len(durations) cells of 192 x 208 side by side.
The script reads the data folder and never writes into it except the inbox.
"""

from __future__ import annotations

import argparse
import io
import json
import re
import shutil
import sys
from pathlib import Path

from PIL import Image

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
sys.path.insert(0, str(SCRIPT_DIR))

import deliver  # noqa: E402

CONTRACT = json.loads((SKILL_DIR / "references" / "teaching-contract.json").read_text(encoding="utf-8"))
LIMITS = CONTRACT["limits"]
ID_RE = re.compile(CONTRACT["idPattern"])
CLOCK_RE = re.compile(r"^([01][0-9]|2[0-3]):[0-5][0-9]$")
# The plan shapes the hub can show and edit: one taught action, played once.
RANDOM_WEIGHTS = (6, 20, 40)
WORKDAYS = {1, 2, 3, 4, 5}
# Base actions and sleep come from the pet's own sheet; a package may not redraw them.
FORBIDDEN_NAMES = set(CONTRACT["baseActions"]) - set(CONTRACT["redrawableBaseActions"])


class TeachError(Exception):
    pass


def read_json(path: Path) -> object | None:
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def pet_dir(pet_id: str) -> Path:
    if not re.match(r"^[A-Za-z0-9_-]{1,80}$", pet_id):
        raise TeachError(f"宠物编号无效：{pet_id}")
    return deliver.data_root() / "pets" / pet_id


def load_pet(pet_id: str) -> dict:
    pet = read_json(pet_dir(pet_id) / "pet.json")
    if not isinstance(pet, dict):
        raise TeachError(f"托维里还没有编号为 {pet_id} 的宠物（找不到 pets/{pet_id}/pet.json）")
    return pet


def current_layer(pet_id: str) -> tuple[int, dict]:
    """(revision, layer) of the pet's action library; the older history layout as a fallback."""
    custom = pet_dir(pet_id) / "custom"
    library = read_json(custom / "action-library.json")
    if isinstance(library, dict) and isinstance(library.get("layer"), dict):
        return int(library.get("revision", 0)), library["layer"]
    history = read_json(custom / "history.json")
    if isinstance(history, dict) and isinstance(history.get("current"), int):
        layer = read_json(custom / "versions" / f"{history['current']}.json")
        if isinstance(layer, dict):
            return history["current"], layer
    return 0, {"actions": {}, "rules": []}


def waiting_drafts(pet_id: str) -> list[dict]:
    drafts = deliver.data_root() / "drafts"
    found = []
    if drafts.is_dir():
        for folder in sorted(drafts.iterdir()):
            if folder.name.startswith("."):
                continue
            teaching = read_json(folder / "teaching.json")
            if isinstance(teaching, dict) and teaching.get("petId") == pet_id:
                found.append({"id": folder.name, "summary": teaching.get("summary", "")})
    return found


def info(pet_id: str) -> dict:
    pet = load_pet(pet_id)
    revision, layer = current_layer(pet_id)
    settings = read_json(deliver.data_root() / "settings.json")
    active = settings.get("activeId") if isinstance(settings, dict) else None
    return {
        "petId": pet_id,
        "displayName": pet.get("displayName"),
        "active": active == pet_id,
        "baseActions": {k: v["label"] for k, v in CONTRACT["baseActions"].items()},
        "hasSleepStrip": bool(pet.get("sleepStrip")),
        "revision": revision,
        "learnedActions": {k: (v or {}).get("label") for k, v in (layer.get("actions") or {}).items()},
        "rules": [{"id": r.get("id"), "label": r.get("label"), "when": r.get("when")} for r in layer.get("rules") or []],
        "draftsWaiting": waiting_drafts(pet_id),
    }


def sniff(data: bytes) -> str | None:
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if len(data) >= 12 and data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp"
    return None


def check_strip(name: str, data: bytes, frames: int) -> str:
    if len(data) > LIMITS["maxImageBytes"]:
        raise TeachError(f"动作 {name} 的图超过 4 MiB")
    kind = sniff(data)
    if kind is None:
        raise TeachError(f"动作 {name} 的图必须是 PNG 或 WebP")
    with Image.open(io.BytesIO(data)) as image:
        strip = image.convert("RGBA")
    cw, ch = CONTRACT["cellWidth"], CONTRACT["cellHeight"]
    if strip.size != (frames * cw, ch):
        raise TeachError(f"{frames} 帧的动作图应为 {frames * cw} × {ch}，实际为 {strip.width} × {strip.height}")
    for i in range(frames):
        if strip.crop((i * cw, 0, (i + 1) * cw, ch)).getchannel("A").getbbox() is None:
            raise TeachError(f"动作 {name} 的第 {i + 1} 帧是空的")
    return kind


def check_action(name: str, action: dict) -> None:
    if not ID_RE.match(name):
        raise TeachError(f"动作名 {name} 不合规：只能用小写字母、数字和 -，1–40 个字符")
    if name in FORBIDDEN_NAMES:
        raise TeachError(f"{name} 是宠物自带的基础动作，不能用新动作替换")
    label = action.get("label", "")
    if not isinstance(label, str) or not 1 <= len(label.strip()) <= LIMITS["maxLabel"]:
        raise TeachError(f"动作 {name} 的 label 应为 1–{LIMITS['maxLabel']} 个字符")
    durations = action.get("durations")
    if not isinstance(durations, list) or not 1 <= len(durations) <= LIMITS["maxFrames"]:
        raise TeachError(f"动作 {name} 应有 1–{LIMITS['maxFrames']} 帧")
    for ms in durations:
        if not isinstance(ms, int) or not LIMITS["minFrameMs"] <= ms <= LIMITS["maxFrameMs"]:
            raise TeachError(f"动作 {name} 的每帧时长应为 {LIMITS['minFrameMs']}–{LIMITS['maxFrameMs']} 毫秒")
    loop = action.get("loopFrames")
    if loop is not None:
        n = len(durations)
        if not (isinstance(loop, list) and len(loop) == 2 and all(isinstance(v, int) for v in loop)
                and 2 <= loop[0] < loop[1] <= n - 1):
            raise TeachError(f"动作 {name} 的 loopFrames 应为 [起, 止]，2 ≤ 起 < 止 ≤ {n - 1}")


def check_rule(rule: dict, taught: set[str]) -> None:
    rid = rule.get("id", "")
    if not isinstance(rid, str) or not ID_RE.match(rid):
        raise TeachError(f"规则编号 {rid} 不合规")
    label = rule.get("label", "")
    if not isinstance(label, str) or not 1 <= len(label.strip()) <= LIMITS["maxLabel"]:
        raise TeachError(f"规则 {rid} 的 label 应为 1–{LIMITS['maxLabel']} 个字符")
    when = rule.get("when") or {}
    kind = when.get("type")
    plan = False
    if kind == "event":
        plan = when.get("event") == "double-click"
    elif kind == "random":
        plan = when.get("weight") in RANDOM_WEIGHTS
    elif kind == "clock":
        days = when.get("days")
        plan = isinstance(when.get("at"), str) and bool(CLOCK_RE.match(when["at"])) and (
            days is None or (isinstance(days, list) and days and set(days) <= WORKDAYS))
    steps = rule.get("do")
    one_play = (isinstance(steps, list) and len(steps) == 1 and isinstance(steps[0], dict)
                and set(steps[0]) == {"play"} and steps[0]["play"] in taught)
    if not (plan and one_play):
        raise TeachError(
            f"规则 {rid}：学会的动作只能双击时做、随机出现（weight 6、20 或 40），或每天定时（可只在工作日 1–5），"
            "每次播一个学会的动作")


def build(pet_id: str, spec_path: Path, work: Path) -> Path:
    load_pet(pet_id)
    spec = json.loads(spec_path.read_text(encoding="utf-8"))
    summary = spec.get("summary", "")
    if not isinstance(summary, str) or not summary.strip() or len(summary) > LIMITS["maxSummary"]:
        raise TeachError(f"summary 应为 1–{LIMITS['maxSummary']} 字")
    actions = spec.get("actions") or {}
    rules = spec.get("rules") or []
    remove = spec.get("remove") or {"actions": [], "rules": []}
    if not actions and not rules and not remove.get("actions") and not remove.get("rules"):
        raise TeachError("这个包没有任何改动")
    revision, layer = current_layer(pet_id)
    existing = set((layer.get("actions") or {}).keys())
    if len(existing | set(actions)) > LIMITS["maxActions"]:
        raise TeachError(f"一只宠物最多学 {LIMITS['maxActions']} 个动作")
    if len(rules) + len(layer.get("rules") or []) > LIMITS["maxRules"]:
        raise TeachError(f"一只宠物最多有 {LIMITS['maxRules']} 条规则")

    package = work / "package"
    shutil.rmtree(package, ignore_errors=True)
    (package / "actions").mkdir(parents=True)
    out_actions = {}
    for name in sorted(actions):
        action = actions[name]
        check_action(name, action)
        data = (spec_path.parent / action["strip"]).read_bytes()
        kind = check_strip(name, data, len(action["durations"]))
        image = f"actions/{name}.{kind}"
        (package / image).write_bytes(data)
        out_actions[name] = {"label": action["label"].strip(), "image": image,
                             "durations": action["durations"], "loopFrames": action.get("loopFrames")}
    taught = (existing - set(remove.get("actions") or [])) | set(out_actions)
    for rule in rules:
        check_rule(rule, taught)

    teaching = {"kind": "pet-teaching", "schemaVersion": 1, "petId": pet_id, "summary": summary,
                "replaceActions": spec.get("replaceActions") or [],
                "baseVersion": spec.get("baseVersion") if spec.get("replaceActions") else None,
                "actions": out_actions, "rules": rules,
                "remove": {"actions": remove.get("actions") or [], "rules": remove.get("rules") or []}}
    if spec.get("replaceActions") and teaching["baseVersion"] is None:
        teaching["baseVersion"] = revision
    if spec.get("notes") is not None:
        teaching["notes"] = spec["notes"]
    text = json.dumps(teaching, ensure_ascii=False, indent=2) + "\n"
    if len(text.encode("utf-8")) > 262144:
        raise TeachError("teaching.json 太大")
    (package / "teaching.json").write_text(text, encoding="utf-8")
    return package


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Teach an installed Tovel pet new actions.")
    sub = parser.add_subparsers(dest="command", required=True)
    i = sub.add_parser("info")
    i.add_argument("--pet", required=True)
    b = sub.add_parser("build")
    b.add_argument("--pet", required=True)
    b.add_argument("--spec", required=True)
    b.add_argument("--work", required=True)
    b.add_argument("--no-deliver", action="store_true")
    b.add_argument("--wait", type=float, default=deliver.DEFAULT_WAIT_SECONDS)
    args = parser.parse_args(argv)
    try:
        if args.command == "info":
            result = info(args.pet)
        else:
            work = deliver.check_work_dir(args.work, SKILL_DIR)
            package = build(args.pet, Path(args.spec), work)
            result = {"status": "built", "package": str(package)}
            if not args.no_deliver:
                entries = ["teaching.json"] + (["actions"] if any((package / "actions").iterdir()) else [])
                result.update(deliver.deliver(package, entries, args.pet, args.wait))
    except (TeachError, deliver.DeliveryError, OSError, ValueError, KeyError) as error:
        print(json.dumps({"status": "error", "error": str(error)}, ensure_ascii=False))
        return 1
    print(json.dumps(result, ensure_ascii=False, indent=2))
    return 0 if result.get("status") != "refused" else 2


if __name__ == "__main__":
    sys.exit(main())
