// SPDX-License-Identifier: Apache-2.0
// Built with -ffp-contract=off: a fused multiply-add rounds once where libebur128 rounds
// twice, and every product and sum here must be libebur128's own.
#include "FastLoudness.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>

#if defined(__x86_64__) && defined(__SSE2_MATH__)
#include <emmintrin.h>
#include <xmmintrin.h>
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace sn {
namespace {

// libebur128's channel types (ebur128.h) and the maps LoudnessMeter sets.
enum Channel {
    kUnused = 0,
    kLeft = 1,
    kRight = 2,
    kCenter = 3,
    kLeftSurround = 4,  // M+110
    kRightSurround = 5,
    kDualMono = 6,
    kMp060 = 9,
    kMm060 = 10,
    kMp090 = 11,
    kMm090 = 12,
    kMp135 = 13,
    kMm135 = 14,
};
constexpr int kMap51[] = {kLeft, kRight, kCenter, kUnused, kLeftSurround, kRightSurround};
constexpr int kMap71[] = {kLeft, kRight, kCenter, kUnused, kMp135, kMm135, kMp090, kMm090};

// libebur128's map when none is set (ebur128_init_channel_map).
int defaultChannel(int channels, int c) {
    if (channels == 4) {
        constexpr int map[] = {kLeft, kRight, kLeftSurround, kRightSurround};
        return map[c];
    }
    if (channels == 5) {
        constexpr int map[] = {kLeft, kRight, kCenter, kLeftSurround, kRightSurround};
        return map[c];
    }
    constexpr int map[] = {kLeft, kRight, kCenter, kUnused, kLeftSurround, kRightSurround};
    return c < 6 ? map[c] : kUnused;
}

// The constants libebur128's build folds at compile time (correctly rounded), as the
// values it holds: pi * f0 of both filter stages, Vh = 10^(G/20), Vb = Vh^0.4996667741545416,
// ln 10, and the gates 10^(-10/10), 10^(-20/10) and 10^((-70 + 0.691)/10).
constexpr double kPiF0Shelf = 0x1.4a4141dbaf1bap+12;  // M_PI * 1681.974450955533
constexpr double kQShelf = 0.7071752369554196;
constexpr double kVh = 0x1.95b9b16bf11c6p+0;
constexpr double kVb = 0x1.423b88ee23b99p+0;
constexpr double kPiF0HighPass = 0x1.df39763fa798bp+6;  // M_PI * 38.13547087602444
constexpr double kQHighPass = 0.5003270373238773;
constexpr double kLn10 = 0x1.26bb1bbb55516p+1;
constexpr double kRelativeGateFactor = 0x1.999999999999ap-4;
constexpr double kMinusTwentyDecibels = 0x1.47ae147ae147bp-7;
constexpr double kAbsoluteGate = 0x1.f791ec6e1d5b7p-24;

// A nonzero magnitude below the smallest normal double.
[[maybe_unused]] bool isSubnormal(double x) { return x != 0.0 && std::fabs(x) < DBL_MIN; }

double energyToLoudness(double energy) { return 10 * (std::log(energy) / kLn10) - 0.691; }

double toDb(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

// The block sums a stereo filter loop adds its squares to: kLive blocks that sum the
// segment being written (their accumulators in registers) and `old` blocks that sum an
// older segment of the store at the same frames.
struct FusedSums {
    double* live[8];
    int old = 0;
    double* oldAcc[8];
    const double* oldSrc[8];
};

#if defined(__x86_64__) && defined(__SSE2_MATH__)

// The integer figures of a stereo stream, gathered in the filter's loop where its chain of
// dependent doubles leaves the integer units idle: the sums of L and R (int64), the
// largest and smallest sample, the count at full scale.
struct StereoStats {
    __m128i sum = _mm_setzero_si128();
    __m128i max = _mm_setzero_si128();
    __m128i min = _mm_setzero_si128();
    int64_t fullScale = 0;
    int32_t positiveFullScale = INT32_MAX;
};

// The filter of up to 4 lane pairs side by side over `frames` frames, with the state in
// registers; the caller sets flush-to-zero around it (noinline: no floating-point
// operation can move across the MXCSR writes). With kLive < 0 it stores the filtered
// samples; else (stereo) their squares, which it also adds to the block sums, and it
// returns true when a square may differ from the one computed without flush-to-zero (a
// nonzero sample whose square is 0: the caller does that stretch again the long way).
template <int kPairs, int kDirect, int kLive = -1>
__attribute__((noinline)) bool filterLanes(const int32_t* src, int64_t frames, int channels,
                                           const int* laneChannel, double* out, int64_t outStride,
                                           double* v1p, double* v2p, double* v3p, double* v4p,
                                           const double* a, const double* b, StereoStats* stats,
                                           FusedSums* sums = nullptr) {
    static_assert(kLive < 0 || (kDirect > 0 && kPairs == 1));
    const __m128d a1 = _mm_set1_pd(a[1]), a2 = _mm_set1_pd(a[2]), a3 = _mm_set1_pd(a[3]),
                  a4 = _mm_set1_pd(a[4]);
    const __m128d b0 = _mm_set1_pd(b[0]), b1 = _mm_set1_pd(b[1]), b2 = _mm_set1_pd(b[2]),
                  b3 = _mm_set1_pd(b[3]), b4 = _mm_set1_pd(b[4]);
    const __m128d scale = _mm_set1_pd(0x1p-31);  // x / 2^31 and x * 2^-31: the same double
    __m128d v1[kPairs], v2[kPairs], v3[kPairs], v4[kPairs];
    for (int q = 0; q < kPairs; ++q) {
        v1[q] = _mm_load_pd(v1p + 2 * q);
        v2[q] = _mm_load_pd(v2p + 2 * q);
        v3[q] = _mm_load_pd(v3p + 2 * q);
        v4[q] = _mm_load_pd(v4p + 2 * q);
    }
    __m128i sum, max, min, count, fullScale, intMin;
    if constexpr (kDirect > 0) {
        sum = stats->sum;
        max = stats->max;
        min = stats->min;
        count = _mm_setzero_si128();
        fullScale = _mm_set1_epi32(stats->positiveFullScale - 1);
        intMin = _mm_set1_epi32(INT32_MIN);
    }
    constexpr int kLiveSums = kLive > 0 ? kLive : 1;
    __m128d live[kLiveSums];
    __m128d tiny = _mm_setzero_pd();
    if constexpr (kLive > 0) {
        for (int j = 0; j < kLive; ++j) live[j] = _mm_loadu_pd(sums->live[j]);
    }
    for (int64_t i = 0; i < frames; ++i) {
        const int32_t* frame = src + i * channels;
        for (int q = 0; q < kPairs; ++q) {
            __m128d x;
            if constexpr (kDirect > 0) {
                // The lanes beyond the channels are 0: no sum, no full scale, within max
                // and min.
                const __m128i xi = kDirect == 2
                                       ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame))
                                       : _mm_cvtsi32_si128(frame[0]);
                x = _mm_cvtepi32_pd(xi);
                const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), xi);
                sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(xi, negative));
                const __m128i above = _mm_cmpgt_epi32(xi, max);
                max = _mm_or_si128(_mm_and_si128(above, xi), _mm_andnot_si128(above, max));
                const __m128i below = _mm_cmpgt_epi32(min, xi);
                min = _mm_or_si128(_mm_and_si128(below, xi), _mm_andnot_si128(below, min));
                count = _mm_sub_epi32(count, _mm_or_si128(_mm_cmpgt_epi32(xi, fullScale),
                                                          _mm_cmpeq_epi32(xi, intMin)));
            } else {
                const int ca = laneChannel[2 * q];
                const int cb = laneChannel[2 * q + 1];
                x = _mm_set_pd(cb >= 0 ? static_cast<double>(frame[cb]) : 0.0,
                               ca >= 0 ? static_cast<double>(frame[ca]) : 0.0);
            }
            x = _mm_mul_pd(x, scale);
            __m128d v0 = _mm_sub_pd(x, _mm_mul_pd(a1, v1[q]));
            v0 = _mm_sub_pd(v0, _mm_mul_pd(a2, v2[q]));
            v0 = _mm_sub_pd(v0, _mm_mul_pd(a3, v3[q]));
            v0 = _mm_sub_pd(v0, _mm_mul_pd(a4, v4[q]));
            __m128d y = _mm_add_pd(_mm_mul_pd(b0, v0), _mm_mul_pd(b1, v1[q]));
            y = _mm_add_pd(y, _mm_mul_pd(b2, v2[q]));
            y = _mm_add_pd(y, _mm_mul_pd(b3, v3[q]));
            y = _mm_add_pd(y, _mm_mul_pd(b4, v4[q]));
            if constexpr (kLive < 0) {
                _mm_storeu_pd(out + i * outStride + 2 * q, y);
            } else {
                const __m128d square = _mm_mul_pd(y, y);
                _mm_storeu_pd(out + i * outStride, square);
                tiny = _mm_or_pd(tiny, _mm_andnot_pd(_mm_cmpeq_pd(y, _mm_setzero_pd()),
                                                     _mm_cmpeq_pd(square, _mm_setzero_pd())));
                for (int j = 0; j < kLive; ++j) live[j] = _mm_add_pd(live[j], square);
                for (int j = 0; j < sums->old; ++j) {
                    _mm_storeu_pd(sums->oldAcc[j],
                                  _mm_add_pd(_mm_loadu_pd(sums->oldAcc[j]),
                                             _mm_loadu_pd(sums->oldSrc[j] + i * outStride)));
                }
            }
            v4[q] = v3[q];
            v3[q] = v2[q];
            v2[q] = v1[q];
            v1[q] = v0;
        }
    }
    if constexpr (kLive > 0) {
        for (int j = 0; j < kLive; ++j) _mm_storeu_pd(sums->live[j], live[j]);
    }
    if constexpr (kDirect > 0) {
        stats->sum = sum;
        stats->max = max;
        stats->min = min;
        alignas(16) int32_t counts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), count);
        stats->fullScale += int64_t{counts[0]} + counts[1];
    }
    for (int q = 0; q < kPairs; ++q) {
        _mm_store_pd(v1p + 2 * q, v1[q]);
        _mm_store_pd(v2p + 2 * q, v2[q]);
        _mm_store_pd(v3p + 2 * q, v3[q]);
        _mm_store_pd(v4p + 2 * q, v4[q]);
    }
    return _mm_movemask_pd(tiny) != 0;
}

