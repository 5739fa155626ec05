#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A full status of a 1,000-slot tgtd library over iSCSI on 127.0.0.1: builds the
# benchmark and runs it; tgtd is started and stopped by the benchmark itself.
# Figures: time per full status, commands sent, bytes moved and records per status.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "${TQ_JOBS:-6}" --target tq_bench_tgtd_status
exec build/default/bench/tq_bench_tgtd_status "$@"
