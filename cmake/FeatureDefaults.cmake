# SPDX-License-Identifier: Apache-2.0
# The parts of the project that a target may lack: the command-line tool, the LV2 and LADSPA
# plugins and the Python package. Each of MAV_SN_BUILD_TOOLS, MAV_SN_BUILD_PLUGINS and
# MAV_SN_BUILD_PYTHON is AUTO (the default), ON or OFF:
#
#   AUTO  decided here for the target; where a cross build leaves a part out, one
#         "mav_sn: ..." status line says so and why
#   ON    the part is built, or configure stops with the reason it cannot be
#   OFF   the part is left out
#
# After this file each variable is ON or OFF (a normal variable over the cache entry, which
# keeps the user's word). Included from the top-level CMakeLists.txt after project().
include_guard(GLOBAL)

# The target's name in the messages: wasm32, aarch64, armv7l, i686, x86_64.
if(EMSCRIPTEN)
  set(MAV_SN_TARGET_NAME wasm32)
else()
  set(MAV_SN_TARGET_NAME ${CMAKE_SYSTEM_PROCESSOR})
endif()

# Reads the cache entry NAME (creating it as AUTO) into the normal variable NAME_REQUEST:
# AUTO, ON or OFF.
function(mav_sn_feature_request name doc)
  set(${name} AUTO CACHE STRING "${doc} (AUTO, ON or OFF)")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${name}}" value)
  if(value STREQUAL "AUTO")
    set(request AUTO)
  elseif(value MATCHES "^(ON|YES|Y|TRUE|1)$")
    set(request ON)
  elseif(value MATCHES "^(OFF|NO|N|FALSE|0|)$")
    set(request OFF)
  else()
    message(FATAL_ERROR "mav_sn: ${name} is AUTO, ON or OFF, not '${${name}}'")
  endif()
  set(${name}_REQUEST ${request} PARENT_SCOPE)
endfunction()

# An AUTO that a cross build settles to OFF: one status line. An ON that cannot work: stop.
macro(mav_sn_feature_off name what reason)
  if(${name}_REQUEST STREQUAL "ON")
    message(FATAL_ERROR "mav_sn: -D${name}=ON cannot be built for ${MAV_SN_TARGET_NAME}: "
                        "${reason}. Configure with -D${name}=AUTO or OFF.")
  endif()
  if(${name}_REQUEST STREQUAL "AUTO")
    message(STATUS "mav_sn: ${what} off for ${MAV_SN_TARGET_NAME} (${reason})")
  endif()
  set(${name} OFF)
endmacro()

# --- The tool: libsndfile, libebur128, nlohmann-json, CLI11 and cpp-httplib for the target.
# Sets MAV_SN_TOOL_MISSING to those not found (empty when all are).
function(mav_sn_find_tool_libraries)
  find_package(PkgConfig QUIET)
  set(missing "")
  if(PkgConfig_FOUND)
    pkg_check_modules(MAV_SN_PROBE_SNDFILE QUIET sndfile)
    pkg_check_modules(MAV_SN_PROBE_EBUR128 QUIET libebur128)
    pkg_check_modules(MAV_SN_PROBE_HTTPLIB QUIET cpp-httplib)
    foreach(prefix_name SNDFILE=libsndfile EBUR128=libebur128 HTTPLIB=cpp-httplib)
      string(REGEX REPLACE "=.*" "" prefix ${prefix_name})
      string(REGEX REPLACE ".*=" "" name ${prefix_name})
      if(NOT MAV_SN_PROBE_${prefix}_FOUND)
        list(APPEND missing ${name})
      endif()
    endforeach()
  else()
    list(APPEND missing pkg-config)
  endif()
  find_package(nlohmann_json 3 QUIET)
  if(NOT nlohmann_json_FOUND)
    list(APPEND missing nlohmann-json)
  endif()
  find_package(CLI11 2 QUIET)
  if(NOT CLI11_FOUND)
    list(APPEND missing CLI11)
  endif()
  list(JOIN missing ", " missing)
  set(MAV_SN_TOOL_MISSING "${missing}" PARENT_SCOPE)
endfunction()

mav_sn_feature_request(MAV_SN_BUILD_TOOLS "Build the command-line tool")
if(MAV_SN_BUILD_TOOLS_REQUEST STREQUAL "OFF")
  set(MAV_SN_BUILD_TOOLS OFF)
