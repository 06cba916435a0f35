#!/usr/bin/env python3
"""Adds message keys to every catalogue in apps/shared/locales.

usage: add-messages.py FILE   where FILE (or - for standard input) holds
  {"ns.key": {"zh": "...", "en": "...", "zh-TW": "...", "ja": "...", "ko": "..."}, ...}
       add-messages.py --sort
       add-messages.py --merge BASE OURS THEIRS
       add-messages.py --resolve

The tables keep their keys grouped by namespace, the namespaces in ascending
byte order, and the same order in every table. Within a namespace the keys
that order.json (beside the tables) defines come first, in its order; keys it
does not name follow in the order they had. A new key goes after the last key
of its namespace (a new namespace at its place among the others) unless
order.json gives it a place; a key that exists already is replaced in place.
English-only plural forms may leave out the other languages. The tables are
locked while they change, so several people can add keys at once.

--sort puts the tables back into that order, for instance after a merge made
by hand or after order.json changed.

--merge is a merge driver for git: it merges THEIRS into OURS against their
common BASE key by key, writes the result to OURS in the tables' order, and
fails only where both sides gave one key different texts (OURS wins there).
To use it:
  git config merge.messages.driver "python3 scripts/add-messages.py --merge %O %A %B"
with the attribute "apps/shared/locales/*.json merge=messages" (.gitattributes).

Without that configuration (a fresh clone, CI) git merges the tables as plain
text: keys added to different namespaces merge cleanly, keys added at the same
place conflict. --resolve then merges every conflicted table key by key from
the three versions git keeps in its index, as the driver would have, and
stages the result.
"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "shared", "locales")
LANGS = ["zh", "en", "zh-TW", "ja", "ko"]


def namespace(key):
    return key.split(".", 1)[0]


def defined_order():
    """Each key that order.json names, mapped to its place in its namespace."""
    try:
        doc = read(os.path.join(HERE, "order.json"))
    except FileNotFoundError:
        return {}
    return {f"{ns}.{rest}": i for ns, rests in doc["namespaces"].items() for i, rest in enumerate(rests)}


def grouped(table):
    """The table with its namespaces in byte order; within each, the defined
    keys in their order, then the others as they stood."""
    order = sorted({namespace(key) for key in table}, key=lambda ns: ns.encode())
    rank = {ns: i for i, ns in enumerate(order)}
    place = defined_order()
    extra = len(place)
    keys = sorted(table, key=lambda key: (rank[namespace(key)], place.get(key, extra)))  # sorted() is stable
    return {key: table[key] for key in keys}


def insert(table, key, text):
    """Puts a new key after the last key of its namespace."""
    if key in table:
        table[key] = text
        return table
    items = list(table.items())
    ns = namespace(key)
    at = len(items)
    same = [i for i, (k, _) in enumerate(items) if namespace(k) == ns]
    if same:
        at = same[-1] + 1
    else:
        later = [i for i, (k, _) in enumerate(items) if namespace(k).encode() > ns.encode()]
        if later:
            at = later[0]
    items.insert(at, (key, text))
    return dict(items)


def read(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def write(path, table):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(table, f, ensure_ascii=False, indent=2)
        f.write("\n")
    os.replace(tmp, path)


def each_table(change):
    with open(os.path.join(HERE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for lang in LANGS:
            path = os.path.join(HERE, lang + ".json")
            write(path, change(lang, read(path)))


def merge(base_path, ours_path, theirs_path):
    base, ours, theirs = read(base_path), read(ours_path), read(theirs_path)
    conflicts = []
    result = dict(ours)
    for key, text in theirs.items():
        if key not in base:
            if key in ours and ours[key] != text:
                conflicts.append(key)
            elif key not in ours:
                result = insert(result, key, text)
        elif text != base[key] and key in ours:
            if ours[key] == base[key]:
                result[key] = text
            elif ours[key] != text:
                conflicts.append(key)
    for key in base:
        if key not in theirs and key in result and result[key] == base[key]:
            del result[key]
    write(ours_path, grouped(result))
    for key in conflicts:
        print(f"add-messages: both sides changed {key}; ours kept", file=sys.stderr)
    return 1 if conflicts else 0


def resolve():
    """Merges the tables that a plain-text merge left in conflict."""
    def git(*args, **kw):
        return subprocess.run(["git", *args], check=True, capture_output=True, cwd=HERE, **kw).stdout

    top = git("rev-parse", "--show-toplevel").decode().strip()
    unmerged = git("diff", "--name-only", "--diff-filter=U", "-z", "--", ".").decode().split("\0")
    tables = [p for p in unmerged if p.endswith(".json") and os.path.basename(p)[:-5] in LANGS]
    failed = 0
    for rel in tables:
        path = os.path.join(top, rel)
        with tempfile.TemporaryDirectory() as tmp:
            stages = []
            for n in (1, 2, 3):
                stage = os.path.join(tmp, str(n))
                with open(stage, "wb") as f:
                    f.write(git("show", f":{n}:{rel}"))
                stages.append(stage)
            failed |= merge(*stages)
            with open(stages[1], "rb") as src, open(path, "wb") as dst:
                dst.write(src.read())
        git("add", "--", path)
        print(f"add-messages: merged {rel}", file=sys.stderr)
    return failed


def main():
    args = sys.argv[1:]
    if args == ["--resolve"]:
        return resolve()
    if args[:1] == ["--merge"] and len(args) == 4:
        return merge(*args[1:])
    if args == ["--sort"]:
        each_table(lambda lang, table: grouped(table))
        return 0
    source = sys.stdin if args in ([], ["-"]) else open(args[0], encoding="utf-8")
    additions = json.load(source)

    def add(lang, table):
        for key, texts in additions.items():
            if lang in texts:
                table = insert(table, key, texts[lang])
        return grouped(table)

    each_table(add)
    return 0


if __name__ == "__main__":
    sys.exit(main())