// Adds `frames` rows of one lane pair to the accumulators of kJobs blocks, each from its
// own segment: independent chains side by side, each in the order of its frames.
template <int kJobs>
void sumPairs(double* const* acc, const double* const* src, int64_t frames, int64_t stride) {
    __m128d s[kJobs];
    for (int j = 0; j < kJobs; ++j) s[j] = _mm_loadu_pd(acc[j]);
    for (int64_t i = 0; i < frames; ++i) {
        for (int j = 0; j < kJobs; ++j) s[j] = _mm_add_pd(s[j], _mm_loadu_pd(src[j] + i * stride));
    }
    for (int j = 0; j < kJobs; ++j) _mm_storeu_pd(acc[j], s[j]);
}

void sumGroup(int jobs, double* const* acc, const double* const* src, int64_t frames,
              int64_t stride) {
    switch (jobs) {
        case 1: sumPairs<1>(acc, src, frames, stride); break;
        case 2: sumPairs<2>(acc, src, frames, stride); break;
        case 3: sumPairs<3>(acc, src, frames, stride); break;
        case 4: sumPairs<4>(acc, src, frames, stride); break;
        case 5: sumPairs<5>(acc, src, frames, stride); break;
        case 6: sumPairs<6>(acc, src, frames, stride); break;
        case 7: sumPairs<7>(acc, src, frames, stride); break;
        default: sumPairs<8>(acc, src, frames, stride); break;
    }
}

#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)

// WebAssembly: libebur128's filter keeps subnormals (no flush-to-zero; f64x2 mul, add and
// sub are IEEE in each lane, as SSE2's), and flushes the state below DBL_MIN to 0 at the
// end of every call of it (filterChunk does the same). Nothing else is ever flushed:
// the squares and sums of the fused loop are the ones computed apart.

