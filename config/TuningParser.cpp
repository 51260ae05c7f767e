// SPDX-License-Identifier: Apache-2.0
#include "config/TuningParser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CompressorLimiter_24DRC.h"
#include "dsp/FixedPoint.h"

namespace mav::tuning {

namespace {

constexpr char kNullFlagMessage[] = "pIsNormalizerActive NULL";
constexpr float kDefaultMakeupGainDb = 6.0f;
constexpr float kMaxMakeupGainDb = 30.0f;
constexpr int16_t kMinThreshold = 30;  // 16-bit sample units

bool containsTrue(const char* token) { return std::strstr(token, "true") != nullptr; }

// Range test that a NaN fails, as well as any value outside [lo, hi].
bool inRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Base 0 (decimal, 0x hexadecimal, 0 octal), keeping the low 16 bits as a signed value:
// 65566 becomes 30, 40000 becomes -25536. The number is read into 64 bits on every ABI, as
// strtol reads it where long has 64 bits: 4294967326 becomes 30, and a number beyond the
// 64-bit range saturates to INT64_MAX (low 16 bits -1) or INT64_MIN (0). A 32-bit long would
// saturate at 2^31 already.
static_assert(sizeof(long long) == sizeof(int64_t));
int16_t toThreshold(const char* token) {
    const int64_t parsed = std::strtoll(token, nullptr, 0);
    return mav::fx::low16(parsed);
}

// Shared step of the two threshold fields: values below kMinThreshold become the default.
// fieldName names the field in the failure message, valueName in the value lines.
bool thresholdStep(const char* token, short& value, const char* fieldName, const char* valueName,
                   int16_t defaultValue, LogSink& log) {
    if (token == nullptr) {
        log.print(MAV_SN_LOG_ERROR, "fail to parse %s \n", fieldName);
        return false;
    }
    value = toThreshold(token);
    log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: %s = %d", valueName, static_cast<int>(value));
    if (value < kMinThreshold) {
        value = defaultValue;
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: %s set to default value (%d)", valueName,
                  static_cast<int>(defaultValue));
    }
    return true;
}

// Shared step of the two slope fields: values outside [0, 1], and NaN, become the default.
bool slopeStep(const char* token, float& value, const char* fieldName, const char* valueName,
               float defaultValue, LogSink& log) {
    if (token == nullptr) {
        log.print(MAV_SN_LOG_ERROR, "fail to parse %s \n", fieldName);
        return false;
    }
    value = std::strtof(token, nullptr);
    log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: %s = %.2f", valueName,
              static_cast<double>(value));
    if (!inRange(value, 0.0f, 1.0f)) {
        value = defaultValue;
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: %s set to default value (%.1f)", valueName,
                  static_cast<double>(defaultValue));
    }
    return true;
}

}  // namespace

void LogSink::print(int priority, const char* format, ...) {
    if (mFn == nullptr) return;
    // Most lines fit the stack buffer; a longer one (a long token) is formatted again on
    // the heap, and cut at the buffer's size only when that allocation fails.
    char text[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof text) {
        va_end(again);
        mFn(mUser, priority, kLogTag, text);
        return;
    }
    std::string longText;
    try {
        longText.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        va_end(again);
        mFn(mUser, priority, kLogTag, text);
        return;
    }
    std::vsnprintf(longText.data(), longText.size() + 1, format, again);
    va_end(again);
    mFn(mUser, priority, kLogTag, longText.c_str());
}

bool enableStep(const char* token, bool* value, LogSink& log) {
    if (token == nullptr) {
        log.print(MAV_SN_LOG_VERBOSE, "fail to parse SoundNormalizer:Enable \n");
        return false;
    }
    log.print(MAV_SN_LOG_VERBOSE, "SoundNormalizer:Enable = \"%s\"", token);
    const bool enabled = containsTrue(token);
    if (enabled) {
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: SoundNormalizer:Enable set to true");
    } else {
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: SoundNormalizer:Enable set to false");
    }
    if (value != nullptr) {
        *value = enabled;
    } else {
        log.print(MAV_SN_LOG_WARN, "%s", kNullFlagMessage);
    }
    return true;
}

bool makeupGainStep(const char* token, float& value, LogSink& log) {
    if (token == nullptr) {
        log.print(MAV_SN_LOG_VERBOSE, "fail to parse SoundNormalizer:Parameter \n");
        return false;
    }
    value = std::strtof(token, nullptr);
    log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: normalizerMakeupGain = %.1f",
              static_cast<double>(value));
    if (!inRange(value, 0.0f, kMaxMakeupGainDb)) {
        value = kDefaultMakeupGainDb;
        log.print(MAV_SN_LOG_VERBOSE,
                  "normalizer V2: normalizerMakeupGain set to default value (%.1f)",
                  static_cast<double>(kDefaultMakeupGainDb));
    }
    return true;
}

bool preFilterStep(const char* token, bool& value, LogSink& log) {
    if (token == nullptr) {
        log.print(MAV_SN_LOG_ERROR, "fail to parse SoundNormalizer:PreFilter_HPF_350Hz \n");
        return false;
    }
    log.print(MAV_SN_LOG_VERBOSE, "SoundNormalizer:PreFilter_HPF_350Hz = \"%s\"", token);
    value = containsTrue(token);
    if (value) {
        log.print(MAV_SN_LOG_VERBOSE,
                  "normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to true");
    } else {
        log.print(MAV_SN_LOG_VERBOSE,
                  "normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to false");
    }
    return true;
}

bool limiterThresholdStep(const char* token, short& value, LogSink& log) {
    return thresholdStep(token, value, "SoundNormalizer:Limiter:Thresh",
                         "normalizerLimiterThreshold",
                         CompressorLimiter_24DRC::DefaultLimiterThreshold, log);
}

