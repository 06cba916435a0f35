#!/usr/bin/env python3
"""Hand a finished package to Tovel through its inbox folder.

The same file ships with make-desktop-pet, dress-desktop-pet and
teach-desktop-pet. It is both a module (the other scripts import it) and a
small command:

    python3 deliver.py SOURCE_DIR NAME [ENTRY ...] [--wait SECONDS]

Protocol (the host side reads exactly these names):
  1. copy the entries into <inbox>/.tmp-<package>;
  2. rename .tmp-<package> to <package> in one step, so the host never sees
     a half-copied package;
  3. poll for <inbox>/.done-<package>.json (taken) or
     <inbox>/.failed-<package>/error.txt (refused); when neither appears in
     time the package stays queued and Tovel takes it on its next pass.

Nothing else in the data folder is ever written.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import sys
import time
from pathlib import Path

APP_FOLDER = "app.tovel.desktop"
POLL_SECONDS = 0.3
DEFAULT_WAIT_SECONDS = 8.0
# Programs that mark a folder as Tovel's install folder.
PROGRAM_NAMES = ("ruvareriv-izazo", "ruvareriv-izazo.exe", "tovel", "tovel.exe")


class DeliveryError(Exception):
    """A delivery that could not be written, or a folder that must not be used."""


def data_root() -> Path:
    """Tovel's data folder: TOVEL_DATA when set, else the platform's default."""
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


def inbox_dir() -> Path:
    inbox = data_root() / "inbox"
    inbox.mkdir(parents=True, exist_ok=True)
    return inbox


def package_name(label: str, now_ms: int | None = None) -> str:
    """label -> "<safe label>-<milliseconds since the epoch>"."""
    safe = re.sub(r"[^A-Za-z0-9_-]", "-", label).strip("-") or "package"
    stamp = int(time.time() * 1000) if now_ms is None else now_ms
    return f"{safe}-{stamp}"


def _resolved(path: Path) -> Path:
    return Path(os.path.realpath(os.path.expanduser(str(path))))


def _overlaps(a: Path, b: Path) -> bool:
    """a equals b, lies inside it, or holds it."""
    return a == b or a in b.parents or b in a.parents


def _is_install_folder(folder: Path) -> bool:
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    return any(n in PROGRAM_NAMES or n.lower().endswith(".exe") for n in names)


def _is_source_checkout(folder: Path) -> bool:
    apps = folder / "apps"
    return (folder / "skills").is_dir() and ((apps / "desktop").is_dir() or (apps / "shared").is_dir())


def protected_folders(skill_dir: Path) -> list[tuple[Path, str]]:
    skill_dir = _resolved(skill_dir)
    found = [(skill_dir, "技能文件夹"), (_resolved(data_root()), "托维的数据文件夹")]
    parent = skill_dir.parent
    if parent.name == "skills":
        found.append((parent, "技能所在的 skills 文件夹"))
        if _is_install_folder(parent.parent):
            found.append((parent.parent, "托维的安装文件夹"))
    return found


def check_work_dir(path: Path | str, skill_dir: Path | str) -> Path:
    """Refuse a working or export folder that would touch the program's own files.

    Returns the resolved folder. Raises DeliveryError with a message for the agent.
    """
    target = _resolved(Path(path))
    hint = "请改用一个单独的空文件夹，例如系统临时文件夹（如 /tmp/tovel-work 或 %TEMP%\\tovel-work）。"
    for folder, what in protected_folders(Path(skill_dir)):
        if _overlaps(target, folder):
            raise DeliveryError(f"工作文件夹 {target} 与{what} {folder} 重叠，不能在这里写文件。{hint}")
    for folder in [target, *target.parents]:
        if folder.name.lower().endswith(".app"):
            raise DeliveryError(f"工作文件夹 {target} 位于应用程序包 {folder} 里，不能在这里写文件。{hint}")
        if _is_source_checkout(folder):
            raise DeliveryError(f"工作文件夹 {target} 位于托维的源代码目录 {folder} 里，不能在这里写文件。{hint}")
    return target


def _copy_entry(source: Path, entry: str, staging: Path) -> None:
    relative = Path(entry)
    if relative.is_absolute() or ".." in relative.parts:
        raise DeliveryError(f"投递条目必须是源文件夹里的相对路径：{entry}")
    origin = source / relative
    target = staging / relative
    if origin.is_symlink():
        raise DeliveryError(f"投递条目不能是符号链接：{entry}")
    if origin.is_dir():
        shutil.copytree(origin, target, symlinks=True)
    elif origin.is_file():
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(origin, target)
    else:
        raise DeliveryError(f"找不到要投递的文件：{origin}")


def _read_text(path: Path) -> str:
    return path.read_text(encoding="utf-8", errors="replace")


def wait_for_answer(inbox: Path, name: str, wait: float) -> dict:
    done = inbox / f".done-{name}.json"
    failed = inbox / f".failed-{name}" / "error.txt"
    deadline = time.monotonic() + max(0.0, wait)
    while True:
        if done.is_file():
            try:
                receipt = json.loads(_read_text(done))
            except (OSError, ValueError):
                receipt = {}
            try:
                done.unlink()
            except OSError:
                pass
            answer = {"status": "received"}
            if isinstance(receipt, dict):
                answer.update(receipt)
            return answer
        if failed.is_file():
            return {"status": "refused", "package": name, "error": _read_text(failed)}
        if time.monotonic() >= deadline:
            return {"status": "queued", "package": name}
        time.sleep(POLL_SECONDS)


def deliver(source: Path | str, entries: list[str], label: str, wait: float = DEFAULT_WAIT_SECONDS) -> dict:
    """Copy `entries` of `source` into the inbox as one package and wait for the answer."""
    source = Path(source)
    inbox = inbox_dir()
    name = package_name(label)
    staging = inbox / f".tmp-{name}"
    shutil.rmtree(staging, ignore_errors=True)
    try:
        staging.mkdir()
        for entry in entries:
            _copy_entry(source, entry, staging)
        os.rename(staging, inbox / name)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    return wait_for_answer(inbox, name, wait)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Deliver a folder's entries into Tovel's inbox.")
    parser.add_argument("source", help="folder that holds the package files")
    parser.add_argument("name", help="label of the package (pet id, outfit-<pet>-<outfit>, ...)")
    parser.add_argument("entries", nargs="*", help="entries of the folder to deliver (default: all)")
    parser.add_argument("--wait", type=float, default=DEFAULT_WAIT_SECONDS, help="seconds to wait for the answer")
    args = parser.parse_args(argv)
    source = Path(args.source)
    entries = args.entries or sorted(p.name for p in source.iterdir() if not p.name.startswith("."))
    try:
        answer = deliver(source, entries, args.name, args.wait)
    except (DeliveryError, OSError) as error:
        print(json.dumps({"status": "error", "error": str(error)}, ensure_ascii=False))
        return 1
    print(json.dumps(answer, ensure_ascii=False))
    return 0 if answer.get("status") != "refused" else 2


if __name__ == "__main__":
    sys.exit(main())