// The integer figures of a mono or stereo stream, gathered in the filter's loop as on
// x86-64: the sums of L and R (int64), the largest and smallest sample, the count at full
// scale.
struct StereoStats {
    v128_t sum = wasm_i64x2_splat(0);
    v128_t max = wasm_i32x4_splat(0);
    v128_t min = wasm_i32x4_splat(0);
    int64_t fullScale = 0;
    int32_t positiveFullScale = INT32_MAX;
};

// The filter of up to 4 lane pairs side by side over `frames` frames, with the state in
// registers. With kLive < 0 it stores the filtered samples; else (mono or stereo) their
// squares, which it also adds to the block sums.
template <int kPairs, int kDirect, int kLive = -1>
void filterLanes(const int32_t* src, int64_t frames, int channels, const int* laneChannel,
                 double* out, int64_t outStride, double* v1p, double* v2p, double* v3p, double* v4p,
                 const double* a, const double* b, StereoStats* stats, FusedSums* sums = nullptr) {
    static_assert(kLive < 0 || (kDirect > 0 && kPairs == 1));
    const v128_t a1 = wasm_f64x2_splat(a[1]), a2 = wasm_f64x2_splat(a[2]),
                 a3 = wasm_f64x2_splat(a[3]), a4 = wasm_f64x2_splat(a[4]);
    const v128_t b0 = wasm_f64x2_splat(b[0]), b1 = wasm_f64x2_splat(b[1]),
                 b2 = wasm_f64x2_splat(b[2]), b3 = wasm_f64x2_splat(b[3]),
                 b4 = wasm_f64x2_splat(b[4]);
    const v128_t scale = wasm_f64x2_splat(0x1p-31);  // x / 2^31 and x * 2^-31: the same double
    v128_t v1[kPairs], v2[kPairs], v3[kPairs], v4[kPairs];
    for (int q = 0; q < kPairs; ++q) {
        v1[q] = wasm_v128_load(v1p + 2 * q);
        v2[q] = wasm_v128_load(v2p + 2 * q);
        v3[q] = wasm_v128_load(v3p + 2 * q);
        v4[q] = wasm_v128_load(v4p + 2 * q);
    }
    v128_t sum, max, min, count, fullScale, intMin;
    if constexpr (kDirect > 0) {
        sum = stats->sum;
        max = stats->max;
        min = stats->min;
        count = wasm_i32x4_splat(0);
        fullScale = wasm_i32x4_splat(stats->positiveFullScale - 1);
        intMin = wasm_i32x4_splat(INT32_MIN);
    }
    constexpr int kLiveSums = kLive > 0 ? kLive : 1;
    v128_t live[kLiveSums];
    if constexpr (kLive > 0) {
        for (int j = 0; j < kLive; ++j) live[j] = wasm_v128_load(sums->live[j]);
    }
    for (int64_t i = 0; i < frames; ++i) {
        const int32_t* frame = src + i * channels;
        for (int q = 0; q < kPairs; ++q) {
            v128_t x;
            if constexpr (kDirect > 0) {
                // The lanes beyond the channels are 0: no sum, no full scale, within max
                // and min.
                const v128_t xi =
                    kDirect == 2 ? wasm_v128_load64_zero(frame) : wasm_v128_load32_zero(frame);
                x = wasm_f64x2_convert_low_i32x4(xi);
                sum = wasm_i64x2_add(sum, wasm_i64x2_extend_low_i32x4(xi));
                max = wasm_i32x4_max(max, xi);
                min = wasm_i32x4_min(min, xi);
                count = wasm_i32x4_sub(
                    count, wasm_v128_or(wasm_i32x4_gt(xi, fullScale), wasm_i32x4_eq(xi, intMin)));
            } else {
                const int ca = laneChannel[2 * q];
                const int cb = laneChannel[2 * q + 1];
                x = wasm_f64x2_make(ca >= 0 ? static_cast<double>(frame[ca]) : 0.0,
                                    cb >= 0 ? static_cast<double>(frame[cb]) : 0.0);
            }
            x = wasm_f64x2_mul(x, scale);
            v128_t v0 = wasm_f64x2_sub(x, wasm_f64x2_mul(a1, v1[q]));
            v0 = wasm_f64x2_sub(v0, wasm_f64x2_mul(a2, v2[q]));
            v0 = wasm_f64x2_sub(v0, wasm_f64x2_mul(a3, v3[q]));
            v0 = wasm_f64x2_sub(v0, wasm_f64x2_mul(a4, v4[q]));
            v128_t y = wasm_f64x2_add(wasm_f64x2_mul(b0, v0), wasm_f64x2_mul(b1, v1[q]));
            y = wasm_f64x2_add(y, wasm_f64x2_mul(b2, v2[q]));
            y = wasm_f64x2_add(y, wasm_f64x2_mul(b3, v3[q]));
            y = wasm_f64x2_add(y, wasm_f64x2_mul(b4, v4[q]));
            if constexpr (kLive < 0) {
                wasm_v128_store(out + i * outStride + 2 * q, y);
            } else {
                const v128_t square = wasm_f64x2_mul(y, y);
                wasm_v128_store(out + i * outStride, square);
                for (int j = 0; j < kLive; ++j) live[j] = wasm_f64x2_add(live[j], square);
                for (int j = 0; j < sums->old; ++j) {
                    wasm_v128_store(sums->oldAcc[j], wasm_f64x2_add(wasm_v128_load(sums->oldAcc[j]),
                                                                    wasm_v128_load(sums->oldSrc[j] +
                                                                                   i * outStride)));
                }
            }
            v4[q] = v3[q];
            v3[q] = v2[q];
            v2[q] = v1[q];
            v1[q] = v0;
        }
    }
    if constexpr (kLive > 0) {
        for (int j = 0; j < kLive; ++j) wasm_v128_store(sums->live[j], live[j]);
    }
    if constexpr (kDirect > 0) {
        stats->sum = sum;
        stats->max = max;
        stats->min = min;
        stats->fullScale +=
            int64_t{wasm_i32x4_extract_lane(count, 0)} + wasm_i32x4_extract_lane(count, 1);
    }
    for (int q = 0; q < kPairs; ++q) {
        wasm_v128_store(v1p + 2 * q, v1[q]);
        wasm_v128_store(v2p + 2 * q, v2[q]);
        wasm_v128_store(v3p + 2 * q, v3[q]);
        wasm_v128_store(v4p + 2 * q, v4[q]);
    }
}

