// Reader of the tuning property "product.mav.normalizer.param": a "/"-separated list of
// positional fields, parsed into the process-wide static members of SoundNormalizerUtil.
#include <android/log.h>
#include <cutils/properties.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CompressorLimiter_24DRC.h"
#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"
#include "dsp/FixedPoint.h"

#define LOG_TAG "SoundNormalizerUtil"
#define TUNING_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__)
#define TUNING_LOGW(...) __android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__)
#define TUNING_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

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

constexpr char kPropertyKey[] = "product.mav.normalizer.param";
constexpr char kDelimiter[] = "/";
constexpr char kNullFlagMessage[] = "pIsNormalizerActive NULL";

constexpr float kDefaultMakeupGainDb = 6.0f;
constexpr float kMaxMakeupGainDb = 30.0f;
constexpr int16_t kMinThreshold = 30;  // 16-bit sample units

// The property value lives for the whole process, not in the reader's stack frame: the
// per-field parsers go on taking tokens from it after readParamFromProperty has returned.
char sPropertyValue[PROPERTY_VALUE_MAX];

// The next token of the tokenization in progress (strtok keeps the position).
char* nextToken(char const* delim) { return std::strtok(nullptr, delim); }

bool containsTrue(const char* token) { return std::strstr(token, "true") != nullptr; }

// Range test that a NaN fails, as well as any value outside [lo, hi].
bool inRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

// strtol with base 0 (decimal, 0x hexadecimal, 0 octal), keeping the low 16 bits as a
// signed value: 65566 becomes 30, 40000 becomes -25536.
int16_t toThreshold(const char* token) { return mav::fx::low16(std::strtol(token, nullptr, 0)); }

// Shared step of the two threshold fields: values below kMinThreshold become the default.
// fieldName names the field in the failure message, valueName in the value lines.
bool parseThreshold(char const* delim, short* value, const char* fieldName, const char* valueName,
                    int16_t defaultValue) {
    if (value == nullptr) return false;
    const char* token = nextToken(delim);
    if (token == nullptr) {
        TUNING_LOGE("fail to parse %s \n", fieldName);
        return false;
    }
    *value = toThreshold(token);
    TUNING_LOGV("normalizer V2: %s = %d", valueName, static_cast<int>(*value));
    if (*value < kMinThreshold) {
        *value = defaultValue;
        TUNING_LOGV("normalizer V2: %s set to default value (%d)", valueName,
                    static_cast<int>(defaultValue));
    }
    return true;
}

// Shared step of the two slope fields: values outside [0, 1], and NaN, become the default.
bool parseSlope(char const* delim, float* value, const char* fieldName, const char* valueName,
                float defaultValue) {
    if (value == nullptr) return false;
    const char* token = nextToken(delim);
    if (token == nullptr) {
        TUNING_LOGE("fail to parse %s \n", fieldName);
        return false;
    }
    *value = std::strtof(token, nullptr);
    TUNING_LOGV("normalizer V2: %s = %.2f", valueName, static_cast<double>(*value));
    if (!inRange(*value, 0.0f, 1.0f)) {
        *value = defaultValue;
        TUNING_LOGV("normalizer V2: %s set to default value (%.1f)", valueName,
                    static_cast<double>(defaultValue));
    }
    return true;
}

}  // namespace

bool SoundNormalizerUtil::SoundNormalizer_Enable(char* /*str*/, char const* delim, bool* value) {
    const char* token = nextToken(delim);
    if (token == nullptr) {
        TUNING_LOGV("fail to parse SoundNormalizer:Enable \n");
        return false;
    }
    TUNING_LOGV("SoundNormalizer:Enable = \"%s\"", token);
    const bool enabled = containsTrue(token);
    if (enabled) {
        TUNING_LOGV("normalizer V2: SoundNormalizer:Enable set to true");
    } else {
        TUNING_LOGV("normalizer V2: SoundNormalizer:Enable set to false");
    }
    if (value != nullptr) {
        *value = enabled;
    } else {
        TUNING_LOGW("%s", kNullFlagMessage);
    }
    return true;
}

