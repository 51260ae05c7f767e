// SPDX-License-Identifier: Apache-2.0
// FastLoudnessMeter against LoudnessMeter (libebur128) without true peak: every figure
// the same double, bit for bit, for signals that reach every branch of the measurement
// (ring wrap-around, relative gate, subnormal filter state, full scale) and for several
// ways of splitting the stream into add() calls.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FastLoudness.h"
#include "Loudness.h"

namespace {

struct Rng {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53 * 2.0 - 1.0; }
};

int32_t toSample(double x) {
    const double scaled = std::nearbyint(x * 2147483648.0);
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

// The level (linear, full scale 1.0) of frame i of the signal, and its content.
using Shape = std::function<double(int64_t frame, int channel, Rng& rng)>;

std::vector<int32_t> makeSignal(int channels, int rate, double seconds, const Shape& shape) {
    const auto frames = static_cast<int64_t>(seconds * rate);
    std::vector<int32_t> samples(static_cast<size_t>(frames * channels));
    Rng rng{0x9E3779B97F4A7C15ull};
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            samples[static_cast<size_t>(i * channels + c)] = toSample(shape(i, c, rng));
        }
    }
    return samples;
}

Shape noise(double db) {
    const double level = std::pow(10.0, db / 20.0);
    return [level](int64_t, int, Rng& rng) { return level * rng.uniform(); };
}

Shape sine(double hz, double db, int rate) {
    const double level = std::pow(10.0, db / 20.0);
    return [=](int64_t i, int c, Rng&) {
        return level * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate + c);
    };
}

// Noise that fades out within a second, then digital silence: the filter's state decays
// through the subnormal range.
Shape decay(int rate) {
    return [rate](int64_t i, int, Rng& rng) {
        const double t = static_cast<double>(i) / rate;
        return t < 2.0 ? 0.3 * rng.uniform() * std::exp(-6.0 * std::max(0.0, t - 1.0)) : 0.0;
    };
}

// Loud and very quiet stretches of a few seconds in turn (relative gate, loudness range).
Shape passages(int rate) {
    return [rate](int64_t i, int, Rng& rng) {
        const int64_t stretch = i / (rate * 7 / 2);
        const double level = stretch % 3 == 0 ? 0.5 : stretch % 3 == 1 ? 0.0005 : 0.05;
        return level * rng.uniform();
    };
}

// A square wave beyond full scale: samples at both extremes.
Shape clipped(int rate) {
    return [rate](int64_t i, int c, Rng&) { return (i / (rate / 200) + c) % 2 ? 1.5 : -1.5; };
}

struct Case {
    std::string name;
    int channels;
    int rate;
    double seconds;
    Shape shape;
    int fullScaleBits = 24;
};

