// SPDX-License-Identifier: Apache-2.0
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

    // Per-sample: Q14 gain of a 16-bit level, kept (getGain).
    void processGain(short level);
    // Per-sample: Q14 gain of a 24-bit level, kept (getGain24) and returned.
    short processGain24(int level);
    short getGain() const { return m16.gain; }
    short getGain24() const { return m24.gain; }
    // The same gains without keeping them: the curve as a pure function of the level.
    short gainOfLevel(short level) const;
    short gainOfLevel24(int level) const;
    // The gain depends on the level only through this key: which thresholds the level has
    // reached (bits 17 and 16) and its log value (bits 15..0; 0 below the compressor
    // threshold). gainOfLevel(l) is gainOfKey(keyOfLevel(l)); tables use it to evaluate the
    // curve once per run of levels with equal keys.
    using LevelKey = int32_t;
    LevelKey keyOfLevel(short level) const;
    LevelKey keyOfLevel24(int level) const;
    short gainOfKey(LevelKey key) const;
    short gainOfKey24(LevelKey key) const;
    // True when both parameter sets equal those of other (the kept gains are not compared).
    bool sameCurve(const CompressorLimiter_24DRC& other) const;
    // The same for one set: the 16-bit one (all that keyOfLevel and gainOfKey read) or the
    // 24-bit one (all that keyOfLevel24, gainOfKey24 and the 24-bit thresholds read).
    bool sameCurve16(const CompressorLimiter_24DRC& other) const { return m16 == other.m16; }
    bool sameCurve24(const CompressorLimiter_24DRC& other) const { return m24 == other.m24; }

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
    int16_t getLimiterThreshold() const { return static_cast<int16_t>(m16.limiterThreshold); }
    int16_t getLimiterThresholdLog() const { return m16.limiterThresholdLog; }
    int16_t getLimiterSlope() const { return m16.limiterSlope; }
    int16_t getCompressorThreshold() const { return static_cast<int16_t>(m16.compressorThreshold); }
    int16_t getCompressorThresholdLog() const { return m16.compressorThresholdLog; }
    int16_t getCompressorSlope() const { return m16.compressorSlope; }
    int32_t getCompressorOffset() const { return m16.compressorOffset; }
    int32_t getLimiterThreshold24() const { return m24.limiterThreshold; }
    int16_t getLimiterThresholdLog24() const { return m24.limiterThresholdLog; }
    int16_t getLimiterSlope24() const { return m24.limiterSlope; }
    int32_t getCompressorThreshold24() const { return m24.compressorThreshold; }
    int16_t getCompressorThresholdLog24() const { return m24.compressorThresholdLog; }
    int16_t getCompressorSlope24() const { return m24.compressorSlope; }
    int32_t getCompressorOffset24() const { return m24.compressorOffset; }

private:
    // One parameter set of the curve with the gain it last kept. The class holds two that
    // never read each other: m16 for 16-bit levels, m24 for 24-bit levels (thresholds as
    // 24-bit levels there, their log values taken of the level in 16-bit units).
    struct CurveSet {
        int32_t limiterThreshold;        // level
        int16_t limiterThresholdLog;     // log units
        int16_t limiterSlope;            // Q14
        int32_t compressorThreshold;     // level
        int16_t compressorThresholdLog;  // log units
        int16_t compressorSlope;         // Q14
        int32_t compressorOffset;        // log units x 2^14
        int16_t gain = 16384;            // Q14

        LevelKey key(int32_t level, int16_t levelLog) const;
        short gainOfKey(LevelKey key) const;
        void updateOffset();
        bool operator==(const CurveSet& o) const;  // parameters only, not the kept gain
    };

    CurveSet m16;
    CurveSet m24;
};
