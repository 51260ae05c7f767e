#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from two clean checkouts of HEAD (in different folders) and
# compares the .deb files byte for byte, runs lintian on them, installs them with apt-get, runs their autopkgtest
# smoke tests against the installed files, purges them and checks that no file of theirs is
# left. Runs as root (it installs and removes packages on this machine).
#
#   scripts/check-packages.sh [WORK_DIR]      (default: build-deb)
#
# DEB_BUILD_OPTIONS may add options; "nocheck" is always set: the project's tests ran on
# this tree already (the README's test command), the package builds check the packaging.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=$(realpath -m "${1:-build-deb}")
jobs=$(nproc)
[ "$(id -u)" -eq 0 ] || { echo "check-packages.sh installs packages: run it as root" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"

# One build from a fresh clone of HEAD in $work/$1/; its .deb files land in $work/$1/.
build() {
  local name=$1 jobs=$2 start
  start=$(date +%s)
  mkdir -p "$work/$name"
  git clone -q --no-hardlinks "$repo" "$work/$name/src"
  (cd "$work/$name/src" &&
    DEB_BUILD_OPTIONS="nocheck parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
      timeout 1200 dpkg-buildpackage -us -uc -b >"$work/$name/build.log" 2>&1) || {
    tail -n 80 "$work/$name/build.log"
    echo "dpkg-buildpackage failed ($work/$name/build.log)" >&2
    return 1
  }
  echo "build $name: $(( $(date +%s) - start )) s, $(ls "$work/$name"/*.deb | wc -l) packages"
}

echo "-- two builds from the same tree, at once, in folders of different names and lengths"
# The build path reaches the binaries only through what dpkg-buildflags maps
# (-ffile-prefix-map) and the build tree's RUNPATHs (relative to $ORIGIN, debian/rules):
# the two builds must give the same bytes though their folders differ.
half=$(( jobs > 1 ? jobs / 2 : 1 ))
build first "$half" & first_pid=$!
build second-build-elsewhere "$half" & second_pid=$!
status=0
wait "$first_pid" || status=1
wait "$second_pid" || status=1
[ "$status" -eq 0 ] || exit 1
differ=0
for deb in "$work/first"/*.deb; do
  again="$work/second-build-elsewhere/$(basename "$deb")"
  if ! cmp -s "$deb" "$again"; then
    differ=1
    echo "differs: $(basename "$deb")"
    # Which member: the control archive or a file of the data archive.
    for side in a b; do mkdir -p "$work/diff/$side"; done
    dpkg-deb -R "$deb" "$work/diff/a/$(basename "$deb")"
    dpkg-deb -R "$again" "$work/diff/b/$(basename "$deb")"
    diff -rq "$work/diff/a/$(basename "$deb")" "$work/diff/b/$(basename "$deb")" || true
  fi
done
[ "$differ" -eq 0 ] || { echo "the two builds differ" >&2; exit 1; }
echo "reproducible: $(ls "$work/first"/*.deb | wc -l) .deb files byte-identical"
debs="$work/first"

echo "-- lintian"
# Errors and warnings fail; debian/*.lintian-overrides hold the overridden tags with reasons.
status=0
lintian --fail-on error,warning --display-info --pedantic "$debs"/*.changes \
  >"$work/lintian.log" 2>&1 || status=$?
grep -v "^running with root privileges" "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings" >&2; exit 1; }
echo "lintian: no errors, no warnings"

packages=()
for deb in "$debs"/*.deb; do
  case "$deb" in *-dbgsym_*) continue ;; esac
  packages+=("$(dpkg-deb -f "$deb" Package)")
done

echo "-- install: apt-get install ./*.deb"
mapfile -t install_debs < <(ls "$debs"/*.deb | grep -v -- '-dbgsym_')
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
  --no-install-recommends "${install_debs[@]}" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; exit 1; }
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' "$p"
  dpkg -L "$p" >"$work/$p.files"
done

echo "-- autopkgtest (null: on this machine, against the installed packages)"
# -B: no binaries built from the tree; the tests' dependencies are installed already.
timeout 900 autopkgtest -B --output-dir "$work/autopkgtest" "$work/first/src" -- null ||
  { echo "autopkgtest failed ($work/autopkgtest)" >&2; exit 1; }

echo "-- purge"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${packages[@]}" \
  >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
left=0
for p in "${packages[@]}"; do
  while IFS= read -r path; do
    [ "$path" = "/." ] && continue   # dpkg lists the root as /.
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder another package owns too (/usr/lib/<triplet>, /usr/share/doc) stays.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    echo "left behind by $p: $path"
    left=1
  done <"$work/$p.files"
done
[ "$left" -eq 0 ] || { echo "apt-get purge left files behind" >&2; exit 1; }
echo "purge: no file of ${#packages[@]} packages left"
