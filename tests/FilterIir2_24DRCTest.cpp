// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "FilterIir2_24DRC.h"

using Coeff = FilterIir2_24DRC::FiltIir2Coeff;
using History = FilterIir2_24DRC::FiltIir2History;

// Comparison and printing for the plain records, at the records' own (global) scope so
// that GoogleTest finds them.
static bool operator==(const Coeff& a, const Coeff& b) {
    // Exact, field-by-field equality with no tolerance: the tests that use it claim bit-exact
    // coefficients, and History below is compared the same way.
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
static bool operator==(const History& a, const History& b) {
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
}
// GoogleTest templates call this when an assertion fails, and testing::PrintToString calls it for
// the trace text, so the attribute keeps a static function without a direct caller from raising an
// unused warning.
[[maybe_unused]] static void PrintTo(const Coeff& c, std::ostream* os) {
    *os << "{" << c.b0 << ", " << c.b1 << ", " << c.b2 << ", " << c.a1 << ", " << c.a2 << "}";
}
[[maybe_unused]] static void PrintTo(const History& h, std::ostream* os) {
    *os << "{x1 " << h.x1 << ", x2 " << h.x2 << ", y1 " << h.y1 << ", y2 " << h.y2 << "}";
}

namespace {

// Bounds of a signed 24-bit sample held in an int: 2^23 - 1 and -2^23. The samples sit in the low
// bits with the sign extended, not in the top 24 bits.
constexpr int32_t kMax24 = 8388607;
constexpr int32_t kMin24 = -8388608;

// The 24-bit routines, so one table can drive all of them.
enum class Route24 { kFine, kLoop, kSimd };

// Gives the text for SCOPED_TRACE, so that a failure in a table-driven test says which route
// produced it.
const char* name(Route24 r) {
    switch (r) {
        case Route24::kFine: return "processFilter_long_LR";
        case Route24::kLoop: return "processFilter_long_LR_LOOP";
        case Route24::kSimd: return "processFilter_long_LR_NEON_LOOP_InnerTAP";
    }
    // Reached only by a value outside the enumerators; it gives every path a return.
    return "?";
}

// Runs interleaved stereo frames through one route, frame by frame for the fine step and as
// one block otherwise.
void run24(FilterIir2_24DRC& f, Route24 route, std::vector<int>& buf) {
    // The buffer is left, right, left, right, so a frame is two ints. Every route filters in place
    // and keeps its history in f, so a second call on the same object continues the signal.
    const int frames = static_cast<int>(buf.size() / 2);
    switch (route) {
        case Route24::kFine:
            for (int i = 0; i < frames; ++i) f.processFilter_long_LR(&buf[2 * i]);
            break;
        case Route24::kLoop: f.processFilter_long_LR_LOOP(frames, buf.data()); break;
        case Route24::kSimd: f.processFilter_long_LR_NEON_LOOP_InnerTAP(frames, buf.data()); break;
    }
}

// Interleaves two channels. The length comes from left, so right must hold at least as many
// samples.
std::vector<int> stereo(const std::vector<int>& left, const std::vector<int>& right) {
    std::vector<int> buf;
    for (size_t i = 0; i < left.size(); ++i) {
        buf.push_back(left[i]);
        buf.push_back(right[i]);
    }
    return buf;
}

// Picks one channel out of an interleaved buffer: ch 0 is left, 1 is right. count is in frames and
// must not exceed buf.size() / 2.
std::vector<int> channel(const std::vector<int>& buf, int ch, size_t count) {
    std::vector<int> out;
    for (size_t i = 0; i < count; ++i) out.push_back(buf[2 * i + static_cast<size_t>(ch)]);
    return out;
}

// ---------------------------------------------------------------------------------------
// Constants and construction

TEST(FilterIir2Constants, Limits) {
    // These are the ends of a 16-bit sample with 13 more fractional bits: shifted right by 13,
    // 2^28 - 1 gives 32767 and -2^28 gives -32768. That is why the range is not symmetric.
    EXPECT_EQ(FilterIir2_24DRC::MAX_INT_Q28, (1 << 28) - 1);
    EXPECT_EQ(FilterIir2_24DRC::MIN_INT_Q28, -(1 << 28));
    EXPECT_EQ(FilterIir2_24DRC::MAX_INT_Q30, 1 << 30);  // the Q30 unit, not 2^30 - 1
}

TEST(FilterIir2Constants, FreshObjectHoldsDefaultsAndZeroHistory) {
    const FilterIir2_24DRC f;
    // The sets held after construction are the same ones that RateSelection expects for rates
    // without a set of their own.
    EXPECT_EQ(f.getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_44k);
    EXPECT_EQ(f.getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_96k);
    EXPECT_EQ(f.getHistory(), History{});
    EXPECT_EQ(f.getHistory24(0), History{});
    EXPECT_EQ(f.getHistory24(1), History{});
}

// Each built-in set is rebuilt from its design rule: a 350 Hz second-order Butterworth
// high-pass by the prewarped bilinear transform, scaled to Q14 or Q20, then rounded to
// nearest or truncated toward zero (the rule of each set).
enum class Quant { kNearest, kTowardZero };
// One built-in set with the inputs of its design: the sampling rate, the number of fractional bits
// q, and the rounding rule that reproduces its integers.
struct DesignCase {
    const char* name;
    const Coeff* coeff;
    double fs;
    int q;
    Quant quant;
};
const DesignCase kDesignCases[] = {
    {"16_44k", &FilterIir2_24DRC::DefaultFiltCoeff16_44k, 44100.0, 14, Quant::kNearest},
    {"16_96k", &FilterIir2_24DRC::DefaultFiltCoeff16_96k, 96000.0, 14, Quant::kNearest},
    {"24_48k", &FilterIir2_24DRC::DefaultFiltCoeff24_48k, 48000.0, 20, Quant::kNearest},
    {"24_96k", &FilterIir2_24DRC::DefaultFiltCoeff24_96k, 96000.0, 20, Quant::kTowardZero},
    {"24_192k", &FilterIir2_24DRC::DefaultFiltCoeff24_192k, 192000.0, 20, Quant::kTowardZero},
};

TEST(FilterIir2Constants, BuiltInSetsRebuildFromTheirDesign) {
    for (const DesignCase& c : kDesignCases) {
        SCOPED_TRACE(c.name);
        // k is the prewarped corner, which puts the -3 dB point at 350 Hz despite the frequency
        // warping of the bilinear transform. For 44100 Hz, k is about 0.02494 and norm about
        // 0.96535, so b0 is 15816.35 in Q14 and rounds to 15816.
        const double k = std::tan(std::numbers::pi * 350.0 / c.fs);
        const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
        const double unit = std::ldexp(1.0, c.q);
        // The two rules differ for the negative coefficients as well: truncation moves them up
        // toward zero, where a floor or an arithmetic shift would move them down.
        auto quantize = [&](double v) {
            const double scaled = v * unit;
            return static_cast<int32_t>(c.quant == Quant::kNearest ? std::round(scaled)
                                                                   : std::trunc(scaled));
        };
        // Order is b0, b1, b2, a1, a2. The feedback terms are in the form 1 + a1 z^-1 + a2 z^-2,
        // so a1 is negative here and the filter step subtracts the feedback sum.
        const Coeff rebuilt = {quantize(norm), quantize(-2.0 * norm), quantize(norm),
                               quantize(2.0 * (k * k - 1.0) * norm),
                               quantize((1.0 - std::numbers::sqrt2 * k + k * k) * norm)};
        EXPECT_EQ(*c.coeff, rebuilt);
    }
}

// ---------------------------------------------------------------------------------------
// Frequency-response properties of the built-in sets (model checks with tolerances, apart
// from the bit-exact tests).

double magnitude(const Coeff& c, int q, double f, double fs) {
    // Evaluates the transfer function on the unit circle, with z1 standing for z^-1 at frequency
    // f. Dividing by 2^q undoes the fixed-point scale; the leading 1 of the denominator is implied
    // and not stored in the record.
    const double unit = std::ldexp(1.0, q);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    const double b0 = c.b0 / unit, b1 = c.b1 / unit, b2 = c.b2 / unit;
    const double a1 = c.a1 / unit, a2 = c.a2 / unit;
    const std::complex<double> num = b0 + (b1 + b2 * z1) * z1;
    const std::complex<double> den = 1.0 + (a1 + a2 * z1) * z1;
    return std::abs(num / den);
}

double minus3dbPoint(const Coeff& c, int q, double fs) {
    double lo = 10.0, hi = 2000.0;  // |H| rises monotonically through this band
    // Bisection: lo stays on the side below sqrt(0.5) and hi on the other, and the conditional
    // expression selects which bound is assigned. Sixty halvings shrink the 1990 Hz interval to
    // the resolution of a double, so returning lo rather than hi makes no practical difference.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (magnitude(c, q, mid, fs) < std::sqrt(0.5) ? lo : hi) = mid;
    }
    return lo;
}

TEST(FilterIir2Response, MinusThreeDecibelPoints) {
    // fs is the rate at which the set is run, which need not be the rate it was designed for.
    struct Case {
        const Coeff* coeff;
        int q;
        double fs;
        double cornerHz;
    };
    // A digital filter's corner is a fixed fraction of the sampling rate, so a set run at another
    // rate scales with it: 341 Hz at 44100 becomes 341 * 48000 / 44100 = 371 Hz, and 349 Hz at
    // 96000 becomes 160 Hz at 44100.
    const Case kCases[] = {
        {&FilterIir2_24DRC::DefaultFiltCoeff16_44k, 14, 44100.0, 341.0},
        {&FilterIir2_24DRC::DefaultFiltCoeff16_96k, 14, 96000.0, 389.0},
        {&FilterIir2_24DRC::DefaultFiltCoeff24_48k, 20, 48000.0, 350.0},
        {&FilterIir2_24DRC::DefaultFiltCoeff24_96k, 20, 96000.0, 349.0},
        {&FilterIir2_24DRC::DefaultFiltCoeff24_192k, 20, 192000.0, 347.0},
        // Rates without a set of their own get the fallback set, and its corner moves.
        {&FilterIir2_24DRC::DefaultFiltCoeff16_44k, 14, 48000.0, 371.0},
        {&FilterIir2_24DRC::DefaultFiltCoeff24_96k, 20, 44100.0, 160.0},
        {&FilterIir2_24DRC::DefaultFiltCoeff24_96k, 20, 88200.0, 321.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "fs " << c.fs << " expected " << c.cornerHz);
        EXPECT_NEAR(minus3dbPoint(*c.coeff, c.q, c.fs), c.cornerHz, 1.0);
    }
}

TEST(FilterIir2Response, PassbandNyquistAndDcGain) {
    // DC gain (b0 + b1 + b2) / (unit + a1 + a2) is exactly 1 / dcDenominator.
    struct Case {
        const char* name;
        const Coeff* coeff;
        int q;
        double fs;
        // An ideal high-pass has b0 + b1 + b2 = 0; rounding the coefficients leaves a small
        // remainder and thus a small gain at DC. A negative value means that a constant input
        // comes out with its sign reversed.
        int64_t dcDenominator;
    };
    const Case kCases[] = {
        {"16_44k", &FilterIir2_24DRC::DefaultFiltCoeff16_44k, 14, 44100.0, -39},
        {"16_96k", &FilterIir2_24DRC::DefaultFiltCoeff16_96k, 14, 96000.0, 9},
        {"24_48k", &FilterIir2_24DRC::DefaultFiltCoeff24_48k, 20, 48000.0, 2132},
        {"24_96k", &FilterIir2_24DRC::DefaultFiltCoeff24_96k, 20, 96000.0, -541},
        {"24_192k", &FilterIir2_24DRC::DefaultFiltCoeff24_192k, 20, 192000.0, -136},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Coeff& k = *c.coeff;
        EXPECT_EQ(k.b0, k.b2);
        // The int64_t operand comes first, so the whole left-to-right sum is formed in 64 bits.
        const int64_t num = int64_t{k.b0} + k.b1 + k.b2;
        const int64_t den = (int64_t{1} << c.q) + k.a1 + k.a2;
        // Cross-multiplied so the ratio is checked in integers without a tolerance. For 16_44k the
        // numerator is 2 * 15816 - 31633 = -1 and the denominator is 39, which gives a gain of
        // -1/39.
        EXPECT_EQ(num * c.dcDenominator, den);
        // 1000 Hz is nearly three times the corner. A second-order Butterworth with its corner at
        // 350 Hz is still about 0.065 dB down there, hence the wider tolerance than at Nyquist.
        EXPECT_NEAR(20.0 * std::log10(magnitude(k, c.q, 1000.0, c.fs)), 0.0, 0.15);
        EXPECT_NEAR(20.0 * std::log10(magnitude(k, c.q, c.fs / 2.0, c.fs)), 0.0, 1e-3);
    }
}

// ---------------------------------------------------------------------------------------
// 16-bit filter

TEST(FilterIir2_16, ConstantInputStepResponseAndSettling) {
    // settled follows from the DC gains in PassbandNyquistAndDcGain: 10000 / -39 is about -256.4
    // and the final right shift rounds down to -257, while 10000 / 9 is about 1111.1 and gives
    // 1111. Both sample counts are a tenth of a second at the design rate.
    struct Case {
        const char* name;
        const Coeff* coeff;
        std::vector<short> head;  // first outputs; empty when not pinned
        short settled;
        int samples;
    };
    const Case kCases[] = {
        {"16_44k",
         &FilterIir2_24DRC::DefaultFiltCoeff16_44k,
         {9653, 8972, 8315, 7683, 7074, 6490},
         -257,
         4410},
        {"16_96k", &FilterIir2_24DRC::DefaultFiltCoeff16_96k, {}, 1111, 9600},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FilterIir2_24DRC f;
        f.setFiltCoeff(*c.coeff);
        std::vector<short> out;
        for (int i = 0; i < c.samples; ++i) out.push_back(f.process(10000));
        // With an empty head both sides are empty vectors, so the 16_96k case checks the settled
        // value alone.
        EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + static_cast<long>(c.head.size())),
                  c.head);
        // The whole last stretch must hold the value, so an output that still drifts or toggles by
        // one step fails.
        for (int i = c.samples - 100; i < c.samples; ++i) ASSERT_EQ(out[i], c.settled) << i;
    }
}

