#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The SVG map of simulated libraries of 1,000, 10,000 and 65,531 slots, every
# slot full (a volume tag in every tooltip): the size of the file, the time
# `tqchanger map --svg` takes to write it and the time rsvg-convert takes to
# render it to PNG, each the median of RUNS runs (fresh processes).
#
#   bench/map_svg.sh [RUNS]        (TQCHANGER=path/to/tqchanger to pick the binary)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${TQCHANGER:-build/default/cli/tqchanger}
runs=${1:-5}
[ -x "$tool" ] || { echo "no $tool: build first (cmake --preset default && cmake --build --preset default)" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "needs rsvg-convert: apt-get install librsvg2-bin" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median wall-clock time of RUNS runs of the command, in seconds.
median() {
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e9 }'
}

echo "tqchanger map --svg, every slot full, median of $runs runs ($(nproc) cores, $(rsvg-convert --version))"
for slots in 1000 10000 65531; do
  device="sim:$work/library-$slots.json"
  # 1 transport, 1 import/export element and 2 drives beside the slots: 65,535 elements at most.
  "$tool" --device "$device" sim create --slots "$slots" --first-slot 4 --drives 2 --first-drive 1 \
    --ie 1 --first-ie 3 --media "$slots" --tag-prefix TQA >/dev/null
  svg="$work/map-$slots.svg"
  write=$(median "$tool" --device "$device" map --svg "$svg")
  render=$(median rsvg-convert --output "$work/map-$slots.png" "$svg")
  size=$(stat -c %s "$svg")
  picture=$(sed -n 's/^<svg .* width="\([0-9]*\)" height="\([0-9]*\)".*/\1 x \2 px/p' "$svg")
  printf "%6d slots  %9d bytes (%.2f MB)  %-16s  map --svg %s s  rsvg-convert %s s\n" \
    "$slots" "$size" "$(awk -v b="$size" 'BEGIN { print b / 1e6 }')" "$picture" "$write" "$render"
done
