#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows builds of tqchanger and tqmtx run under Wine, against the Linux
# build (tests/windows/wine_test.py): the x86_64 build with wine64 and the i686
# build with wine32, the latter when the i386 architecture's wine32 is
# installed. Without Wine the step is skipped, loudly, and fails in CI, where
# .ci/run installs it. Executables missing from 25-windows-tools.sh are built
# through their presets.
set -euo pipefail
cd "$(dirname "$0")/../.."

installed() { dpkg-query -W -f '${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
missing() {
  if [ "${CI:-}" = true ]; then
    echo "60-wine: $1 is not installed; CI needs it (bash scripts/install-packages)" >&2
    exit 1
  fi
  echo "60-wine: SKIPPED $2: $1 is not installed (bash scripts/install-packages)" >&2
}

jobs=${TQ_JOBS:-$(nproc)}
builds=()
if ! installed wine64 || ! command -v wine >/dev/null; then
  missing "Wine (wine, wine64)" "the Windows tools under Wine"
  exit 0
fi
builds+=(x64)
if installed wine32:i386; then
  builds+=(x86)
else
  missing "wine32:i386" "the i686 build under Wine"
fi

if [ ! -x build/default/cli/tqchanger ] || [ ! -x build/default/cli/tqmtx ]; then
  cmake --preset default
  cmake --build --preset default -j "$jobs" --target tqchanger tqmtx
fi
arguments=(--linux build/default/cli)
for build in "${builds[@]}"; do
  dir=build/windows-tools-$build
  if [ ! -f "$dir/cli/tqchanger.exe" ] || [ ! -f "$dir/cli/tqmtx.exe" ]; then
    cmake --preset "windows-tools-$build"
    cmake --build --preset "windows-tools-$build" -j "$jobs"
  fi
  arguments+=(--windows "$build=$dir/cli")
done

# Debian's interpreter, as for the image checks: the harness needs only its
# standard library, but another python3 on PATH may be any version.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tests/windows/wine_test.py "${arguments[@]}"