// Adds `frames` rows of one lane pair to the accumulators of kJobs blocks, each from its
// own segment: independent chains side by side, each in the order of its frames.
template <int kJobs>
void sumPairs(double* const* acc, const double* const* src, int64_t frames, int64_t stride) {
    v128_t s[kJobs];
    for (int j = 0; j < kJobs; ++j) s[j] = wasm_v128_load(acc[j]);
    for (int64_t i = 0; i < frames; ++i) {
        for (int j = 0; j < kJobs; ++j)
            s[j] = wasm_f64x2_add(s[j], wasm_v128_load(src[j] + i * stride));
    }
    for (int j = 0; j < kJobs; ++j) wasm_v128_store(acc[j], s[j]);
}

void sumGroup(int jobs, double* const* acc, const double* const* src, int64_t frames,
              int64_t stride) {
    switch (jobs) {
        case 1: sumPairs<1>(acc, src, frames, stride); break;
        case 2: sumPairs<2>(acc, src, frames, stride); break;
        case 3: sumPairs<3>(acc, src, frames, stride); break;
        case 4: sumPairs<4>(acc, src, frames, stride); break;
        case 5: sumPairs<5>(acc, src, frames, stride); break;
        case 6: sumPairs<6>(acc, src, frames, stride); break;
        case 7: sumPairs<7>(acc, src, frames, stride); break;
        default: sumPairs<8>(acc, src, frames, stride); break;
    }
}

#endif

}  // namespace

Status FastLoudnessMeter::init(int channels, int samplerate, int fullScaleBits) {
    if constexpr (!exact()) return mFallback.init(channels, samplerate, fullScaleBits, false);
    // libebur128's limits (ebur128_init).
    if (channels < 1 || channels > 64 || samplerate < 16 || samplerate > 2822400) {
        return Status::failure("cannot start the loudness measurement");
    }
    mChannels = channels;
    mSums.assign(static_cast<size_t>(channels), 0.0);
    const int bits = fullScaleBits < 8 ? 8 : fullScaleBits > 32 ? 32 : fullScaleBits;
    mPositiveFullScale = static_cast<int32_t>((uint32_t{0x7FFFFFFF} >> (32 - bits)) << (32 - bits));

    mLanes = 0;
    for (int c = 0; c < channels; ++c) {
        const int type = channels == 6   ? kMap51[c]
                         : channels == 8 ? kMap71[c]
                                         : defaultChannel(channels, c);
        if (type == kUnused) continue;
        mLaneChannel[mLanes] = c;
        // calc_gating_block's weights: +1.5 dB (1.41) for M+-060, M+-090, M+-110.
        mLaneWeight[mLanes] = type == kLeftSurround || type == kRightSurround || type == kMp060 ||
                                      type == kMm060 || type == kMp090 || type == kMm090
                                  ? 1.41
                              : type == kDualMono ? 2.0
                                                  : 1.0;
        ++mLanes;
    }
    mUsedLanes = mLanes;
    if (mLanes % 2 != 0) {
        mLaneChannel[mLanes] = -1;  // a lane of silence
        mLaneWeight[mLanes] = 0.0;
        ++mLanes;
    }

    // ebur128_init_filter, the same operations in the same order.
    double k = std::tan(kPiF0Shelf / static_cast<double>(samplerate));
    const double a0 = 1.0 + k / kQShelf + k * k;
    const double pb0 = (kVh + kVb * k / kQShelf + k * k) / a0;
    const double pb1 = 2.0 * (k * k - kVh) / a0;
    const double pb2 = (kVh - kVb * k / kQShelf + k * k) / a0;
    const double pa1 = 2.0 * (k * k - 1.0) / a0;
    const double pa2 = (1.0 - k / kQShelf + k * k) / a0;
    k = std::tan(kPiF0HighPass / static_cast<double>(samplerate));
    const double ra1 = 2.0 * (k * k - 1.0) / (1.0 + k / kQHighPass + k * k);
    const double ra2 = (1.0 - k / kQHighPass + k * k) / (1.0 + k / kQHighPass + k * k);
    const double rb0 = 1.0, rb1 = -2.0, rb2 = 1.0, pa0 = 1.0, ra0 = 1.0;
    mB[0] = pb0 * rb0;
    mB[1] = pb0 * rb1 + pb1 * rb0;
    mB[2] = pb0 * rb2 + pb1 * rb1 + pb2 * rb0;
    mB[3] = pb1 * rb2 + pb2 * rb1;
    mB[4] = pb2 * rb2;
    mA[0] = pa0 * ra0;
    mA[1] = pa0 * ra1 + pa1 * ra0;
    mA[2] = pa0 * ra2 + pa1 * ra1 + pa2 * ra0;
    mA[3] = pa1 * ra2 + pa2 * ra1;
    mA[4] = pa2 * ra2;
    for (auto& row : mV) std::fill(std::begin(row), std::end(row), 0.0);

    // The ring of 3 s rounded up to whole segments (ebur128_init, window 3000 ms).
    mSegmentFrames = (samplerate + 5) / 10;
    int64_t ringFrames = static_cast<int64_t>(samplerate) * 3000 / 1000;
    if (ringFrames % mSegmentFrames != 0) {
        ringFrames = ringFrames + mSegmentFrames - ringFrames % mSegmentFrames;
    }
    mRingSegments = ringFrames / mSegmentFrames;
    // Below about 150 Hz the 3 s of a short-term block do not fit in the rounded ring:
    // libebur128 measures none (ebur128_energy_in_interval fails) and the range is 0.
    mShortTermBlocks = 30 <= mRingSegments;
    // A block that wraps around the ring sums its newer segments first and its older ones
    // after them, one segment per 100 ms: it ends at most a ring later than it is due, and
    // reads segments up to two rings old.
    mStoreSegments = 2 * mRingSegments + 2;
    mStore.assign(static_cast<size_t>(mStoreSegments * mSegmentFrames * mLanes), 0.0);
    mSubnormalSquares.assign(static_cast<size_t>(mStoreSegments), 0);
    mSegments = 0;
    mSegmentPos = 0;
    mGating.clear();
    mShortTerm.clear();
    mBlocks.clear();
    mShortTerms.clear();
    mReaders.clear();
    mReaders.reserve(32);
    mFrames = 0;
    mFullScale = 0;
    mPeak = 0;
    startJob(mGating, 4);
    if (mShortTermBlocks) startJob(mShortTerm, 30);
    startSegment();
    return Status::ok();
}

