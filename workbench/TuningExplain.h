// SPDX-License-Identifier: Apache-2.0
// What a tuning value does, field by field and in engineer's units, as the library sees it:
// the library's re-entrant reader (mav_sn_tuning_parse: the property reader's steps and log
// lines) reads the value, its log is kept, and a normalizer given the values alone (the
// setters of setParamToNormalizer, TuningApply.h) supplies the
// curves and makeup gains that the frame loops use. Nothing here re-derives the reader's
// ranges or the curve: parsed values are the standard conversions the reader makes
// (strtof, strtol with base 0), applied values are what it stored.
//
// Re-entrant: no process-wide state is used.
#pragma once

#include <CompressorLimiter_24DRC.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"  // fixed()
#include "Status.h"

namespace sn {

// One of the ten positional fields.
struct FieldExplanation {
    int position = 0;                // 1 to 10
    std::string name;                // the reader's name, e.g. "SoundNormalizer:Limiter:Thresh"
    bool present = false;            // false: the optional field is absent
    std::string written;             // the token as written
    std::string parsed;              // what the conversion gave
    std::string applied;             // what the reader stored
    std::vector<std::string> notes;  // why parsed and applied differ, or what was read
};

// The curve and gains of one path of a configured normalizer.
struct PathTuning {
    CompressorLimiter_24DRC curve;  // the strategy's own gain curve, copied
    bool is24 = false;              // use the 24-bit set of `curve`
    int16_t makeupQ12 = 4096;       // 4096 = 0 dB
    float makeupDb = 0.0f;          // as given to the strategy
    double compressorDbfs = 0.0;    // thresholds on the path's full scale
    double limiterDbfs = 0.0;
    int16_t compressorSlopeQ14 = 0;
    int16_t limiterSlopeQ14 = 0;

    int16_t gainQ14(int32_t level) const;  // the curve at a level of the path
    int32_t fullScale() const { return is24 ? (1 << 23) : (1 << 15); }
};

struct Explanation {
    std::string value;
    std::vector<std::string> log;  // the reader's lines: "V|W|E text"
    std::vector<FieldExplanation> fields;
    bool drcMode = false;
    bool preFilter = false;
    float gainBias24Db = 0.0f;
    PathTuning path16;  // stereo and mono 16-bit paths (one curve)
    PathTuning path24;  // stereo 24-bit path, with the gain bias
    PathTuning mono24;  // mono 24-bit path, as the tuning leaves it
    bool mono24Reached = false;
    std::vector<std::string> warnings;
};

// Runs the reader on value. A value the reader rejects gives a usage error carrying its
// reason (the explanation then holds the log up to the rejection).
Status explainTuning(const std::string& value, Explanation& out);

// Text and JSON forms of an explanation.
std::string explainText(const Explanation& e);
std::string explainJson(const Explanation& e);

// Engineer's units.
double dbfsOf(double level, double fullScale);  // 20 log10(level / fullScale)
double q14Db(int gainQ14);                      // 20 log10(gain / 16384)
double q12Db(int gainQ12);                      // 20 log10(gain / 4096)
std::string ratioText(int slopeQ14);            // 6881 -> "1.72:1", 16384 -> "inf:1"

}  // namespace sn
