// SPDX-License-Identifier: Apache-2.0
// The start-up ramp of the frame loops (internal header). The loops keep a ramp in registers
// for a whole block and store it back once at its end.
#pragma once

#include <cstdint>

#include "dsp/FixedPoint.h"

namespace android::frame {

// The start-up ramp of one path: the gain rises by `increment` at frame counts 0, 8, 16, ...
// while it is at most unity, and keeps its first value above unity.
struct Ramp {
    static constexpr int32_t kUnityQ14 = mav::fx::kUnityQ14;
    static constexpr uint32_t kFrameMask = 7;

    int32_t gain;       // Q14
    int32_t increment;  // Q14 per update
    uint32_t count;     // frame counter, modulo 2^32

    bool settled() const { return gain > kUnityQ14; }
    // The gain for the next frame (updated first, as every frame loop does), then counts it.
    int32_t next() {
        if (gain <= kUnityQ14 && (count & kFrameMask) == 0) gain += increment;
        ++count;
        return gain;
    }
};

}  // namespace android::frame
