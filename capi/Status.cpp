// Version and status texts of the C interface.
#include "soundnormalizer.h"

#ifndef MAV_SN_VERSION_STRING
#error "MAV_SN_VERSION_STRING must be defined by the build"
#endif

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
