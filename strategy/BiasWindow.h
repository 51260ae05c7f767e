// SPDX-License-Identifier: Apache-2.0
// The "near zero" windows of the one-time bias tests (internal header). A block is biased
// when none of its tested samples lies in the window. The windows are fixed numbers on each
// path's own scale, not one level: 999 is about 3 % of 16-bit full scale (-30.3 dBFS),
// 999999 about 12 % of 24-bit full scale (-18.5 dBFS).
#pragma once

#include <cstdint>

namespace android::bias {

// A 16-bit sample is near zero within -999 ... 999: s + 999 modulo 2^16 is at most 1998.
inline bool nearZero16(int16_t s) { return static_cast<uint16_t>(s + 999) <= 1998u; }
// A 24-bit value is near zero within -999999 ... 999999, tested modulo 2^32.
inline bool nearZero24(int32_t s) { return static_cast<uint32_t>(s) + 999999u <= 1999998u; }

}  // namespace android::bias
