// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "CompressorLimiter_24DRC.h"
#include "LogUtil_24DRC.h"

namespace {

// Checks a dynamic range curve in fixed point, which maps a signal level to a Q14 gain: unity
// below the compressor threshold, compression up to the limiter threshold, limiting from there on.
// The curve keeps two independent sets of thresholds, slopes, offset and gain, one for 16-bit
// levels and one for 24-bit levels. Setters refresh the values derived from their inputs, and
// processing a level then stores a gain that the getters return. The tests pin the defaults, then
// exact gains and the shape of the curve, then clamping at extreme settings, and finally the
// setters' conversions.
constexpr int16_t kUnity = 16384;  // Q14
// 163 / 16384 is about 0.00995, a reduction of 40 dB. Stronger reductions end here, so the gain
// never reaches zero.
constexpr int16_t kMinGain = 163;  // Q14 gain at the lower end of the pow table
// Slightly above unity (16601 / 16384 is about 1.013), so settings that ask for a real boost are
// clamped to roughly 0.1 dB.
constexpr int16_t kMaxGain = 16601;

// Takes an int so that the sweeps can count up to and including 32767; an int16_t counter could
// never pass that bound and end the loop. Callers keep the level within int16 range, since the
// cast would change anything larger. The gain stays stored in the curve after the call.
int16_t gainOf(CompressorLimiter_24DRC& curve, int level) {
    curve.processGain(static_cast<int16_t>(level));
    return curve.getGain();
}

TEST(CompressorLimiterDefaults, PublishedConstants) {
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultLimiterThreshold, 13500);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultLimiterSlope, 1.0f);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultCompressorThreshold, 4000);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultCompressorSlope, 0.42f);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultSlopeQFactor, 14);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultLimiterThreshold24, 0x600000);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultCompressorThreshold24, 0x3FFFFF);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultGainQFactor, 14);
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultGainvalue, 16384);
}

TEST(CompressorLimiterDefaults, FieldsOfBothSets) {
    const CompressorLimiter_24DRC curve;
    EXPECT_EQ(curve.getLimiterThreshold(), 13500);
    // The log values lie within one unit of 8192 x log10(level / 32768): 13500 / 32768 is 0.412,
    // whose log10 is -0.3851, giving -3155.
    EXPECT_EQ(curve.getLimiterThresholdLog(), -3155);
    EXPECT_EQ(curve.getLimiterSlope(), 16384);
    EXPECT_EQ(curve.getCompressorThreshold(), 4000);
    EXPECT_EQ(curve.getCompressorThresholdLog(), -7482);
    EXPECT_EQ(curve.getCompressorSlope(), 6881);
    // The offset is (compressor log - limiter log) x compressor slope: -7482 + 3155 = -4327, times
    // 6881. It is the log gain already reached at the limiter threshold, in Q14 on top of the log
    // scale, and the limiter branch continues from it.
    EXPECT_EQ(curve.getCompressorOffset(), -4327 * 6881);

    // The 24-bit defaults are 24-bit levels: stored as they are, log of the level >> 8.
    EXPECT_EQ(curve.getLimiterThreshold24(), 0x600000);
    EXPECT_EQ(curve.getLimiterThresholdLog24(), -1023);
    EXPECT_EQ(curve.getLimiterSlope24(), 16384);
    // 0x3FFFFF is not a multiple of 256, so the 24-bit setter, which multiplies its argument by
    // 256, cannot produce this default. Only the default settings give it.
    EXPECT_EQ(curve.getCompressorThreshold24(), 0x3FFFFF);
    EXPECT_EQ(curve.getCompressorThresholdLog24(), -2467);
    EXPECT_EQ(curve.getCompressorSlope24(), 6881);
    EXPECT_EQ(curve.getCompressorOffset24(), (-2467 + 1023) * 6881);
}