void FastLoudnessMeter::startJob(std::deque<Job>& jobs, int length) {
    Job job;
    job.first = mSegments;
    job.length = length;
    job.oldest = static_cast<int>(mRingSegments - mSegments % mRingSegments);
    jobs.push_back(job);
}

const double* FastLoudnessMeter::segmentData(int64_t segment) const {
    assert(segment < mSegments && segment > mSegments - mStoreSegments);
    return mStore.data() + (segment % mStoreSegments) * mSegmentFrames * mLanes;
}

Status FastLoudnessMeter::add(const int32_t* samples, int64_t frames) {
    if constexpr (!exact()) return mFallback.add(samples, frames);
    if (frames <= 0) return Status::ok();
    mFrames += frames;
#if defined(__x86_64__) && defined(__SSE2_MATH__)
    if (direct() > 0) {
        // DC offset, peak and full-scale count in the filter's loop.
        StereoStats stats;
        stats.positiveFullScale = mPositiveFullScale;
        filterCall(samples, frames, &stats);
        alignas(16) int64_t sums[2];
        alignas(16) int32_t max[4];
        alignas(16) int32_t min[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), stats.sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(max), stats.max);
        _mm_store_si128(reinterpret_cast<__m128i*>(min), stats.min);
        for (int c = 0; c < mChannels; ++c) {
            mSums[c] += static_cast<double>(sums[c]) / 2147483648.0;
            mPeak = std::max({mPeak, int64_t{max[c]}, -int64_t{min[c]}});
        }
        mFullScale += stats.fullScale;
        return Status::ok();
    }
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
    if (direct() > 0) {
        // DC offset, peak and full-scale count in the filter's loop.
        StereoStats stats;
        stats.positiveFullScale = mPositiveFullScale;
        filterCall(samples, frames, &stats);
        int64_t sums[2];
        int32_t max[4];
        int32_t min[4];
        wasm_v128_store(sums, stats.sum);
        wasm_v128_store(max, stats.max);
        wasm_v128_store(min, stats.min);
        for (int c = 0; c < mChannels; ++c) {
            mSums[c] += static_cast<double>(sums[c]) / 2147483648.0;
            mPeak = std::max({mPeak, int64_t{max[c]}, -int64_t{min[c]}});
        }
        mFullScale += stats.fullScale;
        return Status::ok();
    }
#endif
    // DC offset (per call, as LoudnessMeter adds it), full-scale count and sample peak.
    const auto channels = static_cast<size_t>(mChannels);
    const size_t n = static_cast<size_t>(frames) * channels;
    int64_t peak = mPeak;
    int64_t fullScale = 0;
    const int32_t positiveFullScale = mPositiveFullScale;
    size_t i = 0;
    int64_t sums[64] = {};
#if defined(__x86_64__) && defined(__SSE2_MATH__)
    // Four samples at a time, in periods of lcm(4, channels) samples: the sample at place
    // p of a period belongs to channel p % channels.
    // (Up to 16 channels; more take the loop below.)
    const size_t lcm = channels % 4 == 0   ? channels
                       : channels % 2 == 0 ? 2 * channels
                                           : 4 * channels;
    const size_t period = lcm <= 64 ? lcm : 0;
    __m128i acc[32];
    for (size_t k = 0; k < period / 2; ++k) acc[k] = _mm_setzero_si128();
    __m128i max = _mm_setzero_si128();
    __m128i min = _mm_setzero_si128();
    __m128i count = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi32(positiveFullScale - 1);
    const __m128i intMin = _mm_set1_epi32(INT32_MIN);
    int64_t counted = 0;
    for (; period > 0 && i + period <= n; i += period) {
        for (size_t k = 0; k < period / 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i) + k);
            const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), x);
            acc[2 * k] = _mm_add_epi64(acc[2 * k], _mm_unpacklo_epi32(x, negative));
            acc[2 * k + 1] = _mm_add_epi64(acc[2 * k + 1], _mm_unpackhi_epi32(x, negative));
            const __m128i above = _mm_cmpgt_epi32(x, max);
            max = _mm_or_si128(_mm_and_si128(above, x), _mm_andnot_si128(above, max));
            const __m128i below = _mm_cmpgt_epi32(min, x);
            min = _mm_or_si128(_mm_and_si128(below, x), _mm_andnot_si128(below, min));
            count = _mm_sub_epi32(
                count, _mm_or_si128(_mm_cmpgt_epi32(x, limit), _mm_cmpeq_epi32(x, intMin)));
        }
        if (++counted == (int64_t{1} << 24)) {  // before an int32 lane could overflow
            alignas(16) int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
            fullScale += int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
            count = _mm_setzero_si128();
            counted = 0;
        }
    }
    alignas(16) int64_t laneSums[64];
    for (size_t k = 0; k < period / 2; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(laneSums + 2 * k), acc[k]);
    }
    for (size_t p = 0; p < period && i > 0; ++p) sums[p % channels] += laneSums[p];
    alignas(16) int32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), max);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), min);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), count);
    for (int k = 0; k < 4; ++k) {
        peak = std::max({peak, int64_t{lanes[0][k]}, -int64_t{lanes[1][k]}});
        fullScale += lanes[2][k];
    }
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
    // The same in i32x4 (and i64x2 sums), periods of lcm(4, channels) samples.
    const size_t lcm = channels % 4 == 0   ? channels
                       : channels % 2 == 0 ? 2 * channels
                                           : 4 * channels;
    const size_t period = lcm <= 64 ? lcm : 0;
    v128_t acc[32];
    for (size_t k = 0; k < period / 2; ++k) acc[k] = wasm_i64x2_splat(0);
    v128_t max = wasm_i32x4_splat(0);
    v128_t min = wasm_i32x4_splat(0);
    v128_t count = wasm_i32x4_splat(0);
    const v128_t limit = wasm_i32x4_splat(positiveFullScale - 1);
    const v128_t intMin = wasm_i32x4_splat(INT32_MIN);
    int64_t counted = 0;
    for (; period > 0 && i + period <= n; i += period) {
        for (size_t k = 0; k < period / 4; ++k) {
            const v128_t x = wasm_v128_load(samples + i + 4 * k);
            acc[2 * k] = wasm_i64x2_add(acc[2 * k], wasm_i64x2_extend_low_i32x4(x));
            acc[2 * k + 1] = wasm_i64x2_add(acc[2 * k + 1], wasm_i64x2_extend_high_i32x4(x));
            max = wasm_i32x4_max(max, x);
            min = wasm_i32x4_min(min, x);
            count = wasm_i32x4_sub(count,
                                   wasm_v128_or(wasm_i32x4_gt(x, limit), wasm_i32x4_eq(x, intMin)));
        }
        if (++counted == (int64_t{1} << 24)) {  // before an int32 lane could overflow
            fullScale += int64_t{wasm_i32x4_extract_lane(count, 0)} +
                         wasm_i32x4_extract_lane(count, 1) + wasm_i32x4_extract_lane(count, 2) +
                         wasm_i32x4_extract_lane(count, 3);
            count = wasm_i32x4_splat(0);
            counted = 0;
        }
    }
    int64_t laneSums[64];
    for (size_t k = 0; k < period / 2; ++k) wasm_v128_store(laneSums + 2 * k, acc[k]);
    for (size_t p = 0; p < period && i > 0; ++p) sums[p % channels] += laneSums[p];
    int32_t lanes[3][4];
    wasm_v128_store(lanes[0], max);
    wasm_v128_store(lanes[1], min);
    wasm_v128_store(lanes[2], count);
    for (int k = 0; k < 4; ++k) {
        peak = std::max({peak, int64_t{lanes[0][k]}, -int64_t{lanes[1][k]}});
        fullScale += lanes[2][k];
    }
