// SPDX-License-Identifier: Apache-2.0
// FastLoudnessMeter against LoudnessMeter (libebur128) without true peak: every figure
// the same double, bit for bit, for signals that reach every branch of the measurement
// (ring wrap-around, relative gate, subnormal filter state, full scale) and for several
// ways of splitting the stream into add() calls.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FastLoudness.h"
#include "Loudness.h"
#include "MeterTestSignals.h"

namespace {

using meter_test::noise;
using meter_test::Rng;
using meter_test::Shape;
using meter_test::toSample;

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

// Noise for `seconds`, then digital silence: the filter's output decays through the
// range where its squares are subnormal, then to squares of exact zeros (flush-to-zero on
// x86-64; in WebAssembly the squares of subnormal outputs underflow to 0); a block
// that wraps around the ring adds such squares after its newer (zero) segments.
Shape burst(double seconds) {
    return [seconds](int64_t i, int, Rng& rng) {
        return static_cast<double>(i) < seconds * 48000.0 ? 0.2 * rng.uniform() : 0.0;
    };
}

// Noise, digital silence long enough for the filter's state to decay to subnormals (kept,
// then set to 0 at the end of a filter call in WebAssembly; flushed as they arise on
// x86-64), then noise again over that state.
Shape resume(int rate) {
    return [rate](int64_t i, int, Rng& rng) {
        const double t = static_cast<double>(i) / rate;
        return t < 0.5 || t >= 7.5 ? 0.2 * rng.uniform() : 0.0;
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
    bool oneFrameCalls = true;  // also added one frame per add() call (if short)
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

// (memcpy: the wasm32 build's libc++ has no std::bit_cast.)
uint64_t bits(double x) {
    uint64_t out;
    std::memcpy(&out, &x, sizeof out);
    return out;
}

// libebur128's loudness of an energy (ebur128_loudness_momentary, _shortterm).
double loudness(double energy) {
    return energy <= 0.0 ? -HUGE_VAL : 10 * (std::log(energy) / std::log(10.0)) - 0.691;
}

// The momentary and short-term loudness libebur128 gives at the end of every 100 ms
// segment where a gating block (400 ms) or short-term block (3 s) ends: the loudness of
// each block's energy, summed by libebur128 itself.
void referenceBlocks(const Case& test, const std::vector<int32_t>& samples,
                     std::vector<double>& momentary, std::vector<double>& shortTerm) {
    ebur128_state* state =
        ebur128_init(static_cast<unsigned>(test.channels), static_cast<unsigned long>(test.rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
    ASSERT_NE(state, nullptr);
    const int map51[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                         EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    const int map71[] = {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                         EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,  EBUR128_Mm090};
    const int* map = test.channels == 6 ? map51 : test.channels == 8 ? map71 : nullptr;
    for (int c = 0; map != nullptr && c < test.channels; ++c) {
        ebur128_set_channel(state, static_cast<unsigned>(c), map[c]);
    }
    const size_t segment = static_cast<size_t>((test.rate + 5) / 10);
    const size_t segments = samples.size() / static_cast<size_t>(test.channels) / segment;
    for (size_t n = 1; n <= segments; ++n) {
        ebur128_add_frames_int(state, samples.data() + (n - 1) * segment * test.channels, segment);
        double value = 0.0;
        if (n >= 4) {
            ebur128_loudness_momentary(state, &value);
            momentary.push_back(value);
        }
        // (None where 3 s do not fit libebur128's ring: very low rates.)
        if (n >= 30 && n % 10 == 0 &&
            ebur128_loudness_shortterm(state, &value) == EBUR128_SUCCESS) {
            shortTerm.push_back(value);
        }
    }
    ebur128_destroy(&state);
}

void expectSameLoudness(const std::vector<double>& energies, const std::vector<double>& want,
                        const char* what) {
    ASSERT_EQ(energies.size(), want.size()) << what;
    int mismatches = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (bits(loudness(energies[i])) != bits(want[i]) && ++mismatches <= 3) {
            ADD_FAILURE() << what << " block " << i << ": " << loudness(energies[i]) << " "
                          << want[i];
        }
    }
    EXPECT_EQ(mismatches, 0) << what;
}

TEST(FastLoudnessTest, SameFiguresAsLibebur128) {
    std::vector<Case> cases = {
        {"noise -20 dB stereo 48k", 2, 48000, 12.0, noise(-20.0)},
        {"noise -3 dB stereo 44.1k", 2, 44100, 9.0, noise(-3.0)},
        {"noise -45 dB stereo 96k", 2, 96000, 7.0, noise(-45.0)},
        {"noise -75 dB stereo 48k", 2, 48000, 6.0, noise(-75.0)},
        {"sine 997 Hz stereo 48k", 2, 48000, 8.0, sine(997.0, -18.0, 48000)},
        {"sine 60 Hz mono 22.05k", 1, 22050, 10.0, sine(60.0, -6.0, 22050)},
        {"decay into silence stereo 48k", 2, 48000, 25.0, decay(48000)},
        {"decay into silence 5.1 44.1k", 6, 44100, 20.0, decay(44100)},
        {"silence stereo 48k", 2, 48000, 5.0, noise(-400.0)},
        {"noise after 7 s of silence stereo 48k", 2, 48000, 10.0, resume(48000)},
        {"noise after 7 s of silence 5.1 44.1k", 6, 44100, 10.0, resume(44100)},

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
        {"rate 100 Hz", 2, 100, 60.0, passages(100)},
        {"seventeen channels 8k", 17, 8000, 5.0, noise(-12.0)},
        {"rate 16 Hz (3 s do not fit the ring: no short-term block)", 1, 16, 90.0, noise(-20.0)},
    };
    // Bursts of every length to 1 s in steps of 40 ms: some block of each kind starts
    // where the squares are subnormal and goes on into exact zeros.
    for (int k = 1; k <= 25; ++k) {
        cases.push_back({"a burst of " + std::to_string(40 * k) + " ms, then silence",
                         k % 3 ? 2 : 1, 48000, 6.0, burst(0.04 * k), 24, k % 8 == 0});
    }
    for (const Case& test : cases) {
        // Where FastLoudnessMeter forwards to LoudnessMeter, one case shows the forwarding.
        if (!sn::FastLoudnessMeter::exact() && &test != &cases.front()) break;
        const std::vector<int32_t> samples =
            makeSignal(test.channels, test.rate, test.seconds, test.shape);
        const auto frames = static_cast<int64_t>(samples.size()) / test.channels;
        std::vector<double> momentary;
        std::vector<double> shortTerm;
        referenceBlocks(test, samples, momentary, shortTerm);
        std::vector<int64_t> sizes = {480, 16384, 0};
        if (test.seconds <= 12.0 && test.oneFrameCalls) sizes.push_back(1);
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
            std::vector<double> blocks;
            std::vector<double> shortTerms;
            fast.energies(blocks, shortTerms);
            if (sn::FastLoudnessMeter::exact()) {  // else it is libebur128 itself
                expectSameLoudness(blocks, momentary, "gating");
                expectSameLoudness(shortTerms, shortTerm, "short-term");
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
