// SPDX-License-Identifier: Apache-2.0
// The stand-in's platform log: each line formatted here and handed to the host controls.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "LogRoute.h"

namespace mav::host::detail {

// Every line passes through logLine already: nothing to install.
void routePlatformLog() {}

}  // namespace mav::host::detail

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (fmt == nullptr) return -1;
    if (tag == nullptr) tag = "";
    try {
        va_list args;
        va_start(args, fmt);
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, fmt, measure);
        va_end(measure);
        if (length < 0) {
            va_end(args);
            return length;
        }
        std::string text(static_cast<size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
        va_end(args);
        mav::host::detail::logLine(prio, tag, std::move(text));
        return length;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
