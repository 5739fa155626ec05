#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A changer script written the way backup software ships them for mtx: every
# answer is parsed out of `mtx status` with grep, awk and sed. MTX names the mtx
# program to run (tqmtx in the tests).
#
#   mtx-changer.sh DEVICE COMMAND [SLOT] [DRIVE]
#     slots               the number of storage elements
#     list                SLOT:TAG of every full storage element; a loaded drive's medium under its home slot
#     listall             D:DRIVE:F:SLOT:TAG or D:DRIVE:E, S:SLOT:F:TAG or S:SLOT:E, I:SLOT:F:TAG or I:SLOT:E
#     loaded DRIVE        the slot the drive's medium came from, 0 when the drive is empty
#     load SLOT DRIVE     unload SLOT DRIVE     transfer SLOT SLOT
set -u
MTX=${MTX:-mtx}
device=$1
command=$2
slot=${3:-0}
drive=${4:-0}

status() {
  $MTX -f "$device" status
}

case $command in
slots)
  out=$(status) || exit $?
  printf '%s\n' "$out" | grep " *Storage Changer" | awk '{print $5}'
  ;;
list)
  out=$(status) || exit $?
  printf '%s\n' "$out" | grep "^Data Transfer Element [0-9]*:Full (Storage Element [0-9]* Loaded)" |
    awk '{print $7 ":" $10}'
  printf '%s\n' "$out" |
    sed -n 's/^ *Storage Element \([0-9]*\)\( IMPORT\/EXPORT\)*:Full *\(:VolumeTag=\([^ ]*\)\)*.*/\1:\4/p'
  ;;
listall)
  out=$(status) || exit $?
  printf '%s\n' "$out" | sed -n \
    -e 's/^Data Transfer Element \([0-9]*\):Empty.*/D:\1:E/p' \
    -e 's/^Data Transfer Element \([0-9]*\):Full (Storage Element \([0-9]*\) Loaded)\(:VolumeTag = \([^ ]*\)\)*.*/D:\1:F:\2:\4/p' \
    -e 's/^ *Storage Element \([0-9]*\) IMPORT\/EXPORT:Empty.*/I:\1:E/p' \
    -e 's/^ *Storage Element \([0-9]*\) IMPORT\/EXPORT:Full *\(:VolumeTag=\([^ ]*\)\)*.*/I:\1:F:\3/p' \
    -e 's/^ *Storage Element \([0-9]*\):Empty.*/S:\1:E/p' \
    -e 's/^ *Storage Element \([0-9]*\):Full *\(:VolumeTag=\([^ ]*\)\)*.*/S:\1:F:\3/p'
  ;;
loaded)
  out=$(status) || exit $?
  loaded=$(printf '%s\n' "$out" | grep "^Data Transfer Element $slot:Full" | awk '{print $7}')
  echo "${loaded:-0}"
  ;;
load | unload)
  $MTX -f "$device" "$command" "$slot" "$drive"
  ;;
transfer)
  $MTX -f "$device" transfer "$slot" "$drive"
  ;;
*)
  echo "mtx-changer.sh: unknown command $command" >&2
  exit 1
  ;;
esac
