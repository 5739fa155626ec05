#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds the 32-bit Windows kernel image and package, then checks the
# image as the kernel's loader and an installing user meet it, and the INF as
# Windows reads it: every changer the simulated library and the tests play
# must bind. INF copies planted with a fault each must fail the INF check.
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

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# name|sed program planting the fault|words the failure must hold
planted=(
  'no vendor id|/SCSI\\ChangerVOLMARA_\r\?$/d|changers_bind: "VOLMARA" "VOLMARA TQ 40"'
  'product one character short|s/TQ_60___/TQ_60__/|ids_well_formed: not SCSI\Changer with 8 vendor and 16 product'
  'no catalog|/^CatalogFile/d|version: no CatalogFile'
  'a product only a test plays|/TQ_60LX_/{p;s/TQ_60LX_/TQ_60ZZ_/}|models_are_products: [Volmara.NTx86] SCSI\ChangerVOLMARA_VOLMARA_TQ_60ZZ_ is no product of the family (found only in tests/driver/unit_test.cpp)'
  'a product of the family by the vendor alone|/TQ_60LX_/d|changers_bind: "VOLMARA" "VOLMARA TQ 60LX" (the simulated library), a product of the family, binds only by the vendor'
)
for row in "${planted[@]}"; do
  IFS='|' read -r name program words <<<"$row"
  sed "$program" windows/tqchgr.inf >"$scratch/tqchgr.inf"
  cmp -s windows/tqchgr.inf "$scratch/tqchgr.inf" && fail "planting \"$name\" ($program) changed nothing"
  if output=$("$python" windows/check_inf.py "$scratch/tqchgr.inf" . "$tool"); then
    fail "the INF check passed a copy with $name: $output"
  fi
  grep -qF "$words" <<<"$output" || fail "the INF check failed a copy with $name without \"$words\": $output"
  echo "windows-image: planted INF with $name caught"
done
