# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit Arm Linux (armv7-a, NEON, hard float) with Debian's cross compiler
# (g++-arm-linux-gnueabihf, libc6-dev-armhf-cross):
#
#   cmake -S . -B build-armv7 --toolchain cmake/arm-linux-gnueabihf.cmake
#
# The target is the Android armeabi-v7a ABI with NEON: armv7-a, Advanced SIMD and VFPv3
# (-mfpu=neon: no fused multiply-add, so float set-up code rounds every step as on the
# other ABIs), Thumb-2 code as the compiler's default (and the Android build's). Android
# passes floats in core registers (softfp); Debian's armhf passes them in VFP registers
# (hard float). The calling convention changes no computed value.
#
# Test programs run under qemu-arm (Debian qemu-user) when it is installed: CTest prefixes
# every test executable with CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(MAV_SN_CROSS_TRIPLE arm-linux-gnueabihf)
set(MAV_SN_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
