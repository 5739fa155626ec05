#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's first steps on a clean clone of the last commit: scripts/run-demo
# installs what it needs, builds and shows the simulated library, then the
# README's tqmtx line (its first indented command of build/default/cli/tqmtx)
# drives the same library. The library lives in a temporary directory, never
# in the user's own state.
set -euo pipefail
cd "$(dirname "$0")/../.."

scratch=$(mktemp -d /tmp/tq-demo-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
git clone -q . "$scratch/clone"
cd "$scratch/clone"
export XDG_STATE_HOME=$scratch/state
unset CHANGER TAPE

bash scripts/run-demo >"$scratch/demo.out"
grep -q '^sim: 1 transport, 24 slots, 1 import/export element, 2 drives$' "$scratch/demo.out" || {
  echo "15-demo: run-demo did not show the default library:"; cat "$scratch/demo.out"; exit 1
}

line=$(sed -n 's|^    \(build/default/cli/tqmtx [^#]*\).*|\1|p' README.md | head -n 1)
[ -n "$line" ] || { echo "15-demo: README.md has no indented build/default/cli/tqmtx line"; exit 1; }
read -r -a command <<<"$line"
echo "15-demo: ${command[*]}"
if ! "${command[@]}" >"$scratch/tqmtx.out"; then
  echo "15-demo: the README's tqmtx line failed after run-demo on a clean clone"; exit 1
fi
grep -q '^Loading media from Storage Element 3 into drive 1\.\.\.done$' "$scratch/tqmtx.out" || {
  echo "15-demo: unexpected output of the README's tqmtx line:"; cat "$scratch/tqmtx.out"; exit 1
}