TEST(CompressorLimiterDefaults, SetDefaultSettingsRestoresTheCurveAndKeepsTheGain) {
    CompressorLimiter_24DRC curve;
    curve.setLimiterThreshold(20000);
    curve.setCompressorSlope(0.9f);
    curve.setLimiterThreshold24(100);
    curve.setCompressorSlope24(0.1f);
    // With these edits both sets yield gains well below unity, so a restore that also put the gain
    // back to 16384 would fail the checks below.
    curve.processGain(32767);
    const int16_t gain = curve.getGain();
    const int16_t gain24 = curve.processGain24(8388607);

    curve.setDefaultSettings();
    curve.setDefaultSettings24();
    EXPECT_EQ(curve.getGain(), gain);
    EXPECT_EQ(curve.getGain24(), gain24);
    const CompressorLimiter_24DRC fresh;
    EXPECT_EQ(curve.getLimiterThreshold(), fresh.getLimiterThreshold());
    EXPECT_EQ(curve.getCompressorSlope(), fresh.getCompressorSlope());
    EXPECT_EQ(curve.getCompressorOffset(), fresh.getCompressorOffset());
    EXPECT_EQ(curve.getLimiterThreshold24(), fresh.getLimiterThreshold24());
    EXPECT_EQ(curve.getLimiterThresholdLog24(), fresh.getLimiterThresholdLog24());
    EXPECT_EQ(curve.getCompressorSlope24(), fresh.getCompressorSlope24());
    EXPECT_EQ(curve.getCompressorOffset24(), fresh.getCompressorOffset24());
}

TEST(CompressorLimiterCurve, DefaultCurveOfThe16BitSet) {
    // The cases sit on both sides of each threshold. A negative level counts as the bottom of the
    // log table and gets unity. At 13500 the log gain is -4327 x 6881 / 16384, about -1817, and
    // 10^(-1817 / 8192) is about 0.6, hence 9828. At 20000 the limiter adds -3155 + 1756 = -1399,
    // which brings the gain down to 6633.
    struct Case {
        int level;
        int16_t gain;
    };
    constexpr Case kCases[] = {
        {-32768, 16384}, {0, 16384},    {3999, 16384}, {4000, 16384}, {5000, 14915}, {8000, 12244},
        {13499, 9828},   {13500, 9828}, {16000, 8291}, {20000, 6633}, {32767, 4049},
    };
    CompressorLimiter_24DRC curve;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(gainOf(curve, c.level), c.gain);
    }
}

// Limiter slope 1.0 holds the output level near 13500 x 9828 / 16384 above the threshold.
TEST(CompressorLimiterCurve, DefaultLimiterHoldsTheOutputLevel) {
    CompressorLimiter_24DRC curve;
    for (int level = 13500; level <= 32767; ++level) {
        // The product stays far inside int range: at most about 13500 x 9828, or 133 million. The
        // tolerance of 6 absorbs the rounding of the log and gain steps.
        const int output = (level * gainOf(curve, level)) >> 14;
        ASSERT_NEAR(output, 8098, 6) << "level " << level;
    }
}

// Sweeps all 65536 levels, so a jump upward where two branches meet would show as well as one
// inside a branch.
TEST(CompressorLimiterCurve, GainNeverRisesWithTheLevel) {
    CompressorLimiter_24DRC curve;
    int16_t previous = gainOf(curve, -32768);
    for (int level = -32767; level <= 32767; ++level) {
        const int16_t gain = gainOf(curve, level);
        ASSERT_LE(gain, previous) << "level " << level;
        previous = gain;
    }
}

TEST(CompressorLimiterCurve, DefaultCurveOfThe24BitSetCompresses) {
    struct Case {
        int level;
        int16_t gain;
    };
    // Gains depend on the level >> 8. 0x3FFFFE and 0x3FFFFF both become 16383 and share unity;
    // 0x400000 becomes 16384, the first step above the threshold, and gets 16379.
    constexpr Case kCases[] = {
        {0, 16384},        {0x3FFFFE, 16384}, {0x3FFFFF, 16384}, {0x400000, 16379},
        {0x5FFFFF, 13813}, {0x600000, 13813}, {0x7FFFFF, 10364},
    };
    CompressorLimiter_24DRC curve;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(curve.processGain24(c.level), c.gain);
        EXPECT_EQ(curve.getGain24(), c.gain);
    }
}

