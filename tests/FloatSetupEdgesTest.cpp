// SPDX-License-Identifier: Apache-2.0
// The float set-up code must give the same integers on every ABI: the makeup gain in Q12
// (powf), the escalation step (single-precision product and quotient), the estimator's
// window coefficients (the library's own exp in double, dsp/ExpDouble.h) and the
// escalation start sample (double product and quotient). Each row below sits at a rounding
// edge: its input is one unit in the last place away from an input that truncates to the
// next integer, or its exact result lies within a few units in the last place of an
// integer. A libm that rounds one last bit otherwise, a product kept in extended (x87) or
// double precision where float is meant, or a fused multiply-add moves such a row by one.
// The expected integers are those of the x86-64 build, which made the golden digests; the
// rows were found by bisecting each setter's input to the last place around the boundary
// of an integer result.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "CLibraryExp.h"
#include "InertStrategy.h"
#include "PeakEstimator_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "dsp/FixedPoint.h"

namespace {

using android::PeakEstimator_24DRC;
using android::ProcessingStrategyStereo_24DRC;

// The protected step of the base, for rates a strategy would also accept.
class StepProbe final : public InertStrategy {
public:
    static int32_t step(int32_t samplerate) { return escalationStep(samplerate); }
};

// Pairs of adjacent floats around powf(10, dB / 20) x 4096 = an integer.
TEST(FloatSetupEdges, MakeupGainQ12) {
    struct Case {
        float gainDb;
        int16_t q12;  // 4096 = 0 dB
    };
    // clang-format off
    constexpr Case kCases[] = {
        {15.7825336f, 25204}, {15.7825346f, 25205},
        {5.42375803f,  7647}, {5.42375851f,  7648},
        {12.4066248f, 17087}, {12.4066257f, 17088},
        {10.9993076f, 14531}, {10.9993086f, 14532},
        {6.88289213f,  9046}, {6.88289261f,  9047},
        {4.18045044f,  6627}, {4.18045092f,  6628},
        {-5.10375452f, 2275}, {-5.10375404f, 2276},
    };
    // clang-format on
    ProcessingStrategyStereo_24DRC strategy(48000);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gainDb << " dB");
        strategy.setMakeupGain(c.gainDb);
        strategy.setMakeupGain24(c.gainDb);
        EXPECT_EQ(strategy.getMakeupGain(), c.q12);
        EXPECT_EQ(strategy.getMakeupGain24(), c.q12);
    }
}

// 2^22 / (rate x 0.2f) in single precision. For rates 2^k and 5 x 2^k the float product
// rounds to a power of two and the quotient is an exact integer, while the same quotient in
// double or extended precision lies just below it; 309 and 67869 fall the same way. The
// common rates are the anchors.
TEST(FloatSetupEdges, EscalationStep) {
    struct Case {
        int32_t samplerate;
        int32_t stepQ19;
    };
    // clang-format off
    constexpr Case kCases[] = {
        {309, 67869}, {5120, 4096}, {8192, 2560}, {10240, 2048}, {16384, 1280},
        {20480, 1024}, {32768, 640}, {40960, 512}, {65536, 320}, {67869, 309},
        {81920, 256}, {131072, 160}, {163840, 128}, {327680, 64},
        {44100, 475}, {48000, 436}, {96000, 218}, {192000, 109},
    };
    // clang-format on
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.samplerate);
        EXPECT_EQ(StepProbe::step(c.samplerate), c.stepQ19);
        ProcessingStrategyStereo_24DRC strategy(c.samplerate);
        EXPECT_EQ(strategy.getEscalationStep(), c.stepQ19);
        EXPECT_EQ(strategy.getEscalationStep24(), c.stepQ19);
    }
}

