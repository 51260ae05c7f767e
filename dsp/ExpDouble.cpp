// SPDX-License-Identifier: Apache-2.0
// e^x and the fused multiply-add it needs, from double additions and multiplications.
//
// The method and its constants are those of the exp of Arm's optimized-routines (MIT
// licence), which glibc ships since 2.28 and x86-64 glibc runs in its FMA form on CPUs with
// FMA and AVX2; the fused multiply-adds sit where that build's compiler fused them.
// Every operation here must be rounded on its own: the build compiles with
// -ffp-contract=off (a contracted x * y + z would break the exact products).

#include "dsp/ExpDouble.h"

#include <cstddef>
#include <limits>

namespace mav::fpmath {

namespace {

using detail::kExp2Table;
using detail::kExpTableBits;
using detail::kExpTableSize;

struct Pair {
    double hi;
    double lo;
};

// a = hi + lo, hi the upper 26 bits of a's significand (Veltkamp's split).
Pair split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a b = hi + lo exactly, hi = a b rounded (Dekker's product).
Pair exactProduct(double a, double b) {
    const double p = a * b;
    const Pair x = split(a);
    const Pair y = split(b);
    const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}

// a + b = hi + lo exactly, hi = a + b rounded (Knuth's sum).
Pair exactSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b rounded to odd: the sum itself if it is a double, otherwise whichever of the two
// doubles around it has an odd last bit. Rounding to nearest gave one of the two: if that
// one is even, the other lies one unit further towards the exact sum.
double sumRoundedToOdd(double a, double b) {
    const Pair s = exactSum(a, b);
    const uint64_t u = toBits(s.hi);
    if (s.lo == 0.0 || (u & 1) != 0) return s.hi;
    // An inexact sum is not 0, so s.hi has a sign and a unit to step by.
    const bool awayFromZero = (s.lo > 0.0) == (s.hi > 0.0);
    return fromBits(awayFromZero ? u + 1 : u - 1);
}

// 128 / ln 2, and -ln 2 / 128 in two parts: the upper part has 36 bits, so its products
// with the integers k of |x| < 512 (|k| < 2^17) are exact.
constexpr double kInvLn2N = 0x1.71547652b82fep0 * kExpTableSize;
constexpr double kNegLn2HiN = -0x1.62e42fefa0000p-8;
constexpr double kNegLn2LoN = -0x1.cf79abc9e3b3ap-47;
// Adding 1.5 x 2^52 rounds to an integer, which then fills the low bits of the sum.
constexpr double kShift = 0x1.8p52;
// e^r - 1 - r ~ r^2 (C2 + r C3) + r^4 (C4 + r C5) for |r| <= ln 2 / 256.
constexpr double kC2 = 0x1.ffffffffffdbdp-2;
constexpr double kC3 = 0x1.555555555543cp-3;
constexpr double kC4 = 0x1.55555cf172b91p-5;
constexpr double kC5 = 0x1.1111167a4d017p-7;

// The upper 12 bits: sign and exponent.
uint32_t top12(double x) { return static_cast<uint32_t>(toBits(x) >> 52); }

// scale (1 + tmp) for 512 <= |x| < 1024, where the scale's exponent (in sbits) may have left
// the range of doubles: computed with the scale moved into range, then moved back.
double scaledOutOfRange(double tmp, uint64_t sbits, uint64_t ki) {
    if ((ki & 0x80000000u) == 0) {
        // k > 0: the exponent overflowed by at most 460.
        const double scale = fromBits(sbits - (uint64_t{1009} << 52));
        return 0x1p1009 * fusedMultiplyAdd(scale, tmp, scale);
    }
    // k < 0: the result may be subnormal. Here the product is rounded on its own: the
    // reference build computes it once for both sums and so fuses neither.
    const double scale = fromBits(sbits + (uint64_t{1022} << 52));
    const double product = scale * tmp;
    double y = scale + product;
    if (y < 1.0) {
        // Rounded once to the subnormal precision (adding 1 leaves the bits a subnormal
        // result keeps) before the exact scaling below, not twice.
        double lo = scale - y + product;
        const double hi = 1.0 + y;
        lo = 1.0 - hi + y + lo;
        y = (hi + lo) - 1.0;
        if (y == 0.0) y = 0.0;  // +0, not -0
    }
    return 0x1p-1022 * y;
}

}  // namespace

double fusedMultiplyAdd(double a, double b, double c) {
    // a b + c = p.hi + p.lo + c = s.hi + s.lo + p.lo: the two small parts summed with
    // rounding to odd keep a sticky last bit, so the one rounding to nearest that follows
    // gives the correctly rounded result (Boldo and Melquiond, 2008).
    const Pair p = exactProduct(a, b);
    const Pair s = exactSum(c, p.hi);
    return s.hi + sumRoundedToOdd(s.lo, p.lo);
}

double expDouble(double x) {
    uint32_t abstop = top12(x) & 0x7ff;
    // Unsigned: |x| below 2^-54 wraps to a large difference.
    if (abstop - top12(0x1p-54) >= top12(512.0) - top12(0x1p-54)) {
        if (abstop - top12(0x1p-54) >= 0x80000000u) return 1.0 + x;  // |x| < 2^-54
        if (abstop >= top12(1024.0)) {
            if (toBits(x) == toBits(-std::numeric_limits<double>::infinity())) return 0.0;
            if (abstop >= top12(std::numeric_limits<double>::infinity())) return 1.0 + x;
            return (toBits(x) >> 63) != 0 ? 0.0 : std::numeric_limits<double>::infinity();
        }
        abstop = 0;  // 512 <= |x| < 1024: the scale is built out of range below
    }
    // x = k ln2 / 128 + r, |r| <= ln 2 / 256; e^x = 2^(k/128) e^r.
    const double shifted = fusedMultiplyAdd(kInvLn2N, x, kShift);
    const uint64_t ki = toBits(shifted);  // k in the low bits
    const double kd = shifted - kShift;
    const double r = fusedMultiplyAdd(kd, kNegLn2LoN, fusedMultiplyAdd(kd, kNegLn2HiN, x));
    // 2^(k/128) = scale (1 + tail), the exponent j of k = 128 j + i added to H's bits.
    const size_t index = static_cast<size_t>(2 * (ki % kExpTableSize));
    const uint64_t top = ki << (52 - kExpTableBits);
    const double tail = fromBits(kExp2Table[index]);
    const uint64_t sbits = kExp2Table[index + 1] + top;
    // e^x ~ scale + scale (tail + e^r - 1).
    const double r2 = r * r;
    const double tmp =
        fusedMultiplyAdd(r2 * r2, fusedMultiplyAdd(r, kC5, kC4),
                         fusedMultiplyAdd(r2, fusedMultiplyAdd(r, kC3, kC2), tail + r));
    if (abstop == 0) return scaledOutOfRange(tmp, sbits, ki);
    const double scale = fromBits(sbits);
    return fusedMultiplyAdd(scale, tmp, scale);
}

}  // namespace mav::fpmath
