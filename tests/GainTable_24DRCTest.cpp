// SPDX-License-Identifier: Apache-2.0
// The gain tables hold exactly the curve's gains: every 16-bit level and every 24-bit level
// from 0 to 2^23 is compared with CompressorLimiter_24DRC itself, for curves at the edges of
// what the setters accept; so do the lookups of a table that is filling a step at a time,
// after every step, and the normalizer's output while its tables fill.
#include <gtest/gtest.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "CompressorLimiter_24DRC.h"
#include "GainTable_24DRC.h"
#include "SoundNormalizer_24DRC.h"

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

// Refreshes until the table is complete; the number of refreshes it took.
int refreshUntilComplete16(GainTable_24DRC& table, const CompressorLimiter_24DRC& curve) {
    int steps = 0;
    do {
        table.refresh16(curve);
        ++steps;
    } while (!table.complete() && steps < 1000);
    return steps;
}

// A refresh restarts only for a changed curve, and then holds the new curve's gains.
TEST(GainTable, RefreshFollowsTheCurve) {
    CompressorLimiter_24DRC curve = make(kCurves[1]);
    GainTable_24DRC table;
    refreshUntilComplete16(table, curve);
    EXPECT_EQ(table.gain16(20000), curve.gainOfLevel(20000));
    const int16_t before = table.gain16(20000);
    curve.processGain(123);  // the kept gain is not part of the curve
    table.refresh16(curve);
    EXPECT_TRUE(table.complete());
    EXPECT_EQ(table.gain16(20000), before);
    curve.setCompressorSlope(0.9f);
    table.refresh16(curve);
    EXPECT_FALSE(table.complete());
    EXPECT_EQ(table.gain16(20000, curve), curve.gainOfLevel(20000));
    refreshUntilComplete16(table, curve);
    EXPECT_EQ(table.gain16(20000), curve.gainOfLevel(20000));
    EXPECT_NE(table.gain16(20000), before);
}

// While a table fills step by step, its lookups give the curve's gain at every level after
// every step (filled entries from the table, the rest from the curve), and the complete
// table equals one filled at once, entry for entry, with the same largest gain; with the
// window started at the top (no level noted) and at levels across the range. Each refresh
// fills at most its step of entries above the compressor threshold.
constexpr int32_t kNoHint = INT32_MIN;

