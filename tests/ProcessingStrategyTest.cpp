// SPDX-License-Identifier: Apache-2.0
// Strategies: escalation ramp, makeup gain, 16/24-bit scaling, frame loops, rate and
// gain-curve setters, 24-bit kernels and utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "CompressorLimiter_24DRC.h"
#include "FilterIir2_24DRC.h"
#include "InertStrategy.h"
#include "PeakEstimator_24DRC.h"
#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "ProcessingStrategy_24DRC.h"

namespace {

using android::PeakEstimator_24DRC;
using android::ProcessingStrategy_24DRC;
using android::ProcessingStrategyMono_24DRC;
using android::ProcessingStrategyStereo_24DRC;

// Used as sample values, rates and frame counts, wherever a computation in 32 bits could wrap.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Exposes the base's protected kernels and gain fields; the pure operations are inert.
class KernelProbe final : public InertStrategy {
public:
    // Writes the same gains to both widths, so either kernel can be called next. Unity is 4096 for
    // the makeup gain and 16384 for the escalation gain. Setting the fields directly allows values
    // that the dB setter and the ramp would not produce, such as a negative makeup gain.
    void setGains(int16_t makeupQ12, int32_t escalationQ14) {
        mMakeupGain = mMakeupGain24 = makeupQ12;
        mEscalationGain = mEscalationGain24 = escalationQ14;
    }
    using ProcessingStrategy_24DRC::escalationStep;
    using ProcessingStrategy_24DRC::scaleSample16;
    using ProcessingStrategy_24DRC::scaleSample24;
};

// Lets one test body run over both strategy classes through the base interface.
enum class Kind { Stereo, Mono };

// Returns the base type, so callers reach only what both classes share; tests that look at single
// filters or curves build the concrete class themselves.
std::unique_ptr<ProcessingStrategy_24DRC> make(Kind kind, int samplerate) {
    if (kind == Kind::Stereo) return std::make_unique<ProcessingStrategyStereo_24DRC>(samplerate);
    return std::make_unique<ProcessingStrategyMono_24DRC>(samplerate);
}

const char* name(Kind kind) { return kind == Kind::Stereo ? "stereo" : "mono"; }

constexpr Kind kKinds[] = {Kind::Stereo, Kind::Mono};

// One frame of silence through a path; silence keeps the compressor gain at unity.
void silentFrame16(ProcessingStrategy_24DRC& s) {
    // Two samples hold one stereo frame; a mono strategy uses just the first.
    short in[2] = {0, 0};
    short out[2] = {0, 0};
    s.process(in, out, 1);
}

void silentFrame24(ProcessingStrategy_24DRC& s) {
    // The pre-filter is off, so the frame exercises the side chain, the ramp and the scaling
    // alone.
    int in[2] = {0, 0};
    int out[2] = {0, 0};
    s.process24(in, out, 1, false);
}

void silence16(ProcessingStrategy_24DRC& s, int frames) {
    // Sized for stereo, which leaves a mono strategy with twice the room it needs. The vectors
    // start zeroed, and in has to be declared before out because its size is used there.
    std::vector<short> in(2 * static_cast<size_t>(frames)), out(in.size());
    s.process(in.data(), out.data(), frames);
}

void silence24(ProcessingStrategy_24DRC& s, int frames) {
    std::vector<int> in(2 * static_cast<size_t>(frames)), out(in.size());
    s.process24(in.data(), out.data(), frames, false);
}

// Compares all five coefficients exactly, to identify which default set a filter holds.
bool sameCoeff(const FilterIir2_24DRC::FiltIir2Coeff& a, const FilterIir2_24DRC::FiltIir2Coeff& b) {
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

// True only if nothing of an earlier signal is left in any of the four fields.
bool isClear(const FilterIir2_24DRC::FiltIir2History& h) {
    return h.x1 == 0 && h.x2 == 0 && h.y1 == 0 && h.y2 == 0;
}

// --- Constants and construction --------------------------------------------------------

TEST(ProcessingStrategyTest, PublishedConstants) {
    // These floats are exactly representable, so comparing them without a tolerance is sound.
    EXPECT_EQ(ProcessingStrategy_24DRC::DefaultMakeupGainDb, 7.0f);
    EXPECT_EQ(ProcessingStrategy_24DRC::DefaultMakeupGainDb24, 7.0f);
    EXPECT_EQ(ProcessingStrategy_24DRC::DefaultMakeupGainQFactor, 12);
    EXPECT_EQ(ProcessingStrategy_24DRC::DefaultEscalationTimeMs, 200.0f);
    EXPECT_EQ(ProcessingStrategy_24DRC::DefaultEscalationInitialGain, 0.5f);
    // The kernels shift by the gain curve's Q factor; it must still be 14.
    EXPECT_EQ(CompressorLimiter_24DRC::DefaultGainQFactor, 14);
}

// The derived numbers follow from the defaults: 7 dB is a factor of 2.2387, times 4096 gives
// 9169.8 and truncates to 9169; the step is 4194304 / 8820 = 475.5, truncated to 475. Both widths
// start from the same values but keep them separately.
TEST(ProcessingStrategyTest, ConstructedStateAt44100) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(name(kind));
        auto s = make(kind, 44100);
        EXPECT_EQ(s->getSamplerate(), 44100);
        EXPECT_EQ(s->getSamplerate24(), 44100);
        EXPECT_EQ(s->getMakeupGainDb(), 7.0f);
        EXPECT_EQ(s->getMakeupGainDb24(), 7.0f);
        EXPECT_EQ(s->getMakeupGain(), 9169);
        EXPECT_EQ(s->getMakeupGain24(), 9169);
        // 0.5 in Q14.
        EXPECT_EQ(s->getEscalationGain(), 8192);
        EXPECT_EQ(s->getEscalationGain24(), 8192);
        EXPECT_EQ(s->getEscalationStep(), 475);
        EXPECT_EQ(s->getEscalationStep24(), 475);
        EXPECT_EQ(s->getFrameCount(), 0u);
        EXPECT_EQ(s->getFrameCount24(), 0u);
    }
}

