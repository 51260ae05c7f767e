// SPDX-License-Identifier: Apache-2.0
// Fixed-point vocabulary shared by the DSP code of the library (internal header).
//
// All shifts are arithmetic and truncate toward minus infinity (C++20 defines them).
// Widening multiplies are named by their operand widths; narrowing to a smaller type is
// either a saturation (satN) or an explicit wrap (lowN), never an implicit conversion.
#pragma once

#include <cstdint>
#include <limits>

namespace mav::fx {

inline constexpr int32_t kMin24 = -8388608;  // -2^23
inline constexpr int32_t kMax24 = 8388607;   //  2^23 - 1

// Unity of the Q14 gains (compressor gain, slopes, escalation gain): 1.0 = 2^14.
inline constexpr int16_t kUnityQ14 = 16384;

template <typename T>
constexpr T clampTo(int64_t v, T lo, T hi) {
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// Saturate to the 16-bit sample range.
constexpr int16_t sat16(int64_t v) {
    return clampTo<int16_t>(v, std::numeric_limits<int16_t>::min(),
                            std::numeric_limits<int16_t>::max());
}

// Saturate to the 24-bit sample range held in an int32.
constexpr int32_t sat24(int64_t v) { return clampTo<int32_t>(v, kMin24, kMax24); }

// Saturate to the int32 range.
constexpr int32_t sat32(int64_t v) {
    return clampTo<int32_t>(v, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
}

// Keep the low 16 / 32 bits (two's complement wrap, well defined since C++20).
constexpr int16_t low16(int64_t v) { return static_cast<int16_t>(v); }
constexpr int32_t low32(int64_t v) { return static_cast<int32_t>(v); }

// Exact products.
constexpr int32_t mul16x16(int32_t a, int32_t b) {  // |a|,|b| <= 2^15: fits 32 bits
    return a * b;
}
constexpr int64_t mul32x32(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }

// Sums that wrap modulo 2^64 or 2^32, for the filter accumulators: a later `>> k` followed
// by low32 only reads bits k..k+31 of a 64-bit sum, which the wrap leaves exact, and the
// 32-bit lane sums wrap as vector lanes do.
constexpr int64_t wrapAdd64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t wrapSub64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int32_t wrapAdd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Increment that wraps modulo 2^32 (frame counters).
constexpr int32_t wrapInc32(int32_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
}

// A double truncated toward zero to int32, saturating outside the int32 range. NaN gives 0.
constexpr int32_t truncToInt32Sat(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Integer constant in Q format q, for compile-time use: qconst(1.0, 14) == 16384.
constexpr int32_t qconst(double v, int q) {
    return static_cast<int32_t>(v * static_cast<double>(int64_t{1} << q));
}

static_assert(sat16(40000) == 32767);
static_assert(sat16(-40000) == -32768);
static_assert(sat24(int64_t{1} << 40) == kMax24);
static_assert(sat24(-(int64_t{1} << 40)) == kMin24);
static_assert(low16(65566) == 30);
static_assert(low16(40000) == -25536);
static_assert(wrapInc32(std::numeric_limits<int32_t>::max()) ==
              std::numeric_limits<int32_t>::min());
static_assert(truncToInt32Sat(-1.9) == -1);
static_assert(qconst(1.0, 14) == kUnityQ14);
static_assert(wrapAdd64(std::numeric_limits<int64_t>::max(), 1) ==
              std::numeric_limits<int64_t>::min());
static_assert(wrapSub64(std::numeric_limits<int64_t>::min(), 1) ==
              std::numeric_limits<int64_t>::max());
static_assert(wrapAdd32(std::numeric_limits<int32_t>::max(), 1) ==
              std::numeric_limits<int32_t>::min());

}  // namespace mav::fx
