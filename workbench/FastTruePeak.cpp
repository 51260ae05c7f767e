// SPDX-License-Identifier: Apache-2.0
#include "FastTruePeak.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace sn {
namespace {

#if defined(__x86_64__) || (defined(__EMSCRIPTEN__) && defined(__wasm_simd128__))

// The largest |output| of phases[0..factor) for the outputs of x[0..frames), where x[k] is
// the input the filter has just taken at output k and x[k - i] the one i samples earlier.
// Each output is libebur128's acc = 0.0; acc += x * c (taps in order); (float) acc. The
// first addition is left out: 0.0 + p is p but for the sign of a zero, which the magnitude
// drops. Outputs are compared as floats: a float's magnitude widens to double exactly.
float peakScalar(const double* x, int64_t from, int64_t frames,
                 const FastTruePeakMeter::Phase* phases, int factor) {
    float peak = 0.0f;
    for (int64_t k = from; k < frames; ++k) {
        for (int f = 0; f < factor; ++f) {
            const FastTruePeakMeter::Phase& p = phases[f];
            double acc = x[k - p.index[0]] * p.coeff[0];
            for (int t = 1; t < p.count; ++t) acc += x[k - p.index[t]] * p.coeff[t];
            peak = std::max(peak, std::fabs(static_cast<float>(acc)));
        }
    }
    return peak;
}

#endif

#if defined(__x86_64__)

// Eight outputs of each phase at a time: four independent chains of two lanes each.
float peakSse2(const double* x, int64_t frames, const FastTruePeakMeter::Phase* phases,
               int factor) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    int64_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        for (int f = 0; f < factor; ++f) {
            const FastTruePeakMeter::Phase& p = phases[f];
            const double* at = x + k - p.index[0];
            __m128d c = _mm_set1_pd(p.coeff[0]);
            __m128d a0 = _mm_mul_pd(_mm_loadu_pd(at), c);
            __m128d a1 = _mm_mul_pd(_mm_loadu_pd(at + 2), c);
            __m128d a2 = _mm_mul_pd(_mm_loadu_pd(at + 4), c);
            __m128d a3 = _mm_mul_pd(_mm_loadu_pd(at + 6), c);
            for (int t = 1; t < p.count; ++t) {
                at = x + k - p.index[t];
                c = _mm_set1_pd(p.coeff[t]);
                a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(at), c));
                a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(at + 2), c));
                a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(at + 4), c));
                a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(at + 6), c));
            }
            const __m128 lo = _mm_movelh_ps(_mm_cvtpd_ps(a0), _mm_cvtpd_ps(a1));
            const __m128 hi = _mm_movelh_ps(_mm_cvtpd_ps(a2), _mm_cvtpd_ps(a3));
            peak = _mm_max_ps(peak, _mm_and_ps(lo, magnitude));
            peak = _mm_max_ps(peak, _mm_and_ps(hi, magnitude));
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    const float tail = peakScalar(x, k, frames, phases, factor);
    return std::max({lanes[0], lanes[1], lanes[2], lanes[3], tail});
}

// Sixteen outputs of each phase at a time: four independent chains of four lanes each.
// AVX2 only for the choice (AVX would do): no FMA is enabled, so nothing can fuse.
__attribute__((target("avx2"))) float peakAvx2(const double* x, int64_t frames,
                                               const FastTruePeakMeter::Phase* phases, int factor) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    int64_t k = 0;
    for (; k + 16 <= frames; k += 16) {
        for (int f = 0; f < factor; ++f) {
            const FastTruePeakMeter::Phase& p = phases[f];
            const double* at = x + k - p.index[0];
            __m256d c = _mm256_set1_pd(p.coeff[0]);
            __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(at), c);
            __m256d a1 = _mm256_mul_pd(_mm256_loadu_pd(at + 4), c);
            __m256d a2 = _mm256_mul_pd(_mm256_loadu_pd(at + 8), c);
            __m256d a3 = _mm256_mul_pd(_mm256_loadu_pd(at + 12), c);
            for (int t = 1; t < p.count; ++t) {
                at = x + k - p.index[t];
                c = _mm256_set1_pd(p.coeff[t]);
                a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(at), c));
                a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(at + 4), c));
                a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(at + 8), c));
                a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(at + 12), c));
            }
            const __m128 m01 = _mm_max_ps(_mm_and_ps(_mm256_cvtpd_ps(a0), magnitude),
                                          _mm_and_ps(_mm256_cvtpd_ps(a1), magnitude));
            const __m128 m23 = _mm_max_ps(_mm_and_ps(_mm256_cvtpd_ps(a2), magnitude),
                                          _mm_and_ps(_mm256_cvtpd_ps(a3), magnitude));
            peak = _mm_max_ps(peak, _mm_max_ps(m01, m23));
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    const float tail = peakScalar(x, k, frames, phases, factor);
    return std::max({lanes[0], lanes[1], lanes[2], lanes[3], tail});
}

