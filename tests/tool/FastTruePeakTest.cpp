// SPDX-License-Identifier: Apache-2.0
// FastTruePeakMeter against TruePeakMeter (the build's libebur128: Debian's natively, the
// one compiled into the module in wasm32): after every stretch the same
// double, bit for bit, for signals whose peaks lie between the samples (square waves,
// clipping, sines near Nyquist), noise at several levels, silence and tiny signals, at
// every oversampling factor, with and without a lead-in, and with the kernels the CPU has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "FastTruePeak.h"
#include "Fit.h"
#include "FitReferences.h"
#include "Loudness.h"
#include "MeterTestSignals.h"
#include "PcmConvert.h"
#include "StreamProcessor.h"

namespace {

using meter_test::noise;
using meter_test::Rng;
using meter_test::Shape;
using meter_test::toSample;

Shape sine(double hz, int rate, double db) {
    const double level = std::pow(10.0, db / 20.0);
    return [=](int64_t i, int c, Rng&) {
        return level * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate + 0.7 * c);
    };
}

// Full-scale square wave of `period` frames (the extremes themselves: INT32_MIN and MAX).
Shape square(int period) {
    return [period](int64_t i, int c, Rng&) { return (i + c) % period < period / 2 ? 1.0 : -1.0; };
}

// A loud sine clipped hard at full scale: flat tops whose overshoot lies between samples.
Shape clipped(double hz, int rate) {
    return [=](int64_t i, int c, Rng&) {
        return std::clamp(3.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate + c), -1.0,
                          1.0);
    };
}

// Samples of a few LSBs only, and single isolated steps: outputs near float's smallest.
Shape tiny() {
    return [](int64_t i, int, Rng& rng) {
        const double lsb = 1.0 / 2147483648.0;
        return i % 97 == 0 ? lsb : static_cast<double>(static_cast<int>(rng.next() % 7) - 3) * lsb;
    };
}

Shape silence() {
    return [](int64_t, int, Rng&) { return 0.0; };
}

// A burst of noise in silence: stretches wholly silent after one that is not (the delay
// line must carry the burst's tail, not zeros, into the next stretch's lead-in).
Shape burst() {
    return [](int64_t i, int, Rng& rng) { return i >= 100 && i < 180 ? rng.uniform() : 0.0; };
}

// A burst whose sample i (from 0) lies `i` frames before frame `at`, silence elsewhere.
// The bursts below were found by search: the largest interpolated output (at `at`, of the
// phase named) rounds to a different float when the phase's taps are summed in reverse
// order, so only libebur128's own order gives its result. Nearly every other signal hides
// the order: the peak's double sum almost never lies that close to a float's rounding
// boundary.
Shape burstAt(int64_t at, std::vector<int32_t> burst) {
    return [at, burst](int64_t i, int, Rng&) {
        const int64_t k = at - i;
        return k >= 0 && k < static_cast<int64_t>(burst.size())
                   ? static_cast<double>(burst[static_cast<size_t>(k)]) / 2147483648.0
                   : 0.0;
    };
}
// 48 kHz, phase 2 (the half-sample output) and phase 1; 96 kHz, phase 1.
const std::vector<int32_t> kOrder48Half = {-1321295872, 1824842240,  -1751509760, 1517281280,
                                           -1860386560, 1376860416,  1188780800,  -1621110016,
                                           1084894464,  -1537227008, 1446590720,  -1283132160};
const std::vector<int32_t> kOrder48Quarter = {-1423142656, 1761675520,  -1561414400, 1276750080,
                                              -1502337536, 1454263552,  1387286784,  -1348563200,
                                              1501426432,  -1798555648, 1599581952,  -1868742656};
const std::vector<int32_t> kOrder96 = {
    -1838286336, 1619567104,  -1665217280, 1802203392,  -1654777600, 1792893952,
    -1135730176, 1191263488,  -1455456000, 1578254080,  -1648483072, 1781766144,
    1602354944,  -1386298368, 1152089600,  -1673373696, 1131467520,  -1803743744,
    1562998528,  -1401873664, 1817229312,  -1694898432, 1374311680,  -1430044928};

struct Stretch {
    int64_t start;
    int64_t frames;
};

struct Case {
    std::string name;
    int rate;
    int channels;
    int channel;  // measured
    Shape shape;
    std::vector<Stretch> stretches;  // measured in this order, each with its lead-in
};

// Lengths around the kernels' blocks and the lead-in, at the start and later, in and out
// of order.
const std::vector<Stretch> kMixed = {{0, 1},     {1, 2},     {100, 63},     {300, 64},
                                     {500, 65},  {700, 1},   {9000, 8192},  {800, 4097},
                                     {5000, 17}, {4000, 33}, {20000, 1023}, {64, 15}};
