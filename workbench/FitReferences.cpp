// SPDX-License-Identifier: Apache-2.0
#include "FitReferences.h"

#include <algorithm>
#include <cmath>

namespace sn {
namespace {

// Builds a signal frame by frame as a double, scales it by a level drawn at the start, rounds it
// to 16 bits and writes it to the channels. Both kinds of content take their choices from one
// Random seeded from the caller's seed. The draws come in a fixed order, so adding, removing or
// moving one changes everything after it.
struct Random {
    uint64_t state;
    uint64_t next() {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits over 2^53 fill a double's mantissa exactly, so the result is in [0, 1) and
    // never 1.
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    double noise() { return uniform() * 2.0 - 1.0; }
};

}  // namespace

std::vector<int32_t> referenceSignal(ReferenceKind kind, uint64_t seed, double seconds,
                                     int samplerate, int channels) {
    Random r{seed * 7919u + 17u};
    const auto frames = static_cast<int64_t>(seconds * samplerate);
    std::vector<int32_t> out(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    const double levelDb = -30.0 + 20.0 * r.uniform();  // the file's level: -30 to -10 dBFS
    const double gain = std::pow(10.0, levelDb / 20.0);
    const double pi = 3.14159265358979323846;
    double lp = 0.0, env = 0.0, swellPhase = r.uniform() * 2 * pi;
    double freqs[4];
    // A whole number of semitones, 0 to 23, above 110 Hz: a draw of 0.5 gives 12, hence 220 Hz.
    for (double& f : freqs) f = 110.0 * std::pow(2.0, std::floor(r.uniform() * 24.0) / 12.0);
    int64_t segment = 0;
    double target = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        double v;
        if (kind == ReferenceKind::Speech) {
            // Starts at 0, so the first frame already draws a segment.
            if (--segment <= 0) {  // a syllable (80 to 300 ms) or a pause (50 to 600 ms)
                const bool pause = r.uniform() < 0.3;
                target = pause ? 0.0 : 0.3 + 0.7 * r.uniform();
                segment = static_cast<int64_t>(
                    samplerate * (pause ? 0.05 + 0.55 * r.uniform() : 0.08 + 0.22 * r.uniform()));
            }
            env += (target - env) * 0.002;
            lp += (r.noise() - lp) * 0.15;
            v = 3.0 * lp * env;
        } else {
            const double t = static_cast<double>(i) / samplerate;
            // Moves between 0.1 and 1.0, once in about 14 seconds.
            const double swell = 0.55 + 0.45 * std::sin(2 * pi * 0.07 * t + swellPhase);
            v = 0.0;
            for (int k = 0; k < 4; ++k) v += std::sin(2 * pi * freqs[k] * t) / (k + 1.5);
            v = (v * 0.6 + 0.08 * r.noise()) * swell;
            // A beat every half second: short peaks the limiter sees.
            const double beat = std::fmod(t, 0.5);
            if (beat < 0.03) v += 1.2 * (1.0 - beat / 0.03) * r.noise();
        }
        const double s = std::clamp(v * gain, -1.0, 32767.0 / 32768.0);
        const auto q = static_cast<int32_t>(std::lround(s * 32768.0));
        for (int c = 0; c < channels; ++c) {
            // Each channel is one 16-bit step below the one before, so channels differ; the clamp
            // holds q = -32768 in range. Shifting as unsigned keeps negative samples well defined.
            out[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int32_t>(static_cast<uint32_t>(std::clamp(q - c, -32768, 32767)) << 16);
        }
    }
    return out;
}

}  // namespace sn
