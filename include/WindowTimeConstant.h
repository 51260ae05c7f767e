// SPDX-License-Identifier: Apache-2.0
// A smoothing coefficient together with its fixed-point format.
#pragma once

#include <cstdint>

namespace android {

struct WindowTimeConstant {
    int32_t mCoefficient = 0;  // per-sample coefficient, Q(mQFormat)
    int32_t mQFormat = 0;      // fractional bits: 15 for the 16-bit set, 23 for the 24-bit set
};

}  // namespace android