const std::vector<Stretch> kLong = {{0, 8192}, {8192, 8192}, {16384, 8191}, {24576, 7}};
const std::vector<Stretch> kSmall = {{0, 2}, {64, 1}, {2000, 16}, {3000, 31}};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (int rate : {44100, 48000, 88200, 96000, 192000}) {
        const std::string r = std::to_string(rate);
        out.push_back({"noise0_" + r, rate, 2, 1, noise(0.0), kMixed});
        out.push_back({"noise-20_" + r, rate, 1, 0, noise(-20.0), kLong});
        out.push_back({"noise-60_" + r, rate, 6, 4, noise(-60.0), kMixed});
        out.push_back({"square_" + r, rate, 2, 0, square(8), kMixed});
        out.push_back({"square3_" + r, rate, 1, 0, square(3), kSmall});
        out.push_back({"clipped_" + r, rate, 6, 2, clipped(997.0, rate), kLong});
        out.push_back({"nyquist_" + r, rate, 2, 1, sine(rate * 0.49, rate, -0.1), kMixed});
        out.push_back({"nearNyquist_" + r, rate, 1, 0, sine(rate * 0.4, rate, 0.0), kLong});
        out.push_back({"silence_" + r, rate, 2, 0, silence(), kMixed});
        out.push_back({"tiny_" + r, rate, 1, 0, tiny(), kMixed});
        out.push_back({"burst_" + r, rate, 1, 0, burst(), {{0, 150}, {150, 64}, {214, 50}}});
    }
    for (const auto& [name, rate, burst] : {std::tuple{"order48Half", 48000, kOrder48Half},
                                            std::tuple{"order48Quarter", 48000, kOrder48Quarter},
                                            std::tuple{"order96", 96000, kOrder96}}) {
        // At the start (no lead-in) and after one (the same burst later in the stream).
        out.push_back({name, rate, 1, 0, burstAt(40, burst), {{0, 100}}});
        out.push_back(
            {std::string(name) + "Late", rate, 2, 1, burstAt(240, burst), {{0, 100}, {200, 77}}});
    }
    // A short lead-in (a stretch 10 frames into the stream) after other stretches: the
    // library's delay line still holds samples of the last stretch, and so does this one.
    out.push_back({"shortLeadIn", 48000, 1, 0, noise(0.0), {{0, 40}, {500, 30}, {10, 20}}});
    out.push_back({"shortLeadInFirst", 48000, 1, 0, noise(0.0), {{5, 20}, {100, 8}}});
    return out;
}

std::vector<int32_t> makeSignal(const Case& c) {
    int64_t frames = 0;
    for (const Stretch& s : c.stretches) frames = std::max(frames, s.start + s.frames);
    std::vector<int32_t> samples(static_cast<size_t>(frames * c.channels));
    Rng rng{0x9E3779B97F4A7C15ull};
    for (int64_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            samples[static_cast<size_t>(i * c.channels + ch)] = toSample(c.shape(i, ch, rng));
        }
    }
    return samples;
}

// (memcpy: the wasm32 build's libc++ has no std::bit_cast.)
uint64_t bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

TEST(FastTruePeakTest, EqualsTruePeakMeterBitForBit) {
    std::vector<sn::FastTruePeakMeter::Kernel> kernels = {sn::FastTruePeakMeter::Kernel::kSse2};
    if (sn::FastTruePeakMeter::hasAvx2()) kernels.push_back(sn::FastTruePeakMeter::Kernel::kAvx2);
    for (const Case& c : cases()) {
        const std::vector<int32_t> samples = makeSignal(c);
        for (const auto kernel : kernels) {
            SCOPED_TRACE(c.name + (kernel == sn::FastTruePeakMeter::Kernel::kAvx2 ? " avx2" : ""));
            sn::TruePeakMeter reference;
            sn::FastTruePeakMeter fast;
            ASSERT_TRUE(reference.init(c.rate).isOk());
            ASSERT_TRUE(fast.init(c.rate, kernel).isOk());
            for (const Stretch& s : c.stretches) {
                const int64_t lead = std::min(s.start, sn::TruePeakMeter::kLeadInFrames);
                const int32_t* at = samples.data() + s.start * c.channels;
                const int32_t* from = at - lead * c.channels;
                ASSERT_TRUE(reference.add(from, lead, at, s.frames, c.channels, c.channel).isOk());
                ASSERT_TRUE(fast.add(from, lead, at, s.frames, c.channels, c.channel).isOk());
                ASSERT_EQ(bits(fast.peak()), bits(reference.peak()))
                    << "stretch at " << s.start << " of " << s.frames << ": " << fast.peak()
                    << " vs " << reference.peak();
            }
        }
    }
}