bool SoundNormalizerUtil::SoundNormalizer_Parameter(char* /*str*/, char const* delim,
                                                    float* value) {
    if (value == nullptr) return false;
    const char* token = nextToken(delim);
    if (token == nullptr) {
        TUNING_LOGV("fail to parse SoundNormalizer:Parameter \n");
        return false;
    }
    *value = std::strtof(token, nullptr);
    TUNING_LOGV("normalizer V2: normalizerMakeupGain = %.1f", static_cast<double>(*value));
    if (!inRange(*value, 0.0f, kMaxMakeupGainDb)) {
        *value = kDefaultMakeupGainDb;
        TUNING_LOGV("normalizer V2: normalizerMakeupGain set to default value (%.1f)",
                    static_cast<double>(kDefaultMakeupGainDb));
    }
    return true;
}

bool SoundNormalizerUtil::SoundNormalizer_PreFilter(char* /*str*/, char const* delim, bool* value) {
    if (value == nullptr) return false;
    const char* token = nextToken(delim);
    if (token == nullptr) {
        TUNING_LOGE("fail to parse SoundNormalizer:PreFilter_HPF_350Hz \n");
        return false;
    }
    TUNING_LOGV("SoundNormalizer:PreFilter_HPF_350Hz = \"%s\"", token);
    *value = containsTrue(token);
    if (*value) {
        TUNING_LOGV("normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to true");
    } else {
        TUNING_LOGV("normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to false");
    }
    return true;
}

bool SoundNormalizerUtil::SoundNormalizer_Limiter_Thresh(char* /*str*/, char const* delim,
                                                         short* value) {
    return parseThreshold(delim, value, "SoundNormalizer:Limiter:Thresh",
                          "normalizerLimiterThreshold",
                          CompressorLimiter_24DRC::DefaultLimiterThreshold);
}

bool SoundNormalizerUtil::SoundNormalizer_Limiter_Slope(char* /*str*/, char const* delim,
                                                        float* value) {
    return parseSlope(delim, value, "SoundNormalizer:Limiter:Slope", "normalizerLimiterSlope",
                      CompressorLimiter_24DRC::DefaultLimiterSlope);
}

bool SoundNormalizerUtil::SoundNormalizer_Compressor_Thresh(char* /*str*/, char const* delim,
                                                            short* value) {
    return parseThreshold(delim, value, "SoundNormalizer:Compressor:Thresh",
                          "normalizerCompressorThreshold",
                          CompressorLimiter_24DRC::DefaultCompressorThreshold);
}

bool SoundNormalizerUtil::SoundNormalizer_Compressor_Slope(char* /*str*/, char const* delim,
                                                           float* value) {
    // The default 0.42 is logged with one decimal, so its line shows 0.4.
    return parseSlope(delim, value, "SoundNormalizer:Compressor:Slope", "normalizerCompressorSlope",
                      CompressorLimiter_24DRC::DefaultCompressorSlope);
}

bool SoundNormalizerUtil::SoundNormalizer_DRC_Mode(char* /*str*/, char const* delim, bool* value) {
    if (value == nullptr) return false;
    const char* token = nextToken(delim);
    if (token == nullptr) {
        *value = false;
        TUNING_LOGV("normalizer V2: SoundNormalizer:DRC Mode set to false");
        return true;
    }
    TUNING_LOGV("SoundNormalizer:DRC Mode = \"%s\"", token);
    *value = containsTrue(token);
    if (*value) {
        TUNING_LOGV("normalizer V2: SoundNormalizer:DRC Mode set to true");
    } else {
        // Sic: the established message has no space before "set".
        TUNING_LOGV("normalizer V2: SoundNormalizer:DRC Modeset to false");
    }
    return true;
}

