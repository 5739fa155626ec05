#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion, run as bash runs it: a table of command lines and the
# answers each must get, then every verb and option the tool's --help lists
# against what the completion offers, so that a new verb or option cannot be
# forgotten there.
#
#   completion_test.sh TQCHANGER COMPLETION-SCRIPT
set -uo pipefail
tool=$1
# shellcheck source=/dev/null
source "$2"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Words, one a line, sorted on one line (not with xargs, whose echo takes -n
# for its own).
join() { sort -u | paste -sd ' '; }

# The answers to LINE with the cursor at its end, sorted, on one line.
answers() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
  COMPREPLY=()
  "_${1%% *}"
  [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | join
}

expect() {
  local got
  got=$(answers "$1")
  [ "$got" = "$2" ] || fail "completing \"$1\": expected \"$2\", got \"$got\""
}

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/lib.json" "$files/other.json"
mkdir "$files/dir"

expect 'tqchanger st' 'status'
expect 'tqchanger ' \
  'close exchange info inventory list lock map move mtx open params position ready selftest sim status unlock watch'
expect 'tqchanger --json s' 'selftest sim status'
expect 'tqchanger --format ' 'json mtx table'
expect 'tqchanger --format=j' 'json'
expect 'tqchanger -d s' 'sim sim:'
expect 'tqchanger --device i' 'iscsi://'
expect "tqchanger --device $files/l" "$files/lib.json"
expect "tqmtx -f $files/d" "$files/dir/"
expect 'tqchanger list ' 'iscsi://'
expect 'tqchanger list iscsi://h ' ''
expect "tqchanger -d sim:$files/l" "$files/lib.json"
expect "tqchanger --device=sim:$files/" "$files/dir/ $files/lib.json $files/other.json"
expect "tqchanger --config $files/o" "$files/other.json"
expect 'tqchanger -d sim status -t d' 'drive'
expect 'tqchanger status --type=i' 'ie'
expect 'tqchanger move sl' 'slot:'
expect 'tqchanger move slot:0 ' 'drive: ie: slot: transport:'
expect 'tqchanger --transport 0 move slot:0 d' 'drive:'
expect 'tqchanger lock ' 'drive: ie: slot: transport:'
expect 'tqchanger status ' ''
expect 'tqchanger sim ' 'create eject fault load reset show unload'
expect 'tqchanger sim load ie' 'ie:'
expect 'tqchanger sim load slot:3 ' ''
expect 'tqchanger sim fault ' 'clear set'
expect 'tqchanger sim fault set ' \
  'aborted-move becoming-ready busy door-open drive-loaded exception inaccessible not-connected offline refuse '\
'reserved selftest-failure short-transfer slow unit-attention voltag-aborted'
expect 'tqchanger sim fault set inaccessible d' 'drive:'
expect 'tqchanger sim fault set unit-attention p' 'power-on'
expect 'tqchanger sim fault clear exception s' 'slot:'
expect 'tqchanger sim fault set refuse ' ''
expect 'tqchanger sim fault set drive-loaded ' 'drive:'
expect 'tqchanger sim fault set slow o' 'open-close'
expect 'tqchanger sim eject ' 'drive:'
expect 'tqchanger inventory slot:0 --count 2 ' 'drive: ie: slot: transport:'
expect 'tqchanger sim create --slots 10 --f' \
  '--first-drive --first-ie --first-slot --first-transport --force --format'
expect 'tqmtx ' 'eepos exchange first inquiry inventory invert invert2 last load next nobarcode position previous status transfer unload'
expect 'tqmtx -' '--help --iscsi-secret-file --lock-timeout --max-transfer --timeout --trace --version --wait -f'
expect 'tqmtx -f s' 'sim sim:'
expect "tqmtx -f sim:$files/l" "$files/lib.json"
expect 'tqmtx -f sim load 3 0 un' 'unload'
expect 'tqchanger mtx lo' 'load'
expect 'tqchanger watch --i' '--initial --interval --iscsi-secret-file'
expect 'tqchanger watch --interval ' ''
expect 'tqchanger map --svg' '--svg'
expect "tqchanger map --svg $files/o" "$files/other.json"

# Element numbers from the library the line names: tqchanger is asked, the
# simulated library by sim show, which creates nothing (the default library
# here is not there, and stays so: its numbers are those of the default).
PATH=$(dirname "$tool"):$PATH
export XDG_STATE_HOME=$files/state
library=$files/twelve.json
"$tool" --device "sim:$library" sim create --slots 12 --drives 3 --ie 1 >/dev/null || fail "sim create"
expect "tqchanger -d sim:$library move slot:1" '1 10 11'
expect "tqchanger --device=sim:$library move slot:0 drive:" '0 1 2'
expect "tqchanger -d sim:$library --json lock ie:" '0'
expect "tqchanger -d sim:$library sim fault set exception transport:" '0'
expect "tqchanger -d sim:$library inventory slot:9 --count 2" ''
expect 'tqchanger move slot:2' '2 20 21 22 23'
[ ! -e "$XDG_STATE_HOME/tqchanger" ] || fail "completing against the default library created $XDG_STATE_HOME/tqchanger"
expect "tqchanger -d sim:$files/missing.json move slot:" ''
expect 'tqchanger -d /dev/sg999999 move drive:' ''
# tqmtx's numbers by their place: a storage element (the import/export element
# after the slots) where one must come, then a drive or the next command.
storage='1 10 11 12 13 2 3 4 5 6 7 8 9'
commands='eepos exchange first inquiry inventory invert invert2 last load next nobarcode position previous status transfer unload'
expect "tqmtx -f sim:$library load " "$storage"
expect "tqmtx -f sim:$library load 1" '1 10 11 12 13'
expect "tqmtx -f sim:$library load 3 " "0 1 2 $commands"
expect "tqmtx -f sim:$library load 3 0 " "$commands"
expect "tqmtx -f sim:$library transfer 1 " "$storage"
expect "tqmtx -f sim:$library unload " "$storage $commands"
expect "tqmtx -f sim:$library next " "0 1 2 $commands"
expect "tqmtx -f sim:$library eepos " '0'
expect "tqmtx --lock-timeout 1 -f sim:$library status position " "$storage"
expect "tqchanger -d sim:$library mtx load " "$storage"
expect "tqchanger mtx -f sim:$library load 2 " "0 1 2 $commands"
CHANGER=sim:$library expect 'tqmtx load 3 ' "0 1 2 $commands"
expect 'tqmtx -f /dev/sg999999 load ' ''

# What --help lists for the verb path given as words.
help_verbs() { "$tool" "$@" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }'; }
help_options() {
  "$tool" "$@" --help | awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }'
}
# Options followed by a value type (TEXT, UINT:NUMBER...) one space after the name.
help_value_options() {
  "$tool" "$@" --help | awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && /^  -[^ ]+ [A-Z]/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }'
}

