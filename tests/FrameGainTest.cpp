// SPDX-License-Identifier: Apache-2.0
// The block forms of the 16-bit scaling against the per-sample form, over the ranges their
// exactness arguments cover: every edge sample, gains of the curve's range, makeup gains up
// to the Q12 ceiling and settled escalation gains.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dsp/bodies/FrameGain.h"

namespace {

using android::frame::scale16;
using android::frame::scale16Settled;
using android::frame::scale16SettledNarrow;

struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

// Samples: every edge value, then random ones; gains: edges of [lo, hi], then random.
void makeBlock(std::vector<int16_t>& x, std::vector<int16_t>& g, int32_t gainLo, int32_t gainHi,
               Lcg& rng) {
    const int16_t edges[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32766, 32767};
    x.clear();
    g.clear();
    for (int16_t e : edges) {
        for (int32_t gain : {gainLo, gainLo + 1, (gainLo + gainHi) / 2, gainHi - 1, gainHi}) {
            x.push_back(e);
            g.push_back(static_cast<int16_t>(gain));
        }
    }
    while (x.size() < 1003) {  // not a multiple of 8: the scalar rest runs too
        x.push_back(static_cast<int16_t>(rng.next() >> 16));
        g.push_back(static_cast<int16_t>(
            gainLo +
            static_cast<int32_t>(rng.next() % static_cast<uint32_t>(gainHi - gainLo + 1))));
    }
}

TEST(FrameGain, SettledScalingEqualsPerSample) {
    Lcg rng{7u};
    std::vector<int16_t> x, g;
    // Narrow form: gains up to unity, escalation gains that fit 16 bits.
    for (int32_t makeup : {0, 1, 4096, 8172, 16306, 32767}) {
        for (int32_t e : {16385, 16388, 16396, 16465, 24000, 32767}) {
            SCOPED_TRACE(::testing::Message() << "narrow M " << makeup << " E " << e);
            makeBlock(x, g, 163, 16384, rng);
            std::vector<int16_t> y = x;
            ASSERT_TRUE(android::frame::settledIn16Bits(e, 16384));
            scale16SettledNarrow(y.data(), g.data(), static_cast<int>(y.size()), makeup, e);
            for (size_t k = 0; k < y.size(); ++k) {
                ASSERT_EQ(y[k], scale16(x[k], g[k], makeup, e))
                    << k << ": x " << x[k] << " g " << g[k];
            }
        }
    }
    // 32-bit form: the curve's whole gain range, escalation gains below 65536.
    for (int32_t makeup : {0, 4096, 32767}) {
        for (int32_t e : {16385, 32767, 32768, 65535}) {
            SCOPED_TRACE(::testing::Message() << "32-bit M " << makeup << " E " << e);
            makeBlock(x, g, 163, 16601, rng);
            std::vector<int16_t> y = x;
            ASSERT_TRUE(android::frame::settledIn32Bits(e));
            scale16Settled(y.data(), g.data(), static_cast<int>(y.size()), makeup, e);
            for (size_t k = 0; k < y.size(); ++k) {
                ASSERT_EQ(y[k], scale16(x[k], g[k], makeup, e))
                    << k << ": x " << x[k] << " g " << g[k];
            }
        }
    }
    // The conditions exclude what the arguments do not cover.
    EXPECT_FALSE(android::frame::settledIn16Bits(32768, 16384));
    EXPECT_FALSE(android::frame::settledIn16Bits(16396, 16385));
    EXPECT_FALSE(android::frame::settledIn16Bits(16384, 16384));
    EXPECT_FALSE(android::frame::settledIn32Bits(65536));
    EXPECT_FALSE(android::frame::settledIn32Bits(16384));
}

}  // namespace