#endif
    for (; i < n; ++i) {
        const int64_t x = samples[i];
        sums[i % channels] += x;
        peak = std::max(peak, x < 0 ? -x : x);
        fullScale += samples[i] >= positiveFullScale || samples[i] == INT32_MIN;
    }
    for (size_t c = 0; c < channels; ++c) mSums[c] += static_cast<double>(sums[c]) / 2147483648.0;
    mPeak = peak;
    mFullScale += fullScale;
    filterCall(samples, frames, nullptr);
    return Status::ok();
}

void FastLoudnessMeter::filterCall(const int32_t* samples, int64_t frames, void* stats) {
    while (frames > 0) {
        const int64_t chunk = std::min(frames, mSegmentFrames - mSegmentPos);
        filterChunk(samples, chunk, stats);
        samples += chunk * mChannels;
        frames -= chunk;
        mSegmentPos += chunk;
        if (mSegmentPos == mSegmentFrames) endSegment();
    }
}

double* FastLoudnessMeter::slot(int64_t segment) {
    return mStore.data() + (segment % mStoreSegments) * mSegmentFrames * mLanes;
}

#if defined(__x86_64__) && defined(__SSE2_MATH__)
// Filter, squares and block sums of a mono or stereo stream in one loop. False when the
// squares are still to be done (without flush-to-zero) and summed.
template <int kDirect>
bool FastLoudnessMeter::fusedChunk(const int32_t* samples, int64_t frames, double* out,
                                   void* stats) {
    StereoStats* figures = static_cast<StereoStats*>(stats);
    // In the fused loop every square and every sum is 0 or normal, so that flush-to-zero
    // cannot touch them (however a processor reads it): a subnormal sum so far, or a
    // subnormal square in an older segment to add, takes the long way.
    bool subnormal = false;
    for (size_t j = 0; j < mReaders.size(); ++j) {
        const double* acc = mReaders[j].job->acc;
        subnormal = subnormal || isSubnormal(acc[0]) || isSubnormal(acc[1]) ||
                    (j >= mLive &&
                     mSubnormalSquares[static_cast<size_t>(mReaders[j].segment % mStoreSegments)]);
    }
    if (subnormal || mLive > 8 || mReaders.size() - mLive > 8) {
        filterLanes<1, kDirect>(samples, frames, kDirect, mLaneChannel, out, 2, mV[0], mV[1], mV[2],
                                mV[3], mA, mB, figures);
        return false;
    }
    // The state before, in case the squares must be done again.
    alignas(16) double state[4][2];
    for (int k = 0; k < 4; ++k) std::copy(mV[k], mV[k] + 2, state[k]);
    FusedSums sums;
    double saved[16][2];
    for (size_t j = 0; j < mReaders.size(); ++j) {
        std::copy(mReaders[j].job->acc, mReaders[j].job->acc + 2, saved[j]);
        if (j < mLive) {
            sums.live[j] = mReaders[j].job->acc;
        } else {
            sums.oldAcc[sums.old] = mReaders[j].job->acc;
            sums.oldSrc[sums.old] = slot(mReaders[j].segment) + mSegmentPos * 2;
            ++sums.old;
        }
    }
    const auto run = [&](auto kernel) {
        return kernel(samples, frames, kDirect, mLaneChannel, out, 2, mV[0], mV[1], mV[2], mV[3],
                      mA, mB, figures, &sums);
    };
    bool tiny = false;
    switch (mLive) {
        case 0: tiny = run(filterLanes<1, kDirect, 0>); break;
        case 1: tiny = run(filterLanes<1, kDirect, 1>); break;
        case 2: tiny = run(filterLanes<1, kDirect, 2>); break;
        case 3: tiny = run(filterLanes<1, kDirect, 3>); break;
        case 4: tiny = run(filterLanes<1, kDirect, 4>); break;
        case 5: tiny = run(filterLanes<1, kDirect, 5>); break;
        case 6: tiny = run(filterLanes<1, kDirect, 6>); break;
        case 7: tiny = run(filterLanes<1, kDirect, 7>); break;
        default: tiny = run(filterLanes<1, kDirect, 8>); break;
    }
    if (!tiny) return true;
    for (int k = 0; k < 4; ++k) std::copy(state[k], state[k] + 2, mV[k]);
    for (size_t j = 0; j < mReaders.size(); ++j) {
        std::copy(saved[j], saved[j] + 2, mReaders[j].job->acc);
    }
    StereoStats again;  // counted already
    filterLanes<1, kDirect>(samples, frames, kDirect, mLaneChannel, out, 2, mV[0], mV[1], mV[2],
                            mV[3], mA, mB, &again);
    return false;
}
#endif

