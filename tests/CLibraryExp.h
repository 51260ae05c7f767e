// SPDX-License-Identifier: Apache-2.0
// Whether the C library's exp is the one the level estimator's coefficients were frozen
// with: x86-64 glibc on a CPU with FMA and AVX2, where glibc's dispatch picks its FMA body
// (dsp/ExpDouble.h rebuilds it). Its plain body, chosen on older CPUs or when the CPU
// features are masked, rounds about 3 results in 10000 otherwise; i386, Arm and the
// browser's C libraries have their own. Tests compare with std::exp only where this holds.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/ExpDouble.h"

inline bool cLibraryRunsTheReferenceExp() {
#if defined(__x86_64__) && defined(__GLIBC__)
    // Exponents whose last bit the FMA and the plain bodies round apart.
    const double probes[] = {-0x1.3dc6145f37266p+5, -0x1.16cc373648d8p+5, -0x1.574195a4ba603p+4,
                             -0x1.00589ec5334c9p+2, -0x1.fa42feba1f4bcp+0};
    for (double x : probes) {
        if (mav::fpmath::toBits(std::exp(x)) != mav::fpmath::toBits(mav::fpmath::expDouble(x))) {
            return false;
        }
    }
    return true;
#else
    return false;
#endif
}