TEST(CompressorLimiterCurve, The24BitSetWith16BitThresholdsMatchesThe16BitSet) {
    CompressorLimiter_24DRC curve24;
    curve24.setLimiterThreshold24(13500);
    curve24.setCompressorThreshold24(4000);
    EXPECT_EQ(curve24.getLimiterThreshold24(), 13500 * 256);
    EXPECT_EQ(curve24.getLimiterThresholdLog24(), -3155);
    EXPECT_EQ(curve24.getCompressorThreshold24(), 4000 * 256);
    EXPECT_EQ(curve24.getCompressorThresholdLog24(), -7482);

    // One 16-bit gain per 256 consecutive 24-bit levels.
    CompressorLimiter_24DRC curve16;
    for (int level16 = 0; level16 <= 32767; ++level16) {
        const int16_t expected = gainOf(curve16, level16);
        // The two loops together visit every non-negative 24-bit level, 32768 x 256 of them. Both
        // objects keep the default slopes, which are equal in the two sets, so only the thresholds
        // had to be aligned.
        for (int level = level16 * 256; level < (level16 + 1) * 256; ++level) {
            ASSERT_EQ(curve24.processGain24(level), expected) << "level " << level;
        }
    }
}

// 24-bit levels beyond full scale count as full scale rather than wrapping to a negative
// 16-bit level (whose log would be the bottom of the table).
TEST(CompressorLimiterCurve, LevelsBeyond24BitFullScaleSaturate) {
    CompressorLimiter_24DRC curve;
    const int16_t fullScale = curve.processGain24(0x7FFFFF);
    // 0x800000 >> 8 is 32768, one more than int16 can hold.
    EXPECT_EQ(curve.processGain24(0x800000), fullScale);
    EXPECT_EQ(curve.processGain24(std::numeric_limits<int32_t>::max()), fullScale);
}

// With the limiter threshold below the compressor threshold, unity holds below the
// compressor threshold and every level at or above it takes the limiter branch.
TEST(CompressorLimiterCurve, LimiterBelowCompressorThreshold) {
    CompressorLimiter_24DRC curve;
    curve.setLimiterThreshold(2000);
    EXPECT_EQ(gainOf(curve, 3999), kUnity);
    // Limiter branch at 4000: offset + (Ll - Lc) x Sl = (Ll - Lc)(Sl - Sc) < 0.
    EXPECT_LT(gainOf(curve, 4000), kUnity);

    // A compressor slope above the limiter slope makes that branch a boost, whose log value
    // lies above the pow table: clamped to its last entry.
    curve.setCompressorSlope(1.0f);
    curve.setLimiterSlope(0.0f);
    // The log gain is (Ll - Lc)(Sl - Sc) with Sl = 0 and Sc = 1, so Lc - Ll: about -7482 + 9948 =
    // 2466, a gain of about 2.0 before the clamp.
    EXPECT_EQ(gainOf(curve, 4000), kMaxGain);
    EXPECT_EQ(gainOf(curve, 3999), kUnity);
}

TEST(CompressorLimiterCurve, ReductionBeyond40DbClampsToTheTable) {
    CompressorLimiter_24DRC curve;
    // Level 5000 lies 20 x log10(5000 / 30), about 44 dB, above this threshold, and slope 1.0 asks
    // for all of it as reduction. It is still below the limiter threshold of 13500, so the
    // compressor branch alone is tested.
    curve.setCompressorThreshold(30);
    curve.setCompressorSlope(1.0f);
    EXPECT_EQ(gainOf(curve, 5000), kMinGain);
}

