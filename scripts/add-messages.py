#!/usr/bin/env python3
"""Adds message keys to every catalogue in apps/shared/locales.

usage: add-messages.py FILE   where FILE (or - for standard input) holds
  {"ns.key": {"zh": "...", "en": "...", "zh-TW": "...", "ja": "...", "ko": "..."}, ...}

New keys are appended in the given order to every table, so the tables keep
the same order; a key that exists already is replaced in place. English-only
plural forms may leave out the other languages. The tables are locked while
they change, so several people can add keys at once.
"""
import fcntl
import json
import os
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "shared", "locales")
LANGS = ["zh", "en", "zh-TW", "ja", "ko"]


def main():
    source = sys.stdin if sys.argv[1:] in ([], ["-"]) else open(sys.argv[1], encoding="utf-8")
    additions = json.load(source)
    with open(os.path.join(HERE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for lang in LANGS:
            path = os.path.join(HERE, lang + ".json")
            with open(path, encoding="utf-8") as f:
                table = json.load(f)
            for key, texts in additions.items():
                if lang in texts:
                    table[key] = texts[lang]
            tmp = path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(table, f, ensure_ascii=False, indent=2)
                f.write("\n")
            os.replace(tmp, path)


if __name__ == "__main__":
    main()
