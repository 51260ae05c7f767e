// SPDX-License-Identifier: Apache-2.0
// Arm Advanced SIMD (NEON) bodies of the two-lane kernels (internal header).
//
// Each kernel puts the left and the right channel in the two 32-bit lanes of one vector.
// Products are 64 bits wide (vmull); a `>> k` followed by narrowing to the lane keeps bits
// k ... k + 31 of the product (vshrn), and lane sums wrap modulo 2^32 or 2^64, exactly as
// the scalar bodies in PeakEstimator_24DRC.cpp, FilterIir2_24DRC.cpp and
// dsp/bodies/FrameGain.h (scale24Lane) spell them out. Those scalar bodies serve every other
// target; tests/NeonKernelsTest.cpp holds both to one reference, word for word.
//
// Only Arm builds with Advanced SIMD see these functions: aarch64 (A64), and armv7-a with
// NEON (AArch32: Arm or Thumb-2 code, -mfpu=neon). Every intrinsic used here exists in both
// instruction sets, so one source serves both; the A64-only forms (vmull_high_*, vaddvq_*,
// vqmovn_high_*, ...) are not used. The callers select these bodies at compile time with
// MAV_SN_NEON_KERNELS. A build may keep the scalar bodies on Arm too (CMake option
// MAV_SN_NEON=OFF defines MAV_SN_NO_NEON), to compare or count the two on one target.
#pragma once

#if (defined(__aarch64__) || (defined(__arm__) && defined(__ARM_NEON))) && !defined(MAV_SN_NO_NEON)
#define MAV_SN_NEON_KERNELS 1
#else
#define MAV_SN_NEON_KERNELS 0
#endif

// The name of the instruction set the NEON bodies are built for, for the tests' reports.
#if defined(__aarch64__)
#define MAV_SN_NEON_ARCH "aarch64"
#elif defined(__arm__)
#define MAV_SN_NEON_ARCH "armv7"
#else
#define MAV_SN_NEON_ARCH "none"
#endif

#if MAV_SN_NEON_KERNELS

#include <arm_neon.h>

#include <cstdint>

#include "FilterIir2_24DRC.h"
#include "dsp/FixedPoint.h"

