// SPDX-License-Identifier: Apache-2.0
// Fixed-point biquad, direct form I. Histories hold y at the scale of the routine that
// writes it (Q28 for the 16-bit step, Q29 for the fine 24-bit step, sample scale for the
// block forms and the 32-bit-word step); see the header.
//
// Overflow: with in-range samples and the built-in sets every sum below fits its stated
// width. Records loaded through setFiltCoeff/setFiltCoeff24 and out-of-range samples can
// push a sum of 64-bit products past int64, or a 32-bit difference past int32. Those sums
// wrap modulo 2^64: where only a shifted low 32-bit slice is kept the result stays exact;
// where a sum is compared with a saturation bound, a wrapped sum (reachable only near the
// int32 extremes of record and sample) can saturate to the wrong side. The 32-bit
// differences saturate to int32. No result that fits its width changes.
#include "FilterIir2_24DRC.h"

#include <cstddef>

#include "dsp/FixedPoint.h"
#include "dsp/NeonKernels.h"

namespace {

using mav::fx::low32;
using mav::fx::mul32x32;
using mav::fx::sat16;
using mav::fx::sat24;
using mav::fx::sat32;

using mav::fx::wrapAdd32;
using mav::fx::wrapAdd64;
using mav::fx::wrapSub64;

using Coeff = FilterIir2_24DRC::FiltIir2Coeff;
using History = FilterIir2_24DRC::FiltIir2History;

// b0 x + b1 x1 + b2 x2.
constexpr int64_t feedForward(const Coeff& c, int32_t x, const History& h) {
    return wrapAdd64(wrapAdd64(mul32x32(c.b0, x), mul32x32(c.b1, h.x1)), mul32x32(c.b2, h.x2));
}
// a1 y1 + a2 y2.
constexpr int64_t feedBack(const Coeff& c, const History& h) {
    return wrapAdd64(mul32x32(c.a1, h.y1), mul32x32(c.a2, h.y2));
}

constexpr void push(History& h, int32_t x, int32_t y) {
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
}

constexpr int32_t kMaxQ29 = (int32_t{1} << 29) - 1;
constexpr int32_t kMinQ29 = -(int32_t{1} << 29);
constexpr int64_t kMaxQ43 = (int64_t{1} << 43) - 1;
constexpr int64_t kMinQ43 = -(int64_t{1} << 43);

// Fine 24-bit step: Q20 coefficients, Q29 output history (sample x 2^6).
int32_t stepFine24(const Coeff& c, History& h, int32_t x) {
    const int64_t ff = feedForward(c, x, h);                // Q43
    const int64_t y = (ff >> 14) - (feedBack(c, h) >> 20);  // Q29
    push(h, x, low32(y));
    if (y > kMaxQ29) return mav::fx::kMax24;
    if (y < kMinQ29) return mav::fx::kMin24;
    return low32(y >> 6);
}

// Block 24-bit step: Q20 coefficients, history at sample scale holding the saturated output.
int32_t stepBlock24(const Coeff& c, History& h, int32_t x) {
    const int64_t acc = wrapSub64(feedForward(c, x, h), feedBack(c, h));  // Q43
    int32_t y;
    if (acc > kMaxQ43) {
        y = mav::fx::kMax24;
    } else if (acc < kMinQ43) {
        y = mav::fx::kMin24;
    } else {
        y = low32(acc >> 20);
    }
    push(h, x, y);
    return y;
}

}  // namespace

const int32_t FilterIir2_24DRC::MAX_INT_Q28 = (int32_t{1} << 28) - 1;
const int32_t FilterIir2_24DRC::MIN_INT_Q28 = -(int32_t{1} << 28);
const int32_t FilterIir2_24DRC::MAX_INT_Q30 = int32_t{1} << 30;