// The replacement rate has to reach the step and the peak estimators as well as the rate getter,
// otherwise the parts of one strategy would run at different rates.
TEST(ProcessingStrategyTest, NonPositiveConstructionRateMeans44100) {
    for (int rate : {0, -1, kIntMin}) {
        SCOPED_TRACE(rate);
        ProcessingStrategyStereo_24DRC stereo(rate);
        EXPECT_EQ(stereo.getSamplerate(), 44100);
        EXPECT_EQ(stereo.getSamplerate24(), 44100);
        EXPECT_EQ(stereo.getEscalationStep(), 475);
        EXPECT_EQ(stereo.getPeakEstimatorL().getSamplerate(), 44100);
        EXPECT_EQ(stereo.getPeakEstimator24().getSamplerate24(), 44100);
        ProcessingStrategyMono_24DRC mono(rate);
        EXPECT_EQ(mono.getSamplerate(), 44100);
        EXPECT_EQ(mono.getEscalationStep24(), 475);
        EXPECT_EQ(mono.getPeakEstimator24().getSamplerate24(), 44100);
    }
}

// --- Escalation step and ramp ----------------------------------------------------------

// step = trunc(2^22 / float(rate * 0.2f)), single precision.
TEST(ProcessingStrategyTest, EscalationStepPerRate) {
    struct Case {
        int32_t rate;
        int32_t step;
    };
    // For 48000 Hz the divisor is 9600 and 4194304 / 9600 = 436.9 gives 436. Low rates give large
    // steps: 1 Hz divides by 0.2 and reaches 20971520, so the step needs more than 16 bits.
    constexpr Case kCases[] = {{44100, 475}, {48000, 436},  {96000, 218},  {8000, 2621},
                               {22050, 951}, {192000, 109}, {1, 20971520}, {27, 776722}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rate);
        // Checked once as a plain function and then through a constructed strategy, which must
        // store the same step for both widths.
        EXPECT_EQ(KernelProbe::escalationStep(c.rate), c.step);
        ProcessingStrategyStereo_24DRC s(c.rate);
        EXPECT_EQ(s.getEscalationStep(), c.step);
        EXPECT_EQ(s.getEscalationStep24(), c.step);
    }
}

// The gain rises by step >> 5 at frame counts 0, 8, 16, ... while it is at most 16384
// and keeps its first value above 16384. Checked frame by frame on every path.
TEST(ProcessingStrategyTest, RampEndsPerRateOnEveryPath) {
    struct Case {
        int32_t rate;
        // The step shifted right by 5, but at least 1: at 44100 Hz 475 >> 5 = 14.
        int32_t increment;
        // The number of rises until the gain passes 16384. At 44100 Hz the distance is 8192, and
        // 8192 / 14 = 585.1 makes 586 updates.
        int updates;
        // The start value plus all the rises, for example 8192 + 586 * 14 = 16396. It overshoots
        // unity because the limit is tested before adding, not after.
        int32_t settled;
    };
    // 40000 and 80000 Hz land exactly on 16384, which is not above unity: one more update.
    // From 655360 Hz up the step is 32 or less; an increment that would be 0 counts as 1,
    // so the ramp still ends (after 8193 updates).
    constexpr Case kCases[] = {
        {44100, 14, 586, 16396},  {48000, 13, 631, 16395},     {96000, 6, 1366, 16388},
        {40000, 16, 513, 16400},  {80000, 8, 1025, 16392},     {655360, 1, 8193, 16385},
        {768000, 1, 8193, 16385}, {INT32_MAX, 1, 8193, 16385},
    };
    struct Path {
        const char* name;
        Kind kind;
        bool is24;
    };
    constexpr Path kPaths[] = {{"stereo 16-bit", Kind::Stereo, false},
                               {"stereo 24-bit", Kind::Stereo, true},
                               {"mono 16-bit", Kind::Mono, false},
                               {"mono 24-bit", Kind::Mono, true}};
    for (const Case& c : kCases) {
        for (const Path& p : kPaths) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << p.name);
            // A fresh strategy per case and path, since a ramp that has ended does not run again.
            auto s = make(p.kind, c.rate);
            // Captures by reference, so each call reads the current gain of the path under test.
            auto gain = [&] { return p.is24 ? s->getEscalationGain24() : s->getEscalationGain(); };
            int changes = 0;
            int lastChange = -1;
            // The last update falls on frame 8 * (updates - 1), so this leaves more than 200
            // further frames in which a ramp that failed to stop would be noticed.
            const int frames = 8 * c.updates + 200;
            for (int f = 0; f < frames; ++f) {
                const int32_t before = gain();
                p.is24 ? silentFrame24(*s) : silentFrame16(*s);
                const int32_t after = gain();
                // The very first frame already moves the ramp, so no frame is ever scaled with
                // exactly 0.5.
                if (f == 0) {
                    EXPECT_EQ(after, 8192 + c.increment);
                }
                // Frames without a change are legal at any position; only a change has to fall on
                // a multiple of 8 and have the right size.
                if (after == before) continue;
                ++changes;
                lastChange = f;
                EXPECT_EQ(f % 8, 0) << "frame " << f;
                EXPECT_EQ(after - before, c.increment) << "frame " << f;
            }
            // Together with the per-frame checks this rules out skipped updates: the right number
            // of changes ending at the right frame leaves no gap.
            EXPECT_EQ(changes, c.updates);
            EXPECT_EQ(lastChange, 8 * (c.updates - 1));
            EXPECT_EQ(gain(), c.settled);
            EXPECT_EQ(p.is24 ? s->getFrameCount24() : s->getFrameCount(),
                      static_cast<uint32_t>(frames));
            // The other path has not moved.
            EXPECT_EQ(p.is24 ? s->getEscalationGain() : s->getEscalationGain24(), 8192);
        }
    }
}

// --- Makeup gain ------------------------------------------------------------------------

// powf(10, dB / 20) x 4096 truncated; Q12 values beyond int16 saturate at 32767.
TEST(ProcessingStrategyTest, MakeupGainConversion) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float db;
        int16_t q12;
    };
    // 18.06 dB gives 32761, just inside int16, while 18.07 dB would give about 32799 and is held
    // at 32767. Infinite input follows the same rule: plus infinity saturates, and minus infinity
    // is a factor of 0.
    const Case kCases[] = {
        {7.0f, 9169},  {6.0f, 8172},   {0.0f, 4096},    {12.0f, 16306},  {-6.0f, 2052},
        {-20.0f, 409}, {18.0f, 32535}, {18.06f, 32761}, {18.07f, 32767}, {30.0f, 32767},
        {kInf, 32767}, {-100.0f, 0},   {-kInf, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.db);
        ProcessingStrategyStereo_24DRC s(44100);
        s.setMakeupGain(c.db);
        EXPECT_EQ(s.getMakeupGain(), c.q12);
        // The dB getter returns the value as requested even where the Q12 gain saturated: after 30
        // dB it reads 30 while the gain is 32767.
        EXPECT_EQ(s.getMakeupGainDb(), c.db);
        EXPECT_EQ(s.getMakeupGain24(), 9169);
        EXPECT_EQ(s.getMakeupGainDb24(), 7.0f);
        // Back to the default first, so that a 24-bit setter which also wrote the 16-bit gain
        // would be caught by the last check.
        s.setMakeupGain(7.0f);
        s.setMakeupGain24(c.db);
        EXPECT_EQ(s.getMakeupGain24(), c.q12);
        EXPECT_EQ(s.getMakeupGainDb24(), c.db);
        EXPECT_EQ(s.getMakeupGain(), 9169);
    }
}

