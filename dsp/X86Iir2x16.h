// SPDX-License-Identifier: Apache-2.0
// The two-channel 16-bit biquad body of the x86 kernels (internal header; x86 builds only),
// compiled into each level's kernel: with SSE4.1's encoding in X86KernelsSse41.cpp and with
// AVX2's three-operand one (no register copies before the destructive forms) in
// X86KernelsAvx2.cpp.
#pragma once

#include "dsp/X86Kernels.h"

#if MAV_SN_X86_KERNELS

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "FilterIir2_24DRC.h"
#include "dsp/FixedPoint.h"

namespace mav::x86 {

// The 16-bit biquad step of both channels in the two 64-bit lanes (left low, right high).
// Each lane keeps its coefficients and its history values x1, x2, y1, y2 in its low dword,
// the dword pmuldq reads, so every product is the exact signed 32 x 32 -> 64 one of the
// scalar step; the sums wrap modulo 2^64 like its wrapAdd64. The scalar step, per lane:
//   ff = b0 x + b1 x1 + b2 x2                          (Q29)
//   v = (ff >> 1) - low32((a1 y1 + a2 y2) >> 14)      (Q28)
//   in -2^28 ... 2^28 - 1: y1 = v, out = v >> 13;   else y1 = sat32(v), out = sat16(v >> 13).
// The vector forms v whole in 64 bits: ff >> 1 is arithmetic (the high dword shifted by
// psrad, the low one taken from the logical psrlq), and the feedback's low dword is
// sign-extended by pmovsxdq. A frame with either lane outside the range (rare: only near
// full scale) finishes its lanes in scalar code from v.
[[gnu::always_inline]] MAV_SN_TARGET_SSE41 inline void iir2x16Body(
    const FilterIir2_24DRC::FiltIir2Coeff& left, const FilterIir2_24DRC::FiltIir2Coeff& right,
    FilterIir2_24DRC::FiltIir2History& historyL, FilterIir2_24DRC::FiltIir2History& historyR,
    const int16_t* in, int16_t* out, int frames) {
    using V = __m128i;
    if (frames < 1) return;
    // Left value in dword 0, right value in dword 2.
    const auto lanes = [](int32_t l, int32_t r) { return _mm_set_epi32(0, r, 0, l); };
    const V b0 = lanes(left.b0, right.b0);  // Q14
    const V b1 = lanes(left.b1, right.b1);
    const V b2 = lanes(left.b2, right.b2);
    const V a1 = lanes(left.a1, right.a1);
    const V a2 = lanes(left.a2, right.a2);
    V x1 = lanes(historyL.x1, historyR.x1);
    V x2 = lanes(historyL.x2, historyR.x2);
    V y1 = lanes(historyL.y1, historyR.y1);  // Q28
    V y2 = lanes(historyL.y2, historyR.y2);
    const V bias = _mm_set1_epi64x(int64_t{1} << 28);
    const V outside = _mm_set1_epi64x(~((int64_t{1} << 29) - 1));
    const V outputs = _mm_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int i = 0; i < frames; ++i) {
        int32_t frame;
        std::memcpy(&frame, in + 2 * i, sizeof frame);
        const V x = _mm_cvtepi16_epi64(_mm_cvtsi32_si128(frame));
        const V ff = _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(b0, x), _mm_mul_epi32(b1, x1)),
                                   _mm_mul_epi32(b2, x2));
        const V fb = _mm_add_epi64(_mm_mul_epi32(a1, y1), _mm_mul_epi32(a2, y2));  // Q42
        const V fbQ28 =
            _mm_cvtepi32_epi64(_mm_shuffle_epi32(_mm_srli_epi64(fb, 14), _MM_SHUFFLE(3, 1, 2, 0)));
        const V half = _mm_blend_epi16(_mm_srli_epi64(ff, 1), _mm_srai_epi32(ff, 1), 0xCC);
        const V v = _mm_sub_epi64(half, fbQ28);  // Q28
        x2 = x1;
        x1 = x;
        y2 = y1;
        if (_mm_testz_si128(_mm_add_epi64(v, bias), outside)) [[likely]] {
            y1 = v;
            const int32_t pair =
                _mm_cvtsi128_si32(_mm_shuffle_epi8(_mm_srai_epi32(v, 13), outputs));
            std::memcpy(out + 2 * i, &pair, sizeof pair);
        } else {
            alignas(16) int64_t value[2];
            _mm_store_si128(reinterpret_cast<V*>(value), v);
            const int32_t yL = fx::sat32(value[0]);
            const int32_t yR = fx::sat32(value[1]);
            y1 = lanes(yL, yR);
            out[2 * i] = fx::sat16(value[0] >> 13);
            out[2 * i + 1] = fx::sat16(value[1] >> 13);
        }
    }
    historyL = {_mm_cvtsi128_si32(x1), _mm_cvtsi128_si32(x2), _mm_cvtsi128_si32(y1),
                _mm_cvtsi128_si32(y2)};
    historyR = {_mm_extract_epi32(x1, 2), _mm_extract_epi32(x2, 2), _mm_extract_epi32(y1, 2),
                _mm_extract_epi32(y2, 2)};
}

}  // namespace mav::x86

#endif  // MAV_SN_X86_KERNELS