// 350 Hz second-order Butterworth high-passes (Q = 1/sqrt(2)) by the bilinear transform with
// prewarping, K = tan(pi 350 / fs):
//   b0 = b2 = 1 / (1 + sqrt(2) K + K^2), b1 = -2 b0,
//   a1 = 2 (K^2 - 1) b0, a2 = (1 - sqrt(2) K + K^2) b0,
// scaled by 2^14 (16-bit sets) or 2^20 (24-bit sets) and quantized: rounded to nearest for
// 16_44k, 16_96k and 24_48k, truncated toward zero for 24_96k and 24_192k.
// FilterIir2_24DRCTest rebuilds every entry from this rule.
// clang-format off
const FilterIir2_24DRC::FiltIir2Coeff FilterIir2_24DRC::DefaultFiltCoeff16_44k  = {  15816,   -31633,   15816,   -31613,   15268};
const FilterIir2_24DRC::FiltIir2Coeff FilterIir2_24DRC::DefaultFiltCoeff16_96k  = {  16121,   -32241,   16121,   -32237,   15862};
const FilterIir2_24DRC::FiltIir2Coeff FilterIir2_24DRC::DefaultFiltCoeff24_48k  = {1015151, -2030301, 1015151, -2029235,  982791};
const FilterIir2_24DRC::FiltIir2Coeff FilterIir2_24DRC::DefaultFiltCoeff24_96k  = {1031727, -2063455, 1031727, -2063185, 1015150};
const FilterIir2_24DRC::FiltIir2Coeff FilterIir2_24DRC::DefaultFiltCoeff24_192k = {1040117, -2080235, 1040117, -2080167, 1031727};
// clang-format on

FilterIir2_24DRC::FilterIir2_24DRC()
    : mHistory{}, mHistory24{}, mCoeff(DefaultFiltCoeff16_44k), mCoeff24(DefaultFiltCoeff24_96k) {}

void FilterIir2_24DRC::setDefaultSettings() { mCoeff = DefaultFiltCoeff16_44k; }

void FilterIir2_24DRC::setDefaultSettings24() { mCoeff24 = DefaultFiltCoeff24_96k; }

void FilterIir2_24DRC::setFiltCoeff(FiltIir2Coeff coeff) { mCoeff = coeff; }

void FilterIir2_24DRC::setFiltCoeff24(FiltIir2Coeff coeff) { mCoeff24 = coeff; }

// Each path falls back to a design it has: the 16-bit filter has sets for 44.1 and 96 kHz
// and uses the 44.1 kHz one at every other rate (at 48 kHz its corner lies near 381 Hz);
// the 24-bit filter has sets for 48, 96 and 192 kHz and uses the 96 kHz one at every other
// rate (at 44.1 kHz its corner lies near 161 Hz). The corner moves with rate / design rate.
void FilterIir2_24DRC::setSamplingRate(int samplerate) {
    if (samplerate <= 0) return;  // not a rate: keep coefficients and history
    mCoeff = (samplerate == 96000) ? DefaultFiltCoeff16_96k : DefaultFiltCoeff16_44k;
    flushBuffers();
}

void FilterIir2_24DRC::setSamplingRate24(int samplerate) {
    if (samplerate <= 0) return;  // not a rate: keep coefficients and histories
    switch (samplerate) {
        case 48000: mCoeff24 = DefaultFiltCoeff24_48k; break;
        case 192000: mCoeff24 = DefaultFiltCoeff24_192k; break;
        default: mCoeff24 = DefaultFiltCoeff24_96k; break;
    }
    flushBuffers24();
}

void FilterIir2_24DRC::flushBuffers() { mHistory = FiltIir2History{}; }

void FilterIir2_24DRC::flushBuffers24() {
    mHistory24[0] = FiltIir2History{};
    mHistory24[1] = FiltIir2History{};
}