// (1 - exp(-2.2 / (rate T) x 1000)) x 2^q, truncated, for the attack and release times the
// strategies use (2.5 ms and 170 ms) at every rate from 1 Hz to 400 kHz: a checksum of all
// four coefficients per rate (made on x86-64), and spot values at the rates whose exact
// coefficient lies nearest an integer (within 1e-12 to 1e-10 of it, relative).
TEST(FloatSetupEdges, WindowCoefficientsOfTheStrategyTimes) {
    constexpr double kAttackMs = 2.5;
    constexpr double kReleaseMs = 170.0;
    ASSERT_EQ(PeakEstimator_24DRC::DefaultAttackTimeMs, kAttackMs);
    ASSERT_EQ(PeakEstimator_24DRC::DefaultReleaseTimeMs, kReleaseMs);
    struct Case {
        int32_t samplerate;
        int32_t attackQ23;
        int32_t releaseQ23;
    };
    // clang-format off
    constexpr Case kCases[] = {
        {165149, 44580, 657}, {32519, 223961, 3337}, {93337, 78717, 1163},
        {236207, 31193, 459}, {67917, 107990, 1598}, {1987, 3001569, 54456},
        {14735, 486315, 7364}, {44100, 165732, 2461}, {48000, 152389, 2261},
    };
    // clang-format on
    PeakEstimator_24DRC estimator(44100);
    estimator.setAttackTimeMs24(kAttackMs);
    estimator.setReleaseTimeMs24(kReleaseMs);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.samplerate);
        estimator.setSamplerate24(c.samplerate);
        EXPECT_EQ(estimator.getAttack24().mCoefficient, c.attackQ23);
        EXPECT_EQ(estimator.getRelease24().mCoefficient, c.releaseQ23);
    }

    estimator.setAttackTimeMs(kAttackMs);
    estimator.setReleaseTimeMs(kReleaseMs);
    uint64_t hash = 1469598103934665603u;  // FNV-1a over the coefficients, rate by rate
    for (int32_t rate = 1; rate <= 400000; ++rate) {
        estimator.setSamplerate(rate);
        estimator.setSamplerate24(rate);
        const int32_t coefficients[] = {
            estimator.getAttack().mCoefficient, estimator.getRelease().mCoefficient,
            estimator.getAttack24().mCoefficient, estimator.getRelease24().mCoefficient};
        for (int32_t v : coefficients) hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211u;
    }
    EXPECT_EQ(hash, 0xa5a1e2b81c4d5a12u);
}

// The same rule for any time a caller of the estimator may set: pairs of adjacent doubles
// T (ms) around an integer coefficient. Here the last bit of exp decides (i386 glibc's exp,
// for one, moved some of these rows by one); the estimator's own exp gives every ABI the
// x86-64 results.
TEST(FloatSetupEdges, WindowCoefficientsAtAnyTime) {
    struct Case {
        int32_t samplerate;
        int q;  // 15: the 16-bit set, 23: the 24-bit set
        double timeMs;
        int32_t coefficient;  // Q(q)
    };
    // clang-format off
    constexpr Case kCases[] = {
        {44100, 15, 1.0003731041806816, 1594}, {44100, 15, 1.0003731041806818, 1593},
        {44100, 15, 2.501534538048197,   647}, {44100, 15, 2.5015345380481975,  646},
        {44100, 15, 181.60670079810103,    9}, {44100, 15, 181.60670079810106,    8},
        {44100, 23, 2.5000100017247178, 165732}, {44100, 23, 2.5000100017247182, 165731},
        {44100, 23, 170.01947264048022,   2461}, {44100, 23, 170.01947264048025,   2460},
        {44100, 23, 1001.1217326976459,    418}, {44100, 23, 1001.1217326976461,    417},
        {48000, 15, 2.5011590012879337,  595}, {48000, 15, 2.5011590012879341,  594},
        {48000, 15, 1501.8437498861701,    1}, {48000, 15, 1501.8437498861704,    0},
        {48000, 23, 1.0000027199632442, 375799}, {48000, 23, 1.0000027199632444, 375798},
        {48000, 23, 2.5000160649444645, 152389}, {48000, 23, 2.5000160649444649, 152388},
        {48000, 23, 170.02478980782058,   2261}, {48000, 23, 170.02478980782061,   2260},
        {96000, 15, 10.000981735094586,   75}, {96000, 15, 10.000981735094587,   74},
        {96000, 23, 2.5000068811307172,  76544}, {96000, 23, 2.5000068811307177,  76543},
        {96000, 23, 170.11149126197483,   1130}, {96000, 23, 170.11149126197486,   1129},
        {96000, 23, 1001.2329860698289,    192}, {96000, 23, 1001.2329860698291,    191},
    };
    // clang-format on
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.samplerate << " Q" << c.q << " "
                                        << testing::PrintToString(c.timeMs) << " ms");
        PeakEstimator_24DRC estimator(c.samplerate);
        if (c.q == 15) {
            estimator.setSamplerate(c.samplerate);
            estimator.setAttackTimeMs(c.timeMs);
            estimator.setReleaseTimeMs(c.timeMs);
            EXPECT_EQ(estimator.getAttack().mCoefficient, c.coefficient);
            // The release keeps at least 1 (its complement must fit 16 bits).
            EXPECT_EQ(estimator.getRelease().mCoefficient, c.coefficient > 0 ? c.coefficient : 1);
        } else {
            estimator.setSamplerate24(c.samplerate);
            estimator.setAttackTimeMs24(c.timeMs);
            estimator.setReleaseTimeMs24(c.timeMs);
            EXPECT_EQ(estimator.getAttack24().mCoefficient, c.coefficient);
            EXPECT_EQ(estimator.getRelease24().mCoefficient, c.coefficient);
        }
    }
}

