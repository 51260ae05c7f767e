// SPDX-License-Identifier: Apache-2.0
// SSE4.1 bodies of the x86 kernels (SSSE3's pshufb, SSE4.1's pmuldq, pmaxsd, pminsd,
// pmulld, ptest). Each gives, word for word, what the portable body it replaces gives; see
// X86Dispatch.h for the contracts and tests/X86KernelsTest.cpp for the comparison.
#include "dsp/X86Kernels.h"

#if MAV_SN_X86_KERNELS

#include <immintrin.h>

#include <cstring>

#include "dsp/FixedPoint.h"
#include "dsp/X86Iir2x16.h"
#include "dsp/bodies/ChannelFold.h"
#include "dsp/bodies/FrameGain.h"
#include "dsp/bodies/SampleConversion.h"

namespace mav::x86 {

namespace {

using V = __m128i;

MAV_SN_TARGET_SSE41 inline V load(const void* p) {
    return _mm_loadu_si128(static_cast<const V*>(p));
}
MAV_SN_TARGET_SSE41 inline void store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
MAV_SN_TARGET_SSE41 inline V load64(const void* p) {
    return _mm_loadl_epi64(static_cast<const V*>(p));
}
MAV_SN_TARGET_SSE41 inline void store64(void* p, V v) { _mm_storel_epi64(static_cast<V*>(p), v); }

// pshufb control: byte k of the result is byte b[k] of the source, 0 where b[k] is -1.
MAV_SN_TARGET_SSE41 inline V bytes(int8_t b0, int8_t b1, int8_t b2, int8_t b3, int8_t b4, int8_t b5,
                                   int8_t b6, int8_t b7, int8_t b8, int8_t b9, int8_t b10,
                                   int8_t b11, int8_t b12, int8_t b13, int8_t b14, int8_t b15) {
    return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// Three packed samples at bytes 3j ... 3j + 2 of the source to bits 8 ... 31 of dword j
// (j = 0 ... 3, from the 12 bytes at `first`); shifting right arithmetically by 8 then gives
// the working values, sign-extended from bit 23.
MAV_SN_TARGET_SSE41 inline V packedToUpper(int8_t first) {
    const auto b = [first](int k) { return static_cast<int8_t>(first + k); };
    return bytes(-1, b(0), b(1), b(2), -1, b(3), b(4), b(5), -1, b(6), b(7), b(8), -1, b(9), b(10),
                 b(11));
}

MAV_SN_TARGET_SSE41 inline V clamp24(V v) {
    return _mm_max_epi32(_mm_min_epi32(v, _mm_set1_epi32(fx::kMax24)), _mm_set1_epi32(fx::kMin24));
}

// One envelope step of a frame: x0, x1 to the low dwords; |x| - y wraps modulo 2^32 like a
// lane (|INT32_MIN| stays INT32_MIN); returns the new levels (in the low dwords).
MAV_SN_TARGET_SSE41 inline V envelopeStep(const int32_t* frame, V& env, V& level, V complement,
                                          V attack) {
    const V x = _mm_cvtepu32_epi64(load64(frame));
    const V rise = _mm_max_epi32(_mm_sub_epi32(_mm_abs_epi32(x), level), _mm_setzero_si128());
    env = _mm_add_epi64(_mm_mul_epi32(level, complement), _mm_mul_epi32(rise, attack));  // Q23
    level = _mm_srli_epi64(env, 23);
    return level;
}

}  // namespace

namespace sse41 {

// The two envelopes in the two 64-bit lanes; the level y = low 32 bits of env >> 23 sits in
// the low dword of each lane (a logical shift leaves bits 23 ... 54 there, as the
// arithmetic one does), which is the dword pmuldq reads. The high dwords carry don't-cares
// through the 32-bit lane arithmetic.
MAV_SN_TARGET_SSE41 void peakEnvelope24x2Block(int64_t* envelopeQ23, const int32_t* in, int frames,
                                               int32_t releaseComplementQ23, int32_t attackQ23,
                                               int32_t* levels) {
    if (frames < 1) return;
    V env = load(envelopeQ23);
    V level = _mm_srli_epi64(env, 23);
    const V complement = _mm_set1_epi32(releaseComplementQ23);
    const V attack = _mm_set1_epi32(attackQ23);
    int i = 0;
    // Two frames a turn, their four levels gathered by one shufps and stored together.
    for (; i + 2 <= frames; i += 2) {
        const V first = envelopeStep(in + 2 * i, env, level, complement, attack);
        const V second = envelopeStep(in + 2 * i + 2, env, level, complement, attack);
        store(levels + 2 * i,
              _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second),
                                              _MM_SHUFFLE(2, 0, 2, 0))));
    }
    if (i < frames)
        store64(levels + 2 * i,
                _mm_shuffle_epi32(envelopeStep(in + 2 * i, env, level, complement, attack),
                                  _MM_SHUFFLE(3, 1, 2, 0)));
    store(envelopeQ23, env);
}