// The earlier gains differ from each other and from the default of 7 dB, so falling back to the
// default or copying the other path's value would both fail.
TEST(ProcessingStrategyTest, NanMakeupGainIsIgnored) {
    ProcessingStrategyMono_24DRC s(44100);
    s.setMakeupGain(6.0f);
    s.setMakeupGain24(12.0f);
    s.setMakeupGain(std::numeric_limits<float>::quiet_NaN());
    s.setMakeupGain24(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s.getMakeupGainDb(), 6.0f);
    EXPECT_EQ(s.getMakeupGain(), 8172);
    EXPECT_EQ(s.getMakeupGainDb24(), 12.0f);
    EXPECT_EQ(s.getMakeupGain24(), 16306);
}

// --- Scaling kernels ---------------------------------------------------------------------

// ((((x * g) >> 14) * M) >> 12) * E >> 14, saturated; shifts round toward minus infinity.
TEST(ProcessingStrategyTest, SixteenBitScaling) {
    struct Case {
        int16_t x;
        int16_t gainQ14;
        int16_t makeupQ12;
        int32_t escalationQ14;
        int16_t expected;
    };
    // The first case goes 10000 at unity gain, then 10000 * 9169 >> 12 = 22385, then 22385 * 8206
    // >> 14 = 11211. For -10000 the second step rounds down to -22386 and the third to -11213, so
    // the two signs are not mirror images.
    constexpr Case kCases[] = {
        {10000, 16384, 9169, 8206, 11211},
        {-10000, 16384, 9169, 8206, -11213},
        {1, 16384, 9169, 8206, 1},
        {32767, 16384, 9169, 8206, 32767},
        {-32768, 16384, 9169, 8206, -32768},
        {10000, 16384, 9169, 16396, 22401},
        {10000, 8192, 4096, 16396, 5003},
        {0, 16384, 32767, 16396, 0},
        // P beyond 32 bits (about +18 dB makeup, full scale): saturates.
        {32767, 16384, 32767, 16396, 32767},
        {-32768, 16384, 32767, 16396, -32768},
        {-32768, -32768, 4096, 16384, 32767},
    };
    KernelProbe probe;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << " g " << c.gainQ14 << " M " << c.makeupQ12
                                        << " E " << c.escalationQ14);
        // The gains have to be set before each kernel call, because the kernel takes only the
        // compressor gain as an argument and reads the other two from the object.
        probe.setGains(c.makeupQ12, c.escalationQ14);
        EXPECT_EQ(probe.scaleSample16(c.x, c.gainQ14), c.expected);
    }
}

TEST(ProcessingStrategyTest, TwentyFourBitScaling) {
    struct Case {
        int32_t x;
        int16_t gainQ14;
        int16_t makeupQ12;
        int32_t escalationQ14;
        int32_t expected;
    };
    // The first case runs 1000000 to 2238525 and then to 1121175. The last two cases combine the
    // int32 extremes with an escalation factor of 41 (671744 / 16384); their products need 64 bits
    // before saturation to the 24-bit range.
    constexpr Case kCases[] = {
        {1000000, 16384, 9169, 8206, 1121175},
        {-1000000, 16384, 9169, 8206, -1121176},
        {8388607, 16384, 9169, 8206, 8388607},
        {-8388608, 16384, 9169, 8206, -8388608},
        {1000000, 16384, 9169, 16396, 2240164},
        {1, 16384, 9169, 8206, 1},
        {-1, 16384, 9169, 8206, -2},  // every shift rounds toward minus infinity
        {kIntMax, 32767, 32767, 671744, 8388607},
        {kIntMin, 32767, 32767, 671744, -8388608},
    };
    KernelProbe probe;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << " g " << c.gainQ14 << " M " << c.makeupQ12
                                        << " E " << c.escalationQ14);
        probe.setGains(c.makeupQ12, c.escalationQ14);
        EXPECT_EQ(probe.scaleSample24(c.x, c.gainQ14), c.expected);
        // The sample sits at index 1 between zeros, so an entry point that ignored its index
        // argument would return 0.
        int in[3] = {0, c.x, 0};
        EXPECT_EQ(probe.applyMakeupGain24(in, c.gainQ14, 1), c.expected);
    }
}

