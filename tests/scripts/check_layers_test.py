"""The layer check against small trees of its own."""

import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SPEC = importlib.util.spec_from_file_location("check_layers", os.path.join(HERE, "..", "..", "scripts", "check-layers.py"))
check_layers = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(check_layers)

LINES = """# The host's sources

- `app/` uses everything
- `chat/` uses core; still to be removed: pets
- `pets/` uses core
- `core/` uses nothing
"""

FILES = {
    "app/main.cpp": '#include "chat/turn.hpp"\n#include "pets/pet.hpp"\n',
    "chat/turn.hpp": '#pragma once\n#include "core/json.hpp"\n#include "pets/pet.hpp"\n#include <vector>\n',
    "pets/pet.hpp": '#pragma once\n#include "core/json.hpp"\n#include "pet_local.hpp"\n',
    "core/json.hpp": "#pragma once\n#include <nlohmann/json.hpp>\n",
}


# The side-car's tree: folders named as the host's, held to lines of its own.
SIDECAR_LINES = """# The side-car's sources

- `app/` uses everything
- `tools/` uses core, rpc
- `rpc/` uses core
- `core/` uses nothing
"""

SIDECAR_FILES = {
    "app/main.cpp": '#include "rpc/server.hpp"\n#include "tools/search.hpp"\n',
    "tools/search.hpp": '#pragma once\n#include "rpc/server.hpp"\n#include "core/http.hpp"\n',
    "rpc/server.hpp": '#pragma once\n#include "core/http.hpp"\n',
    "core/http.hpp": "#pragma once\n",
}


def run(lines=LINES, files=FILES, sidecar=None, tests=None):
    """The check's problems for src/ and, each given as (lines, files),
    sidecar/src/ and tests/."""
    trees = [("src", lines, files)]
    if sidecar:
        trees.append(("sidecar/src", *sidecar))
    if tests:
        trees.append(("tests", *tests))
    with tempfile.TemporaryDirectory() as root:
        for tree, tree_lines, tree_files in trees:
            for path, text in list(tree_files.items()) + [("README.md", tree_lines)]:
                full = os.path.join(root, tree, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
        return check_layers.check(root)


class LayerCheck(unittest.TestCase):
    def test_the_allowed_and_the_tolerated_includes_pass(self):
        self.assertEqual(run(), [])

    def test_an_include_outside_the_line_is_named_with_file_and_line(self):
        files = dict(FILES, **{"core/json.hpp": '#pragma once\n\n#include "pets/pet.hpp"\n'})
        self.assertEqual(run(files=files), ["src/core/json.hpp:3: includes pets/, but core/ uses nothing"])
        files = dict(FILES, **{"pets/wardrobe.cpp": '#include "pets/pet.hpp"\n  #  include "chat/turn.hpp"\n'})
        self.assertEqual(run(files=files), ["src/pets/wardrobe.cpp:2: includes chat/, but pets/ uses core"])

    def test_the_lines_themselves(self):
        cases = {
            "a cycle": (LINES.replace("`pets/` uses core", "`pets/` uses core, chat").replace(
                "uses core; still to be removed: pets", "uses core, pets"), "the layers form a cycle"),
            "a folder without a line": (LINES.replace("- `pets/` uses core\n", ""), "no layer line for pets/"),
            "a line without a folder": (LINES + "- `gone/` uses core\n", "a layer line for gone/"),
            "a line that names the folder using everything": (LINES.replace("`pets/` uses core", "`pets/` uses core, app"),
                                                              "the layers form a cycle"),
            "a tolerated include that is gone": (LINES.replace("still to be removed: pets", "still to be removed: pets, app"),
                                                 "chat/ no longer includes app/"),
        }
        for name, (lines, problem) in cases.items():
            with self.subTest(name):
                problems = run(lines=lines)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(problem, problems[0])

    def test_the_side_car_tree_is_held_to_its_own_lines(self):
        self.assertEqual(run(sidecar=(SIDECAR_LINES, SIDECAR_FILES)), [])
        # Read against the side-car's own lines: src/'s know no tools/ or rpc/.
        files = dict(SIDECAR_FILES, **{"core/http.hpp": '#pragma once\n#include "tools/search.hpp"\n'})
        self.assertEqual(run(sidecar=(SIDECAR_LINES, files)),
                         ["sidecar/src/core/http.hpp:2: includes tools/, but core/ uses nothing"])
        files = dict(SIDECAR_FILES, **{"main.cpp": '#include "rpc/server.hpp"\n'})
        self.assertEqual(run(sidecar=(SIDECAR_LINES, files)),
                         ["sidecar/src/main.cpp: a source at the root of sidecar/src/, outside every layer"])

    def test_a_test_stands_where_the_code_it_tests_stands(self):
        lines = "- `app/` uses everything\n- `chat/` uses pets\n- `pets/` uses core\n- `core/` uses nothing\n"
        files = {"app/main.cpp": "", "chat/turn.hpp": "", "pets/pet.hpp": "", "core/json.hpp": ""}
        # Below its folder, however deep, and the wiring of app/.
        tests = {"chat/turn_test.cpp": '#include "chat/turn.hpp"\n#include "core/json.hpp"\n#include "app/main.hpp"\n',
                 "pets/pet_test.cpp": '#include "pets/pet.hpp"\n#include "chat/turn.hpp"\n'}
        self.assertEqual(run(lines, files, tests=("", tests)),
                         ["tests/pets/pet_test.cpp:2: includes chat/, which src/pets/ does not stand on"])
        self.assertEqual(run(lines, files, tests=("- `pets/` still to be removed: chat\n", tests)), [])
        problems = run(lines, files, tests=("- `pets/` still to be removed: chat\n- `chat/` still to be removed: app\n",
                                            tests))
        self.assertEqual(problems, ["tests/README.md: tests/chat/ no longer includes app/: take it off the line"])


if __name__ == "__main__":
    unittest.main()
