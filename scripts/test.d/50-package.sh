#!/usr/bin/env bash
# The packager's path: a plain Release build from a clean build directory and
# its Debian package; then the package installed on this machine with apt-get
# as a user installs it, the installed tools tried on a temporary simulated
# library, and the package purged again, leaving nothing behind. It changes
# the system, so it runs as root or asks sudo; a tqchanger installed already
# is left alone and the step fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

as_root=(bash "$PWD/scripts/as-root")
fail() {
  echo "package: $*" >&2
  exit 1
}
installed() { dpkg-query -W -f '${Status}' tqchanger 2>/dev/null | grep -q 'ok installed'; }

dir=build/release
rm -rf "$dir"
cmake --preset release
cmake --build --preset release -j "${TQ_JOBS:-$(nproc)}"
cpack --preset deb

debs=("$dir"/tqchanger_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one package in $dir, found: ${debs[*]}"
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $deb, version $version, depends on $depends"
grep -q libiscsi <<<"$depends" || fail "Depends \"$depends\" lacks libiscsi: were they read from the binaries?"

expected=(usr/bin/tqchanger usr/share/man/man1/tqchanger.1 usr/share/bash-completion/completions/tqchanger
  usr/share/doc/tqchanger/README.md usr/share/doc/tqchanger/cli.md)
if [ -f build/windows-x86/package/tqchgr.sys ]; then
  expected+=(usr/share/tqchanger/windows/tqchgr.sys usr/share/tqchanger/windows/tqchgr.inf
    usr/share/tqchanger/windows/windows.md)
fi
for tool in tqchanger.exe tqmtx.exe; do
  if [ -f "build/windows-x86/package/$tool" ]; then expected+=("usr/share/tqchanger/windows/$tool"); fi
done
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in "${expected[@]}"; do
  grep -qx "./$path" <<<"$contents" || fail "$deb lacks /$path"
done

installed && fail "tqchanger is installed on this machine already; remove it to run this step"
scratch=$(mktemp -d)
cleanup() {
  if installed; then
    "${as_root[@]}" apt-get purge -y -qq tqchanger >/dev/null || echo "package: could not remove tqchanger" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$dir" && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./tqchanger_*.deb)
installed || fail "apt-get did not install $deb"
dpkg -L tqchanger >"$scratch/files"

# The installed tools, on a simulated library of their own; nothing goes to
# the user's default state file.
export XDG_STATE_HOME=$scratch/state
library=sim:$scratch/library.json
[ "$(/usr/bin/tqchanger --version)" = "tqchanger $version" ] ||
  fail "tqchanger --version says \"$(/usr/bin/tqchanger --version)\", the package is version $version"
# An explicit sim:FILE is made only on request: the default library, with its media.
/usr/bin/tqchanger --device "$library" sim reset
/usr/bin/tqchanger --device "$library" status | tee "$scratch/status"
grep -q '^slot:0 .* full .* TQ0001' "$scratch/status" || fail "installed tqchanger status: no TQ0001 in slot:0"
/usr/bin/tqmtx -f "$library" status | tee "$scratch/mtx"
grep -q 'Storage Element 1:Full :VolumeTag=TQ0001' "$scratch/mtx" || fail "installed tqmtx status: no TQ0001"

page=$(man -w tqchanger) || fail "man -w tqchanger finds no manual page"
[[ $page == /usr/share/man/man1/tqchanger.1* ]] || fail "man -w tqchanger gives $page, not the package's page"

# The completion as bash-completion finds it: by the command's name.
for command in tqchanger tqmtx; do
  grep -qx "./usr/share/bash-completion/completions/$command" <<<"$contents" ||
    fail "the package has no completion for $command"
  answer=$(bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion "$1" &&
    COMP_LINE="$1 st" COMP_POINT=${#COMP_LINE} && COMP_WORDBREAKS=" :=" && "_$1" && echo "${COMPREPLY[*]}"' \
    _ "$command")
  [ "$answer" = status ] || fail "the installed completion of $command answers \"$answer\" to \"$command st\""
done

"${as_root[@]}" apt-get purge -y -qq tqchanger >/dev/null
installed && fail "tqchanger is still installed after apt-get purge"
# Left behind would be a file, or a directory that no other package owns.
while read -r path; do
  [ "$path" = /. ] || [ ! -e "$path" ] && continue
  [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
  fail "$path is still there after the package was removed"
done <"$scratch/files"
echo "package: installed, tried and removed $deb"