// The lane form narrows after each shift; within |x| <= 2^23, 16-bit gains and E < 32768
// it equals the 64-bit scalar form bit for bit.
TEST(ProcessingStrategyTest, PairedKernelMatchesScalarInRange) {
    const int32_t samples[] = {0,        1,       -1,      2,       -2,       999,
                               -1000,    123457,  -654321, 4194303, -4194304, 8388607,
                               -8388608, 8388608, 5000001, -7777777};
    // These span the signed 16-bit range, since the kernels take gains as 16-bit values; negative
    // ones test the rounding of negative products.
    const int32_t gains[] = {-32768, -1, 0, 163, 8192, 16384, 16606, 32767};
    const int16_t makeups[] = {-32768, 0, 4096, 9169, 16306, 32767};
    const int32_t escalations[] = {0, 8192, 8206, 16396, 32767};
    KernelProbe probe;
    // Counted over the 30720 combinations and reported once, so a broken lane does not flood the
    // log with its own failures.
    int mismatches = 0;
    for (int16_t m : makeups) {
        for (int32_t e : escalations) {
            probe.setGains(m, e);
            for (int32_t gl : gains) {
                for (int32_t gr : gains) {
                    for (int32_t x : samples) {
                        // The right lane gets -x - 1, which has the opposite sign and another
                        // magnitude, so lanes that were swapped or fed from one sample would not
                        // match. The two channel gains vary independently for the same reason.
                        int in[2] = {x, -x - 1};
                        int g[2] = {gl, gr};
                        int lane[2] = {0, 0};
                        int scalar[2] = {0, 0};
                        probe.applyMakeupGain24_LR_NEON(in, lane, g);
                        probe.applyMakeupGain24_LR(in, scalar, g);
                        if (lane[0] != scalar[0] || lane[1] != scalar[1]) ++mismatches;
                        // Ties the lane result to the single-sample kernel too, so the two pair
                        // forms cannot agree on a common mistake in the left lane.
                        EXPECT_EQ(lane[0], probe.scaleSample24(in[0], gl));
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ProcessingStrategyTest, PairedKernelInPlaceAndLaneNarrowing) {
    KernelProbe probe;
    probe.setGains(9169, 8206);
    int frame[2] = {1000000, -1000000};
    int g[2] = {16384, 16384};
    // Input and output are the same array here, so both samples must be read before a result
    // overwrites them, or be handled independently. The expected values equal those of the
    // single-sample kernel.
    probe.applyMakeupGain24_LR_NEON(frame, frame, g);
    EXPECT_EQ(frame[0], 1121175);
    EXPECT_EQ(frame[1], -1121176);
    int frame2[2] = {1000000, -1000000};
    probe.applyMakeupGain24_LR(frame2, frame2, g);
    EXPECT_EQ(frame2[0], 1121175);
    EXPECT_EQ(frame2[1], -1121176);

    // Outside the stated range the lanes keep only the low 32 bits of each shifted
    // product: 2^30 x 32767 >> 12 = 8589672448 wraps to -262144; the scalar form saturates.
    probe.setGains(32767, 16384);
    // The first shift is harmless, as 2^30 times unity comes back as 2^30. The makeup step is the
    // one that leaves 32 bits: 8589672448 minus twice 2^32 is -262144, and unity escalation then
    // passes that on.
    int big[2] = {1 << 30, 0};
    int unity[2] = {16384, 16384};
    int lane[2];
    int scalar[2];
    probe.applyMakeupGain24_LR_NEON(big, lane, unity);
    probe.applyMakeupGain24_LR(big, scalar, unity);
    EXPECT_EQ(lane[0], -262144);
    EXPECT_EQ(scalar[0], 8388607);
}

// --- Frame loops --------------------------------------------------------------------------

// First frame after construction at 44100 Hz: escalation 8206, compressor gain 16384
// (silent side chain), default makeup 9169.
TEST(ProcessingStrategyTest, FirstSixteenBitFrame) {
    struct Case {
        int16_t x;
        int16_t expected;
    };
    // The expectations are those of the scaling test with escalation 8206, so the loop must have
    // raised the ramp from 8192 by 14 before it scaled the first sample.
    constexpr Case kCases[] = {{10000, 11211}, {-10000, -11213}, {1, 1},
                               {0, 0},         {32767, 32767},   {-32768, -32768}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.x);
        ProcessingStrategyStereo_24DRC stereo(44100);
        // The 16-bit call measures in but scales out in place, so the test value goes into out
        // while a silent in keeps the compressor at unity.
        short in[2] = {0, 0};
        short out[2] = {c.x, c.x};
        stereo.process(in, out, 1);
        EXPECT_EQ(stereo.getEscalationGain(), 8206);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], c.expected);
        EXPECT_EQ(in[0], 0);

        ProcessingStrategyMono_24DRC mono(44100);
        // A single short is a complete mono block of one frame.
        short monoIn = 0;
        short monoOut = c.x;
        mono.process(&monoIn, &monoOut, 1);
        EXPECT_EQ(monoOut, c.expected);
    }
}

TEST(ProcessingStrategyTest, FirstTwentyFourBitFrame) {
    struct Case {
        int32_t x;
        int32_t expected;
    };
    // Unlike the 16-bit call, this one reads the sample from in and writes the result to out, so
    // the tested value is also what the side chain measures. An output of 1121175 for 1000000
    // means that the compressor gain was still at unity in this first frame.
    constexpr Case kCases[] = {
        {1000000, 1121175}, {-1000000, -1121176}, {8388607, 8388607}, {-8388608, -8388608}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.x);
        ProcessingStrategyStereo_24DRC stereo(44100);
        int in[2] = {c.x, c.x};
        int out[2] = {0, 0};
        stereo.process24(in, out, 1, false);
        EXPECT_EQ(stereo.getEscalationGain24(), 8206);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], c.expected);
        EXPECT_EQ(in[0], c.x);  // in is read only without the pre-filter
        EXPECT_EQ(in[1], c.x);

        ProcessingStrategyMono_24DRC mono(44100);
        int monoIn = c.x;
        int monoOut = 0;
        mono.process24(&monoIn, &monoOut, 1, false);
        EXPECT_EQ(monoOut, c.expected);
        EXPECT_EQ(monoIn, c.x);
    }
}

TEST(ProcessingStrategyTest, SettledRampScaling) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(name(kind));
        auto s = make(kind, 44100);
        // Updates fall on frames 0, 8, up to 4680, which are 586 of them, so 4681 is the smallest
        // number of frames that completes the ramp at 44100 Hz.
        silence16(*s, 4681);
        silence24(*s, 4681);
        // If the ramp had not settled, the values below would fail for an unrelated reason, so the
        // test stops here.
        ASSERT_EQ(s->getEscalationGain(), 16396);
        ASSERT_EQ(s->getEscalationGain24(), 16396);
        short in16[2] = {0, 0};
        short out16[2] = {10000, 10000};
        s->process(in16, out16, 1);
        // The settled gain is slightly above unity, 16396 / 16384: the 22385 that remains after
        // the makeup gain becomes 22401.
        EXPECT_EQ(out16[0], 22401);
        int in24[2] = {1000000, 1000000};
        int out24[2] = {0, 0};
        s->process24(in24, out24, 1, false);
        EXPECT_EQ(out24[0], 2240164);
        // Settled is final: more frames change nothing.
        silence16(*s, 100);
        EXPECT_EQ(s->getEscalationGain(), 16396);
    }
}

// Reference model of one channel built from the side-chain classes and the scaling rule,
// with its own ramp: the frame loops must match it sample for sample.
struct ReferenceChannel {
    // Must run at the same rate as the strategy under test, 44100 Hz, or the measured levels
    // differ.
    PeakEstimator_24DRC estimator{44100};
    CompressorLimiter_24DRC curve;
    // Starts at 0.5 in Q14. Each channel model has its own ramp, while a strategy shares one
    // between its channels; they agree because both advance once per frame.
    int32_t escalation = 8192;
    uint32_t frame = 0;