// The clamp applies to the returned sample, not to the stored Q28 value, so the feedback keeps
// working from the true result.
TEST(FilterIir2_16, AlternatingFullScaleSaturatesWhileHistoryKeepsTheValue) {
    FilterIir2_24DRC f;
    const short in[] = {32767, -32768, 32767, -32768, 32767, -32768};
    const short expected[] = {31631, -32768, 31711, -32768, 31790, -32768};
    for (size_t i = 0; i < std::size(in); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.process(in[i]), expected[i]);
        if (in[i] < 0) {
            // On the second sample y1 is about -277.4 million, below -2^28 = -268435456. Shifted
            // right by 13 it is -33864, which the output clamps to -32768.
            EXPECT_LT(f.getHistory().y1, FilterIir2_24DRC::MIN_INT_Q28);  // unsaturated
        }
    }
}

TEST(FilterIir2_16, WalksMatchTheSingleStep) {
    std::mt19937 rng(7);
    // The numbers drawn by a distribution may differ between standard libraries. That is harmless
    // here because the expected output is computed from the same input.
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<short> in(257);
    for (short& s : in) s = static_cast<short>(dist(rng));

    // Three objects, because each one carries its own history; sharing one would let the first
    // walk change the results of the next.
    FilterIir2_24DRC single, mono, inter;
    std::vector<short> expected;
    for (short s : in) expected.push_back(single.process(s));

    std::vector<short> monoOut(in.size());
    mono.processFrameMono(in.data(), monoOut.data(), static_cast<int>(in.size()));
    EXPECT_EQ(monoOut, expected);

    // Interleaved: the samples sit at even positions, the odd positions are not touched.
    std::vector<short> interIn(2 * in.size(), 0), interOut(2 * in.size(), 1234);
    for (size_t i = 0; i < in.size(); ++i) interIn[2 * i] = in[i];
    // The count given to the interleaved walk is the number of array elements, not of frames, so
    // it is twice the number of filtered samples.
    inter.processFrameInterleaved(interIn.data(), interOut.data(),
                                  static_cast<int>(interIn.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(interOut[2 * i], expected[i]) << i;
        ASSERT_EQ(interOut[2 * i + 1], 1234) << i;
    }
    // Equal outputs alone could hide a difference below the output's last bit; equal histories
    // show that later calls will agree too.
    EXPECT_EQ(mono.getHistory(), single.getHistory());
    EXPECT_EQ(inter.getHistory(), single.getHistory());

    // In place gives the same result.
    FilterIir2_24DRC inPlace;
    // Filtering in place works only if each input is read before its output is stored and the past
    // samples come from the history, not from the buffer.
    std::vector<short> buf = in;
    inPlace.processFrameMono(buf.data(), buf.data(), static_cast<int>(buf.size()));
    EXPECT_EQ(buf, expected);
}

TEST(FilterIir2_16, InterleavedOddCountFiltersEvenIndicesOnly) {
    FilterIir2_24DRC f, ref;
    short in[5] = {1000, 2000, -3000, 4000, 5000};
    short out[5] = {-1, -2, -3, -4, -5};
    // With five elements, indices 0, 2 and 4 are filtered. ref must be stepped once for each of
    // them and in this order, since every process call advances its history.
    f.processFrameInterleaved(in, out, 5);
    EXPECT_EQ(out[0], ref.process(1000));
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[2], ref.process(-3000));
    EXPECT_EQ(out[3], -4);
    EXPECT_EQ(out[4], ref.process(5000));
    EXPECT_EQ(f.getHistory(), ref.getHistory());
}

