# SPDX-License-Identifier: Apache-2.0
# Bash completion for tqchanger and tqmtx: verbs, options, element types and
# devices (sim, sim:FILE with file names after the colon, /dev/sgN, a device
# path, iscsi://); element numbers after slot:, drive:, ie: and transport:, and
# tqmtx's numbers by their place after its commands, from the library the line
# names when it is the simulated one or answers within a second.
# Installed under both names so that bash-completion loads it for either
# command; it needs nothing but bash.

# The words are taken from the line up to the cursor rather than COMP_WORDS,
# which bash splits at the ':' of sim:FILE and slot:N and the '=' of
# --device=DEVICE.
_tq_words() {
  local line=${COMP_LINE:0:COMP_POINT}
  read -r -a _tq_line <<<"$line"
  _tq_cur=
  if [[ -n $line && $line != *[[:space:]] ]]; then
    _tq_cur=${_tq_line[-1]}
    unset '_tq_line[-1]'
  fi
}

# Answers whole words that begin with $_tq_cur; bash replaces only the text
# after the last ':' or '=' of it, so that much is cut off again. An answer
# that wants more typed after it (sim:, slot:, a directory) gets no space.
_tq_answer() {
  local candidate prefix='' breaks=${COMP_WORDBREAKS//[^:=]/}
  COMPREPLY=()
  for candidate in "$@"; do
    [[ $candidate == "$_tq_cur"* ]] && COMPREPLY+=("$candidate")
  done
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *[:/] ]]; then
    compopt -o nospace 2>/dev/null
  fi
  [[ -n $breaks ]] && prefix=${_tq_cur%"${_tq_cur##*["$breaks"]}"}
  [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]#"$prefix"}")
  return 0
}

# Files and directories beginning with $1, each written after $2.
_tq_files() {
  local file files=()
  while IFS= read -r file; do
    [[ -d $file ]] && file+=/
    files+=("$2$file")
  done < <(compgen -f -- "$1")
  _tq_answer "${files[@]}"
}

# A device: sim, sim:FILE, iscsi://..., a SCSI generic node that exists, or
# the path of one (/dev/changer, ./sg3).
_tq_device() {
  local value=${_tq_cur#"$1"}
  if [[ $value == sim:* ]]; then
    _tq_files "${value#sim:}" "${1}sim:"
    return
  fi
  if [[ $value == [/.]* ]]; then
    _tq_files "$value" "$1"
    return
  fi
  local devices=(sim sim: iscsi:// /dev/sg*) candidates=() device
  for device in "${devices[@]}"; do
    [[ $device == '/dev/sg*' ]] || candidates+=("$1$device")
  done
  _tq_answer "${candidates[@]}"
}

# The element counts of the library on DEVICE ($2, the default without it),
# asked of the tool $1, into _tq_counts (transport, slot, ie, drive), empty
# when it cannot tell: the simulated library by sim show, which creates and
# waits for nothing (its configuration comes first in the document, before
# the media of a large library, which are not read); another library by
# params, if it answers within a second.
_tq_count_library() {
  local tool=$1 device=$2 document type
  _tq_counts=()
  if [[ -z $device || $device == sim || $device == sim:* ]]; then
    document=$("$tool" ${device:+--device "$device"} --lock-timeout 0 --json sim show 2>/dev/null | head -c 8192)
    document=${document//[[:space:]]/}
    for type in transport:transport slot:storage ie:import-export drive:data-transfer; do
      [[ $document =~ \"${type#*:}\":\{\"count\":([0-9]+) ]] && _tq_counts[${type%%:*}]=${BASH_REMATCH[1]}
    done
  else
    document=$(timeout 1 "$tool" --device "$device" --wait 0 --json params 2>/dev/null)
    document=${document//[[:space:]]/}
    for type in transport slot ie drive; do
      [[ $document =~ \"counts\":\{[^}]*\"$type\":([0-9]+) ]] && _tq_counts[$type]=${BASH_REMATCH[1]}
    done
  fi
}

# tqchanger beside the command being completed ($1), which knows the library.
_tq_tool() {
  local tool=${1%tqmtx}
  [[ $tool == "$1" ]] || tool+=tqchanger
  type -P "$tool" >/dev/null 2>&1 || tool=tqchanger
  echo "$tool"
}

# An element: its type, then the numbers the library on the device ($1) has of it.
_tq_elements() {
  if [[ $_tq_cur =~ ^(slot|drive|ie|transport):([0-9]*)$ ]]; then
    local type=${BASH_REMATCH[1]} typed=${BASH_REMATCH[2]} numbers
    local -A _tq_counts
    _tq_count_library "$(_tq_tool "${_tq_line[0]}")" "$1"
    [[ ${_tq_counts[$type]:-0} -gt 0 ]] || return 0
    numbers=$(compgen -P "$type:" -W "$(seq 0 $((_tq_counts[$type] - 1)))" -- "$typed")
    # shellcheck disable=SC2086 # a list of words
    _tq_answer $numbers
    return
  fi
  _tq_answer slot: drive: ie: transport:
}

# The options every verb takes, and those of any verb that take a value: the
# word after one of these is its value, not a verb or an argument.
_tqchanger_global_options=(-h --help --version -d --device --iscsi-secret-file --format --json --trace --lock-timeout
  --max-transfer --timeout --wait)
_tqchanger_value_options=' -d --device --iscsi-secret-file --format --lock-timeout --max-transfer --timeout --wait 
  -t --type --transport -n --count --svg 
  --transports --first-transport --slots --first-slot --ie --first-ie --drives --first-drive 
  --vendor --product --revision --serial --media --tag-prefix --config --interval '

_tqchanger_verbs() {
  case $1 in
    '')
      echo status map params info ready selftest list move exchange position lock unlock open close inventory sim mtx \
        watch
      ;;
    sim) echo create reset load unload eject fault show ;;
    'sim fault') echo set clear ;;
  esac
}

# printf, not echo, which would take -n for its own.
_tqchanger_verb_options() {
  case $1 in
    status) printf '%s ' -t --type --no-tags ;;
    map) printf '%s ' --ascii --svg ;;
    move | position) printf '%s ' --transport --flip ;;
    exchange) printf '%s ' --transport --flip1 --flip2 ;;
    inventory) printf '%s ' -n --count --no-barcodes ;;
    watch) printf '%s ' --interval --count --initial ;;
    'sim create')
      printf '%s ' --transports --first-transport --slots --first-slot --ie --first-ie --drives --first-drive \
        --vendor --product --revision --serial --no-barcodes --ignore-voltag --no-device-ids --rotate --media --tag-prefix \
        --config --force
      ;;
  esac
}

