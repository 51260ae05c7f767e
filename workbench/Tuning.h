// SPDX-License-Identifier: Apache-2.0
// The tuning, as the device's host handles it: the value goes into the system property
// "product.mav.normalizer.param" through the platform layer, the library's reader parses
// it, and setParamToNormalizer applies the parsed values to each normalizer.
//
// The reader keeps its result in process-wide settings: loadTuning runs once, before any
// file is processed, and normalizeFile only applies what it stored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Status.h"

namespace sn {

inline constexpr const char* kTuningProperty = "product.mav.normalizer.param";

// The built-in tuning (used without --param). The ten "/"-separated fields: version,
// enable, makeup gain dB, 350 Hz pre-filter, limiter threshold, limiter slope,
// compressor threshold, compressor slope, DRC mode, 24-bit gain bias dB.
inline constexpr const char* kDefaultTuning = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";

// The values that the reader stored, which every normalizer gets: after range checks
// (out-of-range fields take their defaults) and DRC mode (0 dB makeup gain, no
// pre-filter).
struct EffectiveTuning {
    std::string value;    // the property value as given
    std::string version;  // field 1
    bool active = false;  // field 2
    float makeupGainDb = 0.0f;
    bool preFilter = false;
    int16_t limiterThreshold = 0;
    float limiterSlope = 0.0f;
    int16_t compressorThreshold = 0;
    float compressorSlope = 0.0f;
    bool drcMode = false;
    float gainBias24Db = 0.0f;

    // In the property's own form, each number in the shortest text that reads back as
    // the stored value: "2.0/true/6/false/13500/1/4000/0.42/false/0".
    std::string text() const;
};

// Sets the property to value and runs the library's reader once. With verbose the reader's
// log lines go to stderr; otherwise they are only captured. A value the reader rejects
// gives a usage error that carries the reason. Every field that the reader replaced by
// its default gets one line in `warnings`.
Status loadTuning(const std::string& value, bool verbose, EffectiveTuning& result,
                  std::vector<std::string>& warnings);

// One line in `warnings` for every field of `fields` (the value's, as tuningFields gives
// them) that the reader's log lines `logTexts` say it replaced by its default, and for a
// 24-bit gain bias that is not a finite number.
void replacementWarnings(const std::vector<std::string>& logTexts,
                         const std::vector<std::string>& fields,
                         std::vector<std::string>& warnings);

// The fields of a value as the reader's tokenizer sees them: the runs of characters other
// than '/' ("a//b/" gives "a", "b").
std::vector<std::string> tuningFields(const std::string& value);

// The shortest decimal text of a makeup gain in dB, 0 to 30, that `gives` accepts: the
// nominal figure to ever more decimals (up to 7), with its neighbours at each; empty when
// none is accepted.
std::string shortestMakeupText(double nominalDb,
                               const std::function<bool(const std::string&)>& gives);

// A float in the shortest decimal text that reads back as the same float ("0.42").
std::string shortestFloat(float value);

}  // namespace sn