    // The limit is tested on the old value, so the last rise may end above 16384. The increment is
    // a bare shift, so this model holds for steps of 32 or more; with the 475 used here it is 14.
    void advanceRamp(int32_t step) {
        if (escalation <= 16384 && frame % 8 == 0) escalation += step >> 5;
    }
    // The shifts come one after the other and each drops its own fraction; merging them into a
    // single shift would change the low bits. Clamping happens once at the end, and the limits are
    // arguments so that both widths can use it.
    static int64_t scale(int64_t x, int64_t g, int64_t makeup, int64_t e, int64_t lo, int64_t hi) {
        const int64_t a = (x * g) >> 14;
        const int64_t b = (a * makeup) >> 12;
        const int64_t v = (b * e) >> 14;
        return v < lo ? lo : (v > hi ? hi : v);
    }
    // Follows the strategy's order: measure the level, update the curve, advance the ramp, then
    // scale. The ramp looks at the frame count before it is raised, so frame 0 already triggers a
    // rise. side drives the gain and x is what gets scaled; the two may differ.
    int16_t step16(int16_t side, int16_t x) {
        estimator.process(side);
        curve.processGain(static_cast<short>(estimator.getRms()));
        advanceRamp(475);
        ++frame;
        return static_cast<int16_t>(scale(x, curve.getGain(), 9169, escalation, -32768, 32767));
    }
    // The level comes from outside because stereo takes it from one estimator call for both
    // channels, whereas mono measures a single sample.
    int32_t step24(int32_t x, int level) {
        const int16_t g = curve.processGain24(level);
        advanceRamp(475);
        ++frame;
        return static_cast<int32_t>(scale(x, g, 9169, escalation, -8388608, 8388607));
    }
};

// A loud tone with a slow swell, to walk through the compressor and limiter regions.
int32_t testSignal(int n, int32_t fullScale, int phase) {
    // The envelope moves between 0.05 and 1, so the result never exceeds fullScale in magnitude
    // and fits the caller's type. phase shifts both the swell and the tone, which keeps channels
    // distinct.
    const double envelope = 0.05 + 0.95 * std::fabs(std::sin(n * 0.0031 + phase));
    return static_cast<int32_t>(fullScale * envelope * std::sin(n * 0.21 + phase * 1.3));
}

// Long enough for about two swells of the envelope, yet short of the ramp's end: 250 updates of 14
// bring the gain to 11692, so the loops are compared while it is still rising.
constexpr int kLoopFrames = 2000;

TEST(ProcessingStrategyTest, StereoSixteenBitLoopMatchesModel) {
    ProcessingStrategyStereo_24DRC s(44100);
    ReferenceChannel left;
    ReferenceChannel right;
    std::vector<short> in(2 * kLoopFrames);
    std::vector<short> out(in.size());
    for (int n = 0; n < kLoopFrames; ++n) {
        in[2 * n] = static_cast<short>(testSignal(n, 32767, 0));
        in[2 * n + 1] = static_cast<short>(testSignal(n, 20000, 1));
        // out holds other samples than in: only out is scaled, only in feeds the side chain.
        out[2 * n] = static_cast<short>(n * 13 - 13000);
        // The right channel runs from 12000 down to -9989 and the left one from -13000 up to
        // 12987, so no cast wraps.
        out[2 * n + 1] = static_cast<short>(12000 - n * 11);
    }
    // The model has to run before the strategy, since the call below overwrites out with the
    // scaled samples.
    std::vector<short> expected(out.size());
    for (int n = 0; n < kLoopFrames; ++n) {
        expected[2 * n] = left.step16(in[2 * n], out[2 * n]);
        expected[2 * n + 1] = right.step16(in[2 * n + 1], out[2 * n + 1]);
    }
    const std::vector<short> inCopy = in;
    // Two blocks: state carries over.
    s.process(in.data(), out.data(), 700);
    // Frame 700 is sample 1400. As 700 is not a multiple of 8, the ramp keeps its rhythm only if
    // the frame count continues across the calls.
    s.process(in.data() + 1400, out.data() + 1400, kLoopFrames - 700);
    EXPECT_EQ(in, inCopy);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(s.getFrameCount(), static_cast<uint32_t>(kLoopFrames));
    // The curves' own state must agree as well, since the next block's gain depends on it.
    EXPECT_EQ(s.getCompressorLimiterL().getGain(), left.curve.getGain());
    EXPECT_EQ(s.getCompressorLimiterR().getGain(), right.curve.getGain());
    // The loud left channel was compressed harder than the right one.
    EXPECT_LT(left.curve.getGain(), right.curve.getGain());
}

// In place, each sample must be measured before its scaled value replaces it. The model therefore
// reads the untouched buffer first, passing the same sample as side chain and as signal.
TEST(ProcessingStrategyTest, MonoSixteenBitLoopInPlaceMatchesModel) {
    ProcessingStrategyMono_24DRC s(44100);
    ReferenceChannel ref;
    std::vector<short> buf(kLoopFrames);
    for (int n = 0; n < kLoopFrames; ++n) buf[n] = static_cast<short>(testSignal(n, 32767, 2));
    std::vector<short> expected(buf.size());
    // Has to come before the call below, which destroys the input.
    for (int n = 0; n < kLoopFrames; ++n) expected[n] = ref.step16(buf[n], buf[n]);
    s.process(buf.data(), buf.data(), kLoopFrames);
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(s.getFrameCount(), static_cast<uint32_t>(kLoopFrames));
}

TEST(ProcessingStrategyTest, StereoTwentyFourBitLoopMatchesModel) {
    ProcessingStrategyStereo_24DRC s(44100);
    PeakEstimator_24DRC estimator(44100);  // its two-lane state serves both channels
    ReferenceChannel left;
    ReferenceChannel right;
    std::vector<int> in(2 * kLoopFrames);
    for (int n = 0; n < kLoopFrames; ++n) {
        in[2 * n] = testSignal(n, 8388607, 0);
        in[2 * n + 1] = testSignal(n, 5000000, 1);
    }
    std::vector<int> expected(in.size());
    for (int n = 0; n < kLoopFrames; ++n) {
        // One call measures both channels of a frame. It has to be made exactly once per frame,
        // because the estimator advances its state each time; the estimators inside left and right
        // stay unused here.
        int levels[2];
        estimator.process24_LR_NEON(&in[2 * n], levels);
        expected[2 * n] = left.step24(in[2 * n], levels[0]);
        expected[2 * n + 1] = right.step24(in[2 * n + 1], levels[1]);
    }
    const std::vector<int> inCopy = in;
    std::vector<int> out(in.size());
    // The first block ends at 999 = 8 * 124 + 7, so the next rise is due one frame into the second
    // block; a count restarted per call would put it a frame early.
    s.process24(in.data(), out.data(), 999, false);
    s.process24(in.data() + 1998, out.data() + 1998, kLoopFrames - 999, false);
    EXPECT_EQ(in, inCopy);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(s.getFrameCount24(), static_cast<uint32_t>(kLoopFrames));
    // The 16-bit count has not moved, which shows that the two paths count separately.
    EXPECT_EQ(s.getFrameCount(), 0u);
    // Shows that the signal was loud enough to make the curve act; at unity gain throughout, the
    // comparison would say little about the compressor.
    EXPECT_LT(s.getCompressorLimiterL24().getGain24(), 16384);
}

