// SPDX-License-Identifier: Apache-2.0
// The plugins' controls: one table shared by the LADSPA descriptors and the LV2 run loop
// (the LV2 Turtle lists the same symbols, ranges and defaults, and a test holds them
// together), and the conversion between the dBFS of the user interface and the level
// unit of the threshold setters.
#pragma once

#include <cstdint>

namespace mav::plugin {

// Control input ports, in port order (port index = enum value).
enum Control : uint32_t {
    kMakeupGain = 0,       // dB, applied after the compressor/limiter
    kCompressorThreshold,  // dBFS
    kCompressorSlope,      // fraction of the level rise removed, 0 ... 1
    kLimiterThreshold,     // dBFS
    kLimiterSlope,         // 0 ... 1
    kPreFilter,            // toggle: 350 Hz high-pass in front of the dynamics
    kGainBias24,           // dB added to the makeup gain of the 24-bit path (stereo)
    kPath,                 // 0: 16-bit path (PCM type 0), 1: 24-bit path (PCM type 1)
    kControlCount
};

struct ControlInfo {
    const char* symbol;
    const char* name;
    float min;
    float max;
    float def;
};

// Thresholds: the tuning reader accepts levels of 30 or more in 16-bit sample units, held
// in a signed 16-bit value, so 30 ... 32767: -60.7666 ... -0.0003 dBFS (32768 is full
// scale). The defaults are the built-in tuning of the tool:
// 2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0.
inline constexpr int16_t kMinThresholdLevel = 30;
inline constexpr int16_t kMaxThresholdLevel = 32767;

// clang-format off
inline constexpr ControlInfo kControls[kControlCount] = {
    {"makeup_gain",          "Makeup gain (dB)",                0.0f,      30.0f,  6.0f},
    {"compressor_threshold", "Compressor threshold (dBFS)",   -60.7666f,    0.0f, -18.2678f},
    {"compressor_slope",     "Compressor slope",                0.0f,       1.0f,  0.42f},
    {"limiter_threshold",    "Limiter threshold (dBFS)",      -60.7666f,    0.0f,  -7.7023f},
    {"limiter_slope",        "Limiter slope",                   0.0f,       1.0f,  1.0f},
    {"pre_filter",           "Pre-filter 350 Hz",               0.0f,       1.0f,  0.0f},
    {"gain_bias_24",         "Gain bias 24-bit (dB)",         -30.0f,      30.0f,  0.0f},
    {"path",                 "Processing path (0 16-bit, 1 24-bit)", 0.0f,  1.0f,  0.0f},
};
// clang-format on

// A threshold in dBFS as a level in 16-bit sample units: 32768 * 10^(dB / 20), rounded to
// the nearest integer and held to 30 ... 32767. NaN gives the minimum.
int16_t thresholdLevel(float dbfs);

// The level as dBFS, for documentation and tests: 20 * log10(level / 32768).
double thresholdDbfs(int level);

}  // namespace mav::plugin
