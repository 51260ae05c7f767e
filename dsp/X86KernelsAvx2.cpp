// AVX2 bodies of the x86 kernels: eight 32-bit lanes where the work is across samples
// (scaling, conversions); the SSE4.1 bodies where it is not (the envelope recursion, whose
// two lanes are the two channels of one frame) or where 256-bit registers measured no
// better. See X86Dispatch.h for the contracts and tests/X86KernelsTest.cpp for the
// comparison.
#include "dsp/X86Kernels.h"

#if MAV_SN_X86_KERNELS

#include <immintrin.h>

#include "dsp/FixedPoint.h"
#include "normalizer/SampleConversion.h"
#include "strategy/FrameKernels.h"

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

}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {
    sse41::peakEnvelope24x2Block,
    scale24TableBlock,
    upperToWorking,
    workingToUpper,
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
};

}  // namespace mav::x86

#endif  // MAV_SN_X86_KERNELS