TEST(ProcessingStrategyTest, MonoTwentyFourBitLoopMatchesModel) {
    ProcessingStrategyMono_24DRC s(44100);
    ReferenceChannel ref;
    std::vector<int> in(kLoopFrames);
    for (int n = 0; n < kLoopFrames; ++n) in[n] = testSignal(n, 8388607, 3);
    std::vector<int> expected(in.size());
    for (int n = 0; n < kLoopFrames; ++n) {
        // The estimator runs while the argument is evaluated, so the level of sample n is known
        // before the model scales that same sample.
        expected[n] = ref.step24(in[n], ref.estimator.process24(in[n]));
    }
    std::vector<int> out(in.size());
    s.process24(in.data(), out.data(), kLoopFrames, false);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(s.getFrameCount24(), static_cast<uint32_t>(kLoopFrames));
}

// Observable state of a strategy, for "changes nothing" checks.
struct Snapshot {
    // Both widths are recorded, so a call on one path that disturbs the other is noticed too.
    int32_t gain, gain24;
    uint32_t count, count24;
    short curve16;
    short curve24;
    int rms;
    // Compares all the members in turn, so a field added to the struct takes part without further
    // changes.
    bool operator==(const Snapshot&) const = default;
};

// The values fill the struct by position, so their order must follow the member order. For stereo
// the left channel stands for both.
Snapshot snapshot(const ProcessingStrategyStereo_24DRC& s) {
    return {s.getEscalationGain(),
            s.getEscalationGain24(),
            s.getFrameCount(),
            s.getFrameCount24(),
            s.getCompressorLimiterL().getGain(),
            s.getCompressorLimiterL24().getGain24(),
            s.getPeakEstimatorL().getRms()};
}

// The same record for mono, whose single curve and estimator have getters without a channel
// letter.
Snapshot snapshot(const ProcessingStrategyMono_24DRC& s) {
    return {s.getEscalationGain(),
            s.getEscalationGain24(),
            s.getFrameCount(),
            s.getFrameCount24(),
            s.getCompressorLimiter().getGain(),
            s.getCompressorLimiter24().getGain24(),
            s.getPeakEstimator().getRms()};
}

template <class Strategy>
void expectEmptyBlocksChangeNothing() {
    // A template instead of a base pointer, because the snapshot overload is chosen by the
    // concrete class.
    Strategy s(44100);
    // The 64 values are 32 stereo frames; mono uses the first 32. Warming up moves the counts,
    // gains and levels away from their starting values, so a reset by an empty block would be
    // visible.
    std::vector<short> warm16(64, 20000);
    std::vector<int> warm24(64, 6000000);
    s.process(warm16.data(), warm16.data(), 32);
    s.process24(warm24.data(), warm24.data(), 32, false);
    const Snapshot before = snapshot(s);
    for (int frames : {0, -1, -1000, kIntMin}) {
        SCOPED_TRACE(frames);
        short in16[2] = {30000, -30000};
        short out16[2] = {1234, -1234};
        int in24[2] = {7000000, -7000000};
        int out24[2] = {55, -55};
        s.process(in16, out16, frames);
        s.process24(in24, out24, frames, false);
        // The pre-filter variant is called as well, because it may write to in; the check on in24
        // below covers that.
        s.process24(in24, out24, frames, true);
        EXPECT_EQ(out16[0], 1234);
        EXPECT_EQ(out16[1], -1234);
        EXPECT_EQ(in24[0], 7000000);
        EXPECT_EQ(out24[0], 55);
        EXPECT_EQ(out24[1], -55);
        EXPECT_TRUE(snapshot(s) == before);
    }
}

TEST(ProcessingStrategyTest, EmptyAndNegativeBlocksChangeNothing) {
    // Both classes have their own frame loops, so each needs its own run.
    expectEmptyBlocksChangeNothing<ProcessingStrategyStereo_24DRC>();
    expectEmptyBlocksChangeNothing<ProcessingStrategyMono_24DRC>();
}

// --- Rate, defaults and gain-curve setters --------------------------------------------------

TEST(ProcessingStrategyTest, StereoSetSamplerateReachesBothPaths) {
    ProcessingStrategyStereo_24DRC s(44100);
    // 4681 frames complete the ramp at 44100 Hz, which makes the settled gain recognisable after
    // the rate change.
    std::vector<short> buf16(2 * 4681, 3000);
    std::vector<int> buf24(2 * 4681, 3000000);
    s.preFiltering(buf16.data(), buf16.data(), 4681);
    s.process(buf16.data(), buf16.data(), 4681);
    s.process24(buf24.data(), buf24.data(), 4681, true);
    ASSERT_EQ(s.getEscalationGain(), 16396);
    ASSERT_EQ(s.getEscalationGain24(), 16396);
    // Proves that the filters hold some signal, so the cleared memories further down are the work
    // of the rate change.
    ASSERT_FALSE(isClear(s.getPreFilterL().getHistory()));
    ASSERT_FALSE(isClear(s.getPreFilter24().getHistory24(0)));

    s.setSamplerate(48000);
    EXPECT_EQ(s.getSamplerate(), 48000);
    EXPECT_EQ(s.getSamplerate24(), 48000);
    EXPECT_EQ(s.getEscalationGain(), 16396);  // the ramp does not restart
    EXPECT_EQ(s.getEscalationGain24(), 16396);
    EXPECT_EQ(s.getEscalationStep(), 436);
    EXPECT_EQ(s.getEscalationStep24(), 436);
    // The counts restart while the gains stay. With a gain already above 16384 a count of 0
    // triggers no new rise, so the loudness does not jump.
    EXPECT_EQ(s.getFrameCount(), 0u);
    EXPECT_EQ(s.getFrameCount24(), 0u);
    EXPECT_EQ(s.getPeakEstimatorL().getSamplerate(), 48000);
    EXPECT_EQ(s.getPeakEstimatorR().getSamplerate(), 48000);
    EXPECT_EQ(s.getPeakEstimator24().getSamplerate24(), 48000);
    EXPECT_TRUE(
        sameCoeff(s.getPreFilter24().getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_48k));
    // At 48000 Hz the widths differ: the 16-bit filters hold the 44k set, while the 24-bit one has
    // a 48k set of its own. The step to 96000 Hz below gives both widths a different set.
    EXPECT_TRUE(
        sameCoeff(s.getPreFilterL().getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_44k));
    EXPECT_TRUE(isClear(s.getPreFilterL().getHistory()));
    EXPECT_TRUE(isClear(s.getPreFilterR().getHistory()));
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(0)));
    EXPECT_TRUE(isClear(s.getPreFilter24().getHistory24(1)));

    s.setSamplerate(96000);
    EXPECT_TRUE(
        sameCoeff(s.getPreFilterL().getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_96k));
    EXPECT_TRUE(
        sameCoeff(s.getPreFilterR().getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_96k));
    EXPECT_TRUE(
        sameCoeff(s.getPreFilter24().getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_96k));
    EXPECT_EQ(s.getEscalationStep(), 218);
}

