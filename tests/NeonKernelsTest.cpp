// SPDX-License-Identifier: Apache-2.0
// Bit-exactness of the two-lane kernels: process24_LR_NEON,
// processFilter_long_LR_NEON_LOOP_InnerTAP and applyMakeupGain24_LR_NEON.
//
// On aarch64 and on armv7 with NEON these routines run their <arm_neon.h> bodies
// (dsp/NeonKernels.h); on every other target (and in an Arm build with MAV_SN_NEON=OFF) their
// scalar bodies. Both are held here to one scalar reference, written from the lane rules
// (64-bit products narrowed to the low 32 bits after each shift, lane sums modulo 2^32 or
// 2^64), on the same random and edge inputs, and every output word must match. On x86-64 this
// compares scalar with scalar and so ties the reference to the scalar bodies that made the
// golden digests; on arm64 and armv7 the same reference then ties the NEON bodies (A64 and
// AArch32 code of one source) to them. Each test prints which of the two it compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FilterIir2_24DRC.h"
#include "InertStrategy.h"
#include "PeakEstimator_24DRC.h"
#include "ProcessingStrategy_24DRC.h"
#include "dsp/NeonKernels.h"

namespace {

using Coeff = FilterIir2_24DRC::FiltIir2Coeff;
using History = FilterIir2_24DRC::FiltIir2History;

constexpr int32_t kMax24 = 8388607;
constexpr int32_t kMin24 = -8388608;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

constexpr bool kNeon = MAV_SN_NEON_KERNELS != 0;

// Says, once per test, which bodies the run compares.
void announce() {
    std::printf("[ kernels  ] %s\n",
                kNeon ? MAV_SN_NEON_ARCH ": NEON bodies compared with the scalar reference"
                      : "no NEON kernels in this build: the scalar bodies compared with the "
                        "scalar reference (scalar with scalar)");
    testing::Test::RecordProperty("kernels", kNeon ? "neon" : "scalar");
}

// --- Lane arithmetic of the reference ----------------------------------------------------

constexpr int32_t wrap32(int64_t v) { return static_cast<int32_t>(v); }  // low 32 bits
constexpr int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t abs32(int32_t a) {  // |INT32_MIN| wraps to INT32_MIN, as a lane does
    return a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a;
}
constexpr int64_t mul64(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }
constexpr int64_t add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t sub64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int32_t clamp24(int32_t v) { return v < kMin24 ? kMin24 : (v > kMax24 ? kMax24 : v); }

// Envelope step of one lane: y = low32(env >> 23); e = max(|x| - y, 0) in 32 bits;
// env = y * complement + e * attack; level = low32(env >> 23).
int32_t refPeakLane(int64_t& envelope, int32_t x, int32_t complement, int32_t attack) {
    const int32_t level = wrap32(envelope >> 23);
    const int32_t diff = sub32(abs32(x), level);
    const int32_t rise = diff > 0 ? diff : 0;
    envelope = add64(mul64(level, complement), mul64(rise, attack));
    return wrap32(envelope >> 23);
}

int32_t refMakeupLane(int32_t x, int32_t gain, int32_t makeup, int32_t escalation) {
    const int32_t a = wrap32(mul64(x, gain) >> 14);
    const int32_t b = wrap32(mul64(a, makeup) >> 12);
    const int32_t p = wrap32(mul64(b, escalation) >> 14);
    return clamp24(p);
}

// One frame of the folded-tap biquad on one lane; the history keeps the unclamped y.
int32_t refIir2Lane(const Coeff& c, History& h, int32_t x) {
    int64_t acc = add64(mul64(c.b1, h.x1), mul64(c.b0, add32(x, h.x2)));
    acc = sub64(acc, mul64(c.a1, h.y1));
    acc = sub64(acc, mul64(c.a2, h.y2));
    const int32_t y = wrap32(acc >> 20);
    h = History{x, h.x1, y, h.y1};
    return clamp24(y);
}

// --- Inputs ------------------------------------------------------------------------------

// Values at the edges of the formats the kernels meet: the 24-bit sample range, the int32
// lanes, the Q14 gain and Q12 makeup (int16) and the Q23 coefficients.
const std::vector<int32_t>& edgeValues() {
    static const std::vector<int32_t> values = {
        0,       1,          -1,      2,       -2,          999,        -1000,    16383,
        16384,   -16384,     32767,   -32768,  32768,       -32769,     65535,    65536,
        4194303, -4194304,   kMax24,  kMin24,  kMax24 + 1,  kMin24 - 1, 16777215, -16777216,
        1 << 30, -(1 << 30), kIntMax, kIntMin, kIntMax - 1, kIntMin + 1};
    return values;
}

// Interleaved stereo frames: full scale, minus full scale, silence, alternating full scale,
// the edge values on both lanes (and crossed), random 24-bit and random 32-bit samples.
std::vector<int32_t> stereoInput(uint32_t seed, int randomFrames) {
    std::vector<int32_t> v;
    auto frame = [&v](int32_t l, int32_t r) {
        v.push_back(l);
        v.push_back(r);
    };
    for (int i = 0; i < 300; ++i) frame(kMax24, kMin24);
    for (int i = 0; i < 300; ++i) frame(kMin24, kMax24);
    for (int i = 0; i < 300; ++i) frame(0, 0);
    for (int i = 0; i < 300; ++i) frame(i % 2 ? kMax24 : kMin24, i % 2 ? kMin24 : kMax24);
    const std::vector<int32_t>& edges = edgeValues();
    for (size_t i = 0; i < edges.size(); ++i) {
        for (int k = 0; k < 3; ++k) frame(edges[i], edges[edges.size() - 1 - i]);
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < randomFrames; ++i) {
        const auto word = [&rng] { return static_cast<int32_t>(rng()); };
        if (i % 4 == 3) {
            frame(word(), word());  // any int32, beyond the 24-bit range
        } else {
            frame(word() >> 8, word() >> 8);  // 24-bit samples
        }
    }
    for (int i = 0; i < 300; ++i) frame(0, 0);  // release after all that
    return v;
}

// --- Level estimator ---------------------------------------------------------------------

TEST(NeonKernelsTest, PeakEstimatorLanesMatchReference) {
    announce();
    struct Case {
        int samplerate;
        double attackMs;   // 0: keep the default
        double releaseMs;  // 0: keep the default
    };
    constexpr Case kCases[] = {
        {44100, 0.0, 0.0},
        {48000, 0.0, 0.0},
        {8000, 0.0, 0.0},
        {192000, 0.0, 0.0},
        {44100, 1e-9, 0.0},  // attack coefficient 2^23: the level jumps to
                             // |x|
        {44100, 0.0, 1e-9},  // release coefficient 2^23: complement 0
        {44100, 1e9, 1e9},   // both coefficients 0: complement 2^23, no attack
        {96000, 0.05, 3000.0},
    };
    const std::vector<int32_t> input = stereoInput(1, 20000);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.samplerate << " Hz, attack " << c.attackMs
                                        << " ms, release " << c.releaseMs << " ms");
        android::PeakEstimator_24DRC estimator(c.samplerate);
        if (c.attackMs > 0) estimator.setAttackTimeMs24(c.attackMs);
        if (c.releaseMs > 0) estimator.setReleaseTimeMs24(c.releaseMs);
        const int32_t complement = estimator.getReleaseComplement24();
        const int32_t attack = estimator.getAttack24().mCoefficient;
        int64_t envelope[2] = {0, 0};
        int mismatches = 0;
        for (size_t i = 0; i + 1 < input.size(); i += 2) {
            int frame[2] = {input[i], input[i + 1]};
            int levels[2] = {0, 0};
            estimator.process24_LR_NEON(frame, levels);
            for (int lane = 0; lane < 2; ++lane) {
                const int32_t expected =
                    refPeakLane(envelope[lane], frame[lane], complement, attack);
                if (levels[lane] != expected && ++mismatches <= 3) {
                    ADD_FAILURE() << "frame " << i / 2 << " lane " << lane << ": " << levels[lane]
                                  << " != " << expected;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The block form of the envelope step, which a chunked frame loop can call in place of one
// process24_LR_NEON per frame; only builds with the NEON kernels have it.
TEST(NeonKernelsTest, PeakEnvelopeBlockMatchesReference) {
#if MAV_SN_NEON_KERNELS
    announce();
    const std::vector<int32_t> input = stereoInput(4, 20000);
    const int totalFrames = static_cast<int>(input.size() / 2);
    constexpr int kBlocks[] = {1, 256, 0, 3, 7, 64, 2, 500};
    struct Case {
        int32_t complement;
        int32_t attack;
    };
    constexpr Case kCases[] = {{8386347, 152389}, {0, 8388608}, {8388608, 0}, {4194304, 4194304}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "complement " << c.complement << " attack " << c.attack);
        int64_t envelope[2] = {0, 0};
        int64_t ref[2] = {0, 0};
        std::vector<int32_t> levels(input.size(), 0);
        int mismatches = 0;
        int done = 0;
        for (int b = 0; done < totalFrames; ++b) {
            const int len = std::min(kBlocks[b % std::size(kBlocks)], totalFrames - done);
            mav::neon::peakEnvelope24x2Block(envelope, input.data() + 2 * done, len, c.complement,
                                             c.attack, levels.data() + 2 * done);
            for (int i = 0; i < 2 * len; ++i) {
                const int32_t x = input[2 * done + i];
                const int32_t expected = refPeakLane(ref[i % 2], x, c.complement, c.attack);
                if (levels[2 * done + i] != expected && ++mismatches <= 3) {
                    ADD_FAILURE() << "frame " << done + i / 2 << " lane " << i % 2 << ": "
                                  << levels[2 * done + i] << " != " << expected;
                }
            }
            if ((envelope[0] != ref[0] || envelope[1] != ref[1]) && ++mismatches <= 3) {
                ADD_FAILURE() << "envelopes after frame " << done + len;
            }
            done += len;
        }
        EXPECT_EQ(mismatches, 0);
    }
#else
    GTEST_SKIP() << "no NEON kernels in this build: the block form exists only with them";
#endif
}

// --- Makeup / scaling --------------------------------------------------------------------

// Reaches the protected makeup and escalation gains, which a real strategy sets only through
// its setters and its ramp.
class ScalingProbe final : public InertStrategy {
public:
    void setGains(int16_t makeupQ12, int32_t escalationQ14) {
        mMakeupGain24 = makeupQ12;
        mEscalationGain24 = escalationQ14;
    }
};

TEST(NeonKernelsTest, MakeupGainLanesMatchReference) {
    announce();
    const std::vector<int32_t>& edges = edgeValues();
    const int16_t makeups[] = {-32768, -1, 0, 1, 4096, 8172, 9169, 16306, 32767};
    const int32_t escalations[] = {0,     1,     8192,   8206,    16384,   16396,
                                   32767, 32768, 671744, kIntMax, kIntMin, -8192};
    ScalingProbe probe;
    std::mt19937 rng(2);
    int mismatches = 0;
    auto check = [&](int32_t xl, int32_t xr, int32_t gl, int32_t gr, int16_t m, int32_t e) {
        int in[2] = {xl, xr};
        int gains[2] = {gl, gr};
        int out[2] = {0, 0};
        probe.applyMakeupGain24_LR_NEON(in, out, gains);
        const int32_t expected[2] = {refMakeupLane(xl, gl, m, e), refMakeupLane(xr, gr, m, e)};
        for (int lane = 0; lane < 2; ++lane) {
            if (out[lane] != expected[lane] && ++mismatches <= 3) {
                ADD_FAILURE() << "x " << in[lane] << " gain " << gains[lane] << " makeup " << m
                              << " escalation " << e << ": " << out[lane]
                              << " != " << expected[lane];
            }
        }
        // In place, as the stereo loop may call it.
        probe.applyMakeupGain24_LR_NEON(in, in, gains);
        if ((in[0] != expected[0] || in[1] != expected[1]) && ++mismatches <= 3) {
            ADD_FAILURE() << "in place differs for " << xl << ", " << xr;
        }
    };
    for (int16_t m : makeups) {
        for (int32_t e : escalations) {
            probe.setGains(m, e);
            for (size_t i = 0; i < edges.size(); ++i) {
                for (size_t j = 0; j < edges.size(); ++j) {
                    // Every edge sample with every edge gain, the lanes crossed.
                    check(edges[i], edges[edges.size() - 1 - i], edges[j],
                          edges[edges.size() - 1 - j], m, e);
                }
            }
            for (int k = 0; k < 500; ++k) {
                const auto word = [&rng] { return static_cast<int32_t>(rng()); };
                check(word() >> 8, word(), static_cast<int16_t>(word()), word(), m, e);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// --- Pre-filter block --------------------------------------------------------------------

TEST(NeonKernelsTest, FilterBlockLanesMatchReference) {
    announce();
    struct Case {
        const char* name;
        Coeff coeff;
    };
    const Case kCases[] = {
        {"24_48k", FilterIir2_24DRC::DefaultFiltCoeff24_48k},
        {"24_96k", FilterIir2_24DRC::DefaultFiltCoeff24_96k},
        {"24_192k", FilterIir2_24DRC::DefaultFiltCoeff24_192k},
        {"unity", {1 << 20, 0, 1 << 20, 0, 0}},
        {"int32 maxima", {kIntMax, kIntMax, kIntMax, kIntMax, kIntMax}},
        {"int32 minima", {kIntMin, kIntMin, kIntMin, kIntMin, kIntMin}},
        {"mixed extremes", {kIntMax, kIntMin, kIntMax, kIntMin, kIntMax}},
        {"unstable", {1 << 20, -(1 << 21), 1 << 20, -(1 << 21), (1 << 20) + 7}},
    };
    // Blocks of many lengths (0 included), so the histories are stored and loaded again
    // at every kind of boundary.
    constexpr int kBlocks[] = {1, 2, 0, 3, 7, 64, 1, 500, 5, 128};
    const std::vector<int32_t> input = stereoInput(3, 20000);
    const int totalFrames = static_cast<int>(input.size() / 2);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FilterIir2_24DRC filter;
        filter.setFiltCoeff24(c.coeff);
        History ref[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
        std::vector<int> buf(input.begin(), input.end());
        int mismatches = 0;
        int done = 0;
        for (int b = 0; done < totalFrames; ++b) {
            const int len = std::min(kBlocks[b % std::size(kBlocks)], totalFrames - done);
            int* block = buf.data() + 2 * done;
            filter.processFilter_long_LR_NEON_LOOP_InnerTAP(len, block);
            for (int i = 0; i < 2 * len; ++i) {
                const int32_t expected = refIir2Lane(c.coeff, ref[i % 2], input[2 * done + i]);
                if (block[i] != expected && ++mismatches <= 3) {
                    ADD_FAILURE() << "frame " << done + i / 2 << " lane " << i % 2 << ": "
                                  << block[i] << " != " << expected;
                }
            }
            for (int lane = 0; lane < 2; ++lane) {
                const History& h = filter.getHistory24(lane);
                const History& r = ref[lane];
                if ((h.x1 != r.x1 || h.x2 != r.x2 || h.y1 != r.y1 || h.y2 != r.y2) &&
                    ++mismatches <= 3) {
                    ADD_FAILURE() << "history of lane " << lane << " after frame " << done + len;
                }
            }
            done += len;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
