// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the tuning reader. The input is the value of the property
// "product.mav.normalizer.param" (at most 600 bytes, cut at the first NUL as a C string
// is). It is set through the property layer and read with readParamFromProperty(&flag);
// the stored settings go to a normalizer with setParamToNormalizer, which then processes
// one small block of each PCM type.
//
// Checked, from a known committed tuning before every parse:
//  - the result is true exactly when the value holds at least eight fields, and the flag
//    is written as documented (false for an empty value, field 2 from two fields on);
//  - a failed parse changes none of the stored settings;
//  - a successful parse stores the enable, pre-filter and DRC-mode flags of its fields
//    and values inside the documented ranges (the defaults lie inside them);
//  - the same parse with a null flag pointer gives the same result and settings;
//  - the normalizer reports the applied settings and processes every PCM type.
#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>
#include <utils/RefBase.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"

namespace {

using android::SoundNormalizer_24DRC;
using android::SoundNormalizerUtil;

constexpr char kKey[] = "product.mav.normalizer.param";
constexpr size_t kMaxInput = 600;
// A committed tuning whose every value differs from the defaults and from zero.
constexpr char kBaseline[] = "1.0/true/12.5/true/20000/0.5/3000/0.25/false/1.5";

struct Settings {
    bool active;
    float makeupGain;
    bool preFilter;
    int16_t limiterThreshold;
    float limiterSlope;
    int16_t compressorThreshold;
    float compressorSlope;
    float gainBias24;
};

Settings stored() {
    return {SoundNormalizerUtil::mIsNormalizerActive,
            SoundNormalizerUtil::mNormalizerMakeupGain,
            SoundNormalizerUtil::mNormalizerPreFilter,
            SoundNormalizerUtil::mNormalizerLimiterThreshold,
            SoundNormalizerUtil::mNormalizerLimiterSlope,
            SoundNormalizerUtil::mNormalizerCompressorThreshold,
            SoundNormalizerUtil::mNormalizerCompressorSlope,
            SoundNormalizerUtil::mNormalizerGainBias24};
}

// Bitwise for the floats, so that a NaN compares equal to itself.
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const Settings& a, const Settings& b) {
    return a.active == b.active && same(a.makeupGain, b.makeupGain) && a.preFilter == b.preFilter &&
           a.limiterThreshold == b.limiterThreshold && same(a.limiterSlope, b.limiterSlope) &&
           a.compressorThreshold == b.compressorThreshold &&
           same(a.compressorSlope, b.compressorSlope) && same(a.gainBias24, b.gainBias24);
}

void commitBaseline() {
    property_set(kKey, kBaseline);
    bool flag = false;
    FUZZ_CHECK(SoundNormalizerUtil::readParamFromProperty(&flag));
    FUZZ_CHECK(flag);
}

// The fields of a value as the reader splits it: maximal runs of characters other than
// '/', within the first PROPERTY_VALUE_MAX - 1 characters that the property keeps.
std::vector<std::string> fieldsOf(const std::string& value) {
    const std::string kept = value.substr(0, PROPERTY_VALUE_MAX - 1);
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < kept.size()) {
        const size_t start = kept.find_first_not_of('/', pos);
        if (start == std::string::npos) break;
        const size_t end = std::min(kept.find('/', start), kept.size());
        fields.push_back(kept.substr(start, end - start));
        pos = end;
    }
    return fields;
}

bool hasTrue(const std::string& field) { return field.find("true") != std::string::npos; }

bool inRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

