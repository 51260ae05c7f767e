// SPDX-License-Identifier: Apache-2.0
// The tuning applied per normalizer, with no process-wide state: the library's re-entrant
// parser (mav_sn_tuning_parse) reads a value, and the parsed values go to one normalizer
// through the setters that SoundNormalizerUtil::setParamToNormalizer calls, in its order
// (the path of mav_sn_tuning_apply). Any number of threads may parse and apply at once, so
// evaluations of different values run side by side.
#pragma once

#include <SoundNormalizer_24DRC.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Status.h"
#include "Tuning.h"

namespace sn {

// The values the reader would store for value, in `out` (as loadTuning gives them), with
// one line in `warnings` per field the reader replaced by its default. The reader's log
// lines ("V|W|E text") go to `log` when it is not null. A value the reader rejects is a
// usage error carrying its reason.
Status parseTuning(const std::string& value, EffectiveTuning& out,
                   std::vector<std::string>& warnings, std::vector<std::string>* log = nullptr);

// Applies tuning to normalizer as setParamToNormalizer applies the stored values.
void applyTuning(android::SoundNormalizer_24DRC& normalizer, const EffectiveTuning& tuning);

// What a normalizer holds once a tuning is applied: two tunings that give equal settings
// process every stream alike.
struct AppliedSettings {
    int16_t makeup16 = 0;  // Q12 makeup of the 16-bit paths
    int16_t makeup24 = 0;  // Q12 makeup of the stereo 24-bit path (bias included)
    bool preFilter = false;
    int32_t limiterThreshold = 0;  // of the 16-bit curve (the 24-bit one follows from it)
    int16_t limiterSlopeQ14 = 0;
    int32_t compressorThreshold = 0;
    int16_t compressorSlopeQ14 = 0;
    int32_t limiterThreshold24 = 0;
    int16_t limiterSlope24Q14 = 0;
    int32_t compressorThreshold24 = 0;
    int16_t compressorSlope24Q14 = 0;

    auto operator<=>(const AppliedSettings&) const = default;
};

// The settings of a normalizer given tuning (a normalizer is made and read back).
AppliedSettings appliedSettings(const EffectiveTuning& tuning);

}  // namespace sn
