// SPDX-License-Identifier: Apache-2.0
// Per-sample gain arithmetic of the frame loops, which the vector kernels reproduce lane by
// lane (internal header).
//
// Output = sample x compressor gain (Q14) x makeup gain (Q12) x escalation gain (Q14),
// saturated to the path's range.
#pragma once

#include <cstdint>

#include "dsp/FixedPoint.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace android::frame {

inline constexpr int kGainQ = 14;        // compressor gain, Q14
inline constexpr int kMakeupQ = 12;      // makeup gain, Q12
inline constexpr int kEscalationQ = 14;  // escalation gain, Q14

// 16-bit scaling. |x * g| <= 2^30 and |a * M| <= 2^31 fit 32 bits; the escalation product
// is formed in 64 bits so that large makeup gains saturate instead of overflowing.
inline int16_t scale16(int32_t x, int32_t gainQ14, int32_t makeupQ12, int32_t escalationQ14) {
    const int32_t a = mav::fx::mul16x16(x, gainQ14) >> kGainQ;
    const int32_t b = static_cast<int32_t>(mav::fx::mul32x32(a, makeupQ12) >> kMakeupQ);
    const int64_t p = mav::fx::mul32x32(b, escalationQ14);  // Q14
    // P within -2^29 ... 2^29 - 1: P >> 14 is already a 16-bit sample.
    if (static_cast<uint64_t>(p + (int64_t{1} << 29)) < (uint64_t{1} << 30)) [[likely]] {
        return static_cast<int16_t>(p >> kEscalationQ);
    }
    return mav::fx::sat16(p >> kEscalationQ);
}

// scale16 for a block with a settled escalation gain (16384 < E < 65536), in 32-bit lanes:
// x * g fits 32 bits; a * M does too (|a| <= 33202, 0 <= M <= 32767); b is limited to the
// int16 range first, which changes no result (with E > 16384 every b beyond it saturates,
// and so does the limit itself), and then b * E fits 32 bits. Written as one plain loop so
// that the compiler can vectorise it.
inline void scale16Settled(int16_t* __restrict x, const int16_t* __restrict gainQ14, int count,
                           int32_t makeupQ12, int32_t escalationQ14) {
    for (int k = 0; k < count; ++k) {
        const int32_t a = (int32_t{x[k]} * gainQ14[k]) >> kGainQ;
        const int32_t b = (a * makeupQ12) >> kMakeupQ;
        const int32_t bLimited = b < -32768 ? -32768 : (b > 32767 ? 32767 : b);
        const int32_t p = (bLimited * escalationQ14) >> kEscalationQ;
        x[k] = static_cast<int16_t>(p < -32768 ? -32768 : (p > 32767 ? 32767 : p));
    }
}

// scale16Settled where also every gain is at most unity (16384) and the escalation gain
// fits 16 bits (E <= 32767): then every factor and every narrowed intermediate fits a
// 16-bit lane, eight samples per vector. With (hi, lo) the high and low halves of a 16 x 16
// product (pmulhw, pmullw):
//   a = (x g) >> 14 = 4 hi + (lo >> 14): |a| <= 32768 fits 16 bits when g <= 16384;
//   b = (a M) >> 12 from the whole 32-bit product, limited to 16 bits (packssdw), which is
//       exactly scale16Settled's limit;
//   (b E) >> 14 from the whole 32-bit product, saturated to 16 bits (packssdw).
// Elsewhere (no SSE2) the plain loop. Always inlined: a call costs the mono loop about 0.2
// instructions per frame, which the link-time inliner does not always see.
[[gnu::always_inline]] inline void scale16SettledNarrow(int16_t* __restrict x,
                                                        const int16_t* __restrict gainQ14,
                                                        int count, int32_t makeupQ12,
                                                        int32_t escalationQ14) {
    int k = 0;
#if defined(__SSE2__)
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(makeupQ12));
    const __m128i e = _mm_set1_epi16(static_cast<int16_t>(escalationQ14));
    for (; k + 8 <= count; k += 8) {
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gainQ14 + k));
        const __m128i a = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(xv, gv), 2),
                                       _mm_srli_epi16(_mm_mullo_epi16(xv, gv), 14));
        const __m128i amLo = _mm_mullo_epi16(a, m);
        const __m128i amHi = _mm_mulhi_epi16(a, m);
        const __m128i b = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(amLo, amHi), 12),
                                          _mm_srai_epi32(_mm_unpackhi_epi16(amLo, amHi), 12));
        const __m128i beLo = _mm_mullo_epi16(b, e);
        const __m128i beHi = _mm_mulhi_epi16(b, e);
        const __m128i y = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(beLo, beHi), 14),
                                          _mm_srai_epi32(_mm_unpackhi_epi16(beLo, beHi), 14));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + k), y);
    }
#endif
    scale16Settled(x + k, gainQ14 + k, count - k, makeupQ12, escalationQ14);
}

// True when scale16SettledNarrow serves a block with this escalation gain and gain ceiling.
inline bool settledIn16Bits(int32_t escalationQ14, int32_t maxGainQ14) {
    return escalationQ14 > mav::fx::kUnityQ14 && escalationQ14 <= 32767 &&
           maxGainQ14 <= mav::fx::kUnityQ14;
}

// True when scale16Settled serves a block with this escalation gain.
inline bool settledIn32Bits(int32_t escalationQ14) {
    return escalationQ14 > mav::fx::kUnityQ14 && escalationQ14 < 65536;
}

// 24-bit scaling, every product in 64 bits; the gain is a signed 16-bit value.
inline int32_t scale24(int32_t x, int32_t gainQ14, int32_t makeupQ12, int32_t escalationQ14) {
    const int64_t a = mav::fx::mul32x32(x, mav::fx::low16(gainQ14)) >> kGainQ;
    const int64_t b = (a * makeupQ12) >> kMakeupQ;
    return mav::fx::sat24((b * escalationQ14) >> kEscalationQ);
}

// 24-bit scaling as one 32-bit vector lane computes it: each 64-bit product is narrowed to
// its low 32 bits after its shift. For |x| <= 2^23, 16-bit gains and an escalation gain below
// 32768 nothing significant is dropped and the result equals scale24.
inline int32_t scale24Lane(int32_t x, int32_t gainQ14, int32_t makeupQ12, int32_t escalationQ14) {
    const int32_t a = mav::fx::low32(mav::fx::mul32x32(x, gainQ14) >> kGainQ);
    const int32_t b = mav::fx::low32(mav::fx::mul32x32(a, makeupQ12) >> kMakeupQ);
    const int32_t p = mav::fx::low32(mav::fx::mul32x32(b, escalationQ14) >> kEscalationQ);
    if (static_cast<uint32_t>(p) + 8388608u < 16777216u) [[likely]]
        return p;  // 24 bits
    return mav::fx::sat24(p);
}

}  // namespace android::frame
