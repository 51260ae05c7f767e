// SPDX-License-Identifier: Apache-2.0
// The true peak of TruePeakMeter, bit for bit the double libebur128 gives, several times
// faster: libebur128's polyphase interpolator (the same coefficients, each output one
// chain of double multiply-adds in the same tap order, rounded to float) computed for
// consecutive output samples of a phase side by side in the lanes of packed doubles.
// Each lane does exactly the scalar operations, and the largest magnitude does not depend
// on the order in which the outputs are compared.
#pragma once

#include <cstdint>
#include <vector>

#include "Loudness.h"
#include "Status.h"

namespace sn {

class FastTruePeakMeter {
public:
    FastTruePeakMeter() = default;
    FastTruePeakMeter(const FastTruePeakMeter&) = delete;
    FastTruePeakMeter& operator=(const FastTruePeakMeter&) = delete;

    static constexpr int64_t kLeadInFrames = TruePeakMeter::kLeadInFrames;

    // True where this class computes the peak itself: on x86-64, where libebur128's
    // interpolator runs in SSE2 doubles (no x87 excess precision, no fused multiply-add in
    // a baseline build) with flush-to-zero, as this one does; and in WebAssembly with SIMD,
    // where both run in IEEE doubles without flush-to-zero (and no output is small enough
    // for it to matter). Elsewhere it forwards to TruePeakMeter.
#if (defined(__x86_64__) && defined(__SSE2_MATH__)) || \
    (defined(__EMSCRIPTEN__) && defined(__wasm_simd128__))
    static constexpr bool exact() { return true; }
#else
    static constexpr bool exact() { return false; }
#endif

    // The packed-double width of the interpolator: kBest picks AVX2 where the CPU has it.
    // Both give the same bits. In WebAssembly there is one kernel (two f64 lanes), which
    // every value selects.
    enum class Kernel { kBest, kSse2, kAvx2 };
    // True where kAvx2 can run (exact() and the CPU has AVX2).
    static bool hasAvx2();

    // The largest gain of one phase of the interpolator at `samplerate` (the sum of its
    // coefficients' magnitudes; 1 without oversampling), with 1% to spare for the float
    // arithmetic: no interpolated sample exceeds it times the largest input sample within
    // the filter's reach (kLeadInFrames). Any platform.
    static double gain(int samplerate);

    // As TruePeakMeter::init; an unavailable kernel falls back to SSE2.
    Status init(int samplerate, Kernel kernel = Kernel::kBest);
    // As TruePeakMeter::add (one channel of interleaved left-justified samples, full scale
    // 2^31): leadInFrames frames (0 only for the first stretch) that only set up the filter,
    // then `frames` frames that are measured.
    Status add(const int32_t* leadIn, int64_t leadInFrames, const int32_t* samples, int64_t frames,
               int channels, int channel);
    // The largest linear true peak measured (full scale 1.0).
    double peak() const { return exact() ? mPeak : mFallback.peak(); }

    // One phase of the interpolator: output = sum of input[now - index[t]] * coeff[t], in
    // the order of t. For the tests.
    static constexpr int kMaxTaps = 25;
    struct Phase {
        int count = 0;
        int index[kMaxTaps] = {};
        double coeff[kMaxTaps] = {};
    };
    int factor() const { return mFactor; }
    const Phase& phase(int f) const { return mPhases[f]; }

private:
    TruePeakMeter mFallback;
    bool mAvx2 = false;
    int mFactor = 0;  // 4, 2, or 0 (no oversampling from 192 kHz up: the sample peak)
    int mDelay = 0;   // the input samples the filter reaches back to, the current one included
    Phase mPhases[4];
    double mHistory[kMaxTaps] = {};  // the last mDelay inputs (zeros at the start), oldest first
    std::vector<double> mInput;      // history, lead-in and stretch, as the filter reads them
    bool mStarted = false;
    double mPeak = 0.0;
};

}  // namespace sn
