#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The layer check on a copy of the tree with one wrong include planted at a
time: each must fail, naming the file, the line and what is wrong; and on
small tables whose rows allow a cycle of layers, which must fail naming the
rows.

    check_layers_test.py ROOT
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# name, file, line planted as its second line, the problem it must raise
PLANTED = [
    ("driver header in cli", "cli/elements.h", '#include "driver/cdb.h"',
     "cli/elements.h:2 includes driver/cdb.h: not allowed (cli/ may include"),
    ("class driver interface in cli", "cli/format.h", '#include "platform/mcd.h"',
     "cli/format.h:2 includes platform/mcd.h: not allowed (cli/ may include"),
    ("bare platform name in cli", "cli/elements.cpp", '#include "mcd.h"',
     'cli/elements.cpp:2 includes "mcd.h" by a bare name: name it with its folder ("platform/mcd.h")'),
    ("bare name of its own folder outside kernel code", "host/pool.cpp", '#include "pool.h"',
     'host/pool.cpp:2 includes "pool.h" by a bare name: name it with its folder'),
    ("host header other than the boundary in sim", "sim/library.h", '#include "host/pool.h"',
     "sim/library.h:2 includes host/pool.h: not allowed (sim/ may include"),
    ("transports in the class driver", "host/class_driver.cpp", '#include "host/transports/real_device.h"',
     "host/class_driver.cpp:2 includes host/transports/real_device.h: not allowed (host/ may include"),
    ("host in the driver", "driver/unit.cpp", '#include "host/pool.h"',
     "driver/unit.cpp:2 includes host/pool.h: not allowed (driver/ may include"),
    ("system header in the driver", "driver/unit.cpp", "#include <cstring>",
     "driver/unit.cpp:2 includes <cstring>: kernel code includes no system header (-nostdinc)"),
    ("path out of the folder", "driver/cdb.h", '#include "../platform/srb.h"',
     'driver/cdb.h:2 includes "../platform/srb.h": name it from the root, without ..'),
    ("<windows.h> in a portable unit", "sim/state.cpp", "#include <windows.h>",
     "sim/state.cpp:2 includes <windows.h>: not allowed (sim/ may include"),
    ("libiscsi outside the transports", "host/sense.cpp", "#include <iscsi/iscsi.h>",
     "host/sense.cpp:2 includes <iscsi/iscsi.h>: not allowed (host/ may include"),
    ("CLI11 in the simulator", "sim/config.cpp", "#include <CLI/CLI.hpp>",
     "sim/config.cpp:2 includes <CLI/CLI.hpp>: not allowed (sim/ may include"),
    ("header allowed in one file of the folder, in another", "cli/format.cpp", '#include "host/windows/win32_text.h"',
     "cli/format.cpp:2 includes host/windows/win32_text.h: not allowed (cli/ may include"),
    ("subfolder with a row of its own, of an allowed folder", "host/transports/real_device.cpp",
     '#include "host/windows/windows_changer.h"',
     "host/transports/real_device.cpp:2 includes host/windows/windows_changer.h: not allowed"
     " (host/transports/ may include"),
    ("indented include", "cli/elements.h", '  #  include "driver/cdb.h"',
     "cli/elements.h:2 includes driver/cdb.h: not allowed (cli/ may include"),
]


class Planted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="layers-")
        for path in check_layers.sources(ROOT) + [check_layers.TABLE]:
            os.makedirs(os.path.join(cls.tree, os.path.dirname(path)), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, path), os.path.join(cls.tree, path))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree)

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(check_layers.check(self.tree), [])

    def test_each_planted_include_is_named(self):
        for name, path, line, problem in PLANTED:
            with self.subTest(name, file=path, planted=line):
                target = os.path.join(self.tree, path)
                with open(target, encoding="utf-8") as source:
                    text = source.read()
                first, rest = text.split("\n", 1)
                try:
                    with open(target, "w", encoding="utf-8") as source:
                        source.write(f"{first}\n{line}\n{rest}")
                    problems = check_layers.check(self.tree)
                finally:
                    with open(target, "w", encoding="utf-8") as source:
                        source.write(text)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(problem), problems[0])

    def test_a_folder_of_no_row(self):
        os.makedirs(os.path.join(self.tree, "tools"))
        try:
            with open(os.path.join(self.tree, "tools/new.cpp"), "w", encoding="utf-8") as source:
                source.write('#include "host/pool.h"\n')
            self.assertEqual(check_layers.check(self.tree),
                             [f"tools/new.cpp: its folder has no row in the table of {check_layers.TABLE}"])
        finally:
            shutil.rmtree(os.path.join(self.tree, "tools"))


# name, the "may include" cell of the rows of a/, b/, c/ and d/ (lines 7 to 10
# of the table), the problems the check must raise
CYCLES = [
    ("two folders allow each other", ["`b/`", "`a/`", "", ""],
     ["a/ (line 7) -> b/ (line 8) -> a/"]),
    ("a chain through a header back to its start", ["`b/`", "`c/h.h`, a header", "`a/`", ""],
     ["a/ (line 7) -> b/ (line 8) -> c/ (line 9) -> a/"]),
    ("a folder allowing one that may include anything", ["`d/`", "", "", "anything above"],
     ["a/ (line 7) -> d/ (line 10) -> a/"]),
    ("a layered table", ["`b/`; `c/`", "`c/h.h` in `one.cpp`", "", "anything above"], []),
]


class Cycles(unittest.TestCase):
    def test_each_cycle_of_rows_is_named(self):
        for name, cells, cycles in CYCLES:
            with self.subTest(name, cells=cells), tempfile.TemporaryDirectory(prefix="layers-") as tree:
                os.makedirs(os.path.join(tree, "docs"))
                rows = "".join(f"| `{folder}/` | a layer | {cell} |\n" for folder, cell in zip("abcd", cells))
                with open(os.path.join(tree, check_layers.TABLE), "w", encoding="utf-8") as table:
                    table.write(f"# Architecture\n\n{check_layers.TABLE_HEADING}\n\n"
                                f"| folder | what it is | may include |\n| --- | --- | --- |\n{rows}\nMore.\n")
                expected = [f"{check_layers.TABLE}:7 the rows allow a cycle of layers: {cycle}" for cycle in cycles]
                self.assertEqual(check_layers.check(tree), expected)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers_test.py ROOT")
    ROOT = sys.argv.pop()
    unittest.main(verbosity=2)