elseif(EMSCRIPTEN)
  mav_sn_feature_off(MAV_SN_BUILD_TOOLS "tool"
    "a command-line program over files; the page's module is its wasm32 form")
elseif(MAV_SN_BUILD_TOOLS_REQUEST STREQUAL "AUTO" AND NOT MAV_SN_TOP_LEVEL)
  set(MAV_SN_BUILD_TOOLS OFF)  # a subproject: the library alone unless asked
else()
  mav_sn_find_tool_libraries()
  if(MAV_SN_TOOL_MISSING AND CMAKE_CROSSCOMPILING)
    # i686 has them from Debian's i386 multiarch packages; the Arm targets have none.
    mav_sn_feature_off(MAV_SN_BUILD_TOOLS "tool" "no ${MAV_SN_TOOL_MISSING} found for the target")
  elseif(MAV_SN_TOOL_MISSING)
    # A native top-level build has the tool (the README's commands run it).
    message(FATAL_ERROR
      "mav_sn: the soundnormalizer tool needs ${MAV_SN_TOOL_MISSING} (Debian: libsndfile1-dev "
      "libebur128-dev libcpp-httplib-dev nlohmann-json3-dev libcli11-dev; "
      "scripts/install-deps.sh installs them), or configure with -DMAV_SN_BUILD_TOOLS=OFF")
  else()
    set(MAV_SN_BUILD_TOOLS ON)
    if(CMAKE_CROSSCOMPILING AND MAV_SN_BUILD_TOOLS_REQUEST STREQUAL "AUTO")
      message(STATUS
        "mav_sn: tool on for ${MAV_SN_TARGET_NAME} (its libraries are found for the target)")
    endif()
  endif()
endif()

# --- The plugins: the LV2 or LADSPA SDK headers, and hosts that can load them. ------------
find_path(MAV_SN_LADSPA_INCLUDE_DIR ladspa.h)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(MAV_SN_LV2 QUIET lv2)
endif()
mav_sn_feature_request(MAV_SN_BUILD_PLUGINS "Build the LV2 and LADSPA plugins")
if(MAV_SN_BUILD_PLUGINS_REQUEST STREQUAL "OFF")
  set(MAV_SN_BUILD_PLUGINS OFF)
elseif(EMSCRIPTEN)
  mav_sn_feature_off(MAV_SN_BUILD_PLUGINS "plugins" "no LV2/LADSPA hosts for this target")
elseif(CMAKE_CROSSCOMPILING)
  mav_sn_feature_off(MAV_SN_BUILD_PLUGINS "plugins" "the LV2/LADSPA hosts here are \
build-machine programs, which cannot load plugins built for ${MAV_SN_TARGET_NAME}")
elseif(MAV_SN_LADSPA_INCLUDE_DIR OR MAV_SN_LV2_FOUND)
  set(MAV_SN_BUILD_PLUGINS ON)
elseif(MAV_SN_BUILD_PLUGINS_REQUEST STREQUAL "ON")
  message(FATAL_ERROR "mav_sn: -DMAV_SN_BUILD_PLUGINS=ON needs the LV2 or LADSPA headers "
                      "(Debian: lv2-dev, ladspa-sdk), and neither is found")
else()
  message(STATUS "mav_sn: plugins off (no LV2 or LADSPA headers; Debian: lv2-dev, ladspa-sdk)")
  set(MAV_SN_BUILD_PLUGINS OFF)
endif()

# --- The Python package: a module for the build machine's interpreter. --------------------
# (pybind11 and numpy are looked for in python/CMakeLists.txt, where AUTO without them is
# off and ON stops.)
mav_sn_feature_request(MAV_SN_BUILD_PYTHON "Build the Python package")
if(MAV_SN_BUILD_PYTHON_REQUEST STREQUAL "OFF")
  set(MAV_SN_BUILD_PYTHON OFF)
elseif(CMAKE_CROSSCOMPILING)
  mav_sn_feature_off(MAV_SN_BUILD_PYTHON "Python package" "its module loads into the \
build machine's interpreter, which cannot load ${MAV_SN_TARGET_NAME} code")
else()
  set(MAV_SN_BUILD_PYTHON ${MAV_SN_BUILD_PYTHON_REQUEST})  # AUTO or ON
endif()