#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)

// peakSse2 in WebAssembly SIMD: eight outputs of each phase at a time, four independent
// chains of two f64 lanes each. Its lane-wise multiplications and additions round as
// IEEE doubles do, and baseline SIMD has no fused multiply-add. Each pair of outputs
// becomes floats in the two low lanes of a vector whose two high lanes are 0.
float peakWasm(const double* x, int64_t frames, const FastTruePeakMeter::Phase* phases,
               int factor) {
    v128_t peak = wasm_f32x4_splat(0.0f);
    int64_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        for (int f = 0; f < factor; ++f) {
            const FastTruePeakMeter::Phase& p = phases[f];
            const double* at = x + k - p.index[0];
            v128_t c = wasm_f64x2_splat(p.coeff[0]);
            v128_t a0 = wasm_f64x2_mul(wasm_v128_load(at), c);
            v128_t a1 = wasm_f64x2_mul(wasm_v128_load(at + 2), c);
            v128_t a2 = wasm_f64x2_mul(wasm_v128_load(at + 4), c);
            v128_t a3 = wasm_f64x2_mul(wasm_v128_load(at + 6), c);
            for (int t = 1; t < p.count; ++t) {
                at = x + k - p.index[t];
                c = wasm_f64x2_splat(p.coeff[t]);
                a0 = wasm_f64x2_add(a0, wasm_f64x2_mul(wasm_v128_load(at), c));
                a1 = wasm_f64x2_add(a1, wasm_f64x2_mul(wasm_v128_load(at + 2), c));
                a2 = wasm_f64x2_add(a2, wasm_f64x2_mul(wasm_v128_load(at + 4), c));
                a3 = wasm_f64x2_add(a3, wasm_f64x2_mul(wasm_v128_load(at + 6), c));
            }
            const v128_t lo = wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(a0),
                                                 wasm_f32x4_demote_f64x2_zero(a1), 0, 2);
            const v128_t hi = wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(a2),
                                                 wasm_f32x4_demote_f64x2_zero(a3), 0, 2);
            peak = wasm_f32x4_pmax(peak, wasm_f32x4_abs(lo));
            peak = wasm_f32x4_pmax(peak, wasm_f32x4_abs(hi));
        }
    }
    const float tail = peakScalar(x, k, frames, phases, factor);
    return std::max({wasm_f32x4_extract_lane(peak, 0), wasm_f32x4_extract_lane(peak, 1),
                     wasm_f32x4_extract_lane(peak, 2), wasm_f32x4_extract_lane(peak, 3), tail});
}

#endif

// M_PI's value (not every C library defines M_PI).
constexpr double kPi = 3.14159265358979323846;

int factorOf(int samplerate) { return samplerate < 96000 ? 4 : samplerate < 192000 ? 2 : 0; }

// libebur128's interp_create, operation by operation: the phases of a 49-tap Hann-windowed
// sinc for `factor`, zero coefficients left out; returns the delay line's length. The tap
// count goes through a volatile so that the compiler cannot fold the window's cosines into
// constants: they come from the same libm calls as the library's, in the same process.
int makePhases(unsigned factor, FastTruePeakMeter::Phase* phases) {
    volatile unsigned tapsRead = 49;
    const unsigned taps = tapsRead;
    for (unsigned f = 0; f < factor; ++f) phases[f] = FastTruePeakMeter::Phase{};
    for (unsigned j = 0; j < taps; ++j) {
        const double m = static_cast<double>(j) - static_cast<double>(taps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs(m) > 0.000001) {
            c = std::sin(m * kPi / factor) / (m * kPi / factor);
        }
        c *= 0.5 * (1 - std::cos(2 * kPi * j / (taps - 1)));
        if (std::fabs(c) > 0.000001) {
            FastTruePeakMeter::Phase& p = phases[j % factor];
            p.coeff[p.count] = c;
            p.index[p.count] = static_cast<int>(j / factor);
            ++p.count;
        }
    }
    return static_cast<int>((taps + factor - 1) / factor);
}

double gainOf(unsigned factor) {
    if (factor == 0) return 1.01;
    FastTruePeakMeter::Phase phases[4];
    makePhases(factor, phases);
    double gain = 0.0;
    for (unsigned f = 0; f < factor; ++f) {
        double sum = 0.0;
        for (int t = 0; t < phases[f].count; ++t) sum += std::fabs(phases[f].coeff[t]);
        gain = std::max(gain, sum);
    }
    return gain * 1.01;
}

}  // namespace

