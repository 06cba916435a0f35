#!/usr/bin/env python3
"""Deliver a tool card to Tovel and read its status.

    python3 tool_card.py list
    python3 tool_card.py deliver ID "REASON" [--wait 5]
    python3 tool_card.py status TICKET

The card is <inbox>/<ticket>/tool.json {"id", "reason"}, written as
.tmp-<ticket> and renamed in one step; the ticket is "tool-" and 32 hex
digits. Status words: queued, received, enabled, discarded, refused, unknown.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import sys
import time
import unicodedata
import uuid
from pathlib import Path

SKILL_DIR = Path(__file__).resolve().parent.parent
APP_FOLDER = "app.tovel.desktop"
POLL_SECONDS = 0.2
WAIT_SECONDS = 5.0
TICKET = re.compile(r"^tool-[0-9a-fA-F]{32}$")
LINK = re.compile(r"(https?:|www\.|://|\.(com|org|net|io|cn|fr)\b)", re.IGNORECASE)
ENDINGS = "。.！!？?"


def data_root() -> Path:
    configured = os.environ.get("TOVEL_DATA", "").strip()
    if configured:
        return Path(os.path.expanduser(configured))
    home = Path.home()
    if sys.platform.startswith("win"):
        appdata = os.environ.get("APPDATA")
        return (Path(appdata) if appdata else home / "AppData" / "Roaming") / APP_FOLDER
    if sys.platform == "darwin":
        return home / "Library" / "Application Support" / APP_FOLDER
    xdg = os.environ.get("XDG_DATA_HOME", "").strip()
    return (Path(xdg) if xdg else home / ".local" / "share") / APP_FOLDER


def catalog() -> list[dict]:
    return json.loads((SKILL_DIR / "catalog.json").read_text(encoding="utf-8"))


def reason_problem(reason: str) -> str | None:
    """Why the reason is not one short plain sentence, or None."""
    text = reason.strip()
    if not 1 <= len(text) <= 100:
        return "理由应为 1–100 个字"
    if any(unicodedata.category(ch) == "Nd" for ch in text):
        return "理由里不能有数字"
    if LINK.search(text):
        return "理由里不能有链接"
    if "@" in text or "＠" in text:
        return "理由里不能有账号或邮箱"
    if any(unicodedata.category(ch)[0] == "C" for ch in text):
        return "理由里不能有控制字符或换行"
    if any(ch in ENDINGS for ch in text[:-1]):
        return "理由只能是一句话，句号只能放在句末"
    return None


def regular_file(path: Path) -> bool:
    return path.is_file() and not path.is_symlink()


def status(inbox: Path, ticket: str) -> dict:
    decision = inbox / f".decision-{ticket}.json"
    done = inbox / f".done-{ticket}.json"
    if regular_file(decision):
        try:
            value = json.loads(decision.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            value = {}
        if isinstance(value, dict):
            word = value.get("decision") or value.get("status")
        else:
            word = value  # the decision alone, as a JSON string
        return {"status": word if word in ("enabled", "discarded") else "received", "ticket": ticket}
    if regular_file(done):
        try:
            receipt = json.loads(done.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            receipt = {}
        return {"status": "received", "ticket": ticket, **({"id": receipt.get("id")} if isinstance(receipt, dict) else {})}
    failed = inbox / f".failed-{ticket}"
    if failed.exists() or failed.is_symlink():
        answer = {"status": "refused", "ticket": ticket}
        if regular_file(failed / "error.txt"):
            answer["error"] = (failed / "error.txt").read_text(encoding="utf-8", errors="replace")
        return answer
    return {"status": "queued" if (inbox / ticket).exists() else "unknown", "ticket": ticket}


def deliver(tool_id: str, reason: str, wait: float) -> dict:
    if tool_id not in {entry["id"] for entry in catalog()}:
        raise ValueError(f"目录里没有 {tool_id}；可选：{', '.join(e['id'] for e in catalog())}")
    problem = reason_problem(reason)
    if problem:
        raise ValueError(problem)
    inbox = data_root() / "inbox"
    inbox.mkdir(parents=True, exist_ok=True)
    ticket = "tool-" + uuid.uuid4().hex
    staging = inbox / f".tmp-{ticket}"
    try:
        staging.mkdir()
        card = {"id": tool_id, "reason": reason.strip()}
        (staging / "tool.json").write_text(json.dumps(card, ensure_ascii=False) + "\n", encoding="utf-8")
        os.rename(staging, inbox / ticket)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    deadline = time.monotonic() + max(0.0, wait)
    while True:
        answer = status(inbox, ticket)
        if answer["status"] not in ("queued", "unknown") or time.monotonic() >= deadline:
            return answer
        time.sleep(POLL_SECONDS)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Tovel tool cards.")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("list")
    d = sub.add_parser("deliver")
    d.add_argument("id")
    d.add_argument("reason")
    d.add_argument("--wait", type=float, default=WAIT_SECONDS)
    s = sub.add_parser("status")
    s.add_argument("ticket")
    args = parser.parse_args(argv)
    try:
        if args.command == "list":
            result = catalog()
        elif args.command == "deliver":
            result = deliver(args.id, args.reason, args.wait)
        else:
            if not TICKET.match(args.ticket):
                raise ValueError("投递编号应为 tool- 加 32 位十六进制数字")
            result = status(data_root() / "inbox", args.ticket)
    except (ValueError, OSError) as error:
        print(json.dumps({"status": "error", "error": str(error)}, ensure_ascii=False))
        return 1
    print(json.dumps(result, ensure_ascii=False, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
