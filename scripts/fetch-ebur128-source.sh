#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Unpacks Debian's libebur128 source package into DIR (default: third_party/libebur128 of
# the build), for the WebAssembly build of the loudness meter: the same version and code
# as the libebur128 the native tool links, so the page measures what the tool measures.
#
# Debian's source packages need a deb-src entry; one is added for the download only.
set -euo pipefail
dest=${1:?usage: fetch-ebur128-source.sh DIR}
if [ -f "$dest/ebur128/ebur128.c" ]; then
  exit 0
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
list=/etc/apt/sources.list.d/mav-sn-deb-src.sources
cleanup() { "${as_root[@]}" rm -f "$list"; }
trap cleanup EXIT
"${as_root[@]}" tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
work=$(mktemp -d)
(cd "$work" && apt-get -o DPkg::Lock::Timeout=300 source -qq libebur128 >/dev/null 2>&1) ||
  { echo "fetch-ebur128-source.sh: apt-get source libebur128 failed" >&2; exit 1; }
"${as_root[@]}" mkdir -p "$(dirname "$dest")"
"${as_root[@]}" rm -rf "$dest"
"${as_root[@]}" mv "$work"/libebur128-*/ "$dest"
rm -rf "$work"
echo "libebur128 source: $dest ($(dpkg-parsechangelog -l "$dest/debian/changelog" -S Version 2>/dev/null || echo unknown version))"
