// Gain tables of a curve, filled from the curve itself.
#include "GainTable_24DRC.h"

#include <cstddef>

void GainTable_24DRC::fill16(const CompressorLimiter_24DRC& curve) {
    for (int32_t level = 0; level < kLevels16; ++level) {
        mGain[static_cast<size_t>(level)] = curve.gainOfLevel(static_cast<short>(level));
    }
}

void GainTable_24DRC::fill24(const CompressorLimiter_24DRC& curve) {
    for (int32_t bucket = 0; bucket < kBuckets24; ++bucket) {
        mGain[static_cast<size_t>(bucket)] = curve.gainOfLevel24(bucket << 8);
    }
    // Within a bucket the gain can change only at a threshold that lies inside it (the
    // thresholds that setters give are multiples of 256; the built-in 24-bit ones are not).
    // The bucket's entry serves every level of it only if the curve agrees on both sides.
    mExact24 = true;
    for (const int32_t t : {curve.getCompressorThreshold24(), curve.getLimiterThreshold24()}) {
        if (t <= 0 || t > kMaxLevel24 || (t & 0xFF) == 0) continue;
        const int32_t first = t & ~0xFF;
        const int32_t last = first + 0xFF < kMaxLevel24 ? first + 0xFF : kMaxLevel24;
        const int16_t entry = mGain[static_cast<size_t>(first >> 8)];
        for (const int32_t level : {t - 1, t, last}) {
            if (curve.gainOfLevel24(level) != entry) mExact24 = false;
        }
    }
}
