// SPDX-License-Identifier: Apache-2.0
// Fixed-point log10 / pow10 by table lookup with linear interpolation.
// The tables themselves live in LogUtil_24DRC_tables.cpp (generated).

#include "LogUtil_24DRC.h"

#include "dsp/FixedPoint.h"

const int32_t LogUtil_24DRC::LogTableStartValue = 4;
const int32_t LogUtil_24DRC::LogTableEndvalue = 32767;
const int32_t LogUtil_24DRC::LogTableIncrement = 16;
const int32_t LogUtil_24DRC::LogTableIncrement_half = 32;
const int32_t LogUtil_24DRC::PowTableStartValue = -16384;
const int32_t LogUtil_24DRC::PowTableEndValue = 50;
const int32_t LogUtil_24DRC::PowTableIncrement = 8;

namespace {

// Log grid: entry i is the level 4 + 32 i.
constexpr int32_t kLogGridStart = 4;
constexpr int32_t kLogGridShift = 5;  // step 32
constexpr int32_t kLogGridMask = (1 << kLogGridShift) - 1;
constexpr int16_t kLogBelowTable = -32768;

// Pow grid: entry i is the log value -16384 + 8 i. The last usable argument keeps the upper
// interpolation point (index 2054) inside the table.
constexpr int32_t kPowGridStart = -16384;
constexpr int32_t kPowGridLast = 47;
constexpr int32_t kPowGridShift = 3;  // step 8
constexpr int32_t kPowGridMask = (1 << kPowGridShift) - 1;

static_assert(((32767 - kLogGridStart) >> kLogGridShift) + 1 < LogUtil_24DRC::kLogTableSize);
static_assert(((kPowGridLast - kPowGridStart) >> kPowGridShift) + 1 < LogUtil_24DRC::kPowTableSize);

}  // namespace

short LogUtil_24DRC::calculateLog10(short level) {
    if (level < kLogGridStart) return kLogBelowTable;
    const int32_t u = level - kLogGridStart;  // 0 ... 32763
    const int32_t i = u >> kLogGridShift;
    const int32_t k = u & kLogGridMask;
    // Weighted sum of the two neighbours, 5 fractional bits; |sum| < 2^21.
    const int32_t sum = (32 - k) * log_table_common[i] + k * log_table_common[i + 1];
    return mav::fx::low16(sum >> kLogGridShift);  // the average of two int16 fits
}

short LogUtil_24DRC::calculatePow10(short logValue) {
    // Arguments outside the table are clamped to its ends (gains 163 and 16601).
    const int32_t v = mav::fx::clampTo<int32_t>(logValue, kPowGridStart, kPowGridLast);
    const int32_t u = v - kPowGridStart;  // 0 ... 16431
    const int32_t i = u >> kPowGridShift;
    const int32_t k = u & kPowGridMask;
    // Q14 gain with 3 more fractional bits.
    const int32_t sum = (8 - k) * pow_table_common[i] + k * pow_table_common[i + 1];
    return mav::fx::low16(sum >> kPowGridShift);  // 163 ... 16601
}
