#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start-up first (--version beside mtx's, status and tqmtx status of a simulated
# library), then tqchanger and tqmtx on tgtd libraries of 24, 1,000, 10,000 and 65,528 slots
# over iSCSI on 127.0.0.1, beside Debian's mtx on the same library: status (the
# table, --format mtx, --json, tqmtx status) and tqmtx load, unload and transfer,
# each run beside mtx's own command in the same round. For each size and command:
# our wall time, mtx's, their ratio, the commands each sends, peak RSS and page
# faults, each command measured from the small spawner of bench/spawn.cpp.
# Each library is started and stopped by the benchmark (building the largest
# takes a minute or so).
#
#   bash bench/tgtd_status_scale.sh [--runs N] [--slots N,N,...] [--baseline OTHER-TQCHANGER]
#
# --baseline runs another build's tqchanger (and the tqmtx beside it) in the same
# rounds. Needs tgt and, for the mtx figures, mtx and libiscsi-dev (apt-get
# install tgt mtx libiscsi-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "${TQ_JOBS:-3}" --target tq_bench_tgtd_scale
shim=()
reference=../shared/mtx-reference
if [ -x /usr/sbin/mtx ] && [ -f "$reference/build.sh" ]; then
  shim=(--mtx-shim "$(sh "$reference/build.sh" build/default/bench/mtxref)")
else
  echo "mtx or $reference missing: mtx is not measured" >&2
fi
exec build/default/bench/tq_bench_tgtd_scale "${shim[@]}" "$@"
