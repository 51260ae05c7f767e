// SPDX-License-Identifier: Apache-2.0
// e^x in double precision from the library's own arithmetic (internal header).
//
// The set-up code turns exp results into integers (the level estimator's coefficients), so
// the last bit of exp can move an integer by one. The C libraries of the targets round that
// bit differently (i386 glibc computes on the x87 stack, x86-64 glibc picks an FMA or a
// plain body by CPU, the browser build has its own library): with this function every
// target computes the same bits from basic operations that IEEE 754 defines exactly.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace mav::fpmath {

// The bits of a double and back (std::bit_cast, which not every standard library here has).
inline uint64_t toBits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline double fromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// e^x, bit for bit the result of x86-64 glibc's exp (2.36) on a CPU with FMA and AVX2,
// for every double x, including the underflow to 0 below about -745.13, +inf above about
// 709.78, and the special values (exp(-inf) = 0, exp(+inf) = +inf, NaN stays NaN). The
// method: x = k ln2 / 128 + r with |r| <= ln2 / 256, e^x = 2^(k/128) e^r, 2^(k/128) from a
// table, e^r - 1 from a degree-5 polynomial, and the same fused multiply-adds at the same
// places (each one rounded once, see fusedMultiplyAdd); the error is below 0.51 units in
// the last place. No errno and no floating-point exceptions are raised on purpose.
double expDouble(double x);

// a b + c rounded once to the nearest double (ties to even), from double additions and
// multiplications only (Dekker's exact product, Knuth's exact sum, a sum rounded to odd):
// the result of the fma instruction, on targets that have one and on those that do not.
// Holds for finite operands with |a|, |b| below 2^995, |a b + c| below 2^1023, and a b
// either 0 or at least 2^-968 in magnitude (so the low half of the product is exact), which
// every call in expDouble satisfies.
double fusedMultiplyAdd(double a, double b, double c);

namespace detail {

inline constexpr int kExpTableBits = 7;
inline constexpr int kExpTableSize = 1 << kExpTableBits;

// 2^(k/128) = H (1 + T), k = 0 ... 127: [2 k] the bits of T, [2 k + 1] the bits of H
// minus (k << 45) (dsp/gen_exp_table.py).
extern const std::array<uint64_t, 2 * kExpTableSize> kExp2Table;

}  // namespace detail

}  // namespace mav::fpmath