// One block of 32 stereo frames of each PCM type through n.
void processEveryType(SoundNormalizer_24DRC& n, const std::string& value) {
    constexpr int kFrames = 32;
    constexpr size_t kSamples = 2 * kFrames;
    n.setNumChannels(2);
    for (int type = 0; type < 4; ++type) {
        FUZZ_CHECK(n.SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type)) == 1);
        // A loud square-ish wave from the value's bytes, so the curve is exercised.
        std::vector<int32_t> words(kSamples);
        for (size_t k = 0; k < kSamples; ++k) {
            const int32_t v = value.empty() ? 0 : static_cast<signed char>(value[k % value.size()]);
            words[k] = (k & 2) ? v * 60000 : -v * 60000;  // within 24 bits
        }
        std::vector<int16_t> s16(kSamples);
        std::vector<uint8_t> packed(3 * kSamples);
        for (size_t k = 0; k < kSamples; ++k) {
            s16[k] = static_cast<int16_t>(words[k] >> 8);
            const auto bits = static_cast<uint32_t>(words[k]);
            packed[3 * k] = static_cast<uint8_t>(bits);
            packed[3 * k + 1] = static_cast<uint8_t>(bits >> 8);
            packed[3 * k + 2] = static_cast<uint8_t>(bits >> 16);
        }
        switch (type) {
            case 0: FUZZ_CHECK(n.process(s16.data(), s16.data(), kFrames) == 1); break;
            case 1:
                FUZZ_CHECK(n.process(words.data(), words.data(), kFrames) == 1);
                for (int32_t w : words) FUZZ_CHECK(w >= -8388608 && w <= 8388607);
                break;
            case 2: FUZZ_CHECK(n.process(packed.data(), packed.data(), kFrames) == 1); break;
            case 3:
                for (int32_t& w : words) w = static_cast<int32_t>(static_cast<uint32_t>(w) << 8);
                FUZZ_CHECK(n.process(words.data(), words.data(), kFrames) == 1);
                for (int32_t w : words) FUZZ_CHECK((w & 0xFF) == 0);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // The reader logs every step; errors for malformed values are expected here.
        mav::host::setLogMinPriority(ANDROID_LOG_SILENT);
        return true;
    }();
    (void)quiet;
    if (size > kMaxInput) return 0;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string value = raw.substr(0, raw.find('\0'));
    const std::vector<std::string> fields = fieldsOf(value);

    // With a flag pointer.
    commitBaseline();
    const Settings before = stored();
    property_set(kKey, value.c_str());
    bool flag = true;  // stays true where the reader must not write it
    const bool ok = SoundNormalizerUtil::readParamFromProperty(&flag);
    const Settings after = stored();

    FUZZ_CHECK(ok == (fields.size() >= 8));
    if (value.empty()) {
        FUZZ_CHECK(!flag);
    } else if (fields.size() < 2) {
        FUZZ_CHECK(flag);
    } else {
        FUZZ_CHECK(flag == hasTrue(fields[1]));
    }
    if (!ok) {
        FUZZ_CHECK(same(after, before));
    } else {
        const bool drc = fields.size() >= 9 && hasTrue(fields[8]);
        FUZZ_CHECK(after.active == hasTrue(fields[1]));
        FUZZ_CHECK(after.preFilter == (!drc && hasTrue(fields[3])));
        FUZZ_CHECK(inRange(after.makeupGain, 0.0f, 30.0f));
        if (drc) FUZZ_CHECK(after.makeupGain == 0.0f);
        FUZZ_CHECK(after.limiterThreshold >= 30);
        FUZZ_CHECK(after.compressorThreshold >= 30);
        FUZZ_CHECK(inRange(after.limiterSlope, 0.0f, 1.0f));
        FUZZ_CHECK(inRange(after.compressorSlope, 0.0f, 1.0f));
        FUZZ_CHECK(std::isfinite(after.gainBias24));
        if (fields.size() < 10) FUZZ_CHECK(after.gainBias24 == 0.0f);
    }

    // The same parse without a flag pointer.
    commitBaseline();
    property_set(kKey, value.c_str());
    FUZZ_CHECK(SoundNormalizerUtil::readParamFromProperty(nullptr) == ok);
    FUZZ_CHECK(same(stored(), after));

    // Apply and process.
    auto n = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    n->setSamplerate(48000);
    FUZZ_CHECK(SoundNormalizerUtil::setParamToNormalizer(n.get()));
    FUZZ_CHECK(same(n->getMakeupGain(), after.makeupGain));
    FUZZ_CHECK(same(n->getMakeupGainBias24(), after.gainBias24));
    FUZZ_CHECK(same(n->getMakeupGain24(), after.gainBias24 + after.makeupGain));
    FUZZ_CHECK(n->getFeaturePreFilter() == after.preFilter);
    FUZZ_CHECK(n->getFeaturePreFilter24() == after.preFilter);
    FUZZ_CHECK(n->getLimiterThreshold() == after.limiterThreshold);
    FUZZ_CHECK(same(n->getLimiterSlope(), after.limiterSlope));
    FUZZ_CHECK(n->getCompressorThreshold() == after.compressorThreshold);
    FUZZ_CHECK(same(n->getCompressorSlope(), after.compressorSlope));
    FUZZ_CHECK(!SoundNormalizerUtil::setParamToNormalizer(nullptr));
    processEveryType(*n, value);
    return 0;
}
