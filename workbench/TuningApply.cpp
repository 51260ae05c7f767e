// SPDX-License-Identifier: Apache-2.0
#include "TuningApply.h"

#include <ProcessingStrategyStereo_24DRC.h>
#include <soundnormalizer.h>
#include <utils/RefBase.h>

#include <cmath>
#include <cstdlib>

#include "Tuning.h"
#include "TuningExplain.h"

namespace sn {
namespace {

// Gathers the reader's log lines in arrival order. Each parse has its own instance, handed to the
// reader through its untyped user pointer, so parses on several threads share no state.
struct Collected {
    std::vector<std::pair<int, std::string>> lines;
};

// The log callback for mav_sn_tuning_parse; user must point to a Collected. The tag is dropped,
// and the text is copied into a std::string so that the line outlives the callback.
void collect(void* user, int priority, const char*, const char* text) {
    static_cast<Collected*>(user)->lines.emplace_back(priority, text);
}

// Tested from the highest priority down, so everything below a warning, debug and info lines
// included, becomes 'V'.
char letterOf(int priority) {
    return priority >= MAV_SN_LOG_ERROR ? 'E' : priority >= MAV_SN_LOG_WARN ? 'W' : 'V';
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// On an error out stays as it was, because it is assigned only after the status check. The log is
// appended to before that check, so a caller also gets the lines of a rejected value.
Status parseTuning(const std::string& value, EffectiveTuning& out,
                   std::vector<std::string>& warnings, std::vector<std::string>* log) {
    if (value.empty()) {
        return Status::usage(
            "invalid tuning '': the value is empty (give the tuning fields, e.g. " +
            std::string(kDefaultTuning) + ")");
    }
    Collected collected;
    mav_sn_tuning t{};
    const int status = mav_sn_tuning_parse(value.c_str(), &t, collect, &collected);
    if (log != nullptr) {
        for (const auto& [priority, text] : collected.lines) {
            log->push_back(std::string(1, letterOf(priority)) + " " + trimmed(text));
        }
    }
    if (status != MAV_SN_OK) {
        std::string reason;
        for (const auto& [priority, text] : collected.lines) {
            // A line below warning priority still counts when it speaks of a failure. Each match
            // overwrites the one before, so the last one is reported.
            const bool failed =
                text.find("fail") != std::string::npos || text.find("Fail") != std::string::npos;
            if (priority >= MAV_SN_LOG_WARN || failed) reason = trimmed(text);
        }
        if (reason.empty()) reason = "rejected by the tuning reader";
        return Status::usage("invalid tuning " + quoted(value) + ": " + reason);
    }
    const std::vector<std::string> fields = tuningFields(value);
    out = EffectiveTuning{};
    out.value = value;
    // The version is taken from the text's first field; the other settings come from the struct
    // the reader filled.
    out.version = fields.empty() ? "" : fields.front();
    out.active = t.enabled != 0;
    out.makeupGainDb = t.makeup_gain_db;
    out.preFilter = t.pre_filter != 0;
    out.limiterThreshold = t.limiter_threshold;
    out.limiterSlope = t.limiter_slope;
    out.compressorThreshold = t.compressor_threshold;
    out.compressorSlope = t.compressor_slope;
    out.drcMode = t.drc_mode != 0;
    out.gainBias24Db = t.gain_bias24_db;
    std::vector<std::string> texts;
    texts.reserve(collected.lines.size());
    for (const auto& line : collected.lines) texts.push_back(line.second);
    replacementWarnings(texts, fields, warnings);
    return Status::ok();
}

void applyTuning(android::SoundNormalizer_24DRC& n, const EffectiveTuning& t) {
    // The bias first: setMakeupGain forms the 24-bit makeup gain from the recorded bias.
    n.setMakeupGainBias24(t.gainBias24Db);
    n.setMakeupGain(t.makeupGainDb);
    n.setFeaturePreFilter(t.preFilter);
    n.setLimiterThreshold(t.limiterThreshold);
    n.setLimiterSlope(t.limiterSlope);
    n.setCompressorThreshold(t.compressorThreshold);
    n.setCompressorSlope(t.compressorSlope);
    // Kept last, so that it runs with the final thresholds and slopes in place.
    n.prepareGainTables();
}

AppliedSettings appliedSettings(const EffectiveTuning& tuning) {
    // The sp keeps the normalizer alive until the return, which the raw strategy pointer below
    // depends on. Only plain numbers leave the function.
    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    applyTuning(*normalizer, tuning);
    const android::ProcessingStrategyStereo_24DRC* stereo = normalizer->getStereoStrategy();
    const CompressorLimiter_24DRC& c = stereo->getCompressorLimiterL();
    AppliedSettings a;
    a.makeup16 = stereo->getMakeupGain();
    a.makeup24 = stereo->getMakeupGain24();
    // Copied from the request, whereas the other settings are read back from the normalizer.
    a.preFilter = tuning.preFilter;
    a.limiterThreshold = c.getLimiterThreshold();
    a.limiterSlopeQ14 = c.getLimiterSlope();
    a.compressorThreshold = c.getCompressorThreshold();
    a.compressorSlopeQ14 = c.getCompressorSlope();
    const CompressorLimiter_24DRC& c24 = stereo->getCompressorLimiterL24();
    a.limiterThreshold24 = c24.getLimiterThreshold24();
    a.limiterSlope24Q14 = c24.getLimiterSlope24();
    a.compressorThreshold24 = c24.getCompressorThreshold24();
    a.compressorSlope24Q14 = c24.getCompressorSlope24();
    return a;
}

}  // namespace sn
