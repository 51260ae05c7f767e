# SPDX-License-Identifier: Apache-2.0
# What the project's cross toolchain files for Linux targets share, included by each after
# it sets MAV_SN_CROSS_TRIPLE (the Debian cross compiler's prefix) and, where it has them:
#   MAV_SN_CROSS_EXTRA_ROOTS  more roots to search beside /usr/<triple> (multiarch: /)
#   MAV_SN_CROSS_PKG_CONFIG   pkg-config's search path (default: the cross root's own)
#   MAV_SN_CROSS_EMULATOR     the program that runs the target's programs (qemu-user)
# The target's libraries and headers come from the cross root; programs (cmake, python,
# qemu) from the build machine. A project may widen the library and package searches on
# its command line (the install test does, to find its scratch prefix).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MAV_SN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAV_SN_CROSS_TRIPLE}-g++)

set(MAV_SN_CROSS_SYSROOT /usr/${MAV_SN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MAV_SN_CROSS_SYSROOT} ${MAV_SN_CROSS_EXTRA_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
foreach(mode LIBRARY PACKAGE)
  if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_${mode})
    set(CMAKE_FIND_ROOT_PATH_MODE_${mode} ONLY)
  endif()
endforeach()

# pkg-config must not hand the build machine's x86-64 libraries to the cross build.
if(NOT DEFINED MAV_SN_CROSS_PKG_CONFIG)
  set(MAV_SN_CROSS_PKG_CONFIG ${MAV_SN_CROSS_SYSROOT}/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${MAV_SN_CROSS_PKG_CONFIG})

# Test programs run under the emulator, when it is installed: CTest prefixes every test
# executable with CMAKE_CROSSCOMPILING_EMULATOR.
if(MAV_SN_CROSS_EMULATOR)
  find_program(MAV_SN_CROSS_EMULATOR_PROGRAM ${MAV_SN_CROSS_EMULATOR})
  if(MAV_SN_CROSS_EMULATOR_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MAV_SN_CROSS_EMULATOR_PROGRAM} -L ${MAV_SN_CROSS_SYSROOT})
  endif()
endif()