TEST(FilterIir2_16, NonPositiveCountsDoNothing) {
    for (int count : {0, -1, -7}) {
        SCOPED_TRACE(count);
        FilterIir2_24DRC f;
        // Makes the history nonzero, so that a call which cleared it or ran a step would be
        // noticed. The 16-bit and the int overloads work on this same history.
        f.process(12345);
        const History before = f.getHistory();
        short in16[2] = {1000, 2000}, out16[2] = {7, 8};
        f.processFrameInterleaved(in16, out16, count);
        f.processFrameMono(in16, out16, count);
        int in32[2] = {1000, 2000}, out32[2] = {7, 8};
        f.processFrameInterleaved(in32, out32, count);
        f.processFrameMono(in32, out32, count);
        EXPECT_EQ(out16[0], 7);
        EXPECT_EQ(out16[1], 8);
        EXPECT_EQ(out32[0], 7);
        EXPECT_EQ(out32[1], 8);
        EXPECT_EQ(f.getHistory(), before);
    }
}

// A record whose |b0| + |b1| + |b2| exceeds 65535 would overflow a 32-bit feed-forward
// sum at full scale; the sum is formed in 64 bits.
TEST(FilterIir2_16, LoadedRecordWithLargeFeedForwardDoesNotWrap) {
    FilterIir2_24DRC f;
    // With zero feedback, y1 is just the feed-forward sum F shifted right by 1. The third call is
    // the first one with full scale in x, x1 and x2 at once.
    f.setFiltCoeff({32767, 32767, 32767, 0, 0});
    EXPECT_EQ(f.process(32767), 32767);
    EXPECT_EQ(f.process(32767), 32767);
    EXPECT_EQ(f.process(32767), 32767);  // F = 3 * 32767^2 > 2^31
    // F = 3221028867 is positive, so the division by 2 drops the same half as the right shift:
    // 1610514433, which still fits in int32.
    EXPECT_EQ(f.getHistory().y1, int64_t{3} * 32767 * 32767 / 2);
    // Two calls replace the positive samples in x1 and x2, so that the third has all three terms
    // negative.
    f.process(-32768);
    f.process(-32768);
    EXPECT_EQ(f.process(-32768), -32768);
    // This F is even, so division and arithmetic shift agree; for an odd negative F they would
    // differ by one.
    EXPECT_EQ(f.getHistory().y1, int64_t{3} * 32767 * -32768 / 2);  // F < -2^31
}