// The sizes of successive add() calls: a fixed size, or pseudo-random sizes (size 0).
std::vector<int64_t> splits(int64_t frames, int64_t size) {
    std::vector<int64_t> out;
    Rng rng{0xD1B54A32D192ED03ull + static_cast<uint64_t>(frames)};
    for (int64_t done = 0; done < frames;) {
        int64_t n = size > 0 ? size : static_cast<int64_t>(rng.next() % 9000) + 1;
        if (size == 0 && rng.next() % 4 == 0) n = static_cast<int64_t>(rng.next() % 7) + 1;
        n = std::min(n, frames - done);
        out.push_back(n);
        done += n;
    }
    return out;
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

TEST(FastLoudnessTest, SameFiguresAsLibebur128) {
    const std::vector<Case> cases = {
        {"noise -20 dB stereo 48k", 2, 48000, 12.0, noise(-20.0)},
        {"noise -3 dB stereo 44.1k", 2, 44100, 9.0, noise(-3.0)},
        {"noise -45 dB stereo 96k", 2, 96000, 7.0, noise(-45.0)},
        {"noise -75 dB stereo 48k", 2, 48000, 6.0, noise(-75.0)},
        {"sine 997 Hz stereo 48k", 2, 48000, 8.0, sine(997.0, -18.0, 48000)},
        {"sine 60 Hz mono 22.05k", 1, 22050, 10.0, sine(60.0, -6.0, 22050)},
        {"decay into silence stereo 48k", 2, 48000, 25.0, decay(48000)},
        {"decay into silence 5.1 44.1k", 6, 44100, 20.0, decay(44100)},
        {"silence stereo 48k", 2, 48000, 5.0, noise(-400.0)},
        {"shorter than 400 ms", 2, 48000, 0.3, noise(-10.0)},
        {"exactly 400 ms", 2, 48000, 0.4, noise(-10.0)},
        {"three minutes stereo 48k", 2, 48000, 185.0, passages(48000)},
        {"passages mono 44.1k", 1, 44100, 40.0, passages(44100)},
        {"passages 5.1 48k", 6, 48000, 35.0, passages(48000)},
        {"passages 7.1 96k", 8, 96000, 20.0, passages(96000)},
        {"full scale 16 bits stereo", 2, 48000, 4.0, clipped(48000), 16},
        {"full scale 24 bits 7.1", 8, 44100, 4.0, clipped(44100), 24},
        {"odd rate 44101 (ring of 31 segments)", 2, 44101, 40.0, passages(44101)},
        {"three channels 32k", 3, 32000, 11.0, noise(-30.0)},
    };
    for (const Case& test : cases) {
        const std::vector<int32_t> samples =
            makeSignal(test.channels, test.rate, test.seconds, test.shape);
        const auto frames = static_cast<int64_t>(samples.size()) / test.channels;
        std::vector<int64_t> sizes = {480, 16384, 0};
        if (test.seconds <= 12.0) sizes.push_back(1);
        for (int64_t size : sizes) {
            SCOPED_TRACE(test.name + ", add() of " +
                         (size > 0 ? std::to_string(size) : std::string("random")) + " frames");
            sn::LoudnessMeter reference;
            sn::FastLoudnessMeter fast;
            ASSERT_TRUE(reference.init(test.channels, test.rate, test.fullScaleBits, false).isOk());
            ASSERT_TRUE(fast.init(test.channels, test.rate, test.fullScaleBits).isOk());
            const int32_t* p = samples.data();
            for (int64_t n : splits(frames, size)) {
                ASSERT_TRUE(reference.add(p, n).isOk());
                ASSERT_TRUE(fast.add(p, n).isOk());
                p += n * test.channels;
            }
            sn::LoudnessResult want;
            sn::LoudnessResult got;
            want.truePeakDbtp = got.truePeakDbtp = 12.5;
            ASSERT_TRUE(reference.result(want).isOk());
            ASSERT_TRUE(fast.result(got).isOk());
            EXPECT_EQ(bits(got.integratedLufs), bits(want.integratedLufs))
                << got.integratedLufs << " " << want.integratedLufs;
            EXPECT_EQ(bits(got.gatingThresholdLufs), bits(want.gatingThresholdLufs))
                << got.gatingThresholdLufs << " " << want.gatingThresholdLufs;
            EXPECT_EQ(bits(got.rangeLu), bits(want.rangeLu)) << got.rangeLu << " " << want.rangeLu;
            EXPECT_EQ(bits(got.samplePeakDbfs), bits(want.samplePeakDbfs))
                << got.samplePeakDbfs << " " << want.samplePeakDbfs;
            EXPECT_EQ(bits(got.truePeakDbtp), bits(12.5));
            EXPECT_EQ(got.fullScaleSamples, want.fullScaleSamples);
            ASSERT_EQ(got.dcOffset.size(), want.dcOffset.size());
            for (size_t c = 0; c < want.dcOffset.size(); ++c) {
                EXPECT_EQ(bits(got.dcOffset[c]), bits(want.dcOffset[c])) << "channel " << c;
            }
        }
    }
}

TEST(FastLoudnessTest, RefusesWhatLibebur128Refuses) {
    sn::FastLoudnessMeter fast;
    EXPECT_FALSE(fast.init(0, 48000, 24).isOk());
    EXPECT_FALSE(fast.init(2, 8, 24).isOk());
}

}  // namespace
