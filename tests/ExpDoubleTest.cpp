// SPDX-License-Identifier: Apache-2.0
// The library's own exp and fused multiply-add (dsp/ExpDouble.h): the same bits on every
// target, and on x86-64 the bits of the C library's exp that made the golden digests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "CLibraryExp.h"
#include "dsp/ExpDouble.h"

namespace {

using mav::fpmath::expDouble;
using mav::fpmath::fusedMultiplyAdd;

uint64_t bits(double x) { return mav::fpmath::toBits(x); }

// xorshift64: the same stream on every target.
struct Stream {
    uint64_t state = 88172645463325252u;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
};

// Arguments over every range the function treats apart: |x| below 2^-54, the main range,
// 512 ... 1024 (results near the ends of the exponent range, subnormal ones), beyond, and
// arbitrary bit patterns (NaNs and infinities among them).
double argument(Stream& s, uint64_t i) {
    switch (i % 5) {
        case 0: return -1100.0 * s.unit();
        case 1: return 1100.0 * s.unit() - 550.0;
        case 2: {
            const double m = s.unit();  // before the exponent: argument order is unspecified
            return -std::ldexp(m, -static_cast<int>(s.next() % 70));
        }
        case 3: return 40.0 * s.unit() - 40.0;  // the coefficients' range
        default: return mav::fpmath::fromBits(s.next());
    }
}

// Results fixed on x86-64, where they are the C library's: the ends of the ranges, the
// underflow and overflow thresholds, and exponents where glibc's FMA and plain bodies (and
// i386 glibc) round the last bit apart.
TEST(ExpDouble, KnownValues) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        double e;
    };
    // clang-format off
    const Case kCases[] = {
        {0.0, 1.0}, {-0.0, 1.0}, {-kInf, 0.0}, {kInf, kInf},
        {-0x1p-55, 1.0}, {-0x1p-54, 1.0}, {-0x1p-52, 0x1.ffffffffffffep-1},
        {-0x1.3dc6145f37266p+5, 0x1.9e0db7133c5e5p-58},
        {-0x1.16cc373648d8p+5, 0x1.a66827e2262a7p-51},
        {-0x1.574195a4ba603p+4, 0x1.08ddfa40ff387p-31},
        {-0x1.00589ec5334c9p+2, 0x1.2a76f4ddb181dp-6},
        {-0x1.fa42feba1f4bcp+0, 0x1.1b7317023ce57p-3},
        {-0x1.3b1e0d0e36065p+9, 0x1.b28fd6ce6ecb6p-910},
        {-0x1.627bc45991622p+9, 0x0.90b3567b4245ep-1022},
        {0x1.0d2344504db24p+9, 0x1.7b5c5a1578db7p+776},
        {-745.1332191019411, 0x1p-1074}, {-745.1332191019412, 0.0},
        {709.782712893384, 0x1.fffffffffff2ap+1023}, {709.7827128933841, kInf},
        {-1024.0, 0.0}, {2000.0, kInf},
    };
    // clang-format on
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "x = " << std::hexfloat << c.x);
        EXPECT_EQ(bits(expDouble(c.x)), bits(c.e)) << std::hexfloat << expDouble(c.x);
    }
    EXPECT_TRUE(std::isnan(expDouble(std::numeric_limits<double>::quiet_NaN())));
}

// A checksum of a million results over all ranges, made on x86-64: every target must
// compute the same bits (its compiler fusing nothing, its double arithmetic IEEE 754's).
TEST(ExpDouble, SameBitsOnEveryTarget) {
    Stream s;
    uint64_t hash = 1469598103934665603u;  // FNV-1a over the bits of the results
    for (uint64_t i = 0; i < 1000000; ++i) {
        const double e = expDouble(argument(s, i));
        const uint64_t b = std::isnan(e) ? 0x7ff8000000000000u : bits(e);
        hash = (hash ^ b) * 1099511628211u;
    }
    EXPECT_EQ(hash, 0xdcf78f204569fcceu) << std::hex << hash;
}

// Where the C library runs x86-64 glibc's FMA body (tests/CLibraryExp.h), expDouble must
// equal it everywhere; elsewhere there is nothing to compare with.
TEST(ExpDouble, EqualsTheCLibraryOnX86_64) {
    if (!cLibraryRunsTheReferenceExp()) {
        GTEST_SKIP() << "the C library's exp here is not x86-64 glibc's FMA body: "
                        "SameBitsOnEveryTarget holds this target to its results";
    }
    Stream s;
    int64_t differ = 0;
    for (uint64_t i = 0; i < 4000000; ++i) {
        const double x = argument(s, i);
        const double mine = expDouble(x);
        const double theirs = std::exp(x);
        if (std::isnan(mine) && std::isnan(theirs)) continue;
        if (bits(mine) != bits(theirs)) {
            if (++differ <= 5) {
                ADD_FAILURE() << std::hexfloat << "exp(" << x << "): " << mine << ", C library "
                              << theirs;
            }
        }
    }
    EXPECT_EQ(differ, 0);
}

// The emulated fused multiply-add against the C library's fma (exact on every target:
// IEEE 754 defines its one rounding), on products and addends of all relative sizes,
// sums that cancel to their last bits, and sums at the midpoint of two doubles.
TEST(ExpDouble, FusedMultiplyAddRoundsOnce) {
    Stream s;
    auto operand = [&s](int spread) {
        const double m = s.unit() - 0.5;
        return std::ldexp(m, static_cast<int>(s.next() % (2 * spread)) - spread);
    };
    int64_t differ = 0;
    for (int i = 0; i < 1000000; ++i) {
        const double a = operand(100);
        const double b = operand(100);
        double c;
        switch (i % 4) {
            case 0: c = operand(110); break;
            case 1: c = -a * b; break;                                      // cancels
            case 2: c = -a * b * (1.0 + std::ldexp(s.unit(), -40)); break;  // nearly cancels
            default: {
                // c = -(a b rounded) + half a unit of it: a b + c sits at a midpoint,
                // off it only by the product's low part.
                const double p = a * b;
                c = -p + std::ldexp(std::abs(p), -53);
                break;
            }
        }
        if (bits(fusedMultiplyAdd(a, b, c)) != bits(std::fma(a, b, c))) {
            if (++differ <= 5) {
                ADD_FAILURE() << std::hexfloat << "fma(" << a << ", " << b << ", " << c
                              << "): " << fusedMultiplyAdd(a, b, c) << ", C library "
                              << std::fma(a, b, c);
            }
        }
    }
    EXPECT_EQ(differ, 0);
    // Ties: 1 + 2^-53 is the midpoint of 1 and its successor; 1 wins (even), with any
    // product below it moving the result up.
    EXPECT_EQ(fusedMultiplyAdd(0x1p-27, 0x1p-26, 1.0), 1.0);
    EXPECT_EQ(fusedMultiplyAdd(0x1p-27, 0x1.0000000000001p-26, 1.0), 0x1.0000000000001p+0);
    EXPECT_EQ(fusedMultiplyAdd(0x1.8p-27, 0x1p-26, 1.0), 0x1.0000000000001p+0);
}

}  // namespace
