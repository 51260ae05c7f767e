// The tuning, as the device's host handles it: the value goes into the system property
// "product.mav.normalizer.param" through the platform layer, the library's reader parses
// it, and setParamToNormalizer applies the parsed values to each normalizer.
#pragma once

#include <string>

#include "Status.h"

namespace sn {

inline constexpr const char* kTuningProperty = "product.mav.normalizer.param";

// The built-in tuning (used without --param). The ten "/"-separated fields: version,
// enable, makeup gain dB, 350 Hz pre-filter, limiter threshold, limiter slope,
// compressor threshold, compressor slope, DRC mode, 24-bit gain bias dB.
inline constexpr const char* kDefaultTuning = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";

struct TuningResult {
    bool normalizerActive = false;  // field 2 of the value
};

// Sets the property to value and runs the library's reader once. With verbose the reader's
// log lines go to stderr; otherwise they are only captured. A value the reader rejects
// gives a usage error that carries the reader's reason.
Status loadTuning(const std::string& value, bool verbose, TuningResult& result);

}  // namespace sn