// Slopes near 2.0 with the lowest thresholds drive the log-domain gain below the int16
// range; it saturates instead of wrapping into a boost.
TEST(CompressorLimiterCurve, LogGainBeyondInt16Saturates) {
    CompressorLimiter_24DRC curve;
    curve.setCompressorThreshold(4);
    curve.setCompressorSlope(2.0f);  // saturates to 32767
    curve.setLimiterThreshold(32767);
    // A threshold of 4 has a log near -32058, which the slope doubles to about -64115. Wrapped to
    // 16 bits that would be about +1421, a boost. Level 32766 is one below the limiter threshold
    // and so stays in the compressor branch.
    EXPECT_EQ(gainOf(curve, 32766), kMinGain);
}

// Extreme field combinations: every level gives a gain within the table's range (and,
// under UBSan, no arithmetic overflows).
TEST(CompressorLimiterCurve, ExtremeFieldsStayInRange) {
    struct Case {
        int16_t compressorThreshold;
        float compressorSlope;
        int16_t limiterThreshold;
        float limiterSlope;
    };
    // A log difference reaches 32767 and a slope 32768 in magnitude, so one product comes close to
    // 2^30 and the offset plus a limiter term close to the int32 limit. The cases combine signs so
    // that these terms add up, put the thresholds in either order, and also make them equal.
    constexpr Case kCases[] = {
        {-32768, -2.0f, 32767, 2.0f}, {-32768, 2.0f, 32767, -2.0f}, {-32768, -2.0f, 4, -2.0f},
        {-32768, 2.0f, 4, 2.0f},      {32767, 2.0f, -32768, -2.0f}, {4, 5.0f, 32767, -5.0f},
        {0, 1.0f, 0, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.compressorThreshold << " " << c.compressorSlope << " "
                                        << c.limiterThreshold << " " << c.limiterSlope);
        CompressorLimiter_24DRC curve;
        curve.setCompressorThreshold(c.compressorThreshold);
        curve.setCompressorSlope(c.compressorSlope);
        curve.setLimiterThreshold(c.limiterThreshold);
        curve.setLimiterSlope(c.limiterSlope);
        curve.setCompressorThreshold24(c.compressorThreshold);
        curve.setCompressorSlope24(c.compressorSlope);
        curve.setLimiterThreshold24(c.limiterThreshold);
        curve.setLimiterSlope24(c.limiterSlope);
        for (int level = -32768; level <= 32767; ++level) {
            const int16_t gain = gainOf(curve, level);
            ASSERT_GE(gain, kMinGain);
            ASSERT_LE(gain, kMaxGain);
            const int16_t gain24 = curve.processGain24(level * 256);
            ASSERT_GE(gain24, kMinGain);
            ASSERT_LE(gain24, kMaxGain);
        }
    }
}

TEST(CompressorLimiterSetters, ThresholdsRecomputeLogAndOffset) {
    CompressorLimiter_24DRC curve;
    curve.setCompressorThreshold(5000);
    EXPECT_EQ(curve.getCompressorThreshold(), 5000);
    EXPECT_EQ(curve.getCompressorThresholdLog(), LogUtil_24DRC::calculateLog10(5000));
    // The offset depends on both thresholds, so the second setter below must refresh it too,
    // although it changes only the limiter's threshold.
    EXPECT_EQ(curve.getCompressorOffset(), (LogUtil_24DRC::calculateLog10(5000) - (-3155)) * 6881);
    curve.setLimiterThreshold(20000);
    EXPECT_EQ(curve.getLimiterThresholdLog(), LogUtil_24DRC::calculateLog10(20000));
    EXPECT_EQ(curve.getCompressorOffset(),
              (LogUtil_24DRC::calculateLog10(5000) - LogUtil_24DRC::calculateLog10(20000)) * 6881);

    // A negative threshold is scaled like any other (-100 x 256 = -25600), but its log is the
    // table's bottom value, -32768.
    curve.setCompressorThreshold24(-100);
    EXPECT_EQ(curve.getCompressorThreshold24(), -25600);
    EXPECT_EQ(curve.getCompressorThresholdLog24(), -32768);
    EXPECT_EQ(curve.getCompressorOffset24(), (-32768 - (-1023)) * 6881);
}