# The value of option $1, written after $2 (--option=VALUE).
_tqchanger_value() {
  case $1 in
    -d | --device) _tq_device "$2" ;;
    --format) _tq_answer "${2}table" "${2}json" "${2}mtx" ;;
    -t | --type) _tq_answer "${2}slot" "${2}drive" "${2}ie" "${2}transport" ;;
    --iscsi-secret-file | --config | --svg) _tq_files "${_tq_cur#"$2"}" "$2" ;;
    *) COMPREPLY=() ;;
  esac
}

# Positional arguments: $1 the verb, $2 how many arguments are already given
# ($3 the first of them), $4 the device.
_tqchanger_arguments() {
  case $1 in
    move | exchange | position | inventory | lock | unlock | open | close | 'sim load' | 'sim unload')
      [[ $1 == 'sim load' && $2 -ge 1 ]] && return
      _tq_elements "$4"
      ;;
    'sim eject') [[ $2 -eq 0 ]] && _tq_answer drive: ;;
    mtx) _tqmtx_line "$4" "${_tq_line[@]:$5}" ;;
    list) [[ $2 -eq 0 ]] && _tq_answer iscsi:// ;;
    'sim fault set' | 'sim fault clear')
      if [[ $2 -eq 0 ]]; then
        _tq_answer not-connected offline door-open selftest-failure aborted-move voltag-aborted unit-attention refuse \
          short-transfer exception inaccessible busy becoming-ready reserved drive-loaded slow
      elif [[ $3 == unit-attention && $2 -eq 1 ]]; then
        _tq_answer power-on not-ready-to-ready ie-accessed mode-changed
      elif [[ ($3 == exception || $3 == inaccessible) && $2 -eq 1 ]]; then
        _tq_elements "$4"
      elif [[ $3 == drive-loaded && $2 -eq 1 ]]; then
        _tq_answer drive:
      elif [[ $3 == slow && $2 -eq 1 ]]; then
        _tq_answer move exchange position inventory open-close
      fi
      ;;
  esac
}

