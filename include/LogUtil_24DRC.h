// SPDX-License-Identifier: Apache-2.0
// Fixed-point log10 and pow10 by table lookup with linear interpolation.
//
// Log values are int16 with 8192 units per decade relative to 16-bit full scale:
// L(level) = 8192 * log10(level / 32768), 0 at full scale, -32768 for levels below 4.
// Gains are int16 Q14 (16384 = unity).
//
// Stateless; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "SoundNormalizerExport.h"

class MAV_SN_EXPORT LogUtil_24DRC {
public:
    static constexpr int kLogTableSize = 1025;
    static constexpr int kPowTableSize = 2055;

    // Entry i: 8192 * log10((4 + 32 i) / 32768), rounded toward zero.
    static const std::array<int16_t, kLogTableSize> log_table_common;
    // Entry i: 16384 * 10^((-16384 + 8 i) / 8192), rounded down (Q14).
    static const std::array<int16_t, kPowTableSize> pow_table_common;

    // Published grid description (the lookups use the fixed grid: log step 32 from 4,
    // pow step 8 from -16384).
    static const int32_t LogTableStartValue;      // 4
    static const int32_t LogTableEndvalue;        // 32767
    static const int32_t LogTableIncrement;       // 16
    static const int32_t LogTableIncrement_half;  // 32
    static const int32_t PowTableStartValue;      // -16384
    static const int32_t PowTableEndValue;        // 50
    static const int32_t PowTableIncrement;       // 8

    // Log value of a 16-bit level; -32768 below level 4 (0 and negatives included).
    static short calculateLog10(short level);
    // Q14 gain of a log value. Arguments are clamped to the table range -16384 ... 47,
    // so results lie between 163 and 16601.
    static short calculatePow10(short logValue);
};