// The 24-bit threshold setters take 16-bit units; beyond them the value saturates so that
// the stored level and its log value agree.
TEST(CompressorLimiterSetters, ThresholdsBeyond16BitUnitsSaturate) {
    CompressorLimiter_24DRC curve;
    curve.setLimiterThreshold24(40000);
    EXPECT_EQ(curve.getLimiterThreshold24(), 32767 * 256);
    EXPECT_EQ(curve.getLimiterThresholdLog24(), -1);
    curve.setCompressorThreshold24(-40000);
    EXPECT_EQ(curve.getCompressorThreshold24(), -32768 * 256);
    EXPECT_EQ(curve.getCompressorThresholdLog24(), -32768);
}

TEST(CompressorLimiterSetters, SlopeConversion) {
    struct Case {
        float slope;
        int q14;
    };
    // Slopes are scaled by 16384 and truncated: -0.42 gives -6881.28 and becomes -6881, where
    // rounding down would give -6882. The range is lopsided: -2.0 fits exactly as -32768, while
    // 2.0 would be 32768 and saturates to 32767.
    const Case kCases[] = {
        {1.0f, 16384},
        {0.42f, 6881},
        {0.0f, 0},
        {-0.42f, -6881},  // toward zero
        {1.99f, 32604},
        {2.0f, 32767},
        {-2.0f, -32768},
        {-2.5f, -32768},
        {100.0f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.slope);
        EXPECT_EQ(CompressorLimiter_24DRC::calculateSlope(c.slope), c.q14);
        EXPECT_EQ(CompressorLimiter_24DRC::calculateSlope24(c.slope), c.q14);
    }
}

TEST(CompressorLimiterSetters, SlopesRecomputeTheOffsetOfTheirSet) {
    CompressorLimiter_24DRC curve;
    curve.setCompressorSlope(0.5f);
    EXPECT_EQ(curve.getCompressorSlope(), 8192);
    EXPECT_EQ(curve.getCompressorOffset(), -4327 * 8192);
    EXPECT_EQ(curve.getCompressorOffset24(), -1444 * 6881);  // other set untouched
    // The limiter slope takes no part in the offset; only its own saturation is checked here.
    curve.setLimiterSlope(3.0f);
    EXPECT_EQ(curve.getLimiterSlope(), 32767);

    curve.setCompressorSlope24(0.25f);
    EXPECT_EQ(curve.getCompressorSlope24(), 4096);
    EXPECT_EQ(curve.getCompressorOffset24(), -1444 * 4096);
    curve.setLimiterSlope24(-3.0f);
    EXPECT_EQ(curve.getLimiterSlope24(), -32768);
    // The 16-bit offset still holds the value from the 0.5 slope after both 24-bit setters have
    // run.
    EXPECT_EQ(curve.getCompressorOffset(), -4327 * 8192);
}

TEST(CompressorLimiterSetters, NanSlopeIsIgnored) {
    // NaN compares false with every bound, so range clamping alone would let it through to an
    // integer conversion with undefined behaviour. Each setter must leave its slope and offset as
    // they were.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CompressorLimiter_24DRC curve;
    curve.setCompressorSlope(nan);
    curve.setLimiterSlope(nan);
    curve.setCompressorSlope24(nan);
    curve.setLimiterSlope24(nan);
    const CompressorLimiter_24DRC fresh;
    EXPECT_EQ(curve.getCompressorSlope(), fresh.getCompressorSlope());
    EXPECT_EQ(curve.getLimiterSlope(), fresh.getLimiterSlope());
    EXPECT_EQ(curve.getCompressorOffset(), fresh.getCompressorOffset());
    EXPECT_EQ(curve.getCompressorSlope24(), fresh.getCompressorSlope24());
    EXPECT_EQ(curve.getLimiterSlope24(), fresh.getLimiterSlope24());
    EXPECT_EQ(curve.getCompressorOffset24(), fresh.getCompressorOffset24());
}

}  // namespace
