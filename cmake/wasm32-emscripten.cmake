# SPDX-License-Identifier: Apache-2.0
# Build for WebAssembly (wasm32) with Debian's emscripten and run the programs under node:
#
#   cmake -S . -B build-wasm --toolchain cmake/wasm32-emscripten.cmake
#   cmake --build build-wasm -j && ctest --test-dir build-wasm
#
# Debian's emscripten finds its JavaScript parser (acorn) only through NODE_PATH, so the
# compilers are called through a wrapper that sets it; node 20 runs the test programs with
# --no-experimental-fetch, or emscripten's loader tries fetch() on a file path.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

set(MAV_SN_EMSCRIPTEN_WRAPPER ${CMAKE_CURRENT_LIST_DIR}/emscripten-env.sh)
set(CMAKE_C_COMPILER_LAUNCHER ${MAV_SN_EMSCRIPTEN_WRAPPER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${MAV_SN_EMSCRIPTEN_WRAPPER})
set(CMAKE_C_LINKER_LAUNCHER ${MAV_SN_EMSCRIPTEN_WRAPPER})
set(CMAKE_CXX_LINKER_LAUNCHER ${MAV_SN_EMSCRIPTEN_WRAPPER})
set(ENV{NODE_PATH} /usr/share/nodejs)

find_program(MAV_SN_NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MAV_SN_NODE} --no-experimental-fetch)

# The library reports memory that runs out (std::bad_alloc caught inside, never thrown
# across its interface): exceptions on, which emscripten leaves off by default. WebAssembly
# SIMD (128-bit lanes, in every current browser and node) lets the compiler vectorise the
# integer conversion and frame loops; integer vectorisation keeps every result, and the
# golden digests are checked on this build.
set(CMAKE_C_FLAGS_INIT "-fexceptions -msimd128")
set(CMAKE_CXX_FLAGS_INIT "-fexceptions -msimd128")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions -msimd128")
