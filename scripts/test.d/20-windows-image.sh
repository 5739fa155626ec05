#!/usr/bin/env bash
# Cross-builds the 32-bit Windows kernel image and package, then checks the
# image as the kernel's loader and an installing user meet it.
set -euo pipefail
cd "$(dirname "$0")/../.."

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