// Beyond int32 the Q28 value saturates (history included) instead of wrapping.
TEST(FilterIir2_16, Q28ValueBeyondInt32Saturates) {
    FilterIir2_24DRC f;
    // 2^22 * 32767 >> 1 is about 6.9e10, far beyond 2^31, and the negative sample gives -2^36.
    // With zero feedback the second result does not depend on the first.
    f.setFiltCoeff({1 << 22, 0, 0, 0, 0});  // 256.0 in Q14
    EXPECT_EQ(f.process(32767), 32767);
    EXPECT_EQ(f.getHistory().y1, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(f.process(-32768), -32768);
    EXPECT_EQ(f.getHistory().y1, std::numeric_limits<int32_t>::min());
}

// ---------------------------------------------------------------------------------------
// 32-bit words through the 16-bit filter's record, coefficients read as Q30

// A Q14 record shifted to Q30 and fed samples shifted up by 13 computes exactly the Q28
// value of the 16-bit step: (b << 16)(x << 13) >> 30 == (b x) >> 1 and
// ((a << 16) y) >> 30 == (a y) >> 14.
TEST(FilterIir2Word, Q30RecordTracksTheSixteenBitStepExactly) {
    // Multiplying by 65536 adds 16 fractional bits. It fits in int32 because the Q14 values stay
    // below 32768 in magnitude; the largest, -31633, becomes -2073100288.
    const Coeff& q14 = FilterIir2_24DRC::DefaultFiltCoeff16_44k;
    const Coeff q30 = {q14.b0 * 65536, q14.b1 * 65536, q14.b2 * 65536, q14.a1 * 65536,
                       q14.a2 * 65536};
    // The engine's output sequence is the same in every standard library (a distribution's
    // is not), so the run reaches the same saturation on every target.
    std::mt19937 rng(3);
    std::vector<short> in16;
    // The upper 16 bits of the 32-bit engine output, reinterpreted as signed, cover the whole
    // range of a short.
    for (int i = 0; i < 200; ++i) in16.push_back(static_cast<short>(rng() >> 16));
    // Alternating full scale drives the 16-bit step into saturation.
    for (int i = 0; i < 6; ++i) in16.push_back(static_cast<short>(i % 2 == 0 ? 32767 : -32768));

    FilterIir2_24DRC ref, word, inter;
    word.setFiltCoeff(q30);
    inter.setFiltCoeff(q30);
    std::vector<int> out32, interIn;
    bool saturated = false;
    for (short s : in16) {
        SCOPED_TRACE(out32.size());
        const short expected = ref.process(s);
        // The product spans -2^28 to 32767 * 8192 = 268427264, so it stays inside the Q28 range.
        int x = s * 8192, y = 0;
        word.processFrameMono(&x, &y, 1);
        ASSERT_GE(y, FilterIir2_24DRC::MIN_INT_Q28);
        ASSERT_LE(y, FilterIir2_24DRC::MAX_INT_Q28);
        // Holds for saturated samples too: y is clamped to the Q28 limits, and these shifted right
        // by 13 are 32767 and -32768, the clamp values of the 16-bit output.
        ASSERT_EQ(y >> 13, expected);
        // Only the output history is compared, because the inputs of the two filters differ by a
        // factor of 8192.
        ASSERT_EQ(word.getHistory().y1, ref.getHistory().y1);
        ASSERT_EQ(word.getHistory().y2, ref.getHistory().y2);
        saturated = saturated || ref.getHistory().y1 < FilterIir2_24DRC::MIN_INT_Q28;
        out32.push_back(y);
        interIn.push_back(x);
        // A filler that the interleaved walk must skip: if it entered the filter, the outputs and
        // the final history would differ from those of word.
        interIn.push_back(-99);
    }
    EXPECT_TRUE(saturated);  // the run reached the record's saturation

    // The interleaved walk gives the same at even positions and leaves odd ones alone.
    std::vector<int> interOut(interIn.size(), 4242);
    inter.processFrameInterleaved(interIn.data(), interOut.data(),
                                  static_cast<int>(interIn.size()));
    for (size_t i = 0; i < out32.size(); ++i) {
        ASSERT_EQ(interOut[2 * i], out32[i]) << i;
        ASSERT_EQ(interOut[2 * i + 1], 4242) << i;
    }
    // word was called once per sample and inter once for the whole run, so this also shows that
    // the history carries across calls.
    EXPECT_EQ(inter.getHistory(), word.getHistory());
}

TEST(FilterIir2Word, UnityRecordSaturatesOutputButNotHistory) {
    FilterIir2_24DRC f;
    // A coefficient of exactly 2^30 followed by a shift of 30 returns x unchanged. With 2^30 - 1
    // the shift would round 123456789 down to 123456788.
    f.setFiltCoeff({FilterIir2_24DRC::MAX_INT_Q30, 0, 0, 0, 0});  // y = x
    struct Case {
        int in;
        int out;
    };
    constexpr Case kCases[] = {
        {123456789, 123456789},
        {(1 << 28) - 1, (1 << 28) - 1},
        {1 << 28, (1 << 28) - 1},
        {-(1 << 28), -(1 << 28)},
        {-(1 << 28) - 1, -(1 << 28)},
        {std::numeric_limits<int32_t>::max(), (1 << 28) - 1},
        {std::numeric_limits<int32_t>::min(), -(1 << 28)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        int in = c.in, out = 0;
        f.processFrameMono(&in, &out, 1);
        EXPECT_EQ(out, c.out);
        // The history keeps the full 32-bit value, even for the cases whose output was clamped to
        // the Q28 range. With no feedback, one object can serve all cases.
        EXPECT_EQ(f.getHistory().y1, c.in);
    }
}

TEST(FilterIir2Word, BuiltInQ14SetAttenuatesBy2To16) {
    FilterIir2_24DRC f;
    int in = 1 << 28, out = 0;
    f.processFrameMono(&in, &out, 1);
    // The Q14 value 15816 read as Q30 is 2^16 times too small: 15816 * 2^28 >> 30 = 3954, where a
    // proper Q30 copy would give 259129344.
    EXPECT_EQ(out, 15816 >> 2);  // b0 x >> 30 with x = 2^28
}

// ---------------------------------------------------------------------------------------
// 24-bit filter

struct Sequence24Case {
    // Expected output per channel for one route; right may stay empty where a test has its own
    // expectation for that channel.
    Route24 route;
    std::vector<int> left, right;
};

TEST(FilterIir2_24, ConstantMillionStepResponse) {
    // The block routes feed back whole samples, while the fine step keeps fractional bits in its
    // history. The dropped fractions add up through the feedback: the second outputs are 905418
    // and 905417, the fourth 786282 and 786278. Results round down, so the negated input gives
    // -968124, not -968123.
    const std::vector<int> leftFine = {968123, 905418, 844807, 786282};
    const std::vector<int> rightFine = {-968124, -905419, -844808, -786283};
    const std::vector<int> leftBlock = {968123, 905417, 844805, 786278};
    const std::vector<int> rightBlock = {-968124, -905420, -844810, -786286};
    const Sequence24Case kCases[] = {
        {Route24::kFine, leftFine, rightFine},
        {Route24::kLoop, leftBlock, rightBlock},
        {Route24::kSimd, leftBlock, rightBlock},
    };
    for (const Sequence24Case& c : kCases) {
        SCOPED_TRACE(name(c.route));
        FilterIir2_24DRC f;
        // Selects the 48 kHz set; a fresh object would run with the 96 kHz one and give other
        // numbers.
        f.setSamplingRate24(48000);
        std::vector<int> buf = stereo(std::vector<int>(4, 1000000), std::vector<int>(4, -1000000));
        run24(f, c.route, buf);
        EXPECT_EQ(channel(buf, 0, 4), c.left);
        EXPECT_EQ(channel(buf, 1, 4), c.right);
    }
}

TEST(FilterIir2_24, SingleSampleStepIsTheLeftChannelOfTheFineStep) {
    FilterIir2_24DRC f;
    f.setSamplingRate24(48000);
    std::vector<int> out;
    for (int i = 0; i < 4800; ++i) out.push_back(f.processFilter_long(1000000));
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 4),
              (std::vector<int>{968123, 905418, 844807, 786282}));
    // The DC gain of this set is 1 / 2132, and 1000000 / 2132 is about 469.04.
    for (int i = 4700; i < 4800; ++i) ASSERT_EQ(out[i], 469) << i;
    EXPECT_EQ(f.getHistory24(1), History{});  // the right channel is not touched
}

