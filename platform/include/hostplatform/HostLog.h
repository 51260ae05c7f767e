// SPDX-License-Identifier: Apache-2.0
// Host-side control of the platform log: minimum priority for stderr, and capture of
// every logged line for tests and tools. Not part of the device platform.
#pragma once

#include <hostplatform/Export.h>

#include <string>
#include <vector>

namespace mav::host {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;

    // Written out (not defaulted) so that the header stays valid C++17.
    bool operator==(const LogLine& other) const {
        return priority == other.priority && tag == other.tag && text == other.text;
    }
    bool operator!=(const LogLine& other) const { return !(*this == other); }
};

// Lines below this priority are not written to stderr (captures still see them).
MAV_HOST_EXPORT void setLogMinPriority(int priority);
MAV_HOST_EXPORT int getLogMinPriority();

// Collects every line logged, at any priority, while it is alive, in order.
// Captures may nest; each sees every line logged during its lifetime. Thread-safe.
class MAV_HOST_EXPORT LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    void clear();

private:
    friend struct CaptureRegistry;
    struct State;
    State* mState;
};

}  // namespace mav::host