bool SoundNormalizerUtil::SoundNormalizer_GainBias24(char* /*str*/, char const* delim,
                                                     float* value) {
    if (value == nullptr) return false;
    const char* token = nextToken(delim);
    if (token == nullptr) {
        *value = 0.0f;
        TUNING_LOGV("normalizer V2: SoundNormalizer:GainBias24 set to 0");
        return true;
    }
    *value = std::strtof(token, nullptr);
    TUNING_LOGV("normalizer V2: GainBias24 = %.2f", static_cast<double>(*value));
    // No range rule, but a NaN or infinite bias would make the 24-bit makeup gain
    // meaningless downstream: it counts as no bias.
    if (!std::isfinite(*value)) *value = 0.0f;
    return true;
}

bool SoundNormalizerUtil::readParamFromProperty(bool* pIsNormalizerActive) {
    property_get(kPropertyKey, sPropertyValue, "");
    TUNING_LOGV("product.mav.normalizer.param = %s", sPropertyValue);

    if (sPropertyValue[0] == '\0') {
        TUNING_LOGE("Fail to detect property product.mav.normalizer.param");
        if (pIsNormalizerActive != nullptr) {
            *pIsNormalizerActive = false;
        } else {
            TUNING_LOGW("%s", kNullFlagMessage);
        }
        return false;
    }

    const char* version = std::strtok(sPropertyValue, kDelimiter);
    if (version == nullptr) {
        TUNING_LOGV("fail to parse SoundNormalizer:version \n");
        return false;
    }
    TUNING_LOGV("SoundNormalizer:version = %s", version);

    // Field 2 goes to a local first, so that the commit has it even without a flag
    // pointer. The lines logged are those of the enable step given pIsNormalizerActive.
    bool active = false;
    if (!SoundNormalizer_Enable(nullptr, kDelimiter, &active)) return false;
    if (pIsNormalizerActive != nullptr) {
        *pIsNormalizerActive = active;
    } else {
        TUNING_LOGW("%s", kNullFlagMessage);
    }

    float makeupGain = 0.0f;
    bool preFilter = false;
    short limiterThreshold = 0;
    float limiterSlope = 0.0f;
    short compressorThreshold = 0;
    float compressorSlope = 0.0f;
    bool drcMode = false;
    float gainBias24 = 0.0f;
    if (!SoundNormalizer_Parameter(nullptr, kDelimiter, &makeupGain) ||
        !SoundNormalizer_PreFilter(nullptr, kDelimiter, &preFilter) ||
        !SoundNormalizer_Limiter_Thresh(nullptr, kDelimiter, &limiterThreshold) ||
        !SoundNormalizer_Limiter_Slope(nullptr, kDelimiter, &limiterSlope) ||
        !SoundNormalizer_Compressor_Thresh(nullptr, kDelimiter, &compressorThreshold) ||
        !SoundNormalizer_Compressor_Slope(nullptr, kDelimiter, &compressorSlope)) {
        return false;
    }
    SoundNormalizer_DRC_Mode(nullptr, kDelimiter, &drcMode);
    SoundNormalizer_GainBias24(nullptr, kDelimiter, &gainBias24);

    mNormalizerLimiterThreshold = limiterThreshold;
    mNormalizerLimiterSlope = limiterSlope;
    mNormalizerCompressorThreshold = compressorThreshold;
    mNormalizerCompressorSlope = compressorSlope;
    // DRC mode: 0 dB makeup gain (the 24-bit path keeps only its bias), pre-filter off.
    mNormalizerMakeupGain = drcMode ? 0.0f : makeupGain;
    mNormalizerPreFilter = drcMode ? false : preFilter;
    mIsNormalizerActive = active;
    mNormalizerGainBias24 = gainBias24;
    return true;
}

bool SoundNormalizerUtil::setParamToNormalizer(SoundNormalizer_24DRC* instance) {
    if (instance == nullptr) {
        TUNING_LOGE("instance null");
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
    return true;
}

}  // namespace android