// Four samples per 16-byte load, which reads 4 bytes beyond the 12 it uses: only while six
// or more samples are left (3 x 6 = 18 >= 16 bytes).
MAV_SN_TARGET_SSE41 void unpack(const unsigned char* in, int32_t* out, size_t n) {
    const V shuffle = packedToUpper(0);
    size_t k = 0;
    for (; k + 6 <= n; k += 4) {
        store(out + k, _mm_srai_epi32(_mm_shuffle_epi8(load(in + 3 * k), shuffle), 8));
    }
    conv::unpack(in + 3 * k, out + k, n - k);
}

// Four words to 12 bytes through a 16-byte store whose last 4 bytes the next store (or the
// byte-wise rest) overwrites: only while six or more samples are left. In place the store
// ends at byte 3k + 15, below the next words (4k + 16 on).
MAV_SN_TARGET_SSE41 void repack(const int32_t* in, unsigned char* out, size_t n) {
    const V shuffle = bytes(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t k = 0;
    for (; k + 6 <= n; k += 4) store(out + 3 * k, _mm_shuffle_epi8(load(in + k), shuffle));
    conv::repack(in + k, out + 3 * k, n - k);
}

namespace {

// Left and right sums of two 16-bit 5.1 or 7.1 frames, [L0, R0, L1, R1] in 32 bits, shifted.
// pairsA / pairsB place (c0, c2), (c1, c2), (c4, c3), (c5, c3) in the int16 pairs that
// pmaddwd weighs with (side, centre): every product and sum fits 32 bits (at most
// 65536 x (4096 + 2896) in magnitude).
MAV_SN_TARGET_SSE41 inline V fold16Pair(V f0, V f1, V weights, V pairs) {
    const V s0 = _mm_madd_epi16(_mm_shuffle_epi8(f0, pairs), weights);
    const V s1 = _mm_madd_epi16(_mm_shuffle_epi8(f1, pairs), weights);
    // s = [4096 c0 + 2896 c2, 4096 c1 + 2896 c2, 4096 c4 + 2896 c3, 4096 c5 + 2896 c3]
    const V sum = _mm_add_epi32(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
    return _mm_srai_epi32(sum, fold::kFold16.shift);
}

// fold16Pair for 7.1 frames: the side pair (c6, c7) is weighed apart ([4096 c6, 4096 c7,
// 0, 0] per frame) and added before the shift; the whole sum stays below 2^31 (592445440
// at most).
MAV_SN_TARGET_SSE41 inline V fold16Pair8(V f0, V f1, V weights, V pairs, V back) {
    const V s0 = _mm_madd_epi16(_mm_shuffle_epi8(f0, pairs), weights);
    const V s1 = _mm_madd_epi16(_mm_shuffle_epi8(f1, pairs), weights);
    const V t0 = _mm_madd_epi16(_mm_shuffle_epi8(f0, back), weights);
    const V t1 = _mm_madd_epi16(_mm_shuffle_epi8(f1, back), weights);
    const V sum = _mm_add_epi32(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_unpacklo_epi64(t0, t1)), fold::kFold16.shift);
}

MAV_SN_TARGET_SSE41 inline V foldWeights16() {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(fold::kFold16.centre) << 16 |
                                               static_cast<uint32_t>(fold::kFold16.side)));
}

}  // namespace

