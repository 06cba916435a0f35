#!/usr/bin/env python3
"""Holds the folders of our source trees to the layers that their README.md draws.

usage: check-layers.py [ROOT]   ROOT is the repository (default: the one this
                                script sits in)

The trees are the host's src/ and the side-car's sidecar/src/; each has its
own README.md with its own layer lines, and the two are checked apart (both
have a core/, a tools/ and an app/, which are not the same folders). Every
`#include "folder/..."` in a tree that names another folder of that tree must
be one that the including folder's layer line allows. A layer line reads

  - `pets/` uses core, platform, shell; still to be removed: chat, drop

where `uses` lists the folders below it and `still to be removed` the
includes of today that reach sideways or up, tolerated until they are cut; a
folder that may use every other one says `uses everything`. A tree's root
holds no sources, only folders (and files such as README.md), so that every
source has a layer.

The check fails, naming file and line, on an include that its folder's line
does not allow, on a source at a tree's root, on a tree without README.md,
on a folder without a line, on `uses` lines that form a cycle (a folder that
uses everything stands on all the others, so no line may name it), and on a
tolerated include that no file makes any more (its entry must go, so that it
cannot come back unnoticed). A tree that the repository does not have is not
checked.

The host's tests/ mirrors src/, and tests/<folder>/ is held to the line of
src/<folder>/ widened for tests: it may also include every folder below its
own, directly or not (the code under test stands on them), app/ (whose
wiring fixtures borrow to build the program as it runs), and the headless
backends' test controls (`platform/*_headless.hpp`). tests/README.md lists,
in lines of the form

  - `shell/` still to be removed: brain, pets

the includes of today that reach beyond that, tolerated until they are cut;
the same two faults as above apply to them.
"""

import os
import re
import sys

TREES = ("src", "sidecar/src")
TESTS = "tests"
TOLERATED = re.compile(r"^- `([a-z_]+)/` still to be removed: (.*)$")
HEADLESS = re.compile(r'^\s*#\s*include\s+"platform/[^"]*_headless\.hpp"')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
LAYER = re.compile(r"^- `([a-z_]+)/` uses (.*)$")
SOURCES = (".cpp", ".hpp", ".h", ".inc")


def read_layers(path, readme):
    """The folders each folder may use and those tolerated for now, by folder."""
    uses, tolerated, problems = {}, {}, []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            match = LAYER.match(line.strip())
            if not match:
                continue
            folder, rest = match.groups()
            if folder in uses:
                problems.append(f"{readme}:{number}: a second layer line for {folder}/")
            below, _, later = rest.partition("; still to be removed:")
            below = below.strip().rstrip(".")
            if below == "everything":
                uses[folder] = None
            else:
                uses[folder] = {name.strip() for name in below.split(",") if name.strip() and name.strip() != "nothing"}
            tolerated[folder] = {name.strip().rstrip(".") for name in later.split(",") if name.strip()}
    return uses, tolerated, problems


def find_cycle(uses):
    """One cycle of the `uses` edges as a list of folders, or None. A folder
    that uses everything stands on every other one, so a line that names it
    closes a cycle."""
    state = {}

    def below_of(folder):
        if uses.get(folder, ()) is None:
            return set(uses) - {folder}
        return uses.get(folder, ())

    def visit(folder, path):
        state[folder] = "open"
        for below in sorted(below_of(folder)):
            if state.get(below) == "open":
                return path[path.index(below):] + [below]
            if below not in state:
                cycle = visit(below, path + [below])
                if cycle:
                    return cycle
        state[folder] = "done"
        return None

    for folder in sorted(uses):
        if folder not in state:
            cycle = visit(folder, [folder])
            if cycle:
                return cycle
    return None


