#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The layer check on a copy of the tree with one wrong include planted at a
time: each must fail, naming the file, the line and what is wrong.

    check_layers_test.py ROOT
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# name, file, line planted as its first line, the problem it must raise
PLANTED = [
    ("driver header in cli", "cli/elements.h", '#include "driver/cdb.h"',
     "cli/elements.h:1 includes driver/cdb.h: not allowed (cli/ may include"),
    ("class driver interface in cli", "cli/format.h", '#include "platform/mcd.h"',
     "cli/format.h:1 includes platform/mcd.h: not allowed (cli/ may include"),
    ("bare platform name in cli", "cli/elements.cpp", '#include "mcd.h"',
     'cli/elements.cpp:1 includes "mcd.h" by a bare name: name it with its folder ("platform/mcd.h")'),
    ("bare name of its own folder outside kernel code", "host/pool.cpp", '#include "pool.h"',
     'host/pool.cpp:1 includes "pool.h" by a bare name: name it with its folder'),
    ("host header other than the boundary in sim", "sim/library.h", '#include "host/pool.h"',
     "sim/library.h:1 includes host/pool.h: not allowed (sim/ may include"),
    ("transports in the class driver", "host/class_driver.cpp", '#include "host/transports/real_device.h"',
     "host/class_driver.cpp:1 includes host/transports/real_device.h: not allowed (host/ may include"),
    ("host in the driver", "driver/unit.cpp", '#include "host/pool.h"',
     "driver/unit.cpp:1 includes host/pool.h: not allowed (driver/ may include"),
    ("system header in the driver", "driver/unit.cpp", "#include <cstring>",
     "driver/unit.cpp:1 includes <cstring>: kernel code includes no system header (-nostdinc)"),
    ("path out of the folder", "driver/cdb.h", '#include "../platform/srb.h"',
     'driver/cdb.h:1 includes "../platform/srb.h": name it from the root, without ..'),
    ("<windows.h> in a portable unit", "sim/state.cpp", "#include <windows.h>",
     "sim/state.cpp:1 includes <windows.h>: not allowed (sim/ may include"),
    ("libiscsi outside the transports", "host/sense.cpp", "#include <iscsi/iscsi.h>",
     "host/sense.cpp:1 includes <iscsi/iscsi.h>: not allowed (host/ may include"),
    ("CLI11 in the simulator", "sim/config.cpp", "#include <CLI/CLI.hpp>",
     "sim/config.cpp:1 includes <CLI/CLI.hpp>: not allowed (sim/ may include"),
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
                try:
                    with open(target, "w", encoding="utf-8") as source:
                        source.write(line + "\n" + text)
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


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers_test.py ROOT")
    ROOT = sys.argv.pop()
    unittest.main(verbosity=2)
