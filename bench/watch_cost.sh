#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What `tqchanger watch` costs the library and the machine per reading, on
# simulated libraries of 24 slots and of 10,000 elements: the SCSI commands
# each reading sends (from --trace), the processor time each takes, and the
# peak resident memory of the whole run. The readings come every 0.2 s here
# (TQCHANGER_WATCH_INTERVAL) so that a run is short; nothing changes, so each
# reading is what a quiet library costs.
#
#   bench/watch_cost.sh [SECONDS]     (TQCHANGER=path/to/tqchanger to pick the binary)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${TQCHANGER:-build/default/cli/tqchanger}
seconds=${1:-10}
[ -x "$tool" ] || { echo "no $tool: build first (cmake --preset default && cmake --build --preset default)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # label, sim create arguments...
  local label=$1
  shift
  local device="sim:$work/library.json"
  rm -f "$work/library.json"
  "$tool" --device "$device" sim create "$@" >/dev/null
  TQCHANGER_WATCH_INTERVAL=0.2 /usr/bin/time -v -o "$work/time" \
    "$tool" --device "$device" --trace watch >/dev/null 2>"$work/trace" &
  local watcher=$!
  sleep "$seconds"
  # GNU time ignores an interrupt while it waits: watch, its child, gets it.
  kill -INT "$(pgrep -P "$watcher")"
  wait "$watcher"
  # Each reading starts the unit afresh: one standard INQUIRY each.
  local readings commands cpu rss
  readings=$(grep -c '^scsi> cdb 12 00 00 00 60' "$work/trace")
  commands=$(grep -c '^scsi> ' "$work/trace")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  awk -v label="$label" -v r="$readings" -v c="$commands" -v cpu="$cpu" -v rss="$rss" 'BEGIN {
    printf "%-28s readings %4d  commands per reading %5.1f  CPU per reading %.4f s  peak RSS %.1f MiB\n",
           label, r, c / r, cpu / r, rss / 1024 }'
}

echo "tqchanger watch, readings every 0.2 s for $seconds s ($(nproc) cores)"
measure "24 slots, 20 media" --slots 24 --media 20
# 1 transport, 9,900 slots, 49 import/export elements, 50 drives; 9,000 media.
measure "10,000 elements, 9,000 media" --transports 1 --slots 9900 --ie 49 --drives 50 --media 9000
