// Static compressor/limiter gain curve in the log domain.

#include "CompressorLimiter_24DRC.h"

#include <cmath>

#include "LogUtil_24DRC.h"
#include "dsp/FixedPoint.h"

const int16_t CompressorLimiter_24DRC::DefaultLimiterThreshold = 13500;
const float CompressorLimiter_24DRC::DefaultLimiterSlope = 1.0f;
const int16_t CompressorLimiter_24DRC::DefaultCompressorThreshold = 4000;
const float CompressorLimiter_24DRC::DefaultCompressorSlope = 0.42f;
const int16_t CompressorLimiter_24DRC::DefaultSlopeQFactor = 14;
const int32_t CompressorLimiter_24DRC::DefaultLimiterThreshold24 = 0x600000;
const int32_t CompressorLimiter_24DRC::DefaultCompressorThreshold24 = 0x3FFFFF;
const int16_t CompressorLimiter_24DRC::DefaultGainQFactor = 14;
const int16_t CompressorLimiter_24DRC::DefaultGainvalue = 16384;

namespace {

constexpr int16_t kUnityQ14 = 16384;
constexpr int kSlopeShift = 14;  // slopes are Q14
constexpr int k24To16Shift = 8;  // 24-bit level >> 8 = 16-bit level

// Log-domain gain (log units x 2^14) at the limiter threshold, where the compressor segment
// ends: (Lc - Ll) x Sc. Log values lie in -32768 ... -1, so the difference and the product
// fit their 16 and 32 bits.
int32_t compressorOffset(int16_t compressorLog, int16_t limiterLog, int16_t compressorSlope) {
    return mav::fx::mul16x16(compressorLog - limiterLog, compressorSlope);
}

// The curve shared by both sets. `above*` tell whether the level has reached a threshold;
// levelLog is the log value of the level. Returns the Q14 gain.
int16_t curveGain(bool aboveCompressor, bool aboveLimiter, int16_t levelLog, int16_t compressorLog,
                  int16_t compressorSlope, int16_t limiterLog, int16_t limiterSlope,
                  int32_t offset) {
    if (!aboveCompressor) return kUnityQ14;
    // Log units x 2^14. Each term is below 2^30 in magnitude, so even their sum fits 32 bits;
    // it is formed in 64 bits anyway so that no combination of fields can overflow.
    int64_t gainLogQ14;
    if (!aboveLimiter) {
        gainLogQ14 = mav::fx::mul32x32(compressorLog - levelLog, compressorSlope);
    } else {
        gainLogQ14 = offset + mav::fx::mul32x32(limiterLog - levelLog, limiterSlope);
    }
    // Back to log units. Slopes beyond 1.0 or extreme thresholds can leave the int16 range;
    // saturating keeps the sign of the gain change (the pow lookup clamps further).
    const int16_t gainLog = mav::fx::sat16(gainLogQ14 >> kSlopeShift);
    return LogUtil_24DRC::calculatePow10(gainLog);
}

}  // namespace

CompressorLimiter_24DRC::CompressorLimiter_24DRC() {
    setDefaultSettings();
    setDefaultSettings24();
}

void CompressorLimiter_24DRC::setDefaultSettings() {
    mLimiterThreshold = DefaultLimiterThreshold;
    mLimiterThresholdLog = LogUtil_24DRC::calculateLog10(DefaultLimiterThreshold);
    mLimiterSlope = static_cast<int16_t>(calculateSlope(DefaultLimiterSlope));
    mCompressorThreshold = DefaultCompressorThreshold;
    mCompressorThresholdLog = LogUtil_24DRC::calculateLog10(DefaultCompressorThreshold);
    mCompressorSlope = static_cast<int16_t>(calculateSlope(DefaultCompressorSlope));
    calculateAutomaticParamters();
}

void CompressorLimiter_24DRC::setDefaultSettings24() {
    // The default 24-bit thresholds are 24-bit levels: stored as they are, their log values
    // taken from the level in 16-bit units.
    mLimiterSlope24 = static_cast<int16_t>(calculateSlope24(DefaultLimiterSlope));
    mCompressorSlope24 = static_cast<int16_t>(calculateSlope24(DefaultCompressorSlope));
    mLimiterThreshold24 = DefaultLimiterThreshold24;
    mLimiterThresholdLog24 =
        LogUtil_24DRC::calculateLog10(mav::fx::low16(DefaultLimiterThreshold24 >> k24To16Shift));
    mCompressorThreshold24 = DefaultCompressorThreshold24;
    mCompressorThresholdLog24 =
        LogUtil_24DRC::calculateLog10(mav::fx::low16(DefaultCompressorThreshold24 >> k24To16Shift));
    calculateAutomaticParamters24();
}

short CompressorLimiter_24DRC::gainOfLevel(short level) const {
    const bool aboveCompressor = !(mCompressorThreshold > level);
    const int16_t levelLog = aboveCompressor ? LogUtil_24DRC::calculateLog10(level) : 0;
    return curveGain(aboveCompressor, !(mLimiterThreshold > level), levelLog,
                     mCompressorThresholdLog, mCompressorSlope, mLimiterThresholdLog, mLimiterSlope,
                     mCompressorOffset);
}