_tqchanger() {
  local _tq_line _tq_cur verb='' arguments=0 first='' word i device='' after=0
  _tq_words
  for ((i = 1; i < ${#_tq_line[@]}; i++)); do
    word=${_tq_line[i]}
    # What follows mtx is tqmtx's line, its own options and all.
    if [[ $verb == mtx ]]; then
      break
    elif [[ $word == -d || $word == --device ]]; then
      device=${_tq_line[i + 1]:-}
    elif [[ $word == --device=* ]]; then
      device=${word#--device=}
    fi
    if [[ $word == -* ]]; then
      [[ $word != *=* && $_tqchanger_value_options == *" $word "* ]] && i=$((i + 1))
    elif [[ -z $verb || $verb == sim || $verb == 'sim fault' ]] &&
      [[ " $(_tqchanger_verbs "$verb") " == *" $word "* ]]; then
      verb=${verb:+$verb }$word
      after=$((i + 1))
    else
      [[ $arguments -eq 0 ]] && first=$word
      arguments=$((arguments + 1))
    fi
  done

  local previous=${_tq_line[-1]}
  if [[ $_tq_cur == -*=* ]]; then
    _tqchanger_value "${_tq_cur%%=*}" "${_tq_cur%%=*}="
  elif [[ ${#_tq_line[@]} -gt 1 && $_tqchanger_value_options == *" $previous "* ]]; then
    _tqchanger_value "$previous" ""
  elif [[ $_tq_cur == -* ]]; then
    # shellcheck disable=SC2046 # a list of words
    _tq_answer "${_tqchanger_global_options[@]}" $(_tqchanger_verb_options "$verb")
  else
    local verbs
    verbs=$(_tqchanger_verbs "$verb")
    if [[ -n $verbs && $arguments -eq 0 ]]; then
      # shellcheck disable=SC2086 # a list of words
      _tq_answer $verbs
    else
      _tqchanger_arguments "$verb" "$arguments" "$first" "$device" "$after"
    fi
  fi
}

_tqmtx_command_words=(status load unload transfer exchange position inventory first last next previous
  eepos invert invert2 nobarcode inquiry)

# The numbers a tqmtx command takes, by place: a storage element (from 1, the
# import/export elements after the slots), a drive (from 0), the eepos value;
# one that must be given ends in '!'.
_tqmtx_places() {
  case $1 in
    load) echo storage! drive ;;
    unload) echo storage drive ;;
    transfer) echo storage! storage! ;;
    exchange) echo storage! storage! storage ;;
    position) echo storage! ;;
    first | last | next | previous) echo drive ;;
    eepos) echo eepos! ;;
  esac
}

# The numbers of that place on the library ($2 the device), "" when it cannot tell.
_tqmtx_numbers() {
  local -A _tq_counts
  case $1 in
    eepos) echo 0 ;;  # the only one the driver takes
    storage | drive)
      _tq_count_library "$(_tq_tool "${_tq_line[0]}")" "$2"
      if [[ $1 == storage && ${_tq_counts[slot]:-0} -gt 0 ]]; then
        seq 1 $((_tq_counts[slot] + ${_tq_counts[ie]:-0}))
      elif [[ $1 == drive && ${_tq_counts[drive]:-0} -gt 0 ]]; then
        seq 0 $((_tq_counts[drive] - 1))
      fi
      ;;
  esac
}

# A tqmtx line after its program's name: $1 the device that holds without -f,
# then the words before the cursor. Commands follow one another; each takes
# its numbers in their places, and where one must come nothing else is offered.
_tqmtx_line() {
  local device=$1 command='' taken=0 word i
  shift
  local words=("$@")
  [[ -z $device ]] && device=${CHANGER:-${TAPE:-}}
  for ((i = 0; i < ${#words[@]}; i++)); do
    word=${words[i]}
    case $word in
      -f) device=${words[i + 1]:-} ;&
      --iscsi-secret-file | --lock-timeout | --max-transfer | --timeout | --wait) i=$((i + 1)) ;;
      -*) ;;
      [0-9]*) taken=$((taken + 1)) ;;
      *) command=$word taken=0 ;;
    esac
  done
  if [[ ${#words[@]} -gt 0 && ${words[-1]} == -f ]]; then
    _tq_device ""
    return
  elif [[ $_tq_cur == -* ]]; then
    _tq_answer -f --help --version --trace --iscsi-secret-file --lock-timeout --max-transfer --timeout --wait
    return
  fi
  local places
  read -r -a places <<<"$(_tqmtx_places "$command")"
  local place=${places[taken]:-}
  # shellcheck disable=SC2046 # lists of words
  if [[ $place == *! ]]; then
    _tq_answer $(_tqmtx_numbers "${place%!}" "$device")
  elif [[ -n $place ]]; then
    _tq_answer $(_tqmtx_numbers "$place" "$device") "${_tqmtx_command_words[@]}"
  else
    _tq_answer "${_tqmtx_command_words[@]}"
  fi
}

# tqmtx [-f DEVICE] COMMAND [ARGS] [COMMAND [ARGS]...]
_tqmtx() {
  local _tq_line _tq_cur
  _tq_words
  _tqmtx_line "" "${_tq_line[@]:1}"
}

complete -F _tqchanger tqchanger
complete -F _tqmtx tqmtx