TEST(ProcessingStrategyTest, MonoSetSamplerateReachesSixteenBitPathOnly) {
    ProcessingStrategyMono_24DRC s(44100);
    std::vector<short> buf16(100, 3000);
    std::vector<int> buf24(100, 3000000);
    s.preFiltering(buf16.data(), buf16.data(), 100);
    s.process(buf16.data(), buf16.data(), 100);
    s.process24(buf24.data(), buf24.data(), 100, true);
    // These are copies, because auto drops the reference, so they keep the state from before the
    // rate changes.
    const auto history = s.getPreFilter().getHistory();
    const auto history24 = s.getPreFilter24().getHistory24(0);
    ASSERT_FALSE(isClear(history));

    s.setSamplerate(48000);
    EXPECT_EQ(s.getSamplerate(), 48000);
    EXPECT_EQ(s.getEscalationStep(), 436);
    EXPECT_EQ(s.getFrameCount(), 0u);
    EXPECT_EQ(s.getPeakEstimator().getSamplerate(), 48000);
    // The 24-bit path still reports its construction rate, its own step and its 100 frames, so
    // after this call the two paths of one mono object run at different rates.
    EXPECT_EQ(s.getSamplerate24(), 44100);
    EXPECT_EQ(s.getEscalationStep24(), 475);
    EXPECT_EQ(s.getFrameCount24(), 100u);
    EXPECT_EQ(s.getPeakEstimator24().getSamplerate24(), 44100);

    s.setSamplerate(96000);
    // The mono pre-filters keep their construction sets and their memory.
    EXPECT_TRUE(
        sameCoeff(s.getPreFilter().getFiltCoeff(), FilterIir2_24DRC::DefaultFiltCoeff16_44k));
    EXPECT_TRUE(
        sameCoeff(s.getPreFilter24().getFiltCoeff24(), FilterIir2_24DRC::DefaultFiltCoeff24_96k));
    // An unchanged non-zero value shows that the memory was not cleared, in contrast to stereo.
    EXPECT_EQ(s.getPreFilter().getHistory().y1, history.y1);
    EXPECT_EQ(s.getPreFilter24().getHistory24(0).y1, history24.y1);
}

TEST(ProcessingStrategyTest, NonPositiveSamplerateIsIgnored) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(name(kind));
        // Built at 48000 Hz on purpose: an invalid rate that fell back to 44100 instead of being
        // ignored would fail here.
        auto s = make(kind, 48000);
        // Gives both counts a value other than 0, so that a setter which rejected the rate but
        // still restarted the counts would be found out.
        silence16(*s, 20);
        silence24(*s, 20);
        for (int rate : {0, -1, -48000, kIntMin}) {
            s->setSamplerate(rate);
            EXPECT_EQ(s->getSamplerate(), 48000);
            EXPECT_EQ(s->getSamplerate24(), 48000);
            EXPECT_EQ(s->getEscalationStep(), 436);
            EXPECT_EQ(s->getFrameCount(), 20u);
            EXPECT_EQ(s->getFrameCount24(), 20u);
        }
    }
}

TEST(ProcessingStrategyTest, SetDefaultSettings24RestartsTheTwentyFourBitPath) {
    ProcessingStrategyStereo_24DRC s(44100);
    silence16(s, 4681);
    silence24(s, 4681);
    // Both makeup gains go to 0 dB, which is 4096. Afterwards the 24-bit one must be back at 9169
    // and the 16-bit one still at 4096, so the reset is shown to reach one path alone.
    s.setMakeupGain24(0.0f);
    s.setMakeupGain(0.0f);
    s.SetDefaultSettings24(48000);
    EXPECT_EQ(s.getSamplerate24(), 48000);
    EXPECT_EQ(s.getEscalationGain24(), 8192);
    EXPECT_EQ(s.getMakeupGainDb24(), 7.0f);
    EXPECT_EQ(s.getMakeupGain24(), 9169);
    EXPECT_EQ(s.getFrameCount24(), 0u);
    EXPECT_EQ(s.getEscalationStep24(), 436);
    // The 16-bit path is untouched.
    EXPECT_EQ(s.getSamplerate(), 44100);
    EXPECT_EQ(s.getEscalationGain(), 16396);
    EXPECT_EQ(s.getMakeupGain(), 4096);
    EXPECT_EQ(s.getFrameCount(), 4681u);
    // The ramp runs again from 0.5 at the new step.
    silentFrame24(s);
    // The new step gives 436 >> 5 = 13, and the restarted count of 0 makes the first frame add it.
    EXPECT_EQ(s.getEscalationGain24(), 8192 + 13);

    // A rate of 0 or less keeps the rate but still restarts the path.
    silence24(s, 10);
    // The 10 frames before this moved the gain again at count 8, so returning to 8192 proves a
    // restart and not just an untouched ramp.
    s.SetDefaultSettings24(0);
    EXPECT_EQ(s.getSamplerate24(), 48000);
    EXPECT_EQ(s.getEscalationStep24(), 436);
    EXPECT_EQ(s.getEscalationGain24(), 8192);
    EXPECT_EQ(s.getFrameCount24(), 0u);
}