double FastTruePeakMeter::gain(int samplerate) {
    static const double gains[3] = {gainOf(0), gainOf(2), gainOf(4)};
    return gains[factorOf(samplerate) / 2];
}

bool FastTruePeakMeter::hasAvx2() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return exact() && has;
#else
    return false;
#endif
}

Status FastTruePeakMeter::init(int samplerate, Kernel kernel) {
    // libebur128's limits: its init fails outside them, and so does the fallback's here.
    if (!exact() || samplerate < 16 || samplerate > 2822400) return mFallback.init(samplerate);
    mAvx2 = kernel != Kernel::kSse2 && hasAvx2();
    mFactor = factorOf(samplerate);
    if (mFactor == 0) return Status::ok();
    mDelay = makePhases(static_cast<unsigned>(mFactor), mPhases);
    std::fill(mHistory, mHistory + kMaxTaps, 0.0);
    mInput.clear();
    mStarted = false;
    mPeak = 0.0;
    return Status::ok();
}

Status FastTruePeakMeter::add(const int32_t* leadIn, int64_t leadInFrames, const int32_t* samples,
                              int64_t frames, int channels, int channel) {
    if (!exact()) {
        return mFallback.add(leadIn, leadInFrames, samples, frames, channels, channel);
    }
    if (leadInFrames <= 0 && mStarted) {
        return Status::failure("a true-peak stretch after the start needs its lead-in");
    }
    mStarted = true;
    const auto step = static_cast<size_t>(channels);
    const auto c = static_cast<size_t>(channel);
    const auto n = static_cast<size_t>(frames);
    // The sample peak of the stretch, which libebur128's true peak never falls below (as a
    // magnitude in 32 bits: INT32_MIN's is 2^31).
    uint32_t largest = 0;
    double peak = 0.0;
#if defined(__x86_64__) || (defined(__EMSCRIPTEN__) && defined(__wasm_simd128__))
    if (mFactor > 0) {
        // The filter's input as libebur128 converts it, (float)(sample / 2^31): the float
        // rounding of the integer scaled by 2^-31 exactly (a power of two, never below
        // float's normal range), after the samples its delay line holds from before (the
        // last ones of the previous call, zeros at the start).
        const auto delay = static_cast<size_t>(mDelay);
        const auto lead = static_cast<size_t>(std::max<int64_t>(leadInFrames, 0));
        mInput.resize(delay + lead + n);
        double* in = mInput.data();
        std::copy(mHistory, mHistory + delay, in);
        const auto convert = [](int32_t s) {
            return static_cast<double>(static_cast<float>(s) * 0x1p-31f);
        };
        for (size_t i = 0; i < lead; ++i) in[delay + i] = convert(leadIn[i * step + c]);
        double* stretch = in + delay + lead;
        for (size_t i = 0; i < n; ++i) {
            const int32_t v = samples[i * step + c];
            const uint32_t u = static_cast<uint32_t>(v);
            largest = std::max(largest, v < 0 ? 0u - u : u);
            stretch[i] = convert(v);
        }
        std::copy(in + lead + n, in + lead + n + delay, mHistory);
        const auto count = static_cast<int64_t>(n);
#if defined(__x86_64__)
        // libebur128 measures with flush-to-zero on (its filter's TURN_ON_FTZ); an output
        // below float's normal range would become 0 there, and so it does here.
        const unsigned mxcsr = _mm_getcsr();
        _mm_setcsr(mxcsr | _MM_FLUSH_ZERO_ON);
        const float interpolated = mAvx2 ? peakAvx2(stretch, count, mPhases, mFactor)
                                         : peakSse2(stretch, count, mPhases, mFactor);
        _mm_setcsr(mxcsr);
#else
        // No flush-to-zero in WebAssembly, in libebur128 as here. None would apply anyway:
        // every input is 0 or at least 2^-31 and every coefficient above 10^-6 (> 2^-20),
        // so each product is 0 or at least 2^-51, a multiple of 2^-103, and so is every
        // sum of them; a nonzero output is never below 2^-103, far above float's 2^-126.
        const float interpolated = peakWasm(stretch, count, mPhases, mFactor);
#endif
        peak = static_cast<double>(interpolated);
    }
#endif
    if (mFactor == 0) {
        for (size_t i = 0; i < n; ++i) {
            const int32_t v = samples[i * step + c];
            const uint32_t u = static_cast<uint32_t>(v);
            largest = std::max(largest, v < 0 ? 0u - u : u);
        }
    }
    peak = std::max(peak, static_cast<double>(largest) / 2147483648.0);
    mPeak = std::fmax(mPeak, peak);
    return Status::ok();
}

}  // namespace sn
