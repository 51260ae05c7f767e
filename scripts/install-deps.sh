#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages needed to build, test and benchmark the project.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libebur128-dev libcli11-dev nlohmann-json3-dev
  # The tool's M4A/MP4/MOV/MKV/WebM input (optional at configure time; not for i686).
  libavformat-dev libavcodec-dev libavutil-dev
  sox ffmpeg valgrind clang-format help2man parallel
  pybind11-dev python3-dev python3-numpy python3-pytest python3-soundfile
  # The tuning workbench's pictures (tools/plot_tuning.py).
  python3-matplotlib
  # The table of dsp/ExpDouble_tables.cpp (dsp/gen_exp_table.py).
  python3-mpmath
  # soundnormalizer workbench: the HTTP server of the workbench's page.
  libcpp-httplib-dev
  # The LV2 and LADSPA plugins: SDK headers, and the hosts their tests run them in.
  lv2-dev ladspa-sdk lilv-utils sordi
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad
  pipewire-bin libpipewire-0.3-modules libspa-0.2-modules
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  # armeabi-v7a: the armhf cross compiler (tests under qemu-arm from qemu-user).
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross
  # Android x86: the i686 cross compiler, and the i386 loader and runtime libraries with which
  # the x86-64 kernel runs its programs directly.
  g++-i686-linux-gnu libc6-dev-i386-cross libc6-i386 lib32stdc++6 lib32gcc-s1
  clang libclang-rt-dev llvm
  # The platform's own libutils and liblog of Android 10, which -DMAV_SN_PLATFORM=system builds
  # the library against instead of the stand-ins (libcutils: libutils needs it; its
  # property_get is not defined on Linux, so the property service stays the project's).
  android-libutils-dev android-liblog-dev android-libcutils-dev
  # The browser workbench: the wasm32 build and its runner, the page's plots, the tool's
  # server, the browser the page is tested in; dpkg-dev unpacks libebur128's sources.
  emscripten nodejs libjs-chart.js libcpp-httplib-dev dpkg-dev
  chromium chromium-driver python3-selenium
  # The Debian packages (debian/): their build, lintian, the autopkgtest runner, and what
  # the smoke tests use (a WAV from sound-icons, man for the man page).
  debhelper dh-python lintian autopkgtest sound-icons man-db
)

# The tool's libraries for the i686 build, from Debian's i386 multiarch packages (the
# cross compiler's root has only the C and C++ runtime).
i386_packages=(libsndfile1-dev:i386 libebur128-dev:i386 libcpp-httplib-dev:i386)

missing=()
for p in "${packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# libebur128's sources for the page's loudness meter, where the native build looks.
fetch_sources() {
  "$(dirname "$0")/fetch-ebur128-source.sh" /usr/src/libebur128
}
if [ ${#missing[@]} -eq 0 ]; then
  fetch_sources
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
# The i386 packages need the architecture in dpkg's list (once; the update below reads it).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}" >&2
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fetch_sources
