#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""scripts/install-packages on the tree's lists, with stand-ins for dpkg (no
package installed, no foreign architecture), apt-get and sudo that log what
they are asked: which packages each set of arguments installs, how the i386
package is installed, that an argument naming no list and no package fails,
and that every `bash scripts/install-packages ...` line of the README, the
docs and the scripts is taken.

    install_packages_test.py ROOT
"""

import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

STAND_INS = {
    "dpkg": """case $1 in
  -s) exit 1 ;;
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) ;;
  *) echo "dpkg $*" >>"$LOG" ;;
esac""",
    "apt-get": 'echo "apt-get $*" >>"$LOG"',
    "sudo": 'exec "$@"',
}

# name, arguments, packages that must be installed, packages that must not
CASES = [
    ("every list", [], ["cmake", "libiscsi-dev", "python3", "clang-14", "lintian", "wine64", "wine32:i386"], []),
    ("one package left out", ["wine32"], ["wine", "wine64"], ["wine32:i386"]),
    ("the steps the release build does not need", ["windows-image", "windows-tools", "image-tests", "clang", "wine"],
     ["cmake", "tgt", "mtx", "dpkg-dev", "lintian"],
     ["g++-mingw-w64-i686", "g++-mingw-w64-x86-64", "python3-pefile", "g++-multilib", "clang-14", "wine",
      "wine32:i386"]),
    ("a list and a package of it", ["wine", "wine32"], ["g++-mingw-w64-x86-64"], ["wine", "wine64", "wine32:i386"]),
    ("a package of the base list", ["mtx"], ["tgt"], ["mtx"]),
]


def documented_lines(root):
    """Every `bash scripts/install-packages ...` command of the docs and scripts."""
    lines = []
    paths = ["README.md", *glob.glob("docs/*.md", root_dir=root), *glob.glob("scripts/*", root_dir=root),
             *glob.glob("scripts/test.d/*", root_dir=root)]
    for path in sorted(p for p in paths if os.path.isfile(os.path.join(root, p))):
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for line in text:
                match = re.search(r"bash scripts/install-packages((?: [a-z0-9][a-z0-9:-]*)*)", line)
                if match:
                    lines.append((path, shlex.split(match.group(1))))
    return lines


class InstallPackages(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="install-packages-")
        self.bin = os.path.join(self.scratch.name, "bin")
        os.mkdir(self.bin)
        for name, body in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w", encoding="utf-8") as script:
                script.write(f"#!/bin/sh\n{body}\n")
            os.chmod(path, 0o755)

    def tearDown(self):
        self.scratch.cleanup()

    def run_script(self, arguments):
        """The exit status, standard error, and the packages asked of apt-get
        (native, and foreign without recommendations), and dpkg's other calls."""
        log = os.path.join(self.scratch.name, "log")
        if os.path.exists(log):
            os.remove(log)
        environment = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", LOG=log)
        result = subprocess.run(["bash", os.path.join(ROOT, "scripts/install-packages"), *arguments],
                                env=environment, capture_output=True, text=True)
        native, foreign, dpkg = [], [], []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as calls:
                for call in calls.read().splitlines():
                    words = call.split()
                    if words[:2] == ["apt-get", "install"]:
                        names = [word for word in words[2:] if not word.startswith("-")]
                        (foreign if "--no-install-recommends" in words else native).extend(names)
                    elif words[0] == "dpkg":
                        dpkg.append(call)
        return result.returncode, result.stderr, native, foreign, dpkg

    def test_each_set_of_arguments_installs_its_packages(self):
        for name, arguments, wanted, unwanted in CASES:
            with self.subTest(name, arguments=arguments):
                status, errors, native, foreign, _ = self.run_script(arguments)
                installed = native + foreign
                self.assertEqual(status, 0, errors)
                self.assertEqual(len(installed), len(set(installed)), f"a package asked twice: {installed}")
                self.assertEqual([p for p in wanted if p not in installed], [], f"missing from {installed}")
                self.assertEqual([p for p in unwanted if p in installed], [], f"installed against {arguments}")

    def test_the_i386_package_comes_alone_without_recommendations_once_its_architecture_is_on(self):
        _, _, native, foreign, dpkg = self.run_script([])
        self.assertEqual(foreign, ["wine32:i386"])
        self.assertNotIn("wine32:i386", native)
        self.assertEqual(dpkg, ["dpkg --add-architecture i386"])

    def test_a_name_of_no_list_and_no_package_fails_before_installing(self):
        status, errors, native, foreign, _ = self.run_script(["wine", "windows"])
        self.assertEqual(status, 2, errors)
        self.assertIn('"windows" is no step with a list', errors)
        self.assertEqual(native + foreign, [])

    def test_every_documented_command_line_is_taken(self):
        lines = documented_lines(ROOT)
        self.assertTrue(any(path == "README.md" for path, _ in lines), lines)
        for path, arguments in lines:
            with self.subTest(path, arguments=arguments):
                status, errors, _, _, _ = self.run_script(arguments)
                self.assertEqual(status, 0, errors)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: install_packages_test.py ROOT")
    ROOT = sys.argv.pop()
    unittest.main(verbosity=2)
