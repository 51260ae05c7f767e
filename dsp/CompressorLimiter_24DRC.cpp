// SPDX-License-Identifier: Apache-2.0
// Static compressor/limiter gain curve in the log domain.

#include "CompressorLimiter_24DRC.h"

#include <cmath>
#include <cstddef>
#include <cstring>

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

using mav::fx::kUnityQ14;
constexpr int kSlopeShift = 14;  // slopes are Q14
constexpr int k24To16Shift = 8;  // 24-bit level >> 8 = 16-bit level

// The log value of a 24-bit level, taken of the level in 16-bit units: 24-bit levels give
// -32768 ... 32767; larger ones saturate to full scale rather than wrapping to a negative level.
int16_t log24(int32_t level) {
    return LogUtil_24DRC::calculateLog10(mav::fx::sat16(level >> k24To16Shift));
}

constexpr CompressorLimiter_24DRC::LevelKey makeKey(bool aboveCompressor, bool aboveLimiter,
                                                    int16_t levelLog) {
    return (int32_t{aboveCompressor} << 17) | (int32_t{aboveLimiter} << 16) |
           int32_t{static_cast<uint16_t>(levelLog)};
}
constexpr bool keyAboveCompressor(CompressorLimiter_24DRC::LevelKey k) { return (k >> 17) & 1; }
constexpr bool keyAboveLimiter(CompressorLimiter_24DRC::LevelKey k) { return (k >> 16) & 1; }
constexpr int16_t keyLog(CompressorLimiter_24DRC::LevelKey k) { return mav::fx::low16(k); }

static_assert(keyLog(makeKey(true, false, -32768)) == -32768);
static_assert(keyAboveCompressor(makeKey(true, false, -1)) &&
              !keyAboveLimiter(makeKey(true, false, -1)));

int16_t slopeQ14(float slope) {
    return static_cast<int16_t>(CompressorLimiter_24DRC::calculateSlope(slope));
}

}  // namespace

// --- One parameter set ------------------------------------------------------------------

// levelLog is only read when the level has reached the compressor threshold (the key holds
// 0 otherwise), so callers may pass 0 there and skip the log lookup.
CompressorLimiter_24DRC::LevelKey CompressorLimiter_24DRC::CurveSet::key(int32_t level,
                                                                         int16_t levelLog) const {
    const bool aboveCompressor = !(compressorThreshold > level);
    return makeKey(aboveCompressor, !(limiterThreshold > level), aboveCompressor ? levelLog : 0);
}

// Below the compressor threshold the gain is unity; between the thresholds the compressor
// segment (Lc - L) x Sc; above the limiter threshold the limiter segment, which starts
// where the compressor segment ends: offset + (Ll - L) x Sl. Log units x 2^14; each term is
// below 2^30 in magnitude, so even their sum fits 32 bits; it is formed in 64 bits anyway so
// that no combination of fields can overflow.
short CompressorLimiter_24DRC::CurveSet::gainOfKey(LevelKey k) const {
    if (!keyAboveCompressor(k)) return kUnityQ14;
    const int16_t levelLog = keyLog(k);
    const int64_t gainLogQ14 =
        keyAboveLimiter(k)
            ? compressorOffset + mav::fx::mul32x32(limiterThresholdLog - levelLog, limiterSlope)
            : mav::fx::mul32x32(compressorThresholdLog - levelLog, compressorSlope);
    // Back to log units. Slopes beyond 1.0 or extreme thresholds can leave the int16 range;
    // saturating keeps the sign of the gain change (the pow lookup clamps further).
    return LogUtil_24DRC::calculatePow10(mav::fx::sat16(gainLogQ14 >> kSlopeShift));
}

// Log-domain gain at the limiter threshold, where the compressor segment ends: (Lc - Ll) x
// Sc. Log values lie in -32768 ... -1, so the difference and the product fit 16 and 32 bits.
void CompressorLimiter_24DRC::CurveSet::updateOffset() {
    compressorOffset =
        mav::fx::mul16x16(compressorThresholdLog - limiterThresholdLog, compressorSlope);
}

// The parameters are the set's first bytes, up to the kept gain, with no padding between
// them: one memcmp compares them all (a few wide loads where it is expanded inline, as in the
// frame loops' per-block refresh test).
bool CompressorLimiter_24DRC::CurveSet::operator==(const CurveSet& o) const {
    static_assert(offsetof(CurveSet, gain) == sizeof limiterThreshold + sizeof limiterThresholdLog +
                                                  sizeof limiterSlope + sizeof compressorThreshold +
                                                  sizeof compressorThresholdLog +
                                                  sizeof compressorSlope + sizeof compressorOffset);
    return std::memcmp(this, &o, offsetof(CurveSet, gain)) == 0;
}

// --- The two sets behind the fixed interface -------------------------------------------

CompressorLimiter_24DRC::CompressorLimiter_24DRC() {
    setDefaultSettings();
    setDefaultSettings24();
}