TEST(FilterIir2_24, AlternatingFullScaleSaturation) {
    const Sequence24Case kCases[] = {
        {Route24::kFine, {8121207, -8388608, 8138772, -8388608}, {}},
        // The block form keeps the saturated output in its history.
        {Route24::kLoop, {8121207, -8388608, 8388607, -8388608}, {}},
        {Route24::kSimd, {8121207, -8388608, 8138771, -8388608}, {}},
    };
    for (const Sequence24Case& c : kCases) {
        SCOPED_TRACE(name(c.route));
        FilterIir2_24DRC f;
        f.setSamplingRate24(48000);
        // Silence on the right shows that the saturating left channel does not leak into it.
        std::vector<int> buf = stereo({kMax24, kMin24, kMax24, kMin24}, {0, 0, 0, 0});
        run24(f, c.route, buf);
        EXPECT_EQ(channel(buf, 0, 4), c.left);
        EXPECT_EQ(channel(buf, 1, 4), (std::vector<int>{0, 0, 0, 0}));
        const History& h = f.getHistory24(0);
        if (c.route == Route24::kLoop) {
            // The newest output is in y1 and the one before in y2: the last two samples of the
            // expected sequence, both clamped. Feeding back -8388608 instead of the lower true
            // value pulls the third output down less, so it reaches 8388607 where the other routes
            // give about 8138772.
            EXPECT_EQ(h.y1, kMin24);
            EXPECT_EQ(h.y2, kMax24);
        } else {
            // The fine step stores its outputs with 6 extra fractional bits, so they are shifted
            // down to sample scale before the comparison; the SIMD block stores whole samples.
            EXPECT_LT(h.y1 >> (c.route == Route24::kFine ? 6 : 0), kMin24);  // unsaturated
        }
    }
}

