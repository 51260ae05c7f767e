// SPDX-License-Identifier: Apache-2.0
// Kept for ABI compatibility only; nothing in the library uses it.

#include "RmsEstimator.h"

namespace android {

RmsEstimator::RmsEstimator(int windowLength) : mWindowLength(windowLength) {}

}  // namespace android