short CompressorLimiter_24DRC::gainOfLevel24(int level) const {
    const bool aboveCompressor = !(mCompressorThreshold24 > level);
    // The log is taken of the level in 16-bit units. 24-bit levels give -32768 ... 32767;
    // larger ones saturate to full scale rather than wrapping to a negative level.
    const int16_t levelLog =
        aboveCompressor ? LogUtil_24DRC::calculateLog10(mav::fx::sat16(level >> k24To16Shift)) : 0;
    return curveGain(aboveCompressor, !(mLimiterThreshold24 > level), levelLog,
                     mCompressorThresholdLog24, mCompressorSlope24, mLimiterThresholdLog24,
                     mLimiterSlope24, mCompressorOffset24);
}

void CompressorLimiter_24DRC::processGain(short level) { mGain = gainOfLevel(level); }

short CompressorLimiter_24DRC::processGain24(int level) {
    mGain24 = gainOfLevel24(level);
    return mGain24;
}

void CompressorLimiter_24DRC::setLimiterThreshold(short threshold) {
    mLimiterThreshold = threshold;
    mLimiterThresholdLog = LogUtil_24DRC::calculateLog10(threshold);
    calculateAutomaticParamters();
}

void CompressorLimiter_24DRC::setCompressorThreshold(short threshold) {
    mCompressorThreshold = threshold;
    mCompressorThresholdLog = LogUtil_24DRC::calculateLog10(threshold);
    calculateAutomaticParamters();
}

void CompressorLimiter_24DRC::setLimiterThreshold24(int threshold) {
    // Given in 16-bit units; values beyond them saturate so that the stored level and its
    // log value describe the same threshold.
    const int16_t threshold16 = mav::fx::sat16(threshold);
    mLimiterThreshold24 = threshold16 * 256;
    mLimiterThresholdLog24 = LogUtil_24DRC::calculateLog10(threshold16);
    calculateAutomaticParamters24();
}

void CompressorLimiter_24DRC::setCompressorThreshold24(int threshold) {
    const int16_t threshold16 = mav::fx::sat16(threshold);
    mCompressorThreshold24 = threshold16 * 256;
    mCompressorThresholdLog24 = LogUtil_24DRC::calculateLog10(threshold16);
    calculateAutomaticParamters24();
}

void CompressorLimiter_24DRC::setLimiterSlope(float slope) {
    if (std::isnan(slope)) return;
    mLimiterSlope = static_cast<int16_t>(calculateSlope(slope));
    calculateAutomaticParamters();
}

void CompressorLimiter_24DRC::setCompressorSlope(float slope) {
    if (std::isnan(slope)) return;
    mCompressorSlope = static_cast<int16_t>(calculateSlope(slope));
    calculateAutomaticParamters();
}

void CompressorLimiter_24DRC::setLimiterSlope24(float slope) {
    if (std::isnan(slope)) return;
    mLimiterSlope24 = static_cast<int16_t>(calculateSlope24(slope));
    calculateAutomaticParamters24();
}

void CompressorLimiter_24DRC::setCompressorSlope24(float slope) {
    if (std::isnan(slope)) return;
    mCompressorSlope24 = static_cast<int16_t>(calculateSlope24(slope));
    calculateAutomaticParamters24();
}

int CompressorLimiter_24DRC::calculateSlope(float slope) {
    const double slopeQ14 = static_cast<double>(slope) * static_cast<double>(1 << kSlopeShift);
    return mav::fx::sat16(mav::fx::truncToInt32Sat(slopeQ14));
}

int CompressorLimiter_24DRC::calculateSlope24(float slope) { return calculateSlope(slope); }

void CompressorLimiter_24DRC::calculateAutomaticParamters() {
    mCompressorOffset =
        compressorOffset(mCompressorThresholdLog, mLimiterThresholdLog, mCompressorSlope);
}

void CompressorLimiter_24DRC::calculateAutomaticParamters24() {
    mCompressorOffset24 =
        compressorOffset(mCompressorThresholdLog24, mLimiterThresholdLog24, mCompressorSlope24);
}

bool CompressorLimiter_24DRC::sameCurve(const CompressorLimiter_24DRC& o) const {
    return mLimiterThreshold == o.mLimiterThreshold &&
           mLimiterThresholdLog == o.mLimiterThresholdLog && mLimiterSlope == o.mLimiterSlope &&
           mCompressorThreshold == o.mCompressorThreshold &&
           mCompressorThresholdLog == o.mCompressorThresholdLog &&
           mCompressorSlope == o.mCompressorSlope && mCompressorOffset == o.mCompressorOffset &&
           mLimiterThreshold24 == o.mLimiterThreshold24 &&
           mLimiterThresholdLog24 == o.mLimiterThresholdLog24 &&
           mLimiterSlope24 == o.mLimiterSlope24 &&
           mCompressorThreshold24 == o.mCompressorThreshold24 &&
           mCompressorThresholdLog24 == o.mCompressorThresholdLog24 &&
           mCompressorSlope24 == o.mCompressorSlope24 &&
           mCompressorOffset24 == o.mCompressorOffset24;
}