#if defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
// Filter, squares and block sums of a mono or stereo stream in one loop (up to 8 blocks
// of each kind). False when the squares are still to be done and summed.
template <int kDirect>
bool FastLoudnessMeter::fusedChunk(const int32_t* samples, int64_t frames, double* out,
                                   void* stats) {
    StereoStats* figures = static_cast<StereoStats*>(stats);
    if (mLive > 8 || mReaders.size() - mLive > 8) {
        filterLanes<1, kDirect>(samples, frames, kDirect, mLaneChannel, out, 2, mV[0], mV[1], mV[2],
                                mV[3], mA, mB, figures);
        return false;
    }
    FusedSums sums;
    for (size_t j = 0; j < mReaders.size(); ++j) {
        if (j < mLive) {
            sums.live[j] = mReaders[j].job->acc;
        } else {
            sums.oldAcc[sums.old] = mReaders[j].job->acc;
            sums.oldSrc[sums.old] = slot(mReaders[j].segment) + mSegmentPos * 2;
            ++sums.old;
        }
    }
    const auto run = [&](auto kernel) {
        kernel(samples, frames, kDirect, mLaneChannel, out, 2, mV[0], mV[1], mV[2], mV[3], mA, mB,
               figures, &sums);
    };
    switch (mLive) {
        case 0: run(filterLanes<1, kDirect, 0>); break;
        case 1: run(filterLanes<1, kDirect, 1>); break;
        case 2: run(filterLanes<1, kDirect, 2>); break;
        case 3: run(filterLanes<1, kDirect, 3>); break;
        case 4: run(filterLanes<1, kDirect, 4>); break;
        case 5: run(filterLanes<1, kDirect, 5>); break;
        case 6: run(filterLanes<1, kDirect, 6>); break;
        case 7: run(filterLanes<1, kDirect, 7>); break;
        default: run(filterLanes<1, kDirect, 8>); break;
    }
    return true;
}
#endif

void FastLoudnessMeter::filterChunk(const int32_t* samples, int64_t frames, void* stats) {
#if defined(__x86_64__) && defined(__SSE2_MATH__)
    double* out = slot(mSegments) + mSegmentPos * mLanes;
    // libebur128's filter runs with flush-to-zero (not denormals-are-zero): so does this.
    const unsigned int csr = _mm_getcsr();
    _mm_setcsr(csr | _MM_FLUSH_ZERO_ON);
    bool done = false;
    if (direct() == 2) {
        done = fusedChunk<2>(samples, frames, out, stats);
    } else if (direct() == 1) {
        done = fusedChunk<1>(samples, frames, out, stats);
    } else {
        for (int p = 0; p < mLanes / 2; p += 4) {
            const int pairs = std::min(4, mLanes / 2 - p);
            const int l = 2 * p;
            const auto run = [&](auto kernel) {
                kernel(samples, frames, mChannels, mLaneChannel + l, out + l, mLanes, mV[0] + l,
                       mV[1] + l, mV[2] + l, mV[3] + l, mA, mB, nullptr, nullptr);
            };
            switch (pairs) {
                case 1: run(filterLanes<1, 0>); break;
                case 2: run(filterLanes<2, 0>); break;
                case 3: run(filterLanes<3, 0>); break;
                default: run(filterLanes<4, 0>); break;
            }
        }
    }
    _mm_setcsr(csr);
    if (done) return;
    // The squares as calc_gating_block computes them: without flush-to-zero.
    const int64_t count = frames * mLanes;
    bool subnormal = false;
    for (int64_t i = 0; i < count; ++i) {
        out[i] = out[i] * out[i];
        subnormal = subnormal || isSubnormal(out[i]);
    }
    if (subnormal) mSubnormalSquares[static_cast<size_t>(mSegments % mStoreSegments)] = 1;
    sumRange(frames);
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
    double* out = slot(mSegments) + mSegmentPos * mLanes;
    bool done = false;
    if (direct() == 2) {
        done = fusedChunk<2>(samples, frames, out, stats);
    } else if (direct() == 1) {
        done = fusedChunk<1>(samples, frames, out, stats);
    } else {
        for (int p = 0; p < mLanes / 2; p += 4) {
            const int pairs = std::min(4, mLanes / 2 - p);
            const int l = 2 * p;
            const auto run = [&](auto kernel) {
                kernel(samples, frames, mChannels, mLaneChannel + l, out + l, mLanes, mV[0] + l,
                       mV[1] + l, mV[2] + l, mV[3] + l, mA, mB, nullptr, nullptr);
            };
            switch (pairs) {
                case 1: run(filterLanes<1, 0>); break;
                case 2: run(filterLanes<2, 0>); break;
                case 3: run(filterLanes<3, 0>); break;
                default: run(filterLanes<4, 0>); break;
            }
        }
    }
    // libebur128's manual flush (FLUSH_MANUALLY) at the end of each call of its filter,
    // that is of each piece of an add() call up to a 100 ms boundary: this chunk.
    for (auto& row : mV) {
        for (int l = 0; l < mLanes; ++l) row[l] = std::fabs(row[l]) < DBL_MIN ? 0.0 : row[l];
    }
    if (done) return;
    const int64_t count = frames * mLanes;
    for (int64_t i = 0; i < count; ++i) out[i] = out[i] * out[i];
    sumRange(frames);
#else
    (void)samples;
    (void)frames;
    (void)stats;
#endif
}

// The blocks that sum the segment now written (first) or an older one along with it.
void FastLoudnessMeter::startSegment() {
    mSubnormalSquares[static_cast<size_t>(mSegments % mStoreSegments)] = 0;
    mReaders.clear();
    for (std::deque<Job>* jobs : {&mGating, &mShortTerm}) {
        for (Job& job : *jobs) {
            if (job.step == job.length) continue;
            const int64_t segment = job.segmentAt(job.step);
            if (segment <= mSegments) mReaders.push_back({&job, segment});
        }
    }
    std::stable_partition(mReaders.begin(), mReaders.end(),
                          [this](const Reader& r) { return r.segment == mSegments; });
    mLive = 0;
    while (mLive < mReaders.size() && mReaders[mLive].segment == mSegments) ++mLive;
}

