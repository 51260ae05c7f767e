# SPDX-License-Identifier: Apache-2.0
# Compares the srcs of the cc_library_shared "libmav_soundnormalizerV2" in Android.bp, with
# each ABI's arch block (arm, arm64, x86, x86_64), with the library's sources as the CMake
# build computes them, and checks the per-ABI flags that the toolchain files also set. Expects ANDROID_BP (the file),
# SOURCE_DIR (the project root) and SOURCES_FILE (one absolute source path per line,
# written at configure time from the library target's SOURCES).
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS ${ANDROID_BP})
  message(FATAL_ERROR "${ANDROID_BP} does not exist")
endif()

# CMake's list: paths relative to the project root.
file(STRINGS ${SOURCES_FILE} absolute)
set(cmake_list)
foreach(path IN LISTS absolute)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${path})
  list(APPEND cmake_list ${rel})
endforeach()

# Android.bp's list: comments dropped, then the srcs of the module named
# libmav_soundnormalizerV2.
# Read whole, not as a CMake list of lines: a list element that opens "[" would swallow the
# following lines up to the "]", and a comment among them would hide them.
file(READ ${ANDROID_BP} text)
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(FIND "${text}" "name: \"libmav_soundnormalizerV2\"" name_at)
if(name_at EQUAL -1)
  message(FATAL_ERROR "Android.bp: no module named \"libmav_soundnormalizerV2\"")
endif()
string(SUBSTRING "${text}" ${name_at} -1 module)
set(faults 0)

# The quoted strings of the list property `name` (srcs, cflags) in `block`, the first such
# list only; empty when the block has none.
function(bp_list block name out)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${block}" "${name}:" at)
  if(at EQUAL -1)
    return()
  endif()
  string(SUBSTRING "${block}" ${at} -1 rest)
  string(FIND "${rest}" "]" end_at)
  string(SUBSTRING "${rest}" 0 ${end_at} rest)
  string(REGEX MATCHALL "\"[^\"]*\"" quoted "${rest}")
  set(items)
  foreach(q IN LISTS quoted)
    string(REPLACE "\"" "" q "${q}")
    list(APPEND items "${q}")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# The module's own properties come before its arch: block; each ABI's block is the text
# between "<abi>: {" and its closing brace (the blocks hold no nested braces).
string(FIND "${module}" "arch:" arch_at)
if(arch_at EQUAL -1)
  message(FATAL_ERROR "Android.bp: libmav_soundnormalizerV2 has no arch: blocks")
endif()
string(SUBSTRING "${module}" 0 ${arch_at} common)
string(SUBSTRING "${module}" ${arch_at} -1 arch)
bp_list("${common}" srcs common_srcs)
bp_list("${common}" cflags common_cflags)
if(NOT common_srcs)
  message(FATAL_ERROR "Android.bp: libmav_soundnormalizerV2 has no srcs")
endif()
# Float expressions are not contracted to fused multiply-adds, as in the CMake build.
if(NOT "-ffp-contract=off" IN_LIST common_cflags)
  message(NOTICE "Android.bp: cflags lack -ffp-contract=off")
  math(EXPR faults "${faults} + 1")
endif()

# Flags each ABI's block must carry, as the CMake toolchain file of that ABI sets them.
set(required_arm "-mfpu=neon")
set(required_arm64 "")
set(required_x86 "-mfpmath=sse")
set(required_x86_64 "")

list(LENGTH cmake_list count)
foreach(abi arm arm64 x86 x86_64)
  string(REGEX MATCH "[ \t\n]${abi}:[ \t\n]*{[^}]*}" block "${arch}")
  if(NOT block)
    message(NOTICE "Android.bp: no arch block for ${abi}")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  bp_list("${block}" srcs abi_srcs)
  bp_list("${block}" cflags abi_cflags)
  set(bp_list)
  foreach(q IN LISTS common_srcs abi_srcs)
    if(q IN_LIST bp_list)
      message(NOTICE "Android.bp (${abi}): ${q} is listed twice in srcs")
      math(EXPR faults "${faults} + 1")
    endif()
    list(APPEND bp_list ${q})
  endforeach()
  foreach(path IN LISTS cmake_list)
    if(NOT path IN_LIST bp_list)
      message(NOTICE "${path} is in the CMake library sources but missing from Android.bp srcs (${abi})")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
  foreach(path IN LISTS bp_list)
    if(NOT path IN_LIST cmake_list)
      message(NOTICE "${path} is in Android.bp srcs (${abi}) but missing from the CMake library sources")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
  foreach(flag IN LISTS required_${abi})
    if(NOT flag IN_LIST abi_cflags)
      message(NOTICE "Android.bp: the ${abi} block lacks ${flag}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
  # No block may turn the NEON bodies off: the CMake build has them on by default.
  foreach(flag IN LISTS common_cflags abi_cflags)
    if(flag MATCHES "MAV_SN_NO_NEON")
      message(NOTICE "Android.bp (${abi}): ${flag} turns the NEON kernels off")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "Android.bp does not match the CMake build: ${faults} difference(s)")
endif()
message(STATUS "Android.bp srcs equal the ${count} CMake library sources for arm, arm64, x86 and x86_64")