// Four frames per turn, each through a 16-byte load at its start, which for 5.1 reads the
// first 4 bytes of the next frame: only while a frame follows the four. All four frames are
// loaded before their pairs are stored, and the pairs end below the next frames, so out may
// equal in. packssdw saturates the shifted sums to the 16-bit range, the clamp of the rule.
MAV_SN_TARGET_SSE41 void fold16From6(const int16_t* in, int16_t* out, size_t frames) {
    const V weights = foldWeights16();
    const V pairs = bytes(0, 1, 4, 5, 2, 3, 4, 5, 8, 9, 6, 7, 10, 11, 6, 7);
    size_t i = 0;
    for (; i + 5 <= frames; i += 4) {
        const int16_t* f = in + 6 * i;
        const V f0 = load(f), f1 = load(f + 6), f2 = load(f + 12), f3 = load(f + 18);
        const V lo = fold16Pair(f0, f1, weights, pairs);
        const V hi = fold16Pair(f2, f3, weights, pairs);
        store(out + 2 * i, _mm_packs_epi32(lo, hi));
    }
    for (; i < frames; ++i) fold::foldFrame<int16_t, 6>(in + 6 * i, out + 2 * i, fold::kFold16);
}

// Frames of 16 bytes: no load reaches beyond its frame.
MAV_SN_TARGET_SSE41 void fold16From8(const int16_t* in, int16_t* out, size_t frames) {
    const V weights = foldWeights16();
    const V pairs = bytes(0, 1, 4, 5, 2, 3, 4, 5, 8, 9, 6, 7, 10, 11, 6, 7);
    const V back = bytes(12, 13, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const int16_t* f = in + 8 * i;
        const V f0 = load(f), f1 = load(f + 8), f2 = load(f + 16), f3 = load(f + 24);
        store(out + 2 * i, _mm_packs_epi32(fold16Pair8(f0, f1, weights, pairs, back),
                                           fold16Pair8(f2, f3, weights, pairs, back)));
    }
    for (; i < frames; ++i) fold::foldFrame<int16_t, 8>(in + 8 * i, out + 2 * i, fold::kFold16);
}

// Pairs as dwords p0 ... p3; four 5.1 frames are the 12 dwords p0 0 p0 p1 | 0 p1 p2 0 |
// p2 p3 0 p3. Backwards, four frames a turn, after the frames beyond a multiple of four: the
// pairs of a turn are loaded before its frames, which start at or above them, are stored.
MAV_SN_TARGET_SSE41 void unfold16To6(int16_t* buf, size_t frames) {
    size_t i = frames;
    for (; i % 4 != 0; --i) {
        const size_t k = i - 1;
        const int16_t left = buf[2 * k], right = buf[2 * k + 1];
        int16_t* f = buf + 6 * k;
        f[0] = left;
        f[1] = right;
        f[2] = 0;
        f[3] = 0;
        f[4] = left;
        f[5] = right;
    }
    const V m0 = bytes(0, 1, 2, 3, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7);
    const V m1 = bytes(-1, -1, -1, -1, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1);
    const V m2 = bytes(8, 9, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, 12, 13, 14, 15);
    for (; i > 0; i -= 4) {
        const size_t k = i - 4;
        const V p = load(buf + 2 * k);
        int16_t* f = buf + 6 * k;
        store(f + 16, _mm_shuffle_epi8(p, m2));
        store(f + 8, _mm_shuffle_epi8(p, m1));
        store(f, _mm_shuffle_epi8(p, m0));
    }
}

