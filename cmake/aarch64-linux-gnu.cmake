# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross):
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# Test programs run under qemu-aarch64 (Debian qemu-user) when it is installed: CTest
# prefixes every test executable with CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MAV_SN_CROSS_TRIPLE aarch64-linux-gnu)
set(MAV_SN_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