// Without clamping the SIMD block gives exactly the outputs and histories of the scalar
// block; block boundaries do not matter since the histories are carried across.
TEST(FilterIir2_24, SimdBlockEqualsLoopOnNonClampingSignal) {
    const Coeff* kSets[] = {&FilterIir2_24DRC::DefaultFiltCoeff24_48k,
                            &FilterIir2_24DRC::DefaultFiltCoeff24_96k,
                            &FilterIir2_24DRC::DefaultFiltCoeff24_192k};
    std::mt19937 rng(11);
    // A quarter of full scale leaves headroom. The two routes may be compared only while nothing
    // clamps, since they store different histories once it does.
    std::uniform_int_distribution<int> dist(-(1 << 21), 1 << 21);
    std::vector<int> signal(2 * 1000);
    for (int& s : signal) s = dist(rng);
    for (const Coeff* set : kSets) {
        SCOPED_TRACE(testing::PrintToString(*set));
        FilterIir2_24DRC loop, simd;
        loop.setFiltCoeff24(*set);
        simd.setFiltCoeff24(*set);
        std::vector<int> a = signal, b = signal;
        loop.processFilter_long_LR_LOOP(1000, a.data());
        int done = 0;
        // The lengths add up to 1000 frames and include a single frame and an odd count. The
        // offset is 2 * done because each frame takes two ints.
        for (int len : {1, 7, 64, 300, 628}) {
            simd.processFilter_long_LR_NEON_LOOP_InnerTAP(len, b.data() + 2 * done);
            done += len;
        }
        ASSERT_EQ(done, 1000);
        EXPECT_EQ(a, b);
        // Strict bounds, because a sample equal to a limit could itself be the result of a clamp.
        for (int s : a) ASSERT_TRUE(s > kMin24 && s < kMax24);  // no clamp reached
        EXPECT_EQ(loop.getHistory24(0), simd.getHistory24(0));
        EXPECT_EQ(loop.getHistory24(1), simd.getHistory24(1));
    }
}

TEST(FilterIir2_24, NonPositiveFrameCountsDoNothing) {
    for (int frames : {0, -1, -8}) {
        SCOPED_TRACE(frames);
        FilterIir2_24DRC f;
        int warm[2] = {500000, -300000};
        // Puts nonzero values in both channels' histories, so that an unwanted step or clear would
        // show.
        f.processFilter_long_LR(warm);
        const History left = f.getHistory24(0), right = f.getHistory24(1);
        int buf[2] = {11, 22};
        f.processFilter_long_LR_LOOP(frames, buf);
        f.processFilter_long_LR_NEON_LOOP_InnerTAP(frames, buf);
        EXPECT_EQ(buf[0], 11);
        EXPECT_EQ(buf[1], 22);
        EXPECT_EQ(f.getHistory24(0), left);
        EXPECT_EQ(f.getHistory24(1), right);
    }
}

