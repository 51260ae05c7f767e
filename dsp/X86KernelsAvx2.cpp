// SPDX-License-Identifier: Apache-2.0
// AVX2 bodies of the x86 kernels: eight 32-bit lanes where the work is across samples
// (scaling, conversions); the SSE4.1 bodies where it is not (the envelope recursion, whose
// two lanes are the two channels of one frame) or where 256-bit registers measured no
// better. See X86Dispatch.h for the contracts and tests/X86KernelsTest.cpp for the
// comparison.
#include "dsp/X86Kernels.h"

#if MAV_SN_X86_KERNELS

#include <immintrin.h>

#include "dsp/FixedPoint.h"
#include "dsp/X86Iir2x16.h"
#include "dsp/bodies/FrameGain.h"
#include "dsp/bodies/SampleConversion.h"

namespace mav::x86 {

namespace {

using W = __m256i;

MAV_SN_TARGET_AVX2 inline W load(const void* p) {
    return _mm256_loadu_si256(static_cast<const W*>(p));
}
MAV_SN_TARGET_AVX2 inline void store(void* p, W v) { _mm256_storeu_si256(static_cast<W*>(p), v); }

// Bits k ... k + 31 of the 64-bit products of the even and of the odd dwords, each in its
// dword (see the SSE4.1 body).
MAV_SN_TARGET_AVX2 inline W mulShift(W a, W b, W bOdd, int k) {
    const W even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), k);
    const W odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), bOdd), 32 - k);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

MAV_SN_TARGET_AVX2 inline W scale24Lanes(W x, W gains, W makeup, W escalation) {
    const W a = mulShift(x, gains, _mm256_srli_epi64(gains, 32), android::frame::kGainQ);
    const W b = mulShift(a, makeup, makeup, android::frame::kMakeupQ);
    const W p = mulShift(b, escalation, escalation, android::frame::kEscalationQ);
    return _mm256_max_epi32(_mm256_min_epi32(p, _mm256_set1_epi32(fx::kMax24)),
                            _mm256_set1_epi32(fx::kMin24));
}

// Four frames a turn, the gains gathered from the bucket table. Each gather reads 32 bits
// at bucket b, i.e. entries b and b + 1; the low 16 bits, sign-extended, are the gain. With
// every level below 2^23 the buckets are at most 32767, so entry b + 1 is at most 32768, the
// table's last: nothing beyond the table is read. A turn with another level is left to the
// caller.
MAV_SN_TARGET_AVX2 int scale24TableBlock(const int32_t* x, int32_t* out, const int32_t* levels,
                                         int frames, const int16_t* bucketsQ14, int32_t makeupQ12,
                                         int32_t escalationQ14) {
    const W makeup = _mm256_set1_epi32(makeupQ12);
    const W escalation = _mm256_set1_epi32(escalationQ14);
    const W outside = _mm256_set1_epi32(~int32_t{0x7FFFFF});
    const auto* table = reinterpret_cast<const int*>(bucketsQ14);
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const W level = load(levels + 2 * i);
        if (!_mm256_testz_si256(level, outside)) break;
        const W entries = _mm256_i32gather_epi32(table, _mm256_srli_epi32(level, 8), 2);
        const W gains = _mm256_srai_epi32(_mm256_slli_epi32(entries, 16), 16);
        store(out + 2 * i, scale24Lanes(load(x + 2 * i), gains, makeup, escalation));
    }
    return i;
}

// Eight frames a turn: both channels' levels widened to dwords and gathered (32 bits at
// entry level: entries level and level + 1, the latter at most 32768, the table's last),
// then the right gain put in the high half of each dword over the left one's low half: the
// eight dwords are the sixteen interleaved gains.
MAV_SN_TARGET_AVX2 int gains16x2(const int16_t* levelL, const int16_t* levelR, int frames,
                                 const int16_t* tableQ14, int16_t* gains) {
    const auto* table = reinterpret_cast<const int*>(tableQ14);
    int i = 0;
    for (; i + 8 <= frames; i += 8) {
        const W l =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levelL + i)));
        const W r =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levelR + i)));
        const W gl = _mm256_i32gather_epi32(table, l, 2);
        const W gr = _mm256_i32gather_epi32(table, r, 2);
        store(gains + 2 * i, _mm256_blend_epi16(gl, _mm256_slli_epi32(gr, 16), 0xAA));
    }
    return i;
}

// Eight words a turn, then the portable loop for the rest.
MAV_SN_TARGET_AVX2 void upperToWorking(const int32_t* in, int32_t* out, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) store(out + k, _mm256_srai_epi32(load(in + k), 8));
    conv::upperToWorking(in + k, out + k, n - k);
}

MAV_SN_TARGET_AVX2 void workingToUpper(const int32_t* in, int32_t* out, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) store(out + k, _mm256_slli_epi32(load(in + k), 8));
    conv::workingToUpper(in + k, out + k, n - k);
}

// Eight samples (24 bytes) a turn: bytes 0 ... 15 and 12 ... 27 in the two 128-bit lanes,
// each spread by the SSE4.1 body's pshufb control; the loads reach 4 bytes beyond the 24, so
// the turn runs while ten or more samples are left (3 x 10 >= 28), the SSE4.1 body after.
MAV_SN_TARGET_AVX2 void unpack(const unsigned char* in, int32_t* out, size_t n) {
    const W shuffle = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                       -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t k = 0;
    for (; k + 10 <= n; k += 8) {
        const unsigned char* p = in + 3 * k;
        const W bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        store(out + k, _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, shuffle), 8));
    }
    sse41::unpack(in + 3 * k, out + k, n - k);
}

// Eight words to 24 bytes: each lane packs its four words into its low 12 bytes, stored as
// 16 bytes at byte 0 and then at byte 12 of the turn (the second store rewrites the first's
// last 4 bytes); while ten or more samples are left, so that no store passes the block. In
// place the second store ends at byte 3k + 27, below the next words (4k + 32 on).
MAV_SN_TARGET_AVX2 void repack(const int32_t* in, unsigned char* out, size_t n) {
    const W shuffle = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t k = 0;
    for (; k + 10 <= n; k += 8) {
        const W packed = _mm256_shuffle_epi8(load(in + k), shuffle);
        unsigned char* p = out + 3 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(packed, 1));
    }
    sse41::repack(in + k, out + 3 * k, n - k);
}

// The SSE4.1 biquad body in the VEX encoding: the same instructions less the register copies.
MAV_SN_TARGET_AVX2 void iir2x16Block(const FilterIir2_24DRC::FiltIir2Coeff& left,
                                     const FilterIir2_24DRC::FiltIir2Coeff& right,
                                     FilterIir2_24DRC::FiltIir2History& historyL,
                                     FilterIir2_24DRC::FiltIir2History& historyR, const int16_t* in,
                                     int16_t* out, int frames) {
    iir2x16Body(left, right, historyL, historyR, in, out, frames);
}

}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {
    sse41::peakEnvelope24x2Block,
    scale24TableBlock,
    gains16x2,
    upperToWorking,
    workingToUpper,
    unpack,
    repack,
    sse41::fold16From6,
    sse41::fold16From8,
    sse41::unfold16To6,
    sse41::unfold16To8,
    sse41::unpackFold24From6,
    sse41::unpackFold24From8,
    sse41::unfoldRepack24To6,
    sse41::unfoldRepack24To8,
    iir2x16Block,
};

}  // namespace mav::x86

#endif  // MAV_SN_X86_KERNELS
