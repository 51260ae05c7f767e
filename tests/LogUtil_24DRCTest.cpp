// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "LogUtil_24DRC.h"

namespace {

// The rules of the two tables, in double precision.
int16_t logRule(int i) {
    // Entry i stands for level 4 + 32 * i. The last one, entry 1024, is level 32772, just above
    // full scale: its value of about 0.43 is cut to 0.
    return static_cast<int16_t>(8192.0 * std::log10((4.0 + 32.0 * i) / 32768.0));  // toward 0
}
int16_t powRule(int i) {
    // Index 2048 has exponent 0 and gives 16384, unity in Q14; index 0 is two decades lower,
    // 163.84, floored to 163.
    return static_cast<int16_t>(
        std::floor(16384.0 * std::pow(10.0, (-16384.0 + 8.0 * i) / 8192.0)));
}

TEST(LogUtilTables, EveryLogEntryEqualsItsRule) {
    ASSERT_EQ(LogUtil_24DRC::log_table_common.size(), 1025u);
    for (int i = 0; i < LogUtil_24DRC::kLogTableSize; ++i) {
        ASSERT_EQ(LogUtil_24DRC::log_table_common[i], logRule(i)) << "entry " << i;
    }
}

TEST(LogUtilTables, EveryPowEntryEqualsItsRule) {
    // 2055 entries reach from -16384 to 48 in steps of 8: (48 + 16384) / 8 = 2054 is the last
    // index.
    ASSERT_EQ(LogUtil_24DRC::pow_table_common.size(), 2055u);
    for (int i = 0; i < LogUtil_24DRC::kPowTableSize; ++i) {
        ASSERT_EQ(LogUtil_24DRC::pow_table_common[i], powRule(i)) << "entry " << i;
    }
}

// Independent values that pin the rules themselves (rounding direction, grid origin).
TEST(LogUtilTables, TellingEntries) {
    struct Case {
        int index;
        int16_t value;
    };
    // Entry 0 is about -32058.5 and entry 256 about -4930.3 before the cut, so a floor would give
    // -32059 and -4931 and fail here.
    constexpr Case kLog[] = {{0, -32058},  {1, -24241},  {2, -21978}, {256, -4930},
                             {512, -2465}, {768, -1022}, {1023, -3},  {1024, 0}};
    constexpr Case kPow[] = {{0, 163},      {1, 164},      {1024, 1638},
                             {1536, 5181},  {2047, 16347}, {2048, 16384},
                             {2049, 16420}, {2053, 16569}, {2054, 16606}};
    for (const Case& c : kLog) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(LogUtil_24DRC::log_table_common[c.index], c.value);
    }
    for (const Case& c : kPow) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(LogUtil_24DRC::pow_table_common[c.index], c.value);
    }
}

// The log entries lie 32 levels apart, which is LogTableIncrement_half and not LogTableIncrement.
// PowTableEndValue is no grid point either: the last pow entry belongs to 48.
TEST(LogUtilTables, PublishedConstants) {
    EXPECT_EQ(LogUtil_24DRC::LogTableStartValue, 4);
    EXPECT_EQ(LogUtil_24DRC::LogTableEndvalue, 32767);
    EXPECT_EQ(LogUtil_24DRC::LogTableIncrement, 16);
    EXPECT_EQ(LogUtil_24DRC::LogTableIncrement_half, 32);
    EXPECT_EQ(LogUtil_24DRC::PowTableStartValue, -16384);
    EXPECT_EQ(LogUtil_24DRC::PowTableEndValue, 50);
    EXPECT_EQ(LogUtil_24DRC::PowTableIncrement, 8);
}