// Q14 coefficients, 16-bit samples (Q15 of full scale). The feed-forward sum is Q29 and is
// formed in 64 bits, so records with |b0| + |b1| + |b2| above 65535 cannot overflow it; the
// feedback sum is Q42 (Q28 history times Q14) and comes to Q28 by >> 14, taken as int32.
// The output is the Q28 value limited to MIN_INT_Q28 ... MAX_INT_Q28 and shifted down by 13,
// which is sat16(y >> 13).
namespace {

// The 16-bit filter's state for a block walk, widened once: 64-bit coefficients and history
// so that no step re-extends them.
struct Walk16 {
    int64_t b0, b1, b2, a1, a2;
    int64_t x1, x2, y1, y2;

    Walk16(const Coeff& c, const History& h)
        : b0(c.b0),
          b1(c.b1),
          b2(c.b2),
          a1(c.a1),
          a2(c.a2),
          x1(h.x1),
          x2(h.x2),
          y1(h.y1),
          y2(h.y2) {}

    int16_t step(int32_t x) {
        const int64_t ff = wrapAdd64(wrapAdd64(b0 * x, b1 * x1), b2 * x2);  // Q29
        const int32_t fbQ28 = low32(wrapAdd64(a1 * y1, a2 * y2) >> 14);
        const int64_t v = (ff >> 1) - fbQ28;  // Q28
        x2 = x1;
        x1 = x;
        y2 = y1;
        // Within -2^28 ... 2^28 - 1 (nearly always) neither limit acts: the history keeps v
        // and the output is v >> 13. Outside, the history is saturated to int32 and the
        // output to int16 (sat16 of the saturated value's >> 13 is that of v's).
        if (static_cast<uint64_t>(v + (int64_t{1} << 28)) < (uint64_t{1} << 29)) [[likely]] {
            y1 = v;
            return static_cast<int16_t>(v >> 13);
        }
        y1 = sat32(v);
        return sat16(v >> 13);
    }
    History history() const { return {low32(x1), low32(x2), low32(y1), low32(y2)}; }
};

}  // namespace

short FilterIir2_24DRC::process(short sample) {
    Walk16 w(mCoeff, mHistory);
    const int16_t y = w.step(sample);
    mHistory = w.history();
    return y;
}

// The block walks keep the coefficients and the history in registers (out may alias the
// object's fields as far as the compiler knows) and store the history once at the end.
// Samples in[0], in[stride], ... (n of them) to out at the same positions, two per turn so
// that the compiler needs no moves for the history.
static void walk16(Walk16& w, const short* in, short* out, ptrdiff_t stride, ptrdiff_t n) {
    ptrdiff_t i = 0;
    for (; i + 1 < n; i += 2) {
        const short a = in[i * stride];
        const short b = in[(i + 1) * stride];
        out[i * stride] = w.step(a);
        out[(i + 1) * stride] = w.step(b);
    }
    if (i < n) out[i * stride] = w.step(in[i * stride]);
}

void FilterIir2_24DRC::processFrameInterleaved(short* in, short* out, int count) {
    if (count < 1) return;
    Walk16 w(mCoeff, mHistory);
    walk16(w, in, out, 2, (static_cast<ptrdiff_t>(count) + 1) / 2);
    mHistory = w.history();
}

void FilterIir2_24DRC::processFrameMono(short* in, short* out, int frames) {
    if (frames < 1) return;
    Walk16 w(mCoeff, mHistory);
    walk16(w, in, out, 1, frames);
    mHistory = w.history();
}

void FilterIir2_24DRC::processFramesLR(FilterIir2_24DRC& left, FilterIir2_24DRC& right, short* in,
                                       short* out, int frames, WalkLR walk) {
    if (frames < 1) return;
    if (walk != nullptr) {
        walk(left.mCoeff, right.mCoeff, left.mHistory, right.mHistory, in, out, frames);
        return;
    }
    // 2 x frames limited to the int range, as the strategy's walks take it.
    const int count = mav::fx::sat32(int64_t{2} * frames);
    left.processFrameInterleaved(in, out, count);
    right.processFrameInterleaved(in + 1, out + 1, count);
}

