// SPDX-License-Identifier: Apache-2.0
// Reader of the tuning property "product.mav.normalizer.param": a "/"-separated list of
// positional fields, parsed into the process-wide static members of SoundNormalizerUtil.
//
// A thin layer over the re-entrant parser (config/TuningParser.h): this file adds what is
// process-wide about the reader: the property service, the platform log, the static
// members, and the C library's strtok, whose position the exported per-field parsers
// continue from after a read.
#include <android/log.h>
#include <cutils/properties.h>

#include <cstring>

#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"
#include "config/TuningParser.h"

namespace android {

bool SoundNormalizerUtil::mIsNormalizerActive = false;
float SoundNormalizerUtil::mNormalizerMakeupGain = 0.0f;
bool SoundNormalizerUtil::mNormalizerPreFilter = false;
int16_t SoundNormalizerUtil::mNormalizerLimiterThreshold = 0;
float SoundNormalizerUtil::mNormalizerLimiterSlope = 0.0f;
int16_t SoundNormalizerUtil::mNormalizerCompressorThreshold = 0;
float SoundNormalizerUtil::mNormalizerCompressorSlope = 0.0f;
float SoundNormalizerUtil::mNormalizerGainBias24 = 0.0f;

namespace {

using mav::tuning::LogSink;

constexpr char kPropertyKey[] = "product.mav.normalizer.param";
constexpr char kDelimiter[] = "/";

// The property value lives for the whole process, not in the reader's stack frame: the
// per-field parsers go on taking tokens from it after readParamFromProperty has returned.
char sPropertyValue[PROPERTY_VALUE_MAX];

void toPlatformLog(void* /*user*/, int priority, const char* tag, const char* text) {
    __android_log_print(priority, tag, "%s", text);
}

LogSink platformLog() { return LogSink(&toPlatformLog, nullptr); }

// The next token of the tokenization in progress (strtok keeps the position).
const char* nextToken(char const* delim) { return std::strtok(nullptr, delim); }

// One field of the tokenization in progress through its parse step; false for a null value
// before any token is taken.
template <typename T>
bool stepOnNextToken(bool (*step)(const char*, T&, LogSink&), char const* delim, T* value) {
    if (value == nullptr) return false;
    LogSink log = platformLog();
    return step(nextToken(delim), *value, log);
}

// Token source of readParamFromProperty: strtok over the property buffer, started by the
// first call, so that its position is left where the exported parsers expect it.
struct PropertyTokens {
    char* start;

    static const char* next(void* ctx) {
        auto* self = static_cast<PropertyTokens*>(ctx);
        char* from = self->start;
        self->start = nullptr;
        return std::strtok(from, kDelimiter);
    }
};

}  // namespace

bool SoundNormalizerUtil::SoundNormalizer_Enable(char* /*str*/, char const* delim, bool* value) {
    LogSink log = platformLog();
    return mav::tuning::enableStep(nextToken(delim), value, log);
}

bool SoundNormalizerUtil::SoundNormalizer_Parameter(char* /*str*/, char const* delim,
                                                    float* value) {
    return stepOnNextToken(mav::tuning::makeupGainStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_PreFilter(char* /*str*/, char const* delim, bool* value) {
    return stepOnNextToken(mav::tuning::preFilterStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_Limiter_Thresh(char* /*str*/, char const* delim,
                                                         short* value) {
    return stepOnNextToken(mav::tuning::limiterThresholdStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_Limiter_Slope(char* /*str*/, char const* delim,
                                                        float* value) {
    return stepOnNextToken(mav::tuning::limiterSlopeStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_Compressor_Thresh(char* /*str*/, char const* delim,
                                                            short* value) {
    return stepOnNextToken(mav::tuning::compressorThresholdStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_Compressor_Slope(char* /*str*/, char const* delim,
                                                           float* value) {
    return stepOnNextToken(mav::tuning::compressorSlopeStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_DRC_Mode(char* /*str*/, char const* delim, bool* value) {
    return stepOnNextToken(mav::tuning::drcModeStep, delim, value);
}

bool SoundNormalizerUtil::SoundNormalizer_GainBias24(char* /*str*/, char const* delim,
                                                     float* value) {
    return stepOnNextToken(mav::tuning::gainBias24Step, delim, value);
}

bool SoundNormalizerUtil::readParamFromProperty(bool* pIsNormalizerActive) {
    property_get(kPropertyKey, sPropertyValue, "");

    // The parser logs the value as read before strtok cuts the buffer into tokens.
    mav::tuning::Parse parse;
    PropertyTokens tokens{sPropertyValue};
    LogSink log = platformLog();
    const int status = mav::tuning::parseTokens(sPropertyValue, &PropertyTokens::next, &tokens,
                                                pIsNormalizerActive == nullptr, parse, log);

    // The flag is written before the commit: false for an empty value, field 2 once it was
    // parsed, whatever fails later.
    if (pIsNormalizerActive != nullptr) {
        if (status == MAV_SN_ERR_TUNING_EMPTY) {
            *pIsNormalizerActive = false;
        } else if (parse.enableRead) {
            *pIsNormalizerActive = parse.tuning.enabled != 0;
        }
    }
    if (status != MAV_SN_OK) return false;

    const mav_sn_tuning& t = parse.tuning;
    mNormalizerLimiterThreshold = t.limiter_threshold;
    mNormalizerLimiterSlope = t.limiter_slope;
    mNormalizerCompressorThreshold = t.compressor_threshold;
    mNormalizerCompressorSlope = t.compressor_slope;
    mNormalizerMakeupGain = t.makeup_gain_db;
    mNormalizerPreFilter = t.pre_filter != 0;
    mIsNormalizerActive = t.enabled != 0;
    mNormalizerGainBias24 = t.gain_bias24_db;
    return true;
}

bool SoundNormalizerUtil::setParamToNormalizer(SoundNormalizer_24DRC* instance) {
    if (instance == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, mav::tuning::kLogTag, "instance null");
        return false;
    }
    // The bias first: setMakeupGain forms the 24-bit makeup gain from the recorded bias.
    instance->setMakeupGainBias24(mNormalizerGainBias24);
    instance->setMakeupGain(mNormalizerMakeupGain);
    instance->setFeaturePreFilter(mNormalizerPreFilter);
    instance->setLimiterThreshold(mNormalizerLimiterThreshold);
    instance->setLimiterSlope(mNormalizerLimiterSlope);
    instance->setCompressorThreshold(mNormalizerCompressorThreshold);
    instance->setCompressorSlope(mNormalizerCompressorSlope);
    // Restart the gain tables for the new curve now, with their first step (a few
    // microseconds); the blocks that follow fill the rest a step at a time.
    instance->prepareGainTables();
    return true;
}

}  // namespace android
