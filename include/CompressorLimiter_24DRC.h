// Static compressor/limiter gain curve in the log domain.
//
// Below the compressor threshold the gain is unity; between the compressor and the limiter
// threshold the compressor slope removes that fraction of the level rise; above the
// limiter threshold the limiter slope does. Results are Q14 gains (16384 = 0 dB).
//
// Two independent parameter sets: the plain set for 16-bit levels, the `24` set for
// 24-bit levels (thresholds given in 16-bit units, stored scaled by 256).
//
// Plain value class: no allocation, no locks. One thread drives an instance at a time.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"

class MAV_SN_EXPORT CompressorLimiter_24DRC {
public:
    static const int16_t DefaultLimiterThreshold;       // 13500
    static const float DefaultLimiterSlope;             // 1.0  (Q14 16384)
    static const int16_t DefaultCompressorThreshold;    // 4000
    static const float DefaultCompressorSlope;          // 0.42 (Q14 6881)
    static const int16_t DefaultSlopeQFactor;           // 14
    static const int32_t DefaultLimiterThreshold24;     // 0x600000, 24-bit level
    static const int32_t DefaultCompressorThreshold24;  // 0x3FFFFF, 24-bit level
    static const int16_t DefaultGainQFactor;            // 14
    static const int16_t DefaultGainvalue;              // 16384

    CompressorLimiter_24DRC();

    void setDefaultSettings();
    void setDefaultSettings24();

    // Per-sample: Q14 gain of a 16-bit level, kept in mGain.
    void processGain(short level);
    // Per-sample: Q14 gain of a 24-bit level, kept in mGain24 and returned.
    short processGain24(int level);
    short getGain() const { return mGain; }
    short getGain24() const { return mGain24; }
    // The same gains without keeping them: the curve as a pure function of the level.
    short gainOfLevel(short level) const;
    short gainOfLevel24(int level) const;
    // True when both parameter sets equal those of other (the kept gains are not compared).
    bool sameCurve(const CompressorLimiter_24DRC& other) const;

    // Thresholds in 16-bit sample units (the 24-bit setters scale by 256 internally).
    void setLimiterThreshold(short threshold);
    void setCompressorThreshold(short threshold);
    void setLimiterThreshold24(int threshold);
    void setCompressorThreshold24(int threshold);

    // Slopes as fractions (1.0 = limiting). Q14 values beyond the int16 range saturate;
    // a NaN slope is ignored.
    void setLimiterSlope(float slope);
    void setCompressorSlope(float slope);
    void setLimiterSlope24(float slope);
    void setCompressorSlope24(float slope);

    // slope * 16384 in double, truncated toward zero, saturated to -32768 ... 32767.
    static int calculateSlope(float slope);
    static int calculateSlope24(float slope);

    // Recompute the compressor offsets from the current fields.
    void calculateAutomaticParamters();
    void calculateAutomaticParamters24();

    // Read-only views of the fields, for hosts and tests.
    int16_t getLimiterThreshold() const { return mLimiterThreshold; }
    int16_t getLimiterThresholdLog() const { return mLimiterThresholdLog; }
    int16_t getLimiterSlope() const { return mLimiterSlope; }
    int16_t getCompressorThreshold() const { return mCompressorThreshold; }
    int16_t getCompressorThresholdLog() const { return mCompressorThresholdLog; }
    int16_t getCompressorSlope() const { return mCompressorSlope; }
    int32_t getCompressorOffset() const { return mCompressorOffset; }
    int32_t getLimiterThreshold24() const { return mLimiterThreshold24; }
    int16_t getLimiterThresholdLog24() const { return mLimiterThresholdLog24; }
    int16_t getLimiterSlope24() const { return mLimiterSlope24; }
    int32_t getCompressorThreshold24() const { return mCompressorThreshold24; }
    int16_t getCompressorThresholdLog24() const { return mCompressorThresholdLog24; }
    int16_t getCompressorSlope24() const { return mCompressorSlope24; }
    int32_t getCompressorOffset24() const { return mCompressorOffset24; }

private:
    int16_t mLimiterThreshold;          // 16-bit level
    int16_t mLimiterThresholdLog;       // log units
    int16_t mLimiterSlope;              // Q14
    int16_t mCompressorThreshold;       // 16-bit level
    int16_t mCompressorThresholdLog;    // log units
    int16_t mCompressorSlope;           // Q14
    int32_t mCompressorOffset;          // log units x 2^14
    int16_t mGain = 16384;              // Q14
    int32_t mLimiterThreshold24;        // 24-bit level
    int16_t mLimiterThresholdLog24;     // log units
    int16_t mLimiterSlope24;            // Q14
    int32_t mCompressorThreshold24;     // 24-bit level
    int16_t mCompressorThresholdLog24;  // log units
    int16_t mCompressorSlope24;         // Q14
    int16_t mGain24 = 16384;            // Q14
    int32_t mCompressorOffset24;        // log units x 2^14
};
