#!/usr/bin/env python3
"""Keep the list of visual jobs of one pet and their accepted results.

    python3 project.py init WORK --pet-id ID --name NAME [--description TEXT]
    python3 project.py status WORK
    python3 project.py next WORK                 the next job that has no accepted result
    python3 project.py accept WORK JOB FILE      copy FILE in as the job's accepted result
    python3 project.py reject WORK JOB REASON    note why a result was refused
    python3 project.py reopen WORK JOB REASON    repair: the job must be drawn again

WORK/project.json survives across sessions and repairs: a repair reopens only
the jobs it names, and every other accepted result stays as it was. Accepted
files are copied to WORK/accepted/<job>.png, so later edits of the source
file do not change what was accepted.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import time
from pathlib import Path

SCRIPT_DIR = Path(__file__).resolve().parent
SKILL_DIR = SCRIPT_DIR.parent
sys.path.insert(0, str(SCRIPT_DIR))

import deliver  # noqa: E402

# Visual jobs in the order they are drawn. "look" is the base look the user
# approves first; every row is drawn with it as the reference.
JOBS = [
    ("look", "基础形象（用户先确认）", 1),
    ("idle", "待机", 6),
    ("running-right", "向右跑", 8),
    ("running-left", "向左跑", 8),
    ("waving", "打招呼", 4),
    ("jumping", "跳跃", 5),
    ("failed", "失落", 8),
    ("waiting", "等待", 6),
    ("running", "专心工作（默认：抱着小电脑或书）", 6),
    ("review", "观察", 6),
    ("look-a", "视线方向 1–8", 8),
    ("look-b", "视线方向 9–16", 8),
    ("sleep", "睡觉（16 帧）", 16),
]


def load(work: Path) -> dict:
    path = work / "project.json"
    if not path.is_file():
        raise SystemExit(f"no project in {work}; run: project.py init {work} --pet-id ... --name ...")
    return json.loads(path.read_text(encoding="utf-8"))


def save(work: Path, project: dict) -> None:
    project["updatedAt"] = int(time.time())
    tmp = work / "project.json.tmp"
    tmp.write_text(json.dumps(project, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    tmp.replace(work / "project.json")


def job(project: dict, name: str) -> dict:
    for entry in project["jobs"]:
        if entry["id"] == name:
            return entry
    raise SystemExit(f"unknown job {name!r}; jobs: {', '.join(j['id'] for j in project['jobs'])}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Visual jobs of one pet.")
    sub = parser.add_subparsers(dest="command", required=True)
    i = sub.add_parser("init")
    i.add_argument("work")
    i.add_argument("--pet-id", required=True)
    i.add_argument("--name", required=True)
    i.add_argument("--description", default="")
    for name in ("status", "next"):
        sub.add_parser(name).add_argument("work")
    a = sub.add_parser("accept")
    a.add_argument("work")
    a.add_argument("job")
    a.add_argument("file")
    for name in ("reject", "reopen"):
        p = sub.add_parser(name)
        p.add_argument("work")
        p.add_argument("job")
        p.add_argument("reason")
    args = parser.parse_args(argv)

    work = deliver.check_work_dir(args.work, SKILL_DIR)
    if args.command == "init":
        work.mkdir(parents=True, exist_ok=True)
        if (work / "project.json").exists():
            raise SystemExit("project.json exists already; use reopen for repairs")
        project = {
            "petId": args.pet_id,
            "displayName": args.name,
            "description": args.description,
            "jobs": [{"id": j, "label": label, "frames": n, "state": "pending", "notes": []} for j, label, n in JOBS],
        }
        save(work, project)
        print(json.dumps({"ok": True, "project": str(work / "project.json")}, ensure_ascii=False))
        return 0

    project = load(work)
    if args.command == "status":
        print(json.dumps({j["id"]: j["state"] for j in project["jobs"]}, ensure_ascii=False, indent=2))
    elif args.command == "next":
        pending = [j for j in project["jobs"] if j["state"] != "accepted"]
        print(json.dumps(pending[0] if pending else {"done": True}, ensure_ascii=False))
    elif args.command == "accept":
        entry = job(project, args.job)
        target = work / "accepted" / f"{args.job}.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(args.file, target)
        entry.update(state="accepted", result=str(target.relative_to(work)))
        save(work, project)
        print(json.dumps({"ok": True, "accepted": str(target)}))
    else:
        entry = job(project, args.job)
        entry["notes"].append({"at": int(time.time()), "what": args.command, "reason": args.reason})
        entry["state"] = "rejected" if args.command == "reject" else "pending"
        if args.command == "reopen":
            entry.pop("result", None)
        save(work, project)
        print(json.dumps({"ok": True, "job": entry}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