global=$(help_options)
value_options=$(help_value_options)
paths=("")
for ((p = 0; p < ${#paths[@]}; p++)); do
  read -r -a words <<<"${paths[p]}"
  verbs=$(help_verbs "${words[@]}" | join)
  if [ -n "$verbs" ]; then
    expect "tqchanger ${paths[p]:+${paths[p]} }" "$verbs"
    for verb in $verbs; do paths+=("${paths[p]:+${paths[p]} }$verb"); done
  fi
  expected=$( (echo "$global"; help_options "${words[@]}") | join)
  expect "tqchanger ${paths[p]:+${paths[p]} }-" "$expected"
  value_options+=$'\n'$(help_value_options "${words[@]}")
done
[ "${#paths[@]}" -gt 10 ] || fail "only ${#paths[@]} verb paths found in --help: is its layout still the same?"

listed=$(echo "$value_options" | grep . | join)
# shellcheck disable=SC2154 # set by the completion script
read -r -d "" -a completed <<<"$_tqchanger_value_options"
completed=$(printf '%s\n' "${completed[@]}" | join)
[ "$listed" = "$completed" ] ||
  fail "options taking a value: --help lists \"$listed\", the completion knows \"$completed\""

[ "$failures" -eq 0 ] && echo "completion: all cases pass"
[ "$failures" -eq 0 ]