void CompressorLimiter_24DRC::setDefaultSettings() {
    m16.limiterThreshold = DefaultLimiterThreshold;
    m16.limiterThresholdLog = LogUtil_24DRC::calculateLog10(DefaultLimiterThreshold);
    m16.limiterSlope = slopeQ14(DefaultLimiterSlope);
    m16.compressorThreshold = DefaultCompressorThreshold;
    m16.compressorThresholdLog = LogUtil_24DRC::calculateLog10(DefaultCompressorThreshold);
    m16.compressorSlope = slopeQ14(DefaultCompressorSlope);
    m16.updateOffset();
}

// The default 24-bit thresholds are 24-bit levels: stored as they are, their log values taken
// from the level in 16-bit units.
void CompressorLimiter_24DRC::setDefaultSettings24() {
    m24.limiterSlope = slopeQ14(DefaultLimiterSlope);
    m24.compressorSlope = slopeQ14(DefaultCompressorSlope);
    m24.limiterThreshold = DefaultLimiterThreshold24;
    m24.limiterThresholdLog =
        LogUtil_24DRC::calculateLog10(mav::fx::low16(DefaultLimiterThreshold24 >> k24To16Shift));
    m24.compressorThreshold = DefaultCompressorThreshold24;
    m24.compressorThresholdLog =
        LogUtil_24DRC::calculateLog10(mav::fx::low16(DefaultCompressorThreshold24 >> k24To16Shift));
    m24.updateOffset();
}

CompressorLimiter_24DRC::LevelKey CompressorLimiter_24DRC::keyOfLevel(short level) const {
    return m16.key(level,
                   m16.compressorThreshold > level ? 0 : LogUtil_24DRC::calculateLog10(level));
}

CompressorLimiter_24DRC::LevelKey CompressorLimiter_24DRC::keyOfLevel24(int level) const {
    return m24.key(level, m24.compressorThreshold > level ? 0 : log24(level));
}

short CompressorLimiter_24DRC::gainOfKey(LevelKey k) const { return m16.gainOfKey(k); }
short CompressorLimiter_24DRC::gainOfKey24(LevelKey k) const { return m24.gainOfKey(k); }
short CompressorLimiter_24DRC::gainOfLevel(short level) const {
    return gainOfKey(keyOfLevel(level));
}
short CompressorLimiter_24DRC::gainOfLevel24(int level) const {
    return gainOfKey24(keyOfLevel24(level));
}

void CompressorLimiter_24DRC::processGain(short level) { m16.gain = gainOfLevel(level); }

short CompressorLimiter_24DRC::processGain24(int level) {
    m24.gain = gainOfLevel24(level);
    return m24.gain;
}

bool CompressorLimiter_24DRC::sameCurve(const CompressorLimiter_24DRC& o) const {
    return m16 == o.m16 && m24 == o.m24;
}

void CompressorLimiter_24DRC::setLimiterThreshold(short threshold) {
    m16.limiterThreshold = threshold;
    m16.limiterThresholdLog = LogUtil_24DRC::calculateLog10(threshold);
    m16.updateOffset();
}

void CompressorLimiter_24DRC::setCompressorThreshold(short threshold) {
    m16.compressorThreshold = threshold;
    m16.compressorThresholdLog = LogUtil_24DRC::calculateLog10(threshold);
    m16.updateOffset();
}

// Given in 16-bit units; values beyond them saturate so that the stored level and its log
// value describe the same threshold.
void CompressorLimiter_24DRC::setLimiterThreshold24(int threshold) {
    const int16_t threshold16 = mav::fx::sat16(threshold);
    m24.limiterThreshold = threshold16 * 256;
    m24.limiterThresholdLog = LogUtil_24DRC::calculateLog10(threshold16);
    m24.updateOffset();
}

void CompressorLimiter_24DRC::setCompressorThreshold24(int threshold) {
    const int16_t threshold16 = mav::fx::sat16(threshold);
    m24.compressorThreshold = threshold16 * 256;
    m24.compressorThresholdLog = LogUtil_24DRC::calculateLog10(threshold16);
    m24.updateOffset();
}

void CompressorLimiter_24DRC::setLimiterSlope(float slope) {
    if (std::isnan(slope)) return;
    m16.limiterSlope = slopeQ14(slope);
    m16.updateOffset();
}

void CompressorLimiter_24DRC::setCompressorSlope(float slope) {
    if (std::isnan(slope)) return;
    m16.compressorSlope = slopeQ14(slope);
    m16.updateOffset();
}

void CompressorLimiter_24DRC::setLimiterSlope24(float slope) {
    if (std::isnan(slope)) return;
    m24.limiterSlope = slopeQ14(slope);
    m24.updateOffset();
}

void CompressorLimiter_24DRC::setCompressorSlope24(float slope) {
    if (std::isnan(slope)) return;
    m24.compressorSlope = slopeQ14(slope);
    m24.updateOffset();
}

int CompressorLimiter_24DRC::calculateSlope(float slope) {
    const double slopeQ14 = static_cast<double>(slope) * static_cast<double>(1 << kSlopeShift);
    return mav::fx::sat16(mav::fx::truncToInt32Sat(slopeQ14));
}

int CompressorLimiter_24DRC::calculateSlope24(float slope) { return calculateSlope(slope); }

void CompressorLimiter_24DRC::calculateAutomaticParamters() { m16.updateOffset(); }

void CompressorLimiter_24DRC::calculateAutomaticParamters24() { m24.updateOffset(); }