// The coefficients at their integer boundaries, 2.3 million of them: for each rate below
// and each boundary n of Q(q) (the coefficient turning from n to n - 1 as T grows), the 7
// times T (ms) nearest the one where exp(x), x = -2.2 / (rate T) x 1000, crosses the
// midpoint between the last double e that still gives n and the next. There the last bit
// of exp decides the coefficient, and C libraries round it apart: with their own exp,
// 1261 of these coefficients come out one apart from x86-64's with glibc's plain body
// (chosen on x86-64 CPUs without FMA, and armhf's), 1747 with i386 glibc's.
// The digest was made on x86-64 with the C library's exp (glibc 2.36, its FMA body): where
// that is the C library, the test recomputes every coefficient with it, the old way, and
// compares one by one and by digest; every other target must give the same digest. The
// grid itself comes from additions, multiplications and divisions only.
namespace window_sweep {

constexpr double kHalfUnit = 0x1p-54;  // half the spacing of the doubles in [0.5, 1)

// The midpoint, as hi + lo, between the largest double e for which trunc((1 - e) 2^q) = n
// and the double after it.
struct Midpoint {
    double hi;
    double lo;
};
Midpoint boundaryMidpoint(int q, int64_t n) {
    const double c = 1.0 - static_cast<double>(n) / static_cast<double>(int64_t{1} << q);  // exact
    if (c >= 0.5) return {c, kHalfUnit};  // 1 - e exact: n up to e = c
    // 1 - e is rounded to the spacing 2^-53 there: it still rounds to n 2^-q (the tie goes
    // to that even neighbour) at e = c + 2^-54, and below it from the next double on.
    const double last = c + kHalfUnit;
    const double next = mav::fpmath::fromBits(mav::fpmath::toBits(last) + 1);
    return {last, (next - last) / 2.0};
}

// log(mid) to a few units in the last place, from additions, multiplications and
// divisions only (so the grid is the same on every target and owes nothing to any exp):
// mid = 2^-k m with m in [0.5, 1], log m = 2 atanh(s) = 2 (s + s^3 / 3 + s^5 / 5 + ...) with
// s = (m - 1) / (m + 1) in [-1/3, 0], 30 terms (s^60 / 61 < 2^-100).
double logOf(Midpoint mid) {
    int k = 0;
    while (mid.hi < 0.5) {  // exact scaling by 2
        mid.hi *= 2.0;
        mid.lo *= 2.0;
        ++k;
    }
    const double u = (1.0 - mid.hi) - mid.lo;  // 1 - m; 1 - hi is exact
    const double s = -u / (2.0 - u);
    const double s2 = s * s;
    double sum = 1.0 / 61.0;
    for (int i = 29; i >= 0; --i) sum = 1.0 / (2.0 * i + 1.0) + s2 * sum;
    constexpr double kLn2 = 0.69314718055994530942;
    return 2.0 * s * sum - static_cast<double>(k) * kLn2;
}

struct Series {
    int q;
    std::array<int32_t, 6> samplerates;  // 0: none
    int64_t boundaries;  // Q15: every n = 1 ... 2^15; Q23: one n in each run of 256, and 2^23
};
constexpr Series kSeries[] = {
    {15, {44100, 48000, 96000, 7919}, 32768},
    {23, {44100, 48000, 96000, 22050, 1, 2147483647}, 32769},
};
constexpr int kWindow = 3;  // times T0 - 3 ... T0 + 3 units in the last place

int64_t boundary(const Series& series, int64_t i) {
    if (series.q == 15) return i + 1;
    if (i == 32768) return int64_t{1} << 23;
    return 256 * i + (97 * i) % 256 + 1;
}

// The coefficient of the old code: the C library's exp, then the setters' limits (attack
// Q15 at most 2^15 - 1, release Q15 at least 1).
int32_t referenceCoefficient(int32_t samplerate, int q, bool attack, double timeMs) {
    const double e = std::exp(((-2.2 / static_cast<double>(samplerate)) / timeMs) * 1000.0);
    const int32_t c = mav::fx::truncToInt32Sat((1.0 - e) * static_cast<double>(int64_t{1} << q));
    if (q == 15 && attack) return c < 32767 ? c : 32767;
    if (q == 15) return c > 1 ? c : 1;
    return c;
}

}  // namespace window_sweep

