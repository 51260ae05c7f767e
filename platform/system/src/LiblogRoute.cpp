// SPDX-License-Identifier: Apache-2.0
// Over the platform's liblog: a logger installed in liblog hands every line to the host
// controls. liblog formats the message and calls the logger; its own minimum priority is
// lowered to verbose so that captures see every line, and the host controls' minimum
// priority decides what reaches stderr, as with the stand-in. Until a host control is first
// used, liblog keeps its own logger (stderr, info and above).
#include <android/log.h>

#include <mutex>
#include <new>

#include "LogRoute.h"

namespace mav::host::detail {

namespace {

void toHostControls(const __android_logger_data* data, const char* message) {
    try {
        logLine(data->priority, data->tag != nullptr ? data->tag : "",
                message != nullptr ? message : "");
    } catch (const std::bad_alloc&) {
        // The line is lost, as liblog loses one it cannot write.
    }
}

}  // namespace

void routePlatformLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        __android_log_set_logger(&toHostControls);
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    });
}

}  // namespace mav::host::detail