TEST(GainTable, SixteenBitStepsGiveTheCurveAfterEveryStep) {
    for (const Curve& c : kCurves) {
        for (const int32_t hint : {kNoHint, -7, 2500, 32767}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", window from level " << hint);
            const CompressorLimiter_24DRC curve = make(c);
            GainTable_24DRC whole;
            whole.fill16(curve);
            GainTable_24DRC table;
            if (hint != kNoHint) table.noteLevel16(hint);
            int steps = 0, mismatches = 0;
            do {
                table.refresh16(curve);
                ++steps;
                for (int32_t level = 0; level < GainTable_24DRC::kLevels16; ++level) {
                    mismatches +=
                        table.gain16(level, curve) != curve.gainOfLevel(static_cast<short>(level));
                }
                if (!table.complete()) {
                    EXPECT_EQ(table.maxGain16(), GainTable_24DRC::kMaxCurveGain);
                }
            } while (!table.complete() && steps < 1000);
            EXPECT_EQ(mismatches, 0);
            ASSERT_TRUE(table.complete());
            const int above = GainTable_24DRC::kLevels16 -
                              std::clamp<int>(curve.getCompressorThreshold(), 0, 32768);
            EXPECT_LE(steps, GainTable_24DRC::kLevels16 / GainTable_24DRC::kStepEntries + 3);
            EXPECT_GE(steps, above / GainTable_24DRC::kStepEntries);
            EXPECT_EQ(table.maxGain16(), whole.maxGain16());
            for (int32_t level = 0; level < GainTable_24DRC::kLevels16; ++level) {
                mismatches += table.gain16(level) != whole.gain16(level);
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// The 24-bit set likewise: after every step a level of every bucket (its position within the
// bucket varying) and the levels beyond the table give the curve's gain; complete, the entries
// equal those of a table filled at once, and the exactness is the same.
TEST(GainTable, TwentyFourBitStepsGiveTheCurveAfterEveryStep) {
    for (const Curve& c : kCurves) {
        for (const int32_t hint : {kNoHint, -5, 1 << 20, INT32_MAX}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", window from level " << hint);
            const CompressorLimiter_24DRC curve = make(c);
            GainTable_24DRC whole;
            whole.fill24(curve);
            GainTable_24DRC table;
            if (hint != kNoHint) table.noteLevel24(hint);
            int steps = 0, mismatches = 0;
            do {
                table.refresh24(curve);
                ++steps;
                for (int32_t bucket = 0; bucket < GainTable_24DRC::kBuckets24; ++bucket) {
                    const int32_t level = (bucket << 8) | (bucket & 0xFF);  // across the bucket
                    mismatches += table.gain24(level, curve) != curve.gainOfLevel24(level);
                }
                for (const int32_t level : {-1, INT32_MIN, GainTable_24DRC::kMaxLevel24 + 1}) {
                    mismatches += table.gain24(level, curve) != curve.gainOfLevel24(level);
                }
                if (!table.complete()) {
                    EXPECT_FALSE(table.exact24());
                }
            } while (!table.complete() && steps < 1000);
            EXPECT_EQ(mismatches, 0);
            ASSERT_TRUE(table.complete());
            EXPECT_LE(steps, GainTable_24DRC::kBuckets24 / GainTable_24DRC::kStepEntries + 3);
            EXPECT_EQ(table.exact24(), whole.exact24());
            for (int32_t bucket = 0; bucket < GainTable_24DRC::kBuckets24; ++bucket) {
                mismatches += table.entries()[bucket] != whole.entries()[bucket];
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// A table filled at once after a level was noted is complete as well.
TEST(GainTable, WholeFillIsCompleteWhereverTheWindowStarts) {
    const CompressorLimiter_24DRC curve = make(kCurves[1]);
    for (const int32_t level : {0, 100, 20000, 32767}) {
        GainTable_24DRC table;
        table.noteLevel16(level);
        table.fill16(curve);
        EXPECT_TRUE(table.complete()) << level;
        table.noteLevel24(level << 8);
        table.fill24(curve);
        EXPECT_TRUE(table.complete()) << level;
    }
}

// A curve change in the middle of a fill restarts it: no entry of the old curve is read.
TEST(GainTable, ChangeWhileFillingRestarts) {
    CompressorLimiter_24DRC a = make(kCurves[1]);
    CompressorLimiter_24DRC b = make(kCurves[3]);
    GainTable_24DRC table;
    for (int i = 0; i < 5; ++i) table.refresh16(a);
    for (int i = 0; i < 5; ++i) table.refresh24(a);
    table.refresh16(b);
    int mismatches = 0;
    for (int32_t level = 0; level < GainTable_24DRC::kLevels16; ++level) {
        mismatches += table.gain16(level, b) != b.gainOfLevel(static_cast<short>(level));
    }
    EXPECT_EQ(mismatches, 0);
    refreshUntilComplete16(table, b);
    GainTable_24DRC whole;
    whole.fill16(b);
    for (int32_t level = 0; level < GainTable_24DRC::kLevels16; ++level) {
        mismatches += table.gain16(level) != whole.gain16(level);
    }
    EXPECT_EQ(mismatches, 0);
}

// The normalizer's output while its tables fill a step per block is that of a normalizer
// whose tables are complete before every block: every PCM type, mono, stereo and 5.1, with
// the curve changed every few blocks (in the middle of a fill), by setters and by
// prepareGainTables.
TEST(GainTable, OutputWhileFillingIsThatOfCompleteTables) {
    constexpr int kFrames = 256;
    constexpr int kBlocks = 60;
    for (int type = 0; type <= 3; ++type) {
        for (int channels : {1, 2, 6}) {
            if (channels == 1 && type >= 2) continue;
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels << " ch");
            auto stepped =
                android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
            auto complete =
                android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
            const int bytes = type == 0 ? 2 : type == 2 ? 3 : 4;
            const size_t size = static_cast<size_t>(kFrames * channels * bytes);
            for (auto* n : {stepped.get(), complete.get()}) {
                n->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type));
                n->setNumChannels(channels);
                n->setSamplerate(48000);
            }
            uint32_t seed = 99u;
            int differing = 0;
            for (int b = 0; b < kBlocks; ++b) {
                if (b % 7 == 3) {
                    const short compressor = static_cast<short>(1000 + 700 * (b % 5));
                    const float slope = 0.2f + 0.1f * static_cast<float>(b % 4);
                    for (auto* n : {stepped.get(), complete.get()}) {
                        n->setCompressorThreshold(compressor);
                        n->setCompressorSlope(slope);
                        n->setLimiterThreshold(static_cast<short>(compressor * 3));
                    }
                    if (b % 2 == 1) stepped->prepareGainTables();
                }
                complete->completeGainTables();
                std::vector<unsigned char> in(size), outStepped(size), outComplete(size);
                // Noise whose level sweeps the curve: from about -66 dBFS to full scale over
                // eleven blocks, in the caller's format.
                const int shift = 12 + b % 11;
                for (size_t k = 0; k < size / static_cast<size_t>(bytes); ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    const int32_t v = static_cast<int32_t>(seed) >> (31 - shift) >> 1;  // 24-bit
                    const uint32_t word = type == 0   ? static_cast<uint32_t>(v >> 8)
                                          : type == 3 ? static_cast<uint32_t>(v) << 8
                                                      : static_cast<uint32_t>(v);
                    for (int i = 0; i < bytes; ++i) {
                        in[k * static_cast<size_t>(bytes) + static_cast<size_t>(i)] =
                            static_cast<unsigned char>(word >> (8 * i));
                    }
                }
                stepped->process(in.data(), outStepped.data(), kFrames);
                complete->process(in.data(), outComplete.data(), kFrames);
                differing += outStepped != outComplete;
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

}  // namespace
