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
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(MAV_SN_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${MAV_SN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAV_SN_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")

# The target's libraries and headers live under /usr/arm-linux-gnueabihf; programs (cmake,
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

find_program(MAV_SN_QEMU_ARM qemu-arm)
if(MAV_SN_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAV_SN_QEMU_ARM} -L ${MAV_SN_CROSS_SYSROOT})
endif()
