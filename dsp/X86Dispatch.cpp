// SPDX-License-Identifier: Apache-2.0
// The x86 level: what the CPU has, what the environment asks for, and the kernel table of
// the level chosen.
#include "dsp/X86Dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mav::x86 {

#if MAV_SN_X86_KERNELS
// Defined by the per-level sources (X86KernelsSse41.cpp, X86KernelsAvx2.cpp).
extern const Kernels kSse41Kernels;
extern const Kernels kAvx2Kernels;
#endif

namespace {

constexpr Kernels kPortable{};  // every entry null: the portable bodies

// The environment variable that forces a lower level.
constexpr const char* kLevelVariable = "MAV_SN_X86_LEVEL";

}  // namespace

Level parseLevel(const char* text) {
    if (text == nullptr) return Level::kNone;
    if (std::strcmp(text, "sse2") == 0) return Level::kSse2;
    if (std::strcmp(text, "sse41") == 0) return Level::kSse41;
    if (std::strcmp(text, "avx2") == 0) return Level::kAvx2;
    return Level::kNone;
}

const char* levelName(Level level) {
    switch (level) {
        case Level::kNone: return "none";
        case Level::kSse2: return "sse2";
        case Level::kSse41: return "sse41";
        case Level::kAvx2: return "avx2";
    }
    return "none";
}

Choice choose(const char* request, Level cpu) {
    Choice c{cpu, cpu, false, false, false};
    if (request == nullptr || cpu == Level::kNone) return c;
    const Level asked = parseLevel(request);
    if (asked == Level::kNone) {
        c.unknown = true;
        return c;
    }
    c.requested = true;
    if (static_cast<int>(asked) > static_cast<int>(cpu)) {
        c.clamped = true;
    } else {
        c.level = asked;
    }
    return c;
}

Level cpuLevel() {
#if MAV_SN_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Level::kAvx2;
    if (__builtin_cpu_supports("sse4.1")) return Level::kSse41;
    return Level::kSse2;
#else
    return Level::kNone;
#endif
}

const Choice& activeChoice() {
    // Made once, on first use, by whichever thread comes first (C++ guarantees one
    // initialisation); every later call reads it.
    static const Choice choice = [] {
        const char* request = std::getenv(kLevelVariable);
        const Choice c = choose(request, cpuLevel());
        if (c.clamped) {
            std::fprintf(stderr,
                         "libmav_soundnormalizerV2: %s=%s is above what this CPU has; "
                         "using %s\n",
                         kLevelVariable, request, levelName(c.level));
        } else if (c.unknown) {
            std::fprintf(stderr,
                         "libmav_soundnormalizerV2: %s=%s is not sse2, sse41 or avx2; "
                         "using %s\n",
                         kLevelVariable, request, levelName(c.level));
        }
        return c;
    }();
    return choice;
}

const Kernels& kernelsFor(Level level) {
#if MAV_SN_X86_KERNELS
    switch (level) {
        case Level::kSse41: return kSse41Kernels;
        case Level::kAvx2: return kAvx2Kernels;
        case Level::kNone:
        case Level::kSse2: break;
    }
#else
    (void)level;
#endif
    return kPortable;
}

const Kernels& kernels() {
    static const Kernels* const active = &kernelsFor(activeLevel());
    return *active;
}

}  // namespace mav::x86
