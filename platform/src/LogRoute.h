// SPDX-License-Identifier: Apache-2.0
// How lines of the platform log reach the host controls of HostLog.h. The stand-in's
// __android_log_print hands each line over itself; over the platform's liblog, a logger
// installed in liblog does (system/src/LiblogRoute.cpp).
#pragma once

#include <string>

namespace mav::host::detail {

// Delivers one formatted line to every live capture and, at or above the minimum priority,
// to stderr as a logcat-style line.
void logLine(int priority, const char* tag, std::string text);

// Called by every host control before it acts: makes sure that the platform log's lines
// reach logLine from then on. Idempotent and thread-safe.
void routePlatformLog();

}  // namespace mav::host::detail
