# SPDX-License-Identifier: Apache-2.0
# Build for 32-bit x86 Linux with Debian's i686 cross compiler (g++-i686-linux-gnu,
# libc6-dev-i386-cross):
#
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux-gnu.cmake
#
# The target is the Android x86 ABI: i686 with SSE up to SSSE3, float and double arithmetic
# in SSE registers (-mfpmath=sse), never on the x87 stack, whose 80-bit intermediates
# would round the float set-up code (escalation step, makeup gain, coefficients) otherwise
# than x86-64 does. FLT_EVAL_METHOD is then 0, as on every other ABI.
#
# Test programs run directly, with no emulator: a 64-bit x86 Linux kernel runs 32-bit x86
# programs, given the i386 loader and runtime libraries (Debian libc6-i386, lib32stdc++6,
# lib32gcc-s1). qemu-i386 is not used: 7.2 hangs in dynamically linked threaded programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
set(MAV_SN_CROSS_TRIPLE i686-linux-gnu)

# The C library and the C++ runtime come from the cross compiler's root,
# /usr/i686-linux-gnu. The tool's libraries (libsndfile, libebur128) come from Debian's i386
# multiarch packages (libsndfile1-dev:i386, libebur128-dev:i386) in /usr/lib/i386-linux-gnu,
# with their headers in /usr/include, which the compiler searches only after its own
# (-idirafter), so the cross C library's headers always win. The searches may look under /
# too, where CMAKE_LIBRARY_ARCHITECTURE (i386-linux-gnu) keeps them to the i386 libraries;
# programs (cmake, python) come from the build machine.
set(MAV_SN_MULTIARCH_LIBDIR /usr/lib/i386-linux-gnu)
set(MAV_SN_CROSS_EXTRA_ROOTS /)
# pkg-config sees the cross root's and the i386 multiarch packages' .pc files, never the
# build machine's x86-64 ones.
set(MAV_SN_CROSS_PKG_CONFIG
    /usr/${MAV_SN_CROSS_TRIPLE}/lib/pkgconfig:${MAV_SN_MULTIARCH_LIBDIR}/pkgconfig:/usr/share/pkgconfig)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
string(APPEND CMAKE_C_FLAGS_INIT " -idirafter /usr/include/i386-linux-gnu -idirafter /usr/include")
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter /usr/include/i386-linux-gnu -idirafter /usr/include")
# The multiarch libraries' own dependencies (libFLAC, libvorbis, ...) are found at link time.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${MAV_SN_MULTIARCH_LIBDIR}")
endforeach()

