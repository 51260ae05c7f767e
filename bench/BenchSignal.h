// SPDX-License-Identifier: Apache-2.0
// Deterministic music-like test signal and buffers in the four PCM formats, shared by the
// Google Benchmark program and the callgrind driver.
//
// The signal is made once, before anything is measured (floating point is fine here): per
// channel, a chord of five partials whose amplitudes follow a note envelope (fast attack,
// exponential decay, a new note every 0.375 s), a slow tremolo, and white noise from a
// fixed-seed LCG at about -46 dBFS. Peaks sit near -2 dBFS, so the level estimator, the
// compressor and the limiter all work. Values are 24-bit (right-justified); the 16-bit
// format takes the upper 16 bits. Every channel of a frame is different, so the 5.1 and
// 7.1 folds see real data.
#pragma once

#include <SoundNormalizer_24DRC.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mav_bench {

inline constexpr int kSampleRate = 48000;
inline constexpr int kBlockFrames = 480;  // 10 ms at 48 kHz

// One configuration of the normalizer that is measured.
struct Variant {
    android::NORMALIZER_PCM_TYPE type;
    int channels;  // as given to setNumChannels: 1, 2, 6 or 8
    bool preFilter;
};

inline int bytesPerSample(android::NORMALIZER_PCM_TYPE type) {
    switch (type) {
        case android::NORMALIZER_PCM_16_BIT: return 2;
        case android::NORMALIZER_PCM_24_BIT_PACKED: return 3;
        default: return 4;
    }
}

inline std::string variantName(const Variant& v) {
    std::string layout = v.channels == 1   ? "mono"
                         : v.channels == 2 ? "stereo"
                         : v.channels == 6 ? "5.1"
                         : v.channels == 8 ? "7.1"
                                           : std::to_string(v.channels) + "ch";
    return "type" + std::to_string(static_cast<int>(v.type)) + " " + layout +
           (v.preFilter ? " prefilter" : "");
}

// 32-bit LCG (Numerical Recipes constants); uniform in [-1, 1).
class Lcg {
public:
    explicit Lcg(uint32_t seed) : mState(seed) {}
    double next() {
        mState = mState * 1664525u + 1013904223u;
        return static_cast<double>(mState) / 2147483648.0 - 1.0;
    }

private:
    uint32_t mState;
};

// `frames` frames of `channels` interleaved 24-bit values (-8388608..8388607).
inline std::vector<int32_t> makeMusic24(int frames, int channels, uint32_t seed = 12345u) {
    constexpr double kPi = 3.14159265358979323846;
    // Partials of an A-minor-ish chord, Hz, and their relative amplitudes.
    constexpr double kFreq[] = {110.0, 220.0, 261.63, 329.63, 1318.5};
    constexpr double kAmp[] = {0.30, 0.22, 0.16, 0.14, 0.06};
    constexpr double kNoteSeconds = 0.375;
    constexpr double kFullScale = 8388607.0;

    std::vector<int32_t> out(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    Lcg noise(seed);
    for (int f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kSampleRate;
        const double inNote = std::fmod(t, kNoteSeconds);
        const int note = static_cast<int>(t / kNoteSeconds);
        const double attack = std::min(1.0, inNote / 0.005);
        const double envelope = attack * (0.25 + 0.75 * std::exp(-inNote * 6.0)) *
                                (note % 4 == 3 ? 0.35 : 1.0);  // a quiet bar now and then
        const double tremolo = 0.85 + 0.15 * std::sin(2.0 * kPi * 0.7 * t);
        for (int c = 0; c < channels; ++c) {
            double s = 0.0;
            for (int p = 0; p < 5; ++p) {
                const double detune = 1.0 + 0.002 * c;
                s += kAmp[p] * std::sin(2.0 * kPi * kFreq[p] * detune * t + 0.7 * (c + p));
            }
            s = s * envelope * tremolo + 0.005 * noise.next();
            s = std::clamp(s, -1.0, 1.0);
            out[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int32_t>(std::lround(s * kFullScale));
        }
    }
    return out;
}

// The 24-bit values in the caller's format of `type`, as raw bytes.
inline std::vector<unsigned char> toFormat(const std::vector<int32_t>& v24,
                                           android::NORMALIZER_PCM_TYPE type) {
    const size_t bps = static_cast<size_t>(bytesPerSample(type));
    std::vector<unsigned char> bytes(v24.size() * bps);
    for (size_t k = 0; k < v24.size(); ++k) {
        const int32_t v = v24[k];
        unsigned char* dst = &bytes[k * bps];
        switch (type) {
            case android::NORMALIZER_PCM_16_BIT: {
                const int16_t s = static_cast<int16_t>(v >> 8);
                std::memcpy(dst, &s, sizeof s);
                break;
            }
            case android::NORMALIZER_PCM_24_BIT_IN_32: std::memcpy(dst, &v, sizeof v); break;
            case android::NORMALIZER_PCM_24_BIT_PACKED:
                dst[0] = static_cast<unsigned char>(v & 0xFF);
                dst[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
                dst[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
                break;
            case android::NORMALIZER_PCM_24_BIT_IN_UPPER: {
                const int32_t w = v * 256;  // |v| < 2^23, so no overflow
                std::memcpy(dst, &w, sizeof w);
                break;
            }
        }
    }
    return bytes;
}

// FNV-1a over bytes, for output checksums.
inline uint64_t fnv1a(const unsigned char* data, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Configures a normalizer the way a host does for one stream at 48 kHz. With builtinTuning
// (the default) the tool's built-in tuning 2.0/true/6.0/PF/13500/1.0/4000/0.42 is applied
// through the setters in the order the tuning reader uses (bias, makeup, pre-filter, curve);
// otherwise the library's own defaults stay (makeup 7 dB; on the 24-bit path thresholds near
// -6 dBFS, which no tuning string leaves in place).
inline void configure(android::SoundNormalizer_24DRC& n, const Variant& v,
                      bool builtinTuning = true) {
    n.SetPCMtype(v.type);
    n.setNumChannels(v.channels);
    n.setSamplerate(kSampleRate);
    if (builtinTuning) {
        n.setMakeupGainBias24(0.0f);
        n.setMakeupGain(6.0f);
    }
    n.setFeaturePreFilter(v.preFilter);
    if (builtinTuning) {
        n.setLimiterThreshold(13500);
        n.setLimiterSlope(1.0f);
        n.setCompressorThreshold(4000);
        n.setCompressorSlope(0.42f);
    }
    n.completeGainTables();  // the steady state from the first block: no table step in it
}

// True when the pre-filter is still on after the first block (the bias check can switch it
// off; the test signal is meant to keep it on).
inline bool preFilterActive(const android::SoundNormalizer_24DRC& n, const Variant& v) {
    return v.type == android::NORMALIZER_PCM_16_BIT ? n.getFeaturePreFilter()
                                                    : n.getFeaturePreFilter24();
}

}  // namespace mav_bench
