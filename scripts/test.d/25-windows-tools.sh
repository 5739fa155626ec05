#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds tqchanger.exe and tqmtx.exe for 32-bit (the driver's platform)
# and 64-bit Windows and checks them as a Windows machine will load them:
# machine, console subsystem, system DLLs alone. Programs planted with a fault
# each must fail the checks, naming it. Then the 32-bit tools go into the
# Windows package beside the kernel image of 20-windows-image.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "windows-tools: $*" >&2
  exit 1
}

jobs=${TQ_JOBS:-$(nproc)}
# Debian's pefile lives with Debian's interpreter, which another python3 on
# PATH may hide.
python=python3
if ! "$python" -c 'import pefile' 2>/dev/null; then
  python=/usr/bin/python3
fi

declare -A machine_of=([x86]=i386 [x64]=amd64)
for arch in x86 x64; do
  cmake --preset "windows-tools-$arch"
  cmake --build --preset "windows-tools-$arch" -j "$jobs"
  "$python" windows/check_tools.py "${machine_of[$arch]}" \
    "build/windows-tools-$arch/cli/tqchanger.exe" "build/windows-tools-$arch/cli/tqmtx.exe"
done

# The checks themselves: each planted fault fails them with its own words.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '#include <iostream>\nint main() { std::cout << "planted\\n"; }\n' >"$scratch/planted.cpp"
compiler=x86_64-w64-mingw32-g++-posix
"$compiler" -o "$scratch/dynamic.exe" "$scratch/planted.cpp"                # libstdc++-6.dll, as MinGW links by default
"$compiler" -static -mwindows -o "$scratch/window.exe" "$scratch/planted.cpp"  # a window program, no console
# name|machine|program|words the failure must hold
planted=(
  "dynamic C++ run-time|amd64|$scratch/dynamic.exe|MinGW run-time DLL libstdc++-6.dll"
  "window subsystem|amd64|$scratch/window.exe|subsystem IMAGE_SUBSYSTEM_WINDOWS_GUI"
  "other machine|i386|build/windows-tools-x64/cli/tqchanger.exe|machine IMAGE_FILE_MACHINE_AMD64, expected i386"
)
for row in "${planted[@]}"; do
  IFS='|' read -r name machine program words <<<"$row"
  if output=$("$python" windows/check_tools.py "$machine" "$program"); then
    fail "the checks passed $program ($name): $output"
  fi
  grep -qF "$words" <<<"$output" || fail "the checks failed $program ($name) without \"$words\": $output"
  echo "windows-tools: planted $name caught"
done

# The package of the windows-x86 build takes the tools in.
if [ -d build/windows-x86 ]; then
  cmake --build --preset windows-x86 -j "$jobs"
  for tool in tqchanger.exe tqmtx.exe; do
    cmp -s "build/windows-tools-x86/cli/$tool" "build/windows-x86/package/$tool" ||
      fail "build/windows-x86/package/$tool is not the 32-bit $tool just built"
  done
  echo "windows-tools: the Windows package holds tqchanger.exe and tqmtx.exe"
fi
