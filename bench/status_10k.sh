#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole `tqchanger status` command on a simulated library of 10,000
# elements: wall-clock time and peak resident memory over repeated runs, for
# each output format. Each run is a fresh process, as a script calling the tool
# would see it: start-up, state file load, driver calls, formatting, save.
#
#   bench/status_10k.sh [RUNS]        (TQCHANGER=path/to/tqchanger to pick the binary)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${TQCHANGER:-build/default/cli/tqchanger}
runs=${1:-10}
[ -x "$tool" ] || { echo "no $tool: build first (cmake --preset default && cmake --build --preset default)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
device="sim:$work/library.json"

# 1 transport, 9,900 slots, 49 import/export elements, 50 drives; 9,000 media.
"$tool" --device "$device" sim create --transports 1 --slots 9900 --ie 49 --drives 50 --media 9000 >/dev/null

elements=$("$tool" --device "$device" --json status | grep -c '"element":')
if [ "$elements" -ne 10000 ]; then
  echo "status reported $elements elements, not 10000" >&2
  exit 1
fi

summary() {  # label, file of "seconds kib" lines
  sort -n "$2" | awk -v label="$1" '
    { t[NR] = $1; if ($2 > m) m = $2; sum += $1 }
    END { printf "%-22s runs %3d  wall min %.4f s  median %.4f s  max %.4f s  mean %.4f s  peak RSS %.1f MiB\n",
                 label, NR, t[1], t[int((NR + 1) / 2)], t[NR], sum / NR, m / 1024 }'
}

echo "tqchanger status, 10,000 elements, $runs runs per format ($(nproc) cores)"
for format in table json mtx; do
  : > "$work/times"
  for _ in $(seq "$runs"); do
    # GNU time gives the peak memory; its wall clock has only 10 ms steps, so the clock is read here.
    start=$(date +%s%N)
    /usr/bin/time -v -o "$work/time" "$tool" --device "$device" --format "$format" status >/dev/null
    end=$(date +%s%N)
    wall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    echo "$wall $rss" >> "$work/times"
  done
  summary "status --format $format" "$work/times"
done
