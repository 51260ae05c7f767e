// SPDX-License-Identifier: Apache-2.0
// The Q14 gain of a CompressorLimiter_24DRC curve at every level, read by the frame loops
// instead of the per-sample log lookup, curve segment and pow lookup.
//
// 16-bit set: one entry per level 0 ... 32767 (the range of the 16-bit level estimator).
// 24-bit set: one entry per 256 levels, for levels 0 ... 2^23: within such a bucket the curve
// reads the same log value (of level >> 8), and it changes only where a threshold lies, where
// its segments meet (the curve is continuous there). The table checks that at every threshold
// inside a bucket and otherwise reports the table as inexact, so that callers fall back to
// the curve itself; levels outside 0 ... 2^23 always take the curve.
//
// Every entry is computed by the curve's own keyOfLevel / gainOfKey (gainOfLevel is the two
// together), so the table holds exactly what the curve gives.
//
// Filling in steps. A whole table costs about 1.5 M instructions (50 to 70 us on a desktop
// core), too much for one audio block. So a curve change only restarts the table (a copy of
// the curve and, for the 24-bit set, six curve evaluations), and each refresh fills one step
// of at most kStepEntries entries above the compressor threshold (levels below it are unity
// and cost a store each), growing a window of filled entries up and down from the entry of
// the level the last block ended at (noteLevel16/24; the top when none was noted). Entries
// outside the window are not read: the lookups of the filling blocks take the curve itself
// for them, so a block's output is the same whichever entries are filled. Once the table is
// complete the frame loops read it alone (gain16, bucket24, entries), as they did before the steps.
// 64 KiB per set; no allocation, no lock, no system call.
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
    // Entries above the compressor threshold that one refresh fills at most (about 2 us);
    // a unity entry below it counts one sixteenth.
    static constexpr int kStepEntries = 1024;
    static constexpr int kUnityEntriesPerStepEntry = 16;
    // The largest gain of any curve (the pow lookup's largest result; unity is below it).
    static constexpr int16_t kMaxCurveGain = 16601;  // Q14

    GainTable_24DRC() { mGain.fill(16384); }

    // The whole table of the curve's 16-bit set / 24-bit set at once (complete afterwards).
    void fill16(const CompressorLimiter_24DRC& curve);
    void fill24(const CompressorLimiter_24DRC& curve);
    // Once per block: when the parameters of the set differ from those the table follows
    // (a comparison of a few fields), the table restarts for the new curve; then, until it is
    // complete, one step is filled.
    void refresh16(const CompressorLimiter_24DRC& curve);
    void refresh24(const CompressorLimiter_24DRC& curve);
    // The level a block ended at (the frame loops note it once per block): a restart fills
    // from its entry outwards, where the next blocks' levels most likely lie.
    void noteLevel16(int32_t level) {
        mHint = level < 0 ? 0 : level >= kLevels16 ? kLevels16 - 1 : level;
    }
    void noteLevel24(int32_t level) {
        const auto u = static_cast<uint32_t>(level);
        mHint = u <= static_cast<uint32_t>(kMaxLevel24) ? static_cast<int32_t>(u >> 8)
                : level < 0                             ? 0
                                                        : kBuckets24 - 1;
    }
    // True when every entry of the set holds the gain of the curve the table follows.
    bool complete() const { return mLo == 0 && mHi == mEnd; }

    // Q14 gain of a 16-bit level 0 ... 32767, from the table: complete tables only.
    int16_t gain16(int32_t level) const { return mGain[static_cast<uint32_t>(level)]; }
    // The same at any time: the entry where it is filled, else the curve's (curve: the one
    // the table follows, or one with the same 16-bit set).
    int16_t gain16(int32_t level, const CompressorLimiter_24DRC& curve) const {
        if (static_cast<uint32_t>(level - mLo) < static_cast<uint32_t>(mHi - mLo)) {
            return mGain[static_cast<uint32_t>(level)];
        }
        return curveGain16(curve, level);
    }
    // Q14 gain of a 24-bit level at any time: the entry for 0 ... 2^23 where it is filled and
    // the table exact, else the curve's.
    int16_t gain24(int32_t level, const CompressorLimiter_24DRC& curve) const {
        const uint32_t u = static_cast<uint32_t>(level);
        if (u <= static_cast<uint32_t>(kMaxLevel24) && (u >> 8) - mTabledLo24 < mTabledSpan24) {
            return mGain[u >> 8];
        }
        return curveGain24(curve, level);
    }
    // True when the entries serve every 24-bit level 0 ... 2^23: complete and exact.
    bool exact24() const { return mExact24 && complete(); }
    // The largest 16-bit-set gain of the table (at most unity for slopes of 0 to 1); while the
    // table is filling, kMaxCurveGain (a bound of any curve).
    int16_t maxGain16() const { return complete() ? mMaxGain16 : kMaxCurveGain; }
    // For loops that test exact24() once per block: the entry of a level 0 ... 2^23.
    int16_t bucket24(int32_t level) const { return mGain[static_cast<uint32_t>(level) >> 8]; }
    // All kBuckets24 entries (Q14): the gains of levels 0 ... 32767 of a complete 16-bit
    // table, of buckets 0 ... 32768 of a complete 24-bit one; for vector loops that index the
    // table themselves.
    const int16_t* entries() const { return mGain.data(); }

private:
    // curve.gainOfLevel / gainOfLevel24, out of line: the lookups above stay small enough for
    // the frame loops that inline them.
    [[gnu::noinline]] static int16_t curveGain16(const CompressorLimiter_24DRC& curve,
                                                 int32_t level);
    [[gnu::noinline]] static int16_t curveGain24(const CompressorLimiter_24DRC& curve,
                                                 int32_t level);
    // Not exported (the same whatever the compiler inlines): the refreshes and fills in the
    // library are their only callers.
    [[gnu::visibility("hidden")]] void restart16(const CompressorLimiter_24DRC& curve);
    [[gnu::visibility("hidden")]] void restart24(const CompressorLimiter_24DRC& curve);
    // Fills at most `budget` entries more (each unity entry below the compressor threshold
    // counting 1 / kUnityEntriesPerStepEntry), around the window.
    [[gnu::visibility("hidden")]] void step16(int budget);
    [[gnu::visibility("hidden")]] void step24(int budget);
    template <typename Fill>
    void stepWindow(int budget, Fill fill);
    [[gnu::visibility("hidden")]] int32_t windowStart(int32_t end) const;

    std::array<int16_t, kBuckets24> mGain;  // Q14
    // Entries mLo ... mHi - 1 hold the gains of mSource (the window grows both ways from
    // where it started); mEnd is the set's entry count. Nothing is filled before a restart.
    int32_t mLo = 0;
    int32_t mHi = 0;
    int32_t mEnd = kBuckets24;
    int32_t mHint = -1;  // entry of the last noted level; -1: the top
    // The entries the 24-bit lookups read: the window when exact, else none.
    uint32_t mTabledLo24 = 0;
    uint32_t mTabledSpan24 = 0;
    // Entries below this one are below the compressor threshold (unity).
    int32_t mUnityBelow = 0;
    bool mExact24 = true;
    int16_t mMaxGain16 = 16384;       // Q14, of the filled entries
    bool mFilled = false;             // mSource has been set
    CompressorLimiter_24DRC mSource;  // the curve the entries follow
};
