#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every target, tests and fuzz harnesses included, built with clang-14 from a
# clean build directory, warnings as errors. It is the fuzz preset built as a
# whole at -O0: clang warns from its front end, whatever the optimisation, and
# unoptimised it builds in little more than half the time.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build/ci-clang
rm -rf "$dir"
cmake --preset fuzz -B "$dir" -DCMAKE_BUILD_TYPE=Debug
cmake --build "$dir" -j "${TQ_JOBS:-$(nproc)}"
