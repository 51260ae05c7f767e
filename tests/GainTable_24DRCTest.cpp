// The gain tables hold exactly the curve's gains: every 16-bit level and every 24-bit level
// from 0 to 2^23 is compared with CompressorLimiter_24DRC itself, for curves at the edges of
// what the setters accept.
#include <gtest/gtest.h>

#include <cstdint>

#include "CompressorLimiter_24DRC.h"
#include "GainTable_24DRC.h"

namespace {

struct Curve {
    const char* name;
    bool defaults;  // leave the constructor's curve (24-bit thresholds not multiples of 256)
    short compressorThreshold, limiterThreshold;
    float compressorSlope, limiterSlope;
};

constexpr Curve kCurves[] = {
    {"defaults", true, 0, 0, 0.0f, 0.0f},
    {"built-in tuning", false, 4000, 13500, 0.42f, 1.0f},
    {"lowest thresholds, limiting", false, 30, 31, 1.0f, 1.0f},
    {"slopes 0.7 / 0.9", false, 4000, 13500, 0.7f, 0.9f},
    {"limiter below compressor", false, 20000, 3000, 0.5f, 0.8f},
    {"negative thresholds", false, -100, -5, 0.3f, 0.6f},
    {"full-scale thresholds", false, 32767, 32767, 1.0f, 1.0f},
    {"slopes beyond 1 and below 0", false, 1000, 8000, 1.9f, -0.5f},
};

CompressorLimiter_24DRC make(const Curve& c) {
    CompressorLimiter_24DRC curve;
    if (c.defaults) return curve;
    curve.setCompressorThreshold(c.compressorThreshold);
    curve.setLimiterThreshold(c.limiterThreshold);
    curve.setCompressorSlope(c.compressorSlope);
    curve.setLimiterSlope(c.limiterSlope);
    curve.setCompressorThreshold24(c.compressorThreshold);
    curve.setLimiterThreshold24(c.limiterThreshold);
    curve.setCompressorSlope24(c.compressorSlope);
    curve.setLimiterSlope24(c.limiterSlope);
    return curve;
}

TEST(GainTable, SixteenBitEntriesAreTheCurve) {
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        const CompressorLimiter_24DRC curve = make(c);
        GainTable_24DRC table;
        table.fill16(curve);
        int mismatches = 0;
        for (int32_t level = 0; level < GainTable_24DRC::kLevels16; ++level) {
            mismatches += table.gain16(level) != curve.gainOfLevel(static_cast<short>(level));
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(GainTable, TwentyFourBitBucketsAreTheCurveAtEveryLevel) {
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.name);
        const CompressorLimiter_24DRC curve = make(c);
        GainTable_24DRC table;
        table.fill24(curve);
        EXPECT_TRUE(table.exact24());
        int mismatches = 0;
        for (int32_t level = 0; level <= GainTable_24DRC::kMaxLevel24; ++level) {
            mismatches += table.gain24(level, curve) != curve.gainOfLevel24(level);
        }
        // Levels the table does not hold go to the curve.
        for (const int32_t level :
             {-1, -256, INT32_MIN, GainTable_24DRC::kMaxLevel24 + 1, INT32_MAX}) {
            mismatches += table.gain24(level, curve) != curve.gainOfLevel24(level);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A refresh refills only for a changed curve, and then holds the new curve's gains.
TEST(GainTable, RefreshFollowsTheCurve) {
    CompressorLimiter_24DRC curve = make(kCurves[1]);
    GainTable_24DRC table;
    table.refresh16(curve);
    EXPECT_EQ(table.gain16(20000), curve.gainOfLevel(20000));
    const int16_t before = table.gain16(20000);
    curve.processGain(123);  // the kept gain is not part of the curve
    table.refresh16(curve);
    EXPECT_EQ(table.gain16(20000), before);
    curve.setCompressorSlope(0.9f);
    table.refresh16(curve);
    EXPECT_EQ(table.gain16(20000), curve.gainOfLevel(20000));
    EXPECT_NE(table.gain16(20000), before);
}

}  // namespace