namespace mav::neon {

// One envelope step for a stereo pair (24-bit set, Q23 envelopes and coefficients):
// y = low 32 bits of env >> 23; e = max(|x| - y, 0) in 32-bit lanes;
// env = y * complement + e * attack (64 bits); levels = low 32 bits of env >> 23.
inline void peakEnvelope24x2(int64_t* envelopeQ23, const int32_t* frame,
                             int32_t releaseComplementQ23, int32_t attackQ23, int32_t* levels) {
    const int32x2_t level = vshrn_n_s64(vld1q_s64(envelopeQ23), 23);
    const int32x2_t diff = vsub_s32(vabs_s32(vld1_s32(frame)), level);  // wraps like the lane
    const int32x2_t rise = vmax_s32(diff, vdup_n_s32(0));
    const int64x2_t next =
        vmlal_n_s32(vmull_n_s32(level, releaseComplementQ23), rise, attackQ23);  // Q23
    vst1q_s64(envelopeQ23, next);
    vst1_s32(levels, vshrn_n_s64(next, 23));
}

// peakEnvelope24x2 over `frames` interleaved stereo frames, the envelopes held in a register
// for the whole block: levels[2i], levels[2i + 1] are the levels after frame i, as from one
// peakEnvelope24x2 per frame.
inline void peakEnvelope24x2Block(int64_t* envelopeQ23, const int32_t* in, int frames,
                                  int32_t releaseComplementQ23, int32_t attackQ23,
                                  int32_t* levels) {
    if (frames < 1) return;
    int64x2_t env = vld1q_s64(envelopeQ23);
    int32x2_t level = vshrn_n_s64(env, 23);
    const int32x2_t zero = vdup_n_s32(0);
    for (int i = 0; i < frames; ++i) {
        const int32x2_t rise = vmax_s32(vsub_s32(vabs_s32(vld1_s32(in + 2 * i)), level), zero);
        env = vmlal_n_s32(vmull_n_s32(level, releaseComplementQ23), rise, attackQ23);  // Q23
        level = vshrn_n_s64(env, 23);
        vst1_s32(levels + 2 * i, level);
    }
    vst1q_s64(envelopeQ23, env);
}

// 24-bit scaling of a stereo pair: (x * gain) >> 14, (. * makeup Q12) >> 12,
// (. * escalation Q14) >> 14, each product 64 bits wide and narrowed to its low 32 bits,
// then clamped to the 24-bit range. Both lanes are loaded before the store, so in and out
// may be the same frame.
inline void makeupGain24x2(const int32_t* in, int32_t* out, const int32_t* gainsQ14,
                           int32_t makeupQ12, int32_t escalationQ14) {
    const int32x2_t a = vshrn_n_s64(vmull_s32(vld1_s32(in), vld1_s32(gainsQ14)), 14);
    const int32x2_t b = vshrn_n_s64(vmull_n_s32(a, makeupQ12), 12);
    const int32x2_t p = vshrn_n_s64(vmull_n_s32(b, escalationQ14), 14);
    vst1_s32(out, vmax_s32(vmin_s32(p, vdup_n_s32(fx::kMax24)), vdup_n_s32(fx::kMin24)));
}

// Block of `frames` interleaved stereo frames of 24-bit samples through the biquad with
// Q20 coefficients, in place, with the symmetric outer taps folded: b0 (x + x2), so b2 is
// not read. The histories (sample scale, unclamped output) are loaded once before the block
// and stored once after it; the output sample is y clamped to the 24-bit range.
inline void iir2Block24x2(const FilterIir2_24DRC::FiltIir2Coeff& coeffQ20,
                          FilterIir2_24DRC::FiltIir2History* history, int frames, int32_t* buf) {
    if (frames < 1) return;
    int32x2_t x1 = {history[0].x1, history[1].x1};
    int32x2_t x2 = {history[0].x2, history[1].x2};
    int32x2_t y1 = {history[0].y1, history[1].y1};
    int32x2_t y2 = {history[0].y2, history[1].y2};
    const int32x2_t b0 = vdup_n_s32(coeffQ20.b0);
    const int32x2_t b1 = vdup_n_s32(coeffQ20.b1);
    const int32x2_t a1 = vdup_n_s32(coeffQ20.a1);
    const int32x2_t a2 = vdup_n_s32(coeffQ20.a2);
    const int32x2_t lo = vdup_n_s32(fx::kMin24);
    const int32x2_t hi = vdup_n_s32(fx::kMax24);
    for (int i = 0; i < frames; ++i) {
        int32_t* const frame = buf + 2 * i;
        const int32x2_t x = vld1_s32(frame);
        int64x2_t acc = vmull_s32(b1, x1);          // Q43
        acc = vmlal_s32(acc, b0, vadd_s32(x, x2));  // 32-bit lane sum of the outer taps
        acc = vmlsl_s32(acc, a1, y1);
        acc = vmlsl_s32(acc, a2, y2);
        const int32x2_t y = vshrn_n_s64(acc, 20);  // sample scale, low 32 bits
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        vst1_s32(frame, vmax_s32(vmin_s32(y, hi), lo));
    }
    history[0] = {vget_lane_s32(x1, 0), vget_lane_s32(x2, 0), vget_lane_s32(y1, 0),
                  vget_lane_s32(y2, 0)};
    history[1] = {vget_lane_s32(x1, 1), vget_lane_s32(x2, 1), vget_lane_s32(y1, 1),
                  vget_lane_s32(y2, 1)};
}

}  // namespace mav::neon

#endif  // MAV_SN_NEON_KERNELS
