// The Q14 gain of a CompressorLimiter_24DRC curve at every level, read by the frame loops
// instead of the per-sample log lookup, curve segment and pow lookup.
//
// 16-bit set: one entry per level 0 ... 32767 (the range of the 16-bit level estimator).
// 24-bit set: one entry per 256 levels, for levels 0 ... 2^23: within such a bucket the curve
// reads the same log value (of level >> 8), and it changes only where a threshold lies, where
// its segments meet (the curve is continuous there). fill24 checks that at every threshold
// inside a bucket and otherwise reports the table as inexact, so that callers fall back to
// the curve itself; levels outside 0 ... 2^23 always take the curve.
//
// Every entry is computed by the curve's own keyOfLevel / gainOfKey (gainOfLevel is the two
// together), so the table holds exactly what the curve gives. A fill costs about 1.6 M
// instructions (about 0.5 ms); the frame loops refresh a table at the start of a block whose
// curve has changed since, and hosts that want no such block can refill ahead
// (SoundNormalizer_24DRC::prepareGainTables). 64 KiB per set; no allocation.
#pragma once

#include <array>
#include <cstdint>

#include "CompressorLimiter_24DRC.h"
#include "SoundNormalizerExport.h"

class MAV_SN_EXPORT GainTable_24DRC {
public:
    static constexpr int kLevels16 = 32768;           // levels 0 ... 32767
    static constexpr int32_t kMaxLevel24 = 1 << 23;   // 24-bit levels 0 ... 2^23
    static constexpr int kBuckets24 = (1 << 15) + 1;  // level >> 8 = 0 ... 32768

    GainTable_24DRC() { mGain.fill(16384); }

    // Gains of the curve's 16-bit set / 24-bit set.
    void fill16(const CompressorLimiter_24DRC& curve);
    void fill24(const CompressorLimiter_24DRC& curve);
    // The same, but only when the parameters of the set the fill reads differ from those of
    // the last fill (a comparison of a few fields otherwise): the frame loops call these once
    // per block.
    void refresh16(const CompressorLimiter_24DRC& curve) {
        if (mFilled && curve.sameCurve16(mSource)) return;
        fill16(curve);
    }
    void refresh24(const CompressorLimiter_24DRC& curve) {
        if (mFilled && curve.sameCurve24(mSource)) return;
        fill24(curve);
    }

    // Q14 gain of a 16-bit level 0 ... 32767.
    int16_t gain16(int32_t level) const { return mGain[static_cast<uint32_t>(level)]; }
    // Q14 gain of a 24-bit level: from the table for 0 ... 2^23 when exact, else the curve's.
    int16_t gain24(int32_t level, const CompressorLimiter_24DRC& curve) const {
        if (static_cast<uint32_t>(level) <= static_cast<uint32_t>(kMaxLevel24) && mExact24) {
            return mGain[static_cast<uint32_t>(level) >> 8];
        }
        return curve.gainOfLevel24(level);
    }
    bool exact24() const { return mExact24; }
    // The largest 16-bit-set gain of the last fill16 (at most unity for slopes of 0 to 1).
    int16_t maxGain16() const { return mMaxGain16; }
    // For loops that test exact24() once per block: the entry of a level 0 ... 2^23.
    int16_t bucket24(int32_t level) const { return mGain[static_cast<uint32_t>(level) >> 8]; }
    // All kBuckets24 entries (Q14): the gains of levels 0 ... 32767 after fill16, of buckets
    // 0 ... 32768 after fill24; for vector loops that index the table themselves.
    const int16_t* entries() const { return mGain.data(); }

private:
    std::array<int16_t, kBuckets24> mGain;  // Q14
    bool mExact24 = true;
    int16_t mMaxGain16 = 16384;  // Q14
    bool mFilled = false;
    CompressorLimiter_24DRC mSource;  // the curve of the last fill
};
