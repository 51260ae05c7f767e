# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross):
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# Test programs run under qemu-aarch64 (Debian qemu-user) when it is installed: CTest
# prefixes every test executable with CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MAV_SN_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MAV_SN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAV_SN_CROSS_TRIPLE}-g++)

# The target's libraries and headers live under /usr/aarch64-linux-gnu; programs (cmake,
# python, qemu) come from the build machine. A project may widen the library and package
# searches on its command line (the install test does, to find its scratch prefix).
set(MAV_SN_CROSS_SYSROOT /usr/${MAV_SN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MAV_SN_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
foreach(mode LIBRARY PACKAGE)
  if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_${mode})
    set(CMAKE_FIND_ROOT_PATH_MODE_${mode} ONLY)
  endif()
endforeach()

# pkg-config must not hand the build machine's x86-64 libraries to the cross build.
set(ENV{PKG_CONFIG_LIBDIR} ${MAV_SN_CROSS_SYSROOT}/lib/pkgconfig)

find_program(MAV_SN_QEMU_AARCH64 qemu-aarch64)
if(MAV_SN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAV_SN_QEMU_AARCH64} -L ${MAV_SN_CROSS_SYSROOT})
endif()