void FastLoudnessMeter::endSegment() {
    for (const Reader& reader : mReaders) ++reader.job->step;
    ++mSegments;
    mSegmentPos = 0;
    const auto done = [](std::deque<Job>& jobs, std::vector<double>& list, auto energy) {
        while (!jobs.empty() && jobs.front().step == jobs.front().length) {
            list.push_back(energy(jobs.front()));
            jobs.pop_front();
        }
    };
    const auto energy = [this](const Job& job) { return blockEnergy(job); };
    done(mGating, mBlocks, energy);
    done(mShortTerm, mShortTerms, energy);
    startJob(mGating, 4);
    if (mShortTermBlocks && mSegments % 10 == 0) startJob(mShortTerm, 30);
    startSegment();
}

// Adds frames [mSegmentPos, mSegmentPos + frames) of the readers' segments to their sums.
void FastLoudnessMeter::sumRange(int64_t frames) {
#if (defined(__x86_64__) && defined(__SSE2_MATH__)) || \
    (defined(__EMSCRIPTEN__) && defined(__wasm_simd128__))
    double* acc[8];
    const double* src[8];
    for (size_t g = 0; g < mReaders.size(); g += 8) {
        const int jobs = static_cast<int>(std::min<size_t>(8, mReaders.size() - g));
        for (int l = 0; l < mLanes; l += 2) {
            for (int j = 0; j < jobs; ++j) {
                const Reader& reader = mReaders[g + j];
                acc[j] = reader.job->acc + l;
                src[j] = slot(reader.segment) + mSegmentPos * mLanes + l;
            }
            sumGroup(jobs, acc, src, frames, mLanes);
        }
    }
#else
    (void)frames;
#endif
}

double FastLoudnessMeter::blockEnergy(const Job& job) const {
    double sum = 0.0;
    for (int l = 0; l < mUsedLanes; ++l) {
        double channelSum = job.acc[l];
        if (mLaneWeight[l] != 1.0) channelSum *= mLaneWeight[l];
        sum += channelSum;
    }
    return sum / static_cast<double>(job.length * mSegmentFrames);
}

// The rest of a block that is due, as calc_gating_block would add it now.
void FastLoudnessMeter::completeJob(Job& job, int64_t from) const {
    for (; job.step < job.length; ++job.step, from = 0) {
        const double* data = segmentData(job.segmentAt(job.step));
        for (int l = 0; l < mUsedLanes; ++l) {
            double s = job.acc[l];
            for (int64_t i = from; i < mSegmentFrames; ++i) s += data[i * mLanes + l];
            job.acc[l] = s;
        }
    }
}

void FastLoudnessMeter::energies(std::vector<double>& blocks,
                                 std::vector<double>& shortTerms) const {
    blocks = mBlocks;
    shortTerms = mShortTerms;
    if constexpr (!exact()) return;
    // The blocks that are due but still summing their older segments.
    const auto flush = [&](const std::deque<Job>& jobs, std::vector<double>& list) {
        for (const Job& due : jobs) {
            if (due.first + due.length > mSegments) break;
            // A block reading an older segment along with the current one has added the
            // frames written so far.
            const bool reading = std::any_of(mReaders.begin(), mReaders.end(),
                                             [&](const Reader& r) { return r.job == &due; });
            Job job = due;
            completeJob(job, reading ? mSegmentPos : 0);
            list.push_back(blockEnergy(job));
        }
    };
    flush(mGating, blocks);
    flush(mShortTerm, shortTerms);
}

Status FastLoudnessMeter::result(LoudnessResult& out) const {
    if constexpr (!exact()) return mFallback.result(out);
    // Below the absolute gate a block does not count (libebur128 does not keep it).
    std::vector<double> blocks;
    std::vector<double> shortTerms;
    energies(blocks, shortTerms);
    const auto gate = [](std::vector<double>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](double z) { return !(z >= kAbsoluteGate); }),
                   list.end());
    };
    gate(blocks);
    gate(shortTerms);

    // ebur128_loudness_global and ebur128_relative_threshold.
    double relative = 0.0;
    for (double z : blocks) relative += z;
    if (blocks.empty()) {
        out.integratedLufs = -HUGE_VAL;
        out.gatingThresholdLufs = -HUGE_VAL;
    } else {
        relative /= static_cast<double>(blocks.size());
        relative *= kRelativeGateFactor;
        double gated = 0.0;
        size_t above = 0;
        for (double z : blocks) {
            if (z >= relative) {
                ++above;
                gated += z;
            }
        }
        if (above == 0) {
            out.integratedLufs = -HUGE_VAL;
        } else {
            gated /= static_cast<double>(above);
            out.integratedLufs = energyToLoudness(gated);
        }
        out.gatingThresholdLufs = energyToLoudness(relative);
        if (!std::isfinite(out.integratedLufs)) out.gatingThresholdLufs = -HUGE_VAL;
    }

    // ebur128_loudness_range.
    out.rangeLu = 0.0;
    if (!shortTerms.empty()) {
        std::sort(shortTerms.begin(), shortTerms.end());
        double power = 0.0;
        for (double z : shortTerms) power += z;
        power /= static_cast<double>(shortTerms.size());
        const double integrated = kMinusTwentyDecibels * power;
        size_t start = 0;
        while (start < shortTerms.size() && shortTerms[start] < integrated) ++start;
        const size_t size = shortTerms.size() - start;
        if (size > 0) {
            const double high =
                shortTerms[start + static_cast<size_t>(static_cast<double>(size - 1) * 0.95 + 0.5)];
            const double low =
                shortTerms[start + static_cast<size_t>(static_cast<double>(size - 1) * 0.1 + 0.5)];
            out.rangeLu = energyToLoudness(high) - energyToLoudness(low);
        }
    }

    out.samplePeakDbfs = toDb(static_cast<double>(mPeak) / 2147483648.0);
    out.dcOffset.assign(mSums.size(), 0.0);
    for (size_t c = 0; c < mSums.size() && mFrames > 0; ++c) {
        out.dcOffset[c] = mSums[c] / static_cast<double>(mFrames);
    }
    out.fullScaleSamples = mFullScale;
    return Status::ok();
}

}  // namespace sn