namespace {

// 32-bit words through a record read as Q30: both sums are Q30 and drop to sample scale by
// >> 30, each taken as int32.
int32_t stepWord(const Coeff& c, History& h, int32_t x) {
    const int32_t ff = low32(feedForward(c, x, h) >> 30);
    const int32_t fb = low32(feedBack(c, h) >> 30);
    const int32_t y = sat32(int64_t{ff} - fb);
    push(h, x, y);
    if (y > FilterIir2_24DRC::MAX_INT_Q28) return FilterIir2_24DRC::MAX_INT_Q28;
    if (y < FilterIir2_24DRC::MIN_INT_Q28) return FilterIir2_24DRC::MIN_INT_Q28;
    return y;
}

}  // namespace

void FilterIir2_24DRC::processFrameInterleaved(int* in, int* out, int count) {
    for (int i = 0; i < count; i += 2) out[i] = stepWord(mCoeff, mHistory, in[i]);
}

void FilterIir2_24DRC::processFrameMono(int* in, int* out, int frames) {
    for (int i = 0; i < frames; ++i) out[i] = stepWord(mCoeff, mHistory, in[i]);
}

int FilterIir2_24DRC::processFilter_long(int sample) {
    return stepFine24(mCoeff24, mHistory24[0], sample);
}

void FilterIir2_24DRC::processFilter_long_LR(int* frame) {
    frame[0] = stepFine24(mCoeff24, mHistory24[0], frame[0]);
    frame[1] = stepFine24(mCoeff24, mHistory24[1], frame[1]);
}

void FilterIir2_24DRC::processFilter_long_LR_LOOP(int frames, int* buf) {
    for (int i = 0; i < frames; ++i) {
        buf[2 * i] = stepBlock24(mCoeff24, mHistory24[0], buf[2 * i]);
        buf[2 * i + 1] = stepBlock24(mCoeff24, mHistory24[1], buf[2 * i + 1]);
    }
}

// Two lanes (left, right) with the symmetric outer taps folded, b0 (x + x2), so b2 is not
// read (b0 == b2 in every built-in set). The histories live in locals for the whole block
// and hold the unclamped output. This scalar body is the lane arithmetic written out.
void FilterIir2_24DRC::processFilter_long_LR_NEON_LOOP_InnerTAP(int frames, int* buf) {
    if (frames < 1) return;
#if MAV_SN_NEON_KERNELS
    mav::neon::iir2Block24x2(mCoeff24, mHistory24, frames, buf);
#else
    const Coeff c = mCoeff24;
    int32_t x1[2] = {mHistory24[0].x1, mHistory24[1].x1};
    int32_t x2[2] = {mHistory24[0].x2, mHistory24[1].x2};
    int32_t y1[2] = {mHistory24[0].y1, mHistory24[1].y1};
    int32_t y2[2] = {mHistory24[0].y2, mHistory24[1].y2};
    for (int i = 0; i < frames; ++i) {
        int* const frame = buf + 2 * i;
        for (int lane = 0; lane < 2; ++lane) {
            const int32_t x = frame[lane];
            const int32_t outer = wrapAdd32(x, x2[lane]);
            int64_t acc = wrapAdd64(mul32x32(c.b1, x1[lane]), mul32x32(c.b0, outer));  // Q43
            acc = wrapSub64(acc, mul32x32(c.a1, y1[lane]));
            acc = wrapSub64(acc, mul32x32(c.a2, y2[lane]));
            const int32_t y = low32(acc >> 20);
            x2[lane] = x1[lane];
            x1[lane] = x;
            y2[lane] = y1[lane];
            y1[lane] = y;
            frame[lane] = sat24(y);
        }
    }
    for (int lane = 0; lane < 2; ++lane) {
        mHistory24[lane] = FiltIir2History{x1[lane], x2[lane], y1[lane], y2[lane]};
    }
#endif
}
