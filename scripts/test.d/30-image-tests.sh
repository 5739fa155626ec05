#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the driver's unit tests through the shipped tqchgr.sys, loaded into a
# 32-bit Linux test process (ctest label image). The image comes from
# 20-windows-image.sh; without it this step fails rather than skip.
set -euo pipefail
cd "$(dirname "$0")/../.."

image=$PWD/build/windows-x86/package/tqchgr.sys
if [ ! -f "$image" ]; then
  echo "30-image-tests: no $image; 20-windows-image.sh builds it" >&2
  exit 1
fi
jobs=${TQ_JOBS:-$(nproc)}
cmake --preset image-tests
cmake --build --preset image-tests -j "$jobs"
ctest --preset image-tests -j "$jobs"
