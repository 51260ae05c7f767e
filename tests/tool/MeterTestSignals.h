// SPDX-License-Identifier: Apache-2.0
// Signals for the meter tests: a small deterministic generator, the conversion of a level
// (full scale 1.0) to a left-justified 32-bit sample, and the shape of a signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

namespace meter_test {

struct Rng {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53 * 2.0 - 1.0; }
};

inline int32_t toSample(double x) {
    const double scaled = std::nearbyint(x * 2147483648.0);
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

// The value (full scale 1.0) of frame i, channel c.
using Shape = std::function<double(int64_t frame, int channel, Rng& rng)>;

inline Shape noise(double db) {
    const double level = std::pow(10.0, db / 20.0);
    return [level](int64_t, int, Rng& rng) { return level * rng.uniform(); };
}

}  // namespace meter_test