// One 16-byte frame per pair: the pair in the low dword, zeros above.
MAV_SN_TARGET_SSE41 void unfold16To8(int16_t* buf, size_t frames) {
    size_t i = frames;
    for (; i % 4 != 0; --i) {
        const size_t k = i - 1;
        int32_t pair;
        std::memcpy(&pair, buf + 2 * k, sizeof pair);
        store(buf + 8 * k, _mm_cvtsi32_si128(pair));
    }
    const V m0 = bytes(0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const V m1 = bytes(4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const V m2 = bytes(8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const V m3 = bytes(12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (; i > 0; i -= 4) {
        const size_t k = i - 4;
        const V p = load(buf + 2 * k);
        int16_t* f = buf + 8 * k;
        store(f + 24, _mm_shuffle_epi8(p, m3));
        store(f + 16, _mm_shuffle_epi8(p, m2));
        store(f + 8, _mm_shuffle_epi8(p, m1));
        store(f, _mm_shuffle_epi8(p, m0));
    }
}

// Packed 24-bit frames: the working values are 24-bit, so every weighted sum fits 32 bits
// (1828716544 at most for 5.1, 1174405120 for 7.1), as the rule's 32-bit sums do.
// S holds the side sums in dwords 0 and 1, Q the centre pair c2 + c3 in both: the pair is
// (side S + centre Q) >> shift, clamped to the 24-bit range, stored as two words.
namespace {

MAV_SN_TARGET_SSE41 inline void storeFoldedPair(int32_t* pair, V sideSum, V c0123,
                                                const fold::FoldWeights& w) {
    const V q = _mm_add_epi32(_mm_shuffle_epi32(c0123, _MM_SHUFFLE(2, 2, 2, 2)),
                              _mm_shuffle_epi32(c0123, _MM_SHUFFLE(3, 3, 3, 3)));
    const V side = _mm_mullo_epi32(sideSum, _mm_set1_epi32(w.side));
    const V sum = _mm_add_epi32(side, _mm_mullo_epi32(q, _mm_set1_epi32(w.centre)));
    store64(pair, clamp24(_mm_srai_epi32(sum, w.shift)));
}

}  // namespace

// 18-byte frames: bytes 0 ... 15 and 2 ... 17 lie inside the frame.
MAV_SN_TARGET_SSE41 void unpackFold24From6(const unsigned char* in, int32_t* pairs, size_t frames) {
    const V low = packedToUpper(0);  // c0 ... c3 from bytes 0 ... 11
    const V high = bytes(-1, 10, 11, 12, -1, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    for (size_t i = 0; i < frames; ++i) {
        const unsigned char* f = in + 18 * i;
        const V c0123 = _mm_srai_epi32(_mm_shuffle_epi8(load(f), low), 8);
        const V c45 = _mm_srai_epi32(_mm_shuffle_epi8(load(f + 2), high), 8);  // c4, c5, 0, 0
        storeFoldedPair(pairs + 2 * i, _mm_add_epi32(c0123, c45), c0123, fold::kFold24From6);
    }
}

// 24-byte frames: bytes 0 ... 15 and 8 ... 23 lie inside the frame.
MAV_SN_TARGET_SSE41 void unpackFold24From8(const unsigned char* in, int32_t* pairs, size_t frames) {
    const V low = packedToUpper(0);   // c0 ... c3 from bytes 0 ... 11
    const V high = packedToUpper(4);  // c4 ... c7 from bytes 12 ... 23
    for (size_t i = 0; i < frames; ++i) {
        const unsigned char* f = in + 24 * i;
        const V c0123 = _mm_srai_epi32(_mm_shuffle_epi8(load(f), low), 8);
        const V c4567 = _mm_srai_epi32(_mm_shuffle_epi8(load(f + 8), high), 8);
        const V c67 = _mm_shuffle_epi32(c4567, _MM_SHUFFLE(3, 2, 3, 2));
        const V side = _mm_add_epi32(_mm_add_epi32(c0123, c4567), c67);  // c0+c4+c6, c1+c5+c7
        storeFoldedPair(pairs + 2 * i, side, c0123, fold::kFold24From8);
    }
}

// 18-byte frames [L R 0 0 L R] through two 16-byte stores at bytes 0 and 2 of the frame
// (both inside it); the second rewrites bytes 2 ... 15 with the same values.
MAV_SN_TARGET_SSE41 void unfoldRepack24To6(const int32_t* pairs, unsigned char* out,
                                           size_t frames) {
    const V first = bytes(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const V second = bytes(2, 4, 5, 6, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6);
    for (size_t i = 0; i < frames; ++i) {
        const V p = load64(pairs + 2 * i);
        unsigned char* f = out + 18 * i;
        store(f, _mm_shuffle_epi8(p, first));
        store(f + 2, _mm_shuffle_epi8(p, second));
    }
}

// 24-byte frames [L R 0 0 0 0 0 0]: 16 bytes holding the pair, then 8 zero bytes.
MAV_SN_TARGET_SSE41 void unfoldRepack24To8(const int32_t* pairs, unsigned char* out,
                                           size_t frames) {
    const V first = bytes(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const V zero = _mm_setzero_si128();
    for (size_t i = 0; i < frames; ++i) {
        unsigned char* f = out + 24 * i;
        store(f, _mm_shuffle_epi8(load64(pairs + 2 * i), first));
        store64(f + 16, zero);
    }
}

MAV_SN_TARGET_SSE41 void iir2x16Block(const FilterIir2_24DRC::FiltIir2Coeff& left,
                                      const FilterIir2_24DRC::FiltIir2Coeff& right,
                                      FilterIir2_24DRC::FiltIir2History& historyL,
                                      FilterIir2_24DRC::FiltIir2History& historyR,
                                      const int16_t* in, int16_t* out, int frames) {
    iir2x16Body(left, right, historyL, historyR, in, out, frames);
}

}  // namespace sse41

namespace {

// Bits k ... k + 31 of the 64-bit products of the even and of the odd dwords of a and b,
// each in its dword: low32((a_j b_j) >> k) for j = 0 ... 3, as a 32-bit lane with a 64-bit
// product gives it. b_odd: the odd dwords of b moved down (b itself when it is a broadcast).
MAV_SN_TARGET_SSE41 inline V mulShift(V a, V b, V bOdd, int k) {
    const V even = _mm_srli_epi64(_mm_mul_epi32(a, b), k);
    const V odd = _mm_slli_epi64(_mm_mul_epi32(_mm_srli_epi64(a, 32), bOdd), 32 - k);
    return _mm_blend_epi16(even, odd, 0xCC);
}

// frame::scale24Lane on four lanes: the three products, the clamp.
MAV_SN_TARGET_SSE41 inline V scale24Lanes(V x, V gains, V makeup, V escalation) {
    const V a = mulShift(x, gains, _mm_srli_epi64(gains, 32), android::frame::kGainQ);
    const V b = mulShift(a, makeup, makeup, android::frame::kMakeupQ);
    return clamp24(mulShift(b, escalation, escalation, android::frame::kEscalationQ));
}

// Two frames a turn. The levels of a turn index the table only when all four are below
// 2^23 (so each bucket level >> 8 is at most 32767); otherwise the turn is left to the
// caller.
MAV_SN_TARGET_SSE41 int scale24TableBlock(const int32_t* x, int32_t* out, const int32_t* levels,
                                          int frames, const int16_t* bucketsQ14, int32_t makeupQ12,
                                          int32_t escalationQ14) {
    const V makeup = _mm_set1_epi32(makeupQ12);
    const V escalation = _mm_set1_epi32(escalationQ14);
    int i = 0;
    for (; i + 2 <= frames; i += 2) {
        const V level = load(levels + 2 * i);
        if (!_mm_testz_si128(level, _mm_set1_epi32(~int32_t{0x7FFFFF}))) break;
        const V bucket = _mm_srli_epi32(level, 8);
        V gains = _mm_cvtsi32_si128(bucketsQ14[_mm_cvtsi128_si32(bucket)]);
        gains = _mm_insert_epi32(gains, bucketsQ14[_mm_extract_epi32(bucket, 1)], 1);
        gains = _mm_insert_epi32(gains, bucketsQ14[_mm_extract_epi32(bucket, 2)], 2);
        gains = _mm_insert_epi32(gains, bucketsQ14[_mm_extract_epi32(bucket, 3)], 3);
        store(out + 2 * i, scale24Lanes(load(x + 2 * i), gains, makeup, escalation));
    }
    return i;
}

}  // namespace

extern const Kernels kSse41Kernels;
const Kernels kSse41Kernels = {
    sse41::peakEnvelope24x2Block,
    scale24TableBlock,
    nullptr,  // gains16x2: without a gather, no better than the portable loop
    nullptr,  // upperToWorking: the portable loop is already SSE2-vectorised
    nullptr,  // workingToUpper: likewise
    sse41::unpack,
    sse41::repack,
    sse41::fold16From6,
    sse41::fold16From8,
    sse41::unfold16To6,
    sse41::unfold16To8,
    sse41::unpackFold24From6,
    sse41::unpackFold24From8,
    sse41::unfoldRepack24To6,
    sse41::unfoldRepack24To8,
    sse41::iir2x16Block,
};

}  // namespace mav::x86

#endif  // MAV_SN_X86_KERNELS