// Out-of-range samples and loaded records at the int32 extremes must stay defined
// (checked by the sanitizer build) and still deliver samples in range.
TEST(FilterIir2_24, ExtremeRecordsAndSamplesStayInRange) {
    constexpr int32_t kLo = std::numeric_limits<int32_t>::min();
    constexpr int32_t kHi = std::numeric_limits<int32_t>::max();
    // Three products of this size do not fit in 64 bits: the right channel ends in three samples
    // of 2^31 - 1, and with all b at the same value their plain sum would be about 1.38e19, above
    // the int64 limit of 9.22e18.
    const Coeff kRecords[] = {{kHi, kHi, kHi, kLo, kLo}, {kLo, kLo, kLo, kHi, kHi}};
    for (const Coeff& r : kRecords) {
        SCOPED_TRACE(testing::PrintToString(r));
        for (Route24 route : {Route24::kFine, Route24::kLoop, Route24::kSimd}) {
            SCOPED_TRACE(name(route));
            FilterIir2_24DRC f;
            f.setFiltCoeff24(r);
            std::vector<int> buf =
                stereo({kHi, kHi, kLo, kLo, kHi, kLo}, {kLo, kHi, kLo, kHi, kHi, kHi});
            run24(f, route, buf);
            for (int s : buf) ASSERT_TRUE(s >= kMin24 && s <= kMax24) << s;
        }
        FilterIir2_24DRC g;
        g.setFiltCoeff(r);
        // These steps drive the history shared with the word path to extreme values, so the frame
        // call below starts from them and not from zero.
        for (short s : {short{32767}, short{-32768}, short{32767}, short{32767}}) g.process(s);
        int words[4] = {kHi, kLo, kHi, kHi};
        g.processFrameMono(words, words, 4);
        for (int s : words) {
            // The word path clamps to the Q28 limits, not to the 24-bit ones checked above.
            ASSERT_TRUE(s >= FilterIir2_24DRC::MIN_INT_Q28 && s <= FilterIir2_24DRC::MAX_INT_Q28);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Rate selection, coefficient loads and flushes

TEST(FilterIir2Settings, RateSelection) {
    struct Case {
        bool is24;
        int rate;
        const Coeff* expected;
    };
    // A rate must match exactly; there is no nearest choice. 95999 and even 192000 give the 16-bit
    // filter its 44.1 kHz set, and 47999 gives the 24-bit filter its 96 kHz set.
    const Case kCases[] = {
        {false, 96000, &FilterIir2_24DRC::DefaultFiltCoeff16_96k},
        {false, 44100, &FilterIir2_24DRC::DefaultFiltCoeff16_44k},
        {false, 48000, &FilterIir2_24DRC::DefaultFiltCoeff16_44k},
        {false, 95999, &FilterIir2_24DRC::DefaultFiltCoeff16_44k},
        {false, 192000, &FilterIir2_24DRC::DefaultFiltCoeff16_44k},
        {true, 48000, &FilterIir2_24DRC::DefaultFiltCoeff24_48k},
        {true, 192000, &FilterIir2_24DRC::DefaultFiltCoeff24_192k},
        {true, 96000, &FilterIir2_24DRC::DefaultFiltCoeff24_96k},
        {true, 44100, &FilterIir2_24DRC::DefaultFiltCoeff24_96k},
        {true, 88200, &FilterIir2_24DRC::DefaultFiltCoeff24_96k},
        {true, 47999, &FilterIir2_24DRC::DefaultFiltCoeff24_96k},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.is24 ? "24-bit " : "16-bit ") << c.rate);
        FilterIir2_24DRC f;
        // Start from the other set of each filter, with history in both filters.
        f.setFiltCoeff(FilterIir2_24DRC::DefaultFiltCoeff16_96k);
        f.setFiltCoeff24(FilterIir2_24DRC::DefaultFiltCoeff24_192k);
        f.process(20000);
        int frame[2] = {3000000, -3000000};
        f.processFilter_long_LR(frame);
        const History h16 = f.getHistory();
        const History h24L = f.getHistory24(0), h24R = f.getHistory24(1);
        // A rate change loads the set and clears the history of its own filter, both channels in
        // the 24-bit case, and must leave the other filter as it was. Where the starting set is
        // already the expected one, as for 192000 in 24 bits, the cleared history is what shows
        // that the call acted.
        if (c.is24) {
            f.setSamplingRate24(c.rate);
            EXPECT_EQ(f.getFiltCoeff24(), *c.expected);
            EXPECT_EQ(f.getHistory24(0), History{});
            EXPECT_EQ(f.getHistory24(1), History{});
            EXPECT_EQ(f.getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_96k);
            EXPECT_EQ(f.getHistory(), h16);
        } else {
            f.setSamplingRate(c.rate);
            EXPECT_EQ(f.getFiltCoeff(), *c.expected);
            EXPECT_EQ(f.getHistory(), History{});
            EXPECT_EQ(f.getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_192k);
            EXPECT_EQ(f.getHistory24(0), h24L);
            EXPECT_EQ(f.getHistory24(1), h24R);
        }
    }
}

TEST(FilterIir2Settings, SameSetStillClearsHistory) {
    FilterIir2_24DRC f;  // already holds 16_44k and 24_96k
    f.process(20000);
    int frame[2] = {3000000, -3000000};
    f.processFilter_long_LR(frame);
    // Both rates resolve to the sets already loaded, so the clearing must not depend on whether
    // the coefficients change.
    f.setSamplingRate(48000);
    f.setSamplingRate24(44100);
    EXPECT_EQ(f.getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_44k);
    EXPECT_EQ(f.getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_96k);
    EXPECT_EQ(f.getHistory(), History{});
    EXPECT_EQ(f.getHistory24(0), History{});
    EXPECT_EQ(f.getHistory24(1), History{});
}

TEST(FilterIir2Settings, NonPositiveRateIsIgnored) {
    for (int rate : {0, -1, -48000}) {
        SCOPED_TRACE(rate);
        FilterIir2_24DRC f;
        // Neither set is its filter's fallback, so a rate wrongly treated as merely unknown would
        // change the coefficients and fail the test.
        f.setFiltCoeff(FilterIir2_24DRC::DefaultFiltCoeff16_96k);
        f.setFiltCoeff24(FilterIir2_24DRC::DefaultFiltCoeff24_48k);
        f.process(20000);
        int frame[2] = {3000000, -3000000};
        f.processFilter_long_LR(frame);
        const History h16 = f.getHistory();
        const History h24L = f.getHistory24(0), h24R = f.getHistory24(1);
        f.setSamplingRate(rate);
        f.setSamplingRate24(rate);
        EXPECT_EQ(f.getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_96k);
        EXPECT_EQ(f.getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_48k);
        EXPECT_EQ(f.getHistory(), h16);
        EXPECT_EQ(f.getHistory24(0), h24L);
        EXPECT_EQ(f.getHistory24(1), h24R);
    }
}

// Coefficient loads keep the history, so the next output continues from the old state.
TEST(FilterIir2Settings, CoefficientLoadsKeepHistory) {
    FilterIir2_24DRC f;
    for (short s : {short{10000}, short{-5000}, short{7000}}) f.process(s);
    int frame[2] = {3000000, -3000000};
    f.processFilter_long_LR(frame);
    // Taken before the next process call, which shifts the history; the expected value below is
    // worked out from these copies.
    const History h16 = f.getHistory();
    const History h24L = f.getHistory24(0), h24R = f.getHistory24(1);

    f.setFiltCoeff(FilterIir2_24DRC::DefaultFiltCoeff16_96k);
    f.setFiltCoeff24(FilterIir2_24DRC::DefaultFiltCoeff24_48k);
    EXPECT_EQ(f.getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_96k);
    EXPECT_EQ(f.getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_48k);
    EXPECT_EQ(f.getHistory(), h16);
    EXPECT_EQ(f.getHistory24(0), h24L);
    EXPECT_EQ(f.getHistory24(1), h24R);

    // The next output is the new record applied to the kept history, not a fresh start.
    FilterIir2_24DRC fresh;
    fresh.setFiltCoeff(FilterIir2_24DRC::DefaultFiltCoeff16_96k);
    const short continued = f.process(0);
    // A fresh filter returns 0 for a zero input, so any other output comes from the kept history.
    EXPECT_NE(continued, fresh.process(0));
    const Coeff& c = FilterIir2_24DRC::DefaultFiltCoeff16_96k;
    // The input is 0, so the b0 term drops out. x1 holds the latest sample, 7000, and x2 the one
    // before, -5000.
    const int64_t ff = int64_t{c.b1} * h16.x1 + int64_t{c.b2} * h16.x2;
    const int64_t fb = int64_t{c.a1} * h16.y1 + int64_t{c.a2} * h16.y2;
    // The Q14 products have 14 fractional bits; >> 1 leaves 13, and >> 14 brings the feedback to
    // the same scale. Each sum is shifted once as a whole, since shifting every product on its own
    // could round differently. The result lies within 16 bits, so no clamp is needed here.
    EXPECT_EQ(continued, static_cast<short>(((ff >> 1) - (fb >> 14)) >> 13));

    // Loading the defaults replaces the coefficients and nothing else, unlike setSamplingRate,
    // which also clears the history.
    f.setDefaultSettings();
    f.setDefaultSettings24();
    EXPECT_EQ(f.getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_44k);
    EXPECT_EQ(f.getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_96k);
    // The 16-bit history has moved on from h16 through process(0), so it is only required to be
    // nonzero; the 24-bit filter has not run since its copies were taken.
    EXPECT_NE(f.getHistory(), History{});
    EXPECT_EQ(f.getHistory24(0), h24L);
    EXPECT_EQ(f.getHistory24(1), h24R);
}

// A flush clears the history of one filter only; afterwards the filter repeats its output.
TEST(FilterIir2Settings, FlushRestartsEachFilterOnItsOwn) {
    const std::vector<short> in16 = {10000, -20000, 30000, 5, -7, 12345};
    const std::vector<int> in24 = stereo({1000000, -2000000, 3000000}, {-5, 7000000, -1});

    FilterIir2_24DRC f;
    // Works on copies, because both calls filter in place and the second run needs the same input.
    // It does not reset f, so each result depends on the history it finds.
    auto run = [&]() {
        std::vector<short> a = in16;
        f.processFrameMono(a.data(), a.data(), static_cast<int>(a.size()));
        std::vector<int> b = in24;
        f.processFilter_long_LR_NEON_LOOP_InnerTAP(3, b.data());
        return std::make_pair(a, b);
    };
    // Runs from the zero history of a new object and so sets the reference for the run after both
    // flushes.
    const auto first = run();

    f.flushBuffers();
    EXPECT_EQ(f.getHistory(), History{});
    // The first flush must leave the 24-bit history alone; it goes only with its own flush below.
    EXPECT_NE(f.getHistory24(0), History{});
    f.flushBuffers24();
    EXPECT_EQ(f.getHistory24(0), History{});
    EXPECT_EQ(f.getHistory24(1), History{});
    // Equal output also shows that the flushes left the coefficients in place.
    EXPECT_EQ(run(), first);
}

}  // namespace