def check_tree(root, tree):
    """The problems of one tree, `tree` being its path in the repository."""
    src = os.path.join(root, tree)
    readme = f"{tree}/README.md"
    if not os.path.isfile(os.path.join(src, "README.md")):
        return [f"{readme}: missing, so {tree}/ has no layer lines"]
    uses, tolerated, problems = read_layers(os.path.join(src, "README.md"), readme)
    entries = sorted(os.listdir(src))
    folders = [name for name in entries if os.path.isdir(os.path.join(src, name))]
    for name in entries:
        if name.endswith(SOURCES) and name not in folders:
            problems.append(f"{tree}/{name}: a source at the root of {tree}/, outside every layer")
    for folder in folders:
        if folder not in uses:
            problems.append(f"{readme}: no layer line for {folder}/")
    for folder in sorted(set(uses) - set(folders)):
        problems.append(f"{readme}: a layer line for {folder}/, which {tree}/ does not have")
    cycle = find_cycle(uses)
    if cycle:
        problems.append(f"{readme}: the layers form a cycle: " + " -> ".join(cycle))

    seen = set()
    for folder in folders:
        if folder not in uses:
            continue  # reported above
        allowed = uses[folder]
        for path, number, line in sources(os.path.join(src, folder)):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == folder or target not in folders:
                continue
            seen.add((folder, target))
            if allowed is None or target in allowed or target in tolerated.get(folder, ()):
                continue
            rel = os.path.relpath(path, root)
            said = "everything" if allowed is None else ", ".join(sorted(allowed)) or "nothing"
            problems.append(f"{rel}:{number}: includes {target}/, but {folder}/ uses {said}")
    for folder in sorted(tolerated):
        for target in sorted(tolerated[folder] - {t for f, t in seen if f == folder}):
            problems.append(f"{readme}: {folder}/ no longer includes {target}/: take it off the line")
    return problems


def sources(folder):
    """Every source below `folder` as (path, line number, line), in order."""
    for directory, subdirs, files in os.walk(folder):
        subdirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    yield path, number, line


def below(uses, folder):
    """Every folder that `folder` stands on, directly or not."""
    found, open_ = set(), list(uses.get(folder) or ())
    while open_:
        name = open_.pop()
        if name not in found:
            found.add(name)
            open_ += list(uses.get(name) or ())
    return found


def check_tests(root):
    """The problems of the host's tests/ against src/'s lines, widened for tests."""
    tests = os.path.join(root, TESTS)
    readme = f"{TESTS}/README.md"
    uses, _, problems = read_layers(os.path.join(root, "src", "README.md"), "src/README.md")
    tolerated = {}
    if os.path.isfile(os.path.join(tests, "README.md")):
        with open(os.path.join(tests, "README.md"), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                match = TOLERATED.match(line.strip())
                if not match:
                    continue
                folder, names = match.groups()
                if folder not in uses:
                    problems.append(f"{readme}:{number}: a line for {folder}/, which src/ does not have")
                tolerated[folder] = {name.strip().rstrip(".") for name in names.split(",") if name.strip()}
    seen = set()
    for folder in sorted(name for name in os.listdir(tests) if name in uses):
        if uses[folder] is None:
            continue
        allowed = below(uses, folder) | {"app"}
        for path, number, line in sources(os.path.join(tests, folder)):
            match = INCLUDE.match(line)
            if not match or HEADLESS.match(line):
                continue
            target = match.group(1)
            if target == folder or target not in uses or target in allowed:
                continue
            seen.add((folder, target))
            if target in tolerated.get(folder, ()):
                continue
            rel = os.path.relpath(path, root)
            problems.append(f"{rel}:{number}: includes {target}/, which src/{folder}/ does not stand on")
    for folder in sorted(tolerated):
        for target in sorted(tolerated[folder] - {t for f, t in seen if f == folder}):
            problems.append(f"{readme}: tests/{folder}/ no longer includes {target}/: take it off the line")
    return problems


def check(root, trees=TREES):
    """The problems of every tree of `trees` that the repository has, and of
    the host's tests/ when src/ is among them."""
    problems = []
    for tree in trees:
        if os.path.isdir(os.path.join(root, tree)):
            problems += check_tree(root, tree)
    if "src" in trees and os.path.isdir(os.path.join(root, TESTS)) and os.path.isfile(os.path.join(root, "src", "README.md")):
        problems += check_tests(root)
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
