# SPDX-License-Identifier: Apache-2.0
# Installs the build tree into a scratch prefix and builds and runs the consumers against it.
# Expects BUILD_DIR, SOURCE_DIR, WORK_DIR, VERSION, LIBDIR (the build's CMAKE_INSTALL_LIBDIR),
# PLATFORM (the build's MAV_SN_PLATFORM) and EXPECT_RUNPATH (0 when the build skips install
# RUNPATHs, as a distribution package for /usr does: the consumers then find the scratch
# prefix's libraries through LD_LIBRARY_PATH); a cross build also passes
# TOOLCHAIN_FILE and EMULATOR (its CMAKE_CROSSCOMPILING_EMULATOR, with "|" between the words).
set(prefix ${WORK_DIR}/prefix)
set(consumer_toolchain)
if(TOOLCHAIN_FILE)
  # The scratch prefix lies outside the target's root, so the searches may leave it.
  set(consumer_toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
      -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=BOTH)
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()

# The host layer's generic folders sit under their own prefix only. Over the platform's own
# libraries (PLATFORM system) only the project's property service is there: utils/ and
# android/ come from the platform's packages.
foreach(dir utils cutils android)
  if(EXISTS ${prefix}/include/${dir} OR EXISTS ${prefix}/include/mav_soundnormalizerV2/${dir})
    message(FATAL_ERROR "host header folder ${dir}/ installed where it can shadow others")
  endif()
  set(expected ON)
  if(PLATFORM STREQUAL "system" AND NOT dir STREQUAL "cutils")
    set(expected OFF)
  endif()
  if(expected AND NOT EXISTS ${prefix}/include/mav_hostplatform/${dir})
    message(FATAL_ERROR "host header folder ${dir}/ missing under include/mav_hostplatform")
  elseif(NOT expected AND EXISTS ${prefix}/include/mav_hostplatform/${dir})
    message(FATAL_ERROR "stand-in folder ${dir}/ installed over the platform's libraries")
  endif()
endforeach()

# The installed library finds the host layer beside itself, and versions its symbols.
file(GLOB libs ${prefix}/${LIBDIR}/libmav_soundnormalizerV2.so.*.*.*)
if(NOT libs)
  message(FATAL_ERROR "no libmav_soundnormalizerV2.so.X.Y.Z installed in ${prefix}/${LIBDIR}")
endif()
list(GET libs 0 lib)
execute_process(COMMAND readelf -W -d --dyn-syms ${lib} OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "readelf failed on ${lib}")
endif()
set(run_env)
if(EXPECT_RUNPATH)
  if(NOT elf MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN[]:]")
    message(FATAL_ERROR "installed library lacks RUNPATH $ORIGIN")
  endif()
else()
  if(elf MATCHES "\\((RUNPATH|RPATH)\\)")
    message(FATAL_ERROR "installed library has a RUNPATH, though the build skips them")
  endif()
  set(run_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR})
endif()
if(NOT elf MATCHES "mav_sn_process@@MAV_SOUNDNORMALIZER_2")
  message(FATAL_ERROR "installed library lacks the symbol version MAV_SOUNDNORMALIZER_2")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
                -DCMAKE_PREFIX_PATH=${prefix} -DMAV_SN_PREFIX=${prefix} -DEXPECTED_VERSION=${VERSION}
                ${consumer_toolchain} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed")
endif()
foreach(exe consumer consumer_pc consumer_c)
  execute_process(COMMAND ${run_env} ${emulator} ${WORK_DIR}/build/${exe} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${exe} failed: ${rc}")
  endif()
endforeach()