TEST(FloatSetupEdges, WindowCoefficientsSweep) {
    using namespace window_sweep;
    const bool compare = cLibraryRunsTheReferenceExp();
    uint64_t hash = 1469598103934665603u;       // FNV-1a over the coefficients, in order
    uint64_t reference = 1469598103934665603u;  // the same over the C library's
    int64_t points = 0, differ = 0, windows = 0, straddling = 0;
    for (const Series& series : kSeries) {
        // The exponents of the boundaries depend on q and n only.
        std::vector<double> exponents(static_cast<size_t>(series.boundaries));
        for (int64_t i = 0; i < series.boundaries; ++i) {
            exponents[static_cast<size_t>(i)] =
                logOf(boundaryMidpoint(series.q, boundary(series, i)));
        }
        for (int32_t samplerate : series.samplerates) {
            if (samplerate == 0) continue;
            PeakEstimator_24DRC estimator(samplerate);
            for (int64_t i = 0; i < series.boundaries; ++i) {
                const int64_t n = boundary(series, i);
                // The attack setters below half scale, the release ones above (their
                // limits sit at the other end).
                const bool attack = n <= (int64_t{1} << (series.q - 1));
                const double t0 =
                    ((-2.2 / static_cast<double>(samplerate)) / exponents[static_cast<size_t>(i)]) *
                    1000.0;
                int32_t first = 0, last = 0;
                for (int j = -kWindow; j <= kWindow; ++j) {
                    const double timeMs =
                        mav::fpmath::fromBits(mav::fpmath::toBits(t0) + static_cast<uint64_t>(j));
                    int32_t c;
                    if (series.q == 15 && attack) {
                        estimator.setAttackTimeMs(timeMs);
                        c = estimator.getAttack().mCoefficient;
                    } else if (series.q == 15) {
                        estimator.setReleaseTimeMs(timeMs);
                        c = estimator.getRelease().mCoefficient;
                    } else if (attack) {
                        estimator.setAttackTimeMs24(timeMs);
                        c = estimator.getAttack24().mCoefficient;
                    } else {
                        estimator.setReleaseTimeMs24(timeMs);
                        c = estimator.getRelease24().mCoefficient;
                    }
                    hash = (hash ^ static_cast<uint32_t>(c)) * 1099511628211u;
                    if (j == -kWindow) first = c;
                    last = c;
                    ++points;
                    if (compare) {
                        const int32_t r =
                            referenceCoefficient(samplerate, series.q, attack, timeMs);
                        reference = (reference ^ static_cast<uint32_t>(r)) * 1099511628211u;
                        if (r != c && ++differ <= 5) {
                            ADD_FAILURE() << "rate " << samplerate << " Q" << series.q << " "
                                          << testing::PrintToString(timeMs) << " ms: " << c
                                          << ", with the C library's exp " << r;
                        }
                    }
                }
                ++windows;
                // The window holds the boundary: (longer times, smaller coefficients).
                if (first >= n && last < n) ++straddling;
            }
        }
    }
    std::printf("%lld coefficients at %lld boundaries, %lld windows across their boundary\n",
                static_cast<long long>(points), static_cast<long long>(windows),
                static_cast<long long>(straddling));
    constexpr uint64_t kDigest = 0xa011bfda540492a8u;  // made on x86-64 with glibc 2.36
    EXPECT_EQ(hash, kDigest) << std::hex << hash;
    EXPECT_GT(straddling, windows * 99 / 100);
    if (compare) {
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(reference, kDigest) << std::hex << reference;
        std::printf("every coefficient equals the one from the C library's exp\n");
    } else {
        std::printf(
            "no comparison with the C library's exp: it is not x86-64 glibc's FMA body "
            "here\n");
    }
}

// rate x ms / 1000 in double, truncated: the double product rounds up to an integer where
// the exact product (and one kept in extended precision) lies just below it.
TEST(FloatSetupEdges, EscalationStartSample) {
    struct Case {
        int32_t samplerate;
        double ms;
        int32_t sample;
    };
    constexpr Case kCases[] = {
        {10000, 0.3, 3},
        {10000, 0.7, 7},
        {10000, 4.1, 41},
        {10000, 7.6, 76},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.samplerate << ", " << c.ms << " ms");
        ProcessingStrategyStereo_24DRC strategy(c.samplerate);
        strategy.setEscalationStartSample(c.ms);
        strategy.setEscalationStartSample24(c.ms);
        EXPECT_EQ(strategy.getEscalationStartSample(), c.sample);
        EXPECT_EQ(strategy.getEscalationStartSample24(), c.sample);
    }
}

}  // namespace