bool limiterSlopeStep(const char* token, float& value, LogSink& log) {
    return slopeStep(token, value, "SoundNormalizer:Limiter:Slope", "normalizerLimiterSlope",
                     CompressorLimiter_24DRC::DefaultLimiterSlope, log);
}

bool compressorThresholdStep(const char* token, short& value, LogSink& log) {
    return thresholdStep(token, value, "SoundNormalizer:Compressor:Thresh",
                         "normalizerCompressorThreshold",
                         CompressorLimiter_24DRC::DefaultCompressorThreshold, log);
}

bool compressorSlopeStep(const char* token, float& value, LogSink& log) {
    // The default 0.42 is logged with one decimal, so its line shows 0.4.
    return slopeStep(token, value, "SoundNormalizer:Compressor:Slope", "normalizerCompressorSlope",
                     CompressorLimiter_24DRC::DefaultCompressorSlope, log);
}

bool drcModeStep(const char* token, bool& value, LogSink& log) {
    if (token == nullptr) {
        value = false;
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: SoundNormalizer:DRC Mode set to false");
        return true;
    }
    log.print(MAV_SN_LOG_VERBOSE, "SoundNormalizer:DRC Mode = \"%s\"", token);
    value = containsTrue(token);
    if (value) {
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: SoundNormalizer:DRC Mode set to true");
    } else {
        // Sic: the established message has no space before "set".
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: SoundNormalizer:DRC Modeset to false");
    }
    return true;
}

bool gainBias24Step(const char* token, float& value, LogSink& log) {
    if (token == nullptr) {
        value = 0.0f;
        log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: SoundNormalizer:GainBias24 set to 0");
        return true;
    }
    value = std::strtof(token, nullptr);
    log.print(MAV_SN_LOG_VERBOSE, "normalizer V2: GainBias24 = %.2f", static_cast<double>(value));
    // No range rule, but a NaN or infinite bias would make the 24-bit makeup gain
    // meaningless downstream: it counts as no bias.
    if (!std::isfinite(value)) value = 0.0f;
    return true;
}

int parseTokens(const char* value, NextToken next, void* ctx, bool warnNullFlag, Parse& out,
                LogSink& log) {
    log.print(MAV_SN_LOG_VERBOSE, "product.mav.normalizer.param = %s", value);
    if (value[0] == '\0') {
        log.print(MAV_SN_LOG_ERROR, "Fail to detect property product.mav.normalizer.param");
        if (warnNullFlag) log.print(MAV_SN_LOG_WARN, "%s", kNullFlagMessage);
        return MAV_SN_ERR_TUNING_EMPTY;
    }

    const char* version = next(ctx);
    if (version == nullptr) {
        log.print(MAV_SN_LOG_VERBOSE, "fail to parse SoundNormalizer:version \n");
        return MAV_SN_ERR_TUNING_INCOMPLETE;
    }
    log.print(MAV_SN_LOG_VERBOSE, "SoundNormalizer:version = %s", version);

    bool enabled = false;
    if (!enableStep(next(ctx), &enabled, log)) return MAV_SN_ERR_TUNING_INCOMPLETE;
    out.enableRead = true;
    out.tuning.enabled = enabled ? 1 : 0;
    if (warnNullFlag) log.print(MAV_SN_LOG_WARN, "%s", kNullFlagMessage);

    float makeupGain = 0.0f;
    bool preFilter = false;
    short limiterThreshold = 0;
    float limiterSlope = 0.0f;
    short compressorThreshold = 0;
    float compressorSlope = 0.0f;
    // One step per call, in field order: the token source is advanced by each.
    if (!makeupGainStep(next(ctx), makeupGain, log) || !preFilterStep(next(ctx), preFilter, log) ||
        !limiterThresholdStep(next(ctx), limiterThreshold, log) ||
        !limiterSlopeStep(next(ctx), limiterSlope, log) ||
        !compressorThresholdStep(next(ctx), compressorThreshold, log) ||
        !compressorSlopeStep(next(ctx), compressorSlope, log)) {
        return MAV_SN_ERR_TUNING_INCOMPLETE;
    }
    bool drcMode = false;
    float gainBias24 = 0.0f;
    drcModeStep(next(ctx), drcMode, log);
    gainBias24Step(next(ctx), gainBias24, log);

    mav_sn_tuning& t = out.tuning;
    t.drc_mode = drcMode ? 1 : 0;
    // DRC mode: 0 dB makeup gain (the 24-bit path keeps only its bias), pre-filter off.
    t.makeup_gain_db = drcMode ? 0.0f : makeupGain;
    t.pre_filter = (!drcMode && preFilter) ? 1 : 0;
    t.limiter_threshold = limiterThreshold;
    t.limiter_slope = limiterSlope;
    t.compressor_threshold = compressorThreshold;
    t.compressor_slope = compressorSlope;
    t.gain_bias24_db = gainBias24;
    return MAV_SN_OK;
}

namespace {

// The tokens of a private copy of the value, split at "/" as strtok does (leading, trailing
// and repeated separators skipped), with the position held here instead of in the C library.
struct CopyTokens {
    char* start;
    char* save = nullptr;

    static const char* next(void* ctx) {
        auto* self = static_cast<CopyTokens*>(ctx);
        char* from = self->start;
        self->start = nullptr;
        return strtok_r(from, "/", &self->save);
    }
};

}  // namespace

int parseValue(const char* value, Parse& out, LogSink& log) {
    std::string copy;
    try {
        copy = value;
    } catch (const std::bad_alloc&) {
        return MAV_SN_ERR_NO_MEMORY;
    }
    CopyTokens tokens{copy.data()};
    return parseTokens(value, &CopyTokens::next, &tokens, false, out, log);
}

}  // namespace mav::tuning
