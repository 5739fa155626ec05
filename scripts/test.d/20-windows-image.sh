#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds the 32-bit Windows kernel image and package, then checks the
# image as the kernel's loader and an installing user meet it, and the
# package's INF as Windows reads it: every changer the simulated library and
# the tests play must bind, each of the family's products by its own line. (The
# check itself, on the source tree's INF and on copies with a fault planted
# each, runs in the default suite: tests/windows/inf_test.py.)
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "windows-image: $*" >&2
  exit 1
}

jobs=${TQ_JOBS:-$(nproc)}
cmake --preset windows-x86
cmake --build --preset windows-x86 -j "$jobs"

# Debian's pefile lives with Debian's interpreter, which another python3 on
# PATH may hide.
python=python3
if ! "$python" -c 'import pefile' 2>/dev/null; then
  python=/usr/bin/python3
fi
"$python" windows/check_image.py build/windows-x86

# The administrator's guide is in the package, with the line ends Notepad
# before Windows 10 needs, and the readme names it.
package=build/windows-x86/package
for file in README.txt windows.md; do
  [ -s "$package/$file" ] || fail "the package has no $file"
  if grep -qv $'\r$' "$package/$file"; then fail "$package/$file has lines without CRLF line ends"; fi
done
grep -q '^windows.md ' "$package/README.txt" || fail "$package/README.txt does not name windows.md"
cmp -s <(tr -d '\r' <"$package/windows.md") docs/windows.md || fail "$package/windows.md is not docs/windows.md"

# The simulated library's INQUIRY comes from the host build's tool.
tool=build/default/cli/tqchanger
if [ ! -x "$tool" ]; then
  cmake --preset default
  cmake --build --preset default -j "$jobs" --target tqchanger
fi
"$python" windows/check_inf.py build/windows-x86/package/tqchgr.inf . "$tool"

