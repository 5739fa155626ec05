#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The INF check (windows/check_inf.py) on windows/tqchgr.inf as it stands,
which must pass, and on copies with one fault planted each, which must fail
with the words that name it.

    inf_test.py ROOT TOOL

TOOL is a host build's tqchanger, whose simulated library the check asks for
its INQUIRY identity.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


def lines_without(pattern):
    return lambda lines: [line for line in lines if not re.search(pattern, line)]


def substituted(pattern, replacement):
    return lambda lines: [re.sub(pattern, replacement, line) for line in lines]


def doubled(pattern, replacement):
    """Each line that matches, followed by a copy of it changed."""
    def plant(lines):
        planted = []
        for line in lines:
            planted.append(line)
            if re.search(pattern, line):
                planted.append(re.sub(pattern, replacement, line))
        return planted
    return plant


# name, how the copy is planted, words the failure must hold
PLANTED = [
    ("no vendor id", lines_without(r"SCSI\\ChangerVOLMARA_\r?$"), 'changers_bind: "VOLMARA" "VOLMARA TQ 40"'),
    ("product one character short", substituted("TQ_60___", "TQ_60__"),
     r"ids_well_formed: not SCSI\Changer with 8 vendor and 16 product"),
    ("no catalog", lines_without(r"^CatalogFile"), "version: no CatalogFile"),
    ("a product only a test plays", doubled("TQ_60LX_", "TQ_60ZZ_"),
     r"models_are_products: [Volmara.NTx86] SCSI\ChangerVOLMARA_VOLMARA_TQ_60ZZ_ is no product of the family"
     " (found only in tests/driver/unit_test.cpp)"),
    ("a product of the family by the vendor alone", lines_without("TQ_60LX_"),
     '"VOLMARA" "VOLMARA TQ 60LX" (the simulated library), a product of the family, binds only by the vendor'),
    ("the recognised model's own name by the vendor alone", lines_without("TQ_60___"),
     '"VOLMARA" "VOLMARA TQ 60" (the family\'s products), a product of the family, binds only by the vendor'),
]


def check(inf, source):
    """The check's exit status and output."""
    done = subprocess.run([sys.executable, os.path.join(ROOT, "windows", "check_inf.py"), inf, source, TOOL],
                          capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class Inf(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="inf-")
        self.addCleanup(shutil.rmtree, self.scratch)
        with open(os.path.join(ROOT, "windows", "tqchgr.inf"), encoding="ascii", newline="") as inf:
            self.lines = inf.read().splitlines(keepends=True)

    def planted(self, plant):
        path = os.path.join(self.scratch, "tqchgr.inf")
        with open(path, "w", encoding="ascii", newline="") as inf:
            inf.write("".join(plant(self.lines)))
        return path

    def test_the_inf_as_it_stands_passes(self):
        status, output = check(os.path.join(ROOT, "windows", "tqchgr.inf"), ROOT)
        self.assertEqual(status, 0, output)

    def test_each_planted_fault_is_named(self):
        for name, plant, words in PLANTED:
            with self.subTest(name):
                path = self.planted(plant)
                with open(path, encoding="ascii", newline="") as inf:
                    self.assertNotEqual(inf.read(), "".join(self.lines), "planting changed nothing")
                status, output = check(path, ROOT)
                self.assertNotEqual(status, 0, output)
                self.assertIn(words, output)

    def test_the_family_binds_by_its_own_lines_when_no_test_plays_it(self):
        # A source tree whose tests play no product string: the family's own
        # lines are required all the same.
        source = os.path.join(self.scratch, "source")
        os.makedirs(os.path.join(source, "tests"))
        shutil.copytree(os.path.join(ROOT, "driver"), os.path.join(source, "driver"))
        status, output = check(self.planted(lines_without("TQ_60___")), source)
        self.assertNotEqual(status, 0, output)
        self.assertIn('"VOLMARA" "VOLMARA TQ 60" (the family\'s products), a product of the family, binds only by '
                      r"the vendor's SCSI\ChangerVOLMARA_", output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: inf_test.py ROOT TOOL")
    TOOL = sys.argv.pop()
    ROOT = sys.argv.pop()
    unittest.main(verbosity=2)