TEST(ProcessingStrategyTest, EscalationStartSample) {
    struct Case {
        double ms;
        int32_t at44100;
    };
    // The start sample is ms * rate / 1000: 100 ms at 44100 Hz is 4410. Fractions are dropped,
    // values beyond int32 stop at its ends, and NaN gives 0. Negative times are kept as negative
    // samples.
    const Case kCases[] = {{0.0, 0},         {100.0, 4410},
                           {10.5, 463},  // 463.05, truncated
                           {-10.0, -441},    {1e12, kIntMax},
                           {-1e12, kIntMin}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ms);
        ProcessingStrategyStereo_24DRC s(44100);
        s.setEscalationStartSample(c.ms);
        s.setEscalationStartSample24(c.ms);
        EXPECT_EQ(s.getEscalationStartSample(), c.at44100);
        EXPECT_EQ(s.getEscalationStartSample24(), c.at44100);
    }
    // Each path uses its own rate.
    ProcessingStrategyMono_24DRC mono(44100);
    // Changes the 16-bit rate alone, so the same 100 ms must give 4800 on one path and 4410 on the
    // other.
    mono.setSamplerate(48000);
    mono.setEscalationStartSample(100.0);
    mono.setEscalationStartSample24(100.0);
    EXPECT_EQ(mono.getEscalationStartSample(), 4800);
    EXPECT_EQ(mono.getEscalationStartSample24(), 4410);
}

TEST(ProcessingStrategyTest, StereoGainCurveSettersReachAllFourCurves) {
    ProcessingStrategyStereo_24DRC s(44100);
    // The four settings have different values, so a setter that wrote the wrong field would be
    // noticed. The slopes are stored in Q14: 0.5 becomes 8192 and 0.25 becomes 4096.
    s.setLimiterThreshold(12000);
    s.setLimiterSlope(0.5f);
    s.setCompressorThreshold(2000);
    s.setCompressorSlope(0.25f);
    for (const CompressorLimiter_24DRC* c :
         {&s.getCompressorLimiterL(), &s.getCompressorLimiterR()}) {
        EXPECT_EQ(c->getLimiterThreshold(), 12000);
        EXPECT_EQ(c->getLimiterSlope(), 8192);
        EXPECT_EQ(c->getCompressorThreshold(), 2000);
        EXPECT_EQ(c->getCompressorSlope(), 4096);
    }
    for (const CompressorLimiter_24DRC* c :
         {&s.getCompressorLimiterL24(), &s.getCompressorLimiterR24()}) {
        // The 16-bit-scale threshold is passed unchanged; the curve scales it by 256.
        EXPECT_EQ(c->getLimiterThreshold24(), 12000 * 256);
        // Slopes are ratios and read the same in both widths; only the thresholds grow by 256, so
        // 12000 becomes 3072000.
        EXPECT_EQ(c->getLimiterSlope24(), 8192);
        EXPECT_EQ(c->getCompressorThreshold24(), 2000 * 256);
        EXPECT_EQ(c->getCompressorSlope24(), 4096);
    }
}

TEST(ProcessingStrategyTest, MonoGainCurveSettersReachSixteenBitCurveOnly) {
    ProcessingStrategyMono_24DRC s(44100);
    // The same four calls as in the stereo test, so the difference in reach lies in the class and
    // not in the input.
    s.setLimiterThreshold(12000);
    s.setLimiterSlope(0.5f);
    s.setCompressorThreshold(2000);
    s.setCompressorSlope(0.25f);
    const CompressorLimiter_24DRC& c = s.getCompressorLimiter();
    EXPECT_EQ(c.getLimiterThreshold(), 12000);
    EXPECT_EQ(c.getLimiterSlope(), 8192);
    EXPECT_EQ(c.getCompressorThreshold(), 2000);
    EXPECT_EQ(c.getCompressorSlope(), 4096);
    const CompressorLimiter_24DRC& c24 = s.getCompressorLimiter24();
    // Each 24-bit setting is compared with its default, not just with the new value, so a setter
    // that changed it in any way would fail.
    EXPECT_EQ(c24.getLimiterThreshold24(), CompressorLimiter_24DRC::DefaultLimiterThreshold24);
    EXPECT_EQ(c24.getLimiterSlope24(), 16384);
    EXPECT_EQ(c24.getCompressorThreshold24(),
              CompressorLimiter_24DRC::DefaultCompressorThreshold24);
    EXPECT_EQ(c24.getCompressorSlope24(), 6881);
}

// --- Utilities ------------------------------------------------------------------------------

TEST(ProcessingStrategyTest, StereoToMono) {
    struct Case {
        int32_t left, right, mono;
    };
    // The result is the sum halved, rounding toward minus infinity, then limited to 24 bits: 3 + 0
    // gives 1 but -3 + 0 gives -2. The limit applies to the sum, so 8388607 + 8388608 passes
    // unclipped although one input is beyond the range.
    constexpr Case kCases[] = {
        {8388607, 8388607, 8388607},
        {-8388608, -8388608, -8388608},  // sum -2^24 is not below the limit
        {3, 0, 1},
        {-3, 0, -2},
        {0, 0, 0},
        {8388607, 8388608, 8388607},     // sum 2^24 - 1
        {8388608, 8388608, 8388607},     // sum 2^24
        {-8388608, -8388609, -8388608},  // sum -2^24 - 1
        {kIntMax, kIntMax, 8388607},     // the sum does not wrap
        {kIntMin, kIntMin, -8388608},
        {kIntMax, kIntMin, -1},
    };
    KernelProbe probe;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.left << " + " << c.right);
        EXPECT_EQ(probe.stereo2mono(c.left, c.right), c.mono);
    }
}

TEST(ProcessingStrategyTest, SaturateAndWriteMono) {
    struct Case {
        long long value;
        int32_t expected;
    };
    // The neighbours of both limits are listed, so an error of one in either comparison would
    // show. Despite the method's name the result is held to the 24-bit range, not to int32.
    constexpr Case kCases[] = {{1LL << 40, 8388607},
                               {-(1LL << 40), -8388608},
                               {8388607, 8388607},
                               {8388608, 8388607},
                               {-8388608, -8388608},
                               {-8388609, -8388608},
                               {0, 0},
                               {-5, -5},
                               {std::numeric_limits<long long>::max(), 8388607},
                               {std::numeric_limits<long long>::min(), -8388608}};
    KernelProbe probe;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(probe.saturate64To32(c.value), c.expected);
    }
    // The left sample is written over the right one. The 9 behind the frame is a marker that shows
    // a write past the second sample.
    int frame[3] = {-77, 5, 9};
    probe.writeMonoSample(frame);
    EXPECT_EQ(frame[0], -77);
    EXPECT_EQ(frame[1], -77);
    EXPECT_EQ(frame[2], 9);
}

}  // namespace
