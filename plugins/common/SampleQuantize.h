// SPDX-License-Identifier: Apache-2.0
// Host floats to the integers of a processing path and back. Inputs are rounded to the
// nearest step (halves away from zero, whatever the floating-point rounding mode) and
// saturated; NaN becomes 0. Outputs are exact: x / 32768 or x / 8388608. So a float that
// a host made from an integer sample of the path's width comes back as that integer.
#pragma once

#include <cmath>
#include <cstdint>

namespace mav::plugin {

inline int32_t quantize(float x, double scale, double lo, double hi) {
    if (std::isnan(x)) return 0;
    double v = static_cast<double>(x) * scale;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<int32_t>(std::lround(v));
}

inline int16_t toSample16(float x) {
    return static_cast<int16_t>(quantize(x, 32768.0, -32768.0, 32767.0));
}
inline int32_t toSample24(float x) { return quantize(x, 8388608.0, -8388608.0, 8388607.0); }

inline float fromSample16(int16_t s) { return static_cast<float>(s) / 32768.0f; }
inline float fromSample24(int32_t s) { return static_cast<float>(s) / 8388608.0f; }

}  // namespace mav::plugin
