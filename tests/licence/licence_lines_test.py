#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The licence-line check and its --add on a small tree: each file without
the line, or with it elsewhere than its first line (its second after a #! or
a manual's preprocessor line), is named with that line; --add puts it in the
file's own comment syntax where it belongs, moving one that stood elsewhere,
without moving a first line that must stay first or changing line ends; data
files are left alone.

    licence_lines_test.py ROOT
"""

import os
import subprocess
import sys
import tempfile
import unittest

LINE = "SPDX-License-Identifier: Apache-2.0"

# path, content before, content after --add (None: not a source, left as it
# is), what the check names (None: nothing)
FILES = [
    ("driver/unit.cpp", "// The unit.\nint x;\n", f"// {LINE}\n// The unit.\nint x;\n", "driver/unit.cpp"),
    ("scripts/run-demo", "#!/usr/bin/env bash\necho hi\n", f"#!/usr/bin/env bash\n# {LINE}\necho hi\n",
     "scripts/run-demo"),
    ("windows/tqchgr.inf", "[Version]\r\nClass=x\r\n", f"; {LINE}\r\n[Version]\r\nClass=x\r\n",
     "windows/tqchgr.inf"),
    ("docs/tool.1", ".TH TOOL 1\n", f'.\\" {LINE}\n.TH TOOL 1\n', "docs/tool.1"),
    ("docs/table.1", "'\\\" t\n.TH TABLE 1\n", f"'\\\" t\n.\\\" {LINE}\n.TH TABLE 1\n", "docs/table.1"),
    ("tests/CMakeLists.txt", "add_test()\n", f"# {LINE}\nadd_test()\n", "tests/CMakeLists.txt"),
    ("host/late.cpp", f"// The unit.\n//\n// More.\n//\n// {LINE}\nint y;\n",
     f"// {LINE}\n// The unit.\n//\n// More.\n//\nint y;\n", "host/late.cpp:5"),
    ("host/second.h", f"#pragma once\n// {LINE}\n", f"// {LINE}\n#pragma once\n", "host/second.h:2"),
    ("scripts/late-program", f"#!/bin/sh\n\n# {LINE}\n", f"#!/bin/sh\n# {LINE}\n\n", "scripts/late-program:3"),
    ("host/done.h", f"// {LINE}\n#pragma once\n", f"// {LINE}\n#pragma once\n", None),
    ("scripts/done-program", f"#!/bin/sh\n# {LINE}\n", f"#!/bin/sh\n# {LINE}\n", None),
    ("tests/golden/status.txt", "Storage Element 1:Empty\n", None, None),
    ("fuzz/corpus/decode/0a1b", "\x00\x01", None, None),
    ("build/default/gen.cpp", "int y;\n", None, None),
]


class LicenceLines(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.TemporaryDirectory(prefix="licence-")
        for path, before, _, _ in FILES:
            full = os.path.join(self.tree.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8", newline="") as out:
                out.write(before)

    def tearDown(self):
        self.tree.cleanup()

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args, self.tree.name],
                              capture_output=True, text=True)

    def test_check_names_each_source_without_the_line_where_it_belongs(self):
        result = self.run_script()
        named = sorted(line.split(" ")[0].rstrip(":") for line in result.stdout.splitlines())
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(named, sorted(name for _, _, _, name in FILES if name), result.stdout)

    def test_add_writes_the_line_in_each_syntax(self):
        self.assertEqual(self.run_script("--add").returncode, 0)
        for path, before, after, _ in FILES:
            with open(os.path.join(self.tree.name, path), encoding="utf-8", newline="") as source:
                self.assertEqual(source.read(), before if after is None else after, path)
        result = self.run_script()
        self.assertEqual((result.returncode, result.stdout), (0, ""))


if __name__ == "__main__":
    SCRIPT = os.path.join(sys.argv.pop(1), "scripts", "licence-lines")
    unittest.main()
