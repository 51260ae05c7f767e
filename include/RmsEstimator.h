// SPDX-License-Identifier: Apache-2.0
// Placeholder estimator kept for ABI compatibility: only its constructor exists.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"

namespace android {

class MAV_SN_EXPORT RmsEstimator {
public:
    // Stores windowLength in the second member; does nothing else.
    explicit RmsEstimator(int windowLength);

private:
    // Never read: the object only keeps its ABI layout (hence [[maybe_unused]]).
    [[maybe_unused]] int32_t mReserved = 0;
    [[maybe_unused]] int32_t mWindowLength;
};

}  // namespace android
