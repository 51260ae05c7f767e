// SPDX-License-Identifier: Apache-2.0
// FUZZ_CHECK: a property the fuzz targets assert. A failed check prints the condition and
// aborts, which libFuzzer records as a crash (with the input) and a replay test as a
// failure; it is active in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: FUZZ_CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
