// SPDX-License-Identifier: Apache-2.0
// Platform log of the host: logcat-style lines on stderr. A stand-in for the platform's
// <android/log.h> (Debian: android-liblog-dev): the priorities and __android_log_print of
// the same form.
#pragma once

#include <hostplatform/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8,
} android_LogPriority;

// Formats one message (printf rules) and logs it under tag. Lines at or above the
// minimum priority (debug by default, so verbose is hidden) are written to stderr.
// Returns the length of the formatted message, or a negative value on failure.
MAV_HOST_EXPORT int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
