#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packager's path: a plain Release build from a clean build directory and
# its Debian package, made and checked with lintian without the Windows
# package and, when 20-windows-image.sh built it, with it; then the package
# installed on this machine with apt-get as a user installs it, the installed
# tools and documentation tried, and the package purged again, leaving
# nothing behind. It changes the system, so it runs as root or asks sudo; a
# tqchanger installed already is left alone and the step fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

as_root=(bash "$PWD/scripts/as-root")
fail() {
  echo "package: $*" >&2
  exit 1
}
installed() { dpkg-query -W -f '${Status}' tqchanger 2>/dev/null | grep -q 'ok installed'; }

dir=build/release
windows_package=$PWD/build/windows-x86/package
docs=usr/share/doc/tqchanger
rm -rf "$dir"
scratch=$(mktemp -d)
cleanup() {
  if installed; then
    "${as_root[@]}" apt-get purge -y -qq tqchanger >/dev/null || echo "package: could not remove tqchanger" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# make_package WINDOWS_PACKAGE_DIR: the .deb, its name on stdout. It runs in
# a command substitution, where set -e does not stop it: each step says so.
make_package() {
  cmake --preset release -DTQ_WINDOWS_PACKAGE_DIR="$1" >&2 || fail "the release build could not be configured"
  cmake --build --preset release -j "${TQ_JOBS:-$(nproc)}" >&2 || fail "the release build failed"
  cpack --preset deb >&2 || fail "cpack failed"
  local debs=("$dir"/tqchanger_*.deb)
  if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one package in $dir, found: ${debs[*]}"
  fi
  echo "${debs[0]}"
}

# check_package DEB with|without: its fields, its files and what lintian says
# of the package with or without the Windows package.
check_package() {
  local deb=$1 windows=$2
  local version depends contents path
  version=$(dpkg-deb -f "$deb" Version)
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "package: $deb $windows the Windows package, version $version, depends on $depends"
  grep -q libiscsi <<<"$depends" || fail "Depends \"$depends\" lacks libiscsi: were they read from the binaries?"

  local expected=(usr/bin/tqchanger usr/bin/tqmtx usr/share/man/man1/tqchanger.1.gz usr/share/man/man1/tqmtx.1.gz
    usr/share/bash-completion/completions/tqchanger usr/share/bash-completion/completions/tqmtx
    "$docs/README.md" "$docs/cli.md" "$docs/windows.md" "$docs/map-example.svg"
    "$docs/copyright" "$docs/changelog.gz" "$docs/changelog.Debian.gz")
  local unexpected=()
  if [ "$windows" = with ]; then
    expected+=(usr/share/tqchanger/windows/tqchgr.sys usr/share/tqchanger/windows/tqchgr.inf
      usr/share/tqchanger/windows/README.txt usr/share/tqchanger/windows/windows.md)
    for tool in tqchanger.exe tqmtx.exe; do
      if [ -f "$windows_package/$tool" ]; then expected+=("usr/share/tqchanger/windows/$tool"); fi
    done
  else
    unexpected+=(usr/share/tqchanger)
  fi
  contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for path in "${expected[@]}"; do
    grep -qx "./$path" <<<"$contents" || fail "$deb lacks /$path"
  done
  for path in "${unexpected[@]}"; do
    grep -q "^\./$path/\?$" <<<"$contents" && fail "$deb has /$path"
  done

  # The changelogs speak of the version packaged.
  dpkg-deb -x "$deb" "$scratch/unpacked"
  gunzip "$scratch/unpacked/$docs/changelog.Debian.gz" "$scratch/unpacked/$docs/changelog.gz"
  local logged
  logged=$(dpkg-parsechangelog -l "$scratch/unpacked/$docs/changelog.Debian" -S Version)
  [ "$logged" = "$version" ] || fail "changelog.Debian.gz begins with version $logged, the package is $version"
  grep -q "^## ${version%-*} " "$scratch/unpacked/$docs/changelog" ||
    fail "changelog.gz (CHANGELOG.md) has no entry for version ${version%-*}"
  rm -rf "$scratch/unpacked"

  # Informational tags fail the step too, unless an override in the package
  # gives the reason for keeping them.
  lintian --fail-on error,warning,info --display-info "$deb" ||
    fail "lintian finds fault with $deb $windows the Windows package"
  echo "package: lintian is content with $deb $windows the Windows package"
}

deb=$(make_package "$scratch/no-windows-package")
check_package "$deb" without
if [ -f "$windows_package/tqchgr.sys" ]; then
  deb=$(make_package "$windows_package")
  check_package "$deb" with
fi
version=$(dpkg-deb -f "$deb" Version)

installed && fail "tqchanger is installed on this machine already; remove it to run this step"
(cd "$dir" && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./tqchanger_*.deb)
installed || fail "apt-get did not install $deb"
dpkg -L tqchanger >"$scratch/files"
for path in copyright changelog.gz changelog.Debian.gz; do
  grep -qx "/$docs/$path" "$scratch/files" || fail "dpkg -L tqchanger does not show /$docs/$path"
done

# The installed tools, on a simulated library of their own; nothing goes to
# the user's default state file.
export XDG_STATE_HOME=$scratch/state
library=sim:$scratch/library.json
[ "$(/usr/bin/tqchanger --version)" = "tqchanger ${version%-*}" ] ||
  fail "tqchanger --version says \"$(/usr/bin/tqchanger --version)\", the package is version $version"
# An explicit sim:FILE is made only on request: the default library, with its media.
/usr/bin/tqchanger --device "$library" sim reset
/usr/bin/tqchanger --device "$library" status | tee "$scratch/status"
grep -q '^slot:0 .* full .* TQ0001' "$scratch/status" || fail "installed tqchanger status: no TQ0001 in slot:0"
/usr/bin/tqmtx -f "$library" status | tee "$scratch/mtx"
grep -q 'Storage Element 1:Full :VolumeTag=TQ0001' "$scratch/mtx" || fail "installed tqmtx status: no TQ0001"

# The manual pages: found by name, named by --help, drawn in any locale.
for command in tqchanger tqmtx; do
  page=$(man -w "$command") || fail "man -w $command finds no manual page"
  [[ $page == /usr/share/man/man1/$command.1.gz ]] || fail "man -w $command gives $page, not the package's page"
  for locale in C C.UTF-8; do
    warnings=$(LANG=$locale LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "LANG=$locale man -l $page warns: $warnings"
  done
done
/usr/bin/tqchanger --help | grep -q 'see the manual page tqchanger(1)' || fail "tqchanger --help does not name its manual page"
/usr/bin/tqmtx --help | grep -q 'tqmtx(1)' || fail "tqmtx --help does not name its manual page"

# The installed README's links and paths lead to installed files.
readme=/$docs/README.md
grep -o '](\([^)#][^)]*\))' "$readme" | sed 's/^](//; s/)$//' | grep -v '^https\?:' | while read -r target; do
  [ -e "/$docs/$target" ] || fail "$readme links $target, which is not installed"
done
stale=$(grep -o 'docs/[A-Za-z0-9_.-]\+' "$readme" || true)
[ -z "$stale" ] || fail "$readme names source paths: $stale"

# The completion as bash-completion finds it: by the command's name.
for command in tqchanger tqmtx; do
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