TEST(LogUtilLog10, SpotValues) {
    struct Case {
        int16_t level;
        int16_t log;
    };
    // Levels below 4 give the floor of -32768. Level 15 lies 11/32 of the way from -32058 to
    // -24241: -32058 + 2687 = -29371. Full scale gives -1, not 0, because 32767 still lies below
    // the last grid point.
    constexpr Case kCases[] = {
        {-32768, -32768}, {-5, -32768},   {0, -32768},   {3, -32768},   {4, -32058},
        {15, -29371},     {36, -24241},   {100, -20606}, {4000, -7482}, {13500, -3155},
        {16384, -2466},   {16388, -2465}, {32767, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(LogUtil_24DRC::calculateLog10(c.level), c.log);
    }
}

TEST(LogUtilLog10, GridPointsAreTableEntriesExactly) {
    // Stops at entry 1023, level 32740, since the level of entry 1024 does not fit int16_t.
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(LogUtil_24DRC::calculateLog10(static_cast<int16_t>(4 + 32 * i)),
                  LogUtil_24DRC::log_table_common[i])
            << "entry " << i;
    }
}

TEST(LogUtilLog10, MonotonicOverTheWholeRange) {
    int16_t previous = LogUtil_24DRC::calculateLog10(-32768);
    // The counter is an int so that it can pass 32767 and end the loop.
    for (int level = -32767; level <= 32767; ++level) {
        const int16_t log = LogUtil_24DRC::calculateLog10(static_cast<int16_t>(level));
        // Equal neighbours are allowed: near full scale the log rises by only about 0.11 per
        // level, so runs of levels share one value.
        ASSERT_GE(log, previous) << "level " << level;
        previous = log;
    }
}

// Model check against the exact logarithm: linear interpolation of a log over steps of 32
// is coarse at low levels only.
TEST(LogUtilLog10, CloseToTheExactLogAboveLowLevels) {
    for (int level = 300; level <= 32767; ++level) {
        const double exact = 8192.0 * std::log10(level / 32768.0);
        const double error = LogUtil_24DRC::calculateLog10(static_cast<int16_t>(level)) - exact;
        // The chord of a 32-level step lies below the log by up to about 5 near level 300 but
        // under 0.5 from 1000 on; the rest of each bound leaves room for integer rounding.
        ASSERT_LT(std::fabs(error), level >= 1000 ? 1.25 : 6.0) << "level " << level;
    }
}

TEST(LogUtilPow10, SpotValuesAndClampedEnds) {
    struct Case {
        int16_t log;
        int16_t gain;
    };
    // Input -1 lies 7/8 of the way from 16347 to 16384: 16347 + 32 = 16379. Inputs from 47 up
    // share the gain interpolated at 47, 16601, so the last table entry, 16606, is never returned.
    constexpr Case kCases[] = {
        {-32768, 163}, {-16385, 163}, {-16384, 163}, {-8192, 1638}, {-4096, 5181},  {-1, 16379},
        {0, 16384},    {8, 16420},    {47, 16601},   {48, 16601},   {32767, 16601},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(LogUtil_24DRC::calculatePow10(c.log), c.gain);
    }
}

TEST(LogUtilPow10, MonotonicOverTheWholeRange) {
    int16_t previous = LogUtil_24DRC::calculatePow10(-32768);
    for (int v = -32767; v <= 32767; ++v) {
        const int16_t gain = LogUtil_24DRC::calculatePow10(static_cast<int16_t>(v));
        ASSERT_GE(gain, previous) << "log value " << v;
        ASSERT_GE(gain, 163);
        ASSERT_LE(gain, 16601);
        previous = gain;
    }
}

// Model check: over the table range the interpolated gain lies within two Q14 steps below
// 16384 * 10^(v / 8192) (both the table entries and the interpolation round down; the chord
// of the convex power lies slightly above it).
TEST(LogUtilPow10, CloseToTheExactPowerInsideTheTable) {
    for (int v = -16384; v <= 47; ++v) {
        const double exact = 16384.0 * std::pow(10.0, v / 8192.0);
        const double error = LogUtil_24DRC::calculatePow10(static_cast<int16_t>(v)) - exact;
        // Over a step of 8 the chord rises above the power by about 0.01 at most.
        ASSERT_LE(error, 0.5) << "log value " << v;
        // Flooring the entries and flooring the interpolation each lose less than 1.
        ASSERT_GT(error, -2.0) << "log value " << v;
    }
}

}  // namespace