// The signals above whose inter-sample peaks exceed full scale do so: the interpolator,
// not the sample peak, sets the result there.
TEST(FastTruePeakTest, InterSamplePeaksAboveFullScale) {
    for (int rate : {48000, 96000}) {
        const Case c{"clipped", rate, 1, 0, clipped(997.0, rate), kLong};
        const std::vector<int32_t> samples = makeSignal(c);
        sn::FastTruePeakMeter fast;
        ASSERT_TRUE(fast.init(rate).isOk());
        ASSERT_TRUE(fast.add(nullptr, 0, samples.data(), 8192, 1, 0).isOk());
        EXPECT_GT(fast.peak(), 1.0);
    }
}

TEST(FastTruePeakTest, SecondStretchWithoutLeadInFails) {
    sn::FastTruePeakMeter fast;
    ASSERT_TRUE(fast.init(48000).isOk());
    const int32_t samples[4] = {1, 2, 3, 4};
    ASSERT_TRUE(fast.add(nullptr, 0, samples, 4, 1, 0).isOk());
    EXPECT_FALSE(fast.add(nullptr, 0, samples, 4, 1, 0).isOk());
    sn::FastTruePeakMeter bad;
    EXPECT_FALSE(bad.init(8).isOk());
}

// The fit's true peak (prunedTruePeak through processAndMeasure: short stretches in the
// order of their largest sample, measured by FastTruePeakMeter) equals one whole-stream
// LoudnessMeter measurement of the same output, on processed clips whose limiter holds
// nearly every stretch near the ceiling.
TEST(FastTruePeakTest, FitTruePeakEqualsWholeStreamMeasurement) {
    struct FitCase {
        int rate;
        int channels;
        const char* tuning;
    };
    const FitCase fitCases[] = {{48000, 2, "2.0/true/12/true/9000/0.9/2500/0.7/false/0"},
                                {44100, 1, sn::kDefaultTuning},
                                {96000, 6, "2.0/true/18/false/13500/1.0/4000/0.42/false/0.0"}};
    for (const FitCase& f : fitCases) {
        SCOPED_TRACE(std::to_string(f.rate) + " " + f.tuning);
        sn::FitClip clip;
        clip.name = "music";
        clip.channels = f.channels;
        clip.samplerate = f.rate;
        clip.samples = sn::referenceSignal(sn::ReferenceKind::Music, 11, 12.0, f.rate, f.channels);
        sn::truncateToBits(clip.samples.data(), clip.samples.size(), 16);
        sn::EffectiveTuning tuning;
        std::vector<std::string> warnings;
        ASSERT_TRUE(sn::loadTuning(f.tuning, false, tuning, warnings).isOk());
        sn::FitFigures figures;
        ASSERT_TRUE(sn::processAndMeasure(clip, &tuning, nullptr, figures).isOk());

        // The same output, as processAndMeasure writes it, measured whole.
        sn::StreamProcessor processor;
        ASSERT_TRUE(
            processor.start(tuning, clip.type, clip.channels, clip.samplerate, clip.block, nullptr)
                .isOk());
        std::vector<int32_t> out(clip.samples.size());
        const int64_t frames = clip.frames();
        const int64_t chunk = std::max<int64_t>(clip.block, 16384 / clip.block * clip.block);
        for (int64_t done = 0; done < frames; done += chunk) {
            const int64_t now = std::min(chunk, frames - done);
            const size_t at = static_cast<size_t>(done * clip.channels);
            ASSERT_TRUE(processor.process(clip.samples.data() + at, out.data() + at, now).isOk());
        }
        sn::truncateToBits(out.data(), out.size(), clip.outputBits);
        sn::LoudnessMeter whole;
        ASSERT_TRUE(whole.init(clip.channels, clip.samplerate, clip.outputMeterBits).isOk());
        ASSERT_TRUE(whole.add(out.data(), frames).isOk());
        sn::LoudnessResult r;
        ASSERT_TRUE(whole.result(r).isOk());
        EXPECT_EQ(bits(figures.truePeakDbtp), bits(r.truePeakDbtp))
            << figures.truePeakDbtp << " vs " << r.truePeakDbtp;
        EXPECT_GT(r.truePeakDbtp, -3.0);  // limited output: the pruning measures most of it
    }
}

}  // namespace
