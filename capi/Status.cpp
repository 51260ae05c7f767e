// SPDX-License-Identifier: Apache-2.0
// Version, status texts and the x86 level of the C interface.
#include "dsp/X86Dispatch.h"
#include "soundnormalizer.h"

#ifndef MAV_SN_VERSION_STRING
#error "MAV_SN_VERSION_STRING must be defined by the build"
#endif

// Stateless queries of the C interface: the status texts are string literals that the caller must
// not free, and the x86 levels come from mav::x86 as plain integers, which mav_sn_x86_level_name
// turns into text.
extern "C" const char* mav_sn_version(void) { return MAV_SN_VERSION_STRING; }

extern "C" const char* mav_sn_strerror(int status) {
    switch (status) {
        case MAV_SN_OK: return "success";
        case MAV_SN_ERR_INVALID_ARGUMENT: return "invalid argument";
        case MAV_SN_ERR_NO_MEMORY: return "out of memory";
        case MAV_SN_ERR_TUNING_EMPTY: return "tuning value is empty";
        case MAV_SN_ERR_TUNING_INCOMPLETE: return "tuning value lacks a required field";
        default: return "unknown status";
    }
}

extern "C" int mav_sn_x86_level(void) { return static_cast<int>(mav::x86::activeLevel()); }

extern "C" int mav_sn_x86_cpu_level(void) { return static_cast<int>(mav::x86::cpuLevel()); }

extern "C" const char* mav_sn_x86_level_name(int level) {
    // The range check precedes the cast, so levelName only gets values from MAV_SN_X86_NONE to
    // MAV_SN_X86_AVX2; a level outside them reads as "none".
    if (level < MAV_SN_X86_NONE || level > MAV_SN_X86_AVX2) return "none";
    return mav::x86::levelName(static_cast<mav::x86::Level>(level));
}
