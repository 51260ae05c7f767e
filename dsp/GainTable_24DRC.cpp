// SPDX-License-Identifier: Apache-2.0
// Gain tables of a curve, filled from the curve itself, a step per block.
#include "GainTable_24DRC.h"

#include <algorithm>
#include <cstddef>

namespace {

// Entries lo ... hi - 1 of `gain`, entry i being gainOf(keyOf(i)). Neighbouring levels mostly
// share their key (the log value changes by less than one unit per level above about 3500),
// so the curve is evaluated once per run of equal keys. Returns the largest entry written
// (or `max` when it is larger).
template <typename KeyOf, typename GainOf>
int16_t fillRange(int16_t* gain, int32_t lo, int32_t hi, KeyOf keyOf, GainOf gainOf, int16_t max) {
    if (lo >= hi) return max;
    CompressorLimiter_24DRC::LevelKey previous = keyOf(hi - 1);
    int16_t g = gainOf(previous);
    max = g > max ? g : max;
    for (int32_t i = hi - 1; i >= lo; --i) {
        const CompressorLimiter_24DRC::LevelKey key = keyOf(i);
        if (key != previous) {
            previous = key;
            g = gainOf(key);
            max = g > max ? g : max;
        }
        gain[i] = g;
    }
    return max;
}

}  // namespace

int16_t GainTable_24DRC::curveGain16(const CompressorLimiter_24DRC& curve, int32_t level) {
    return curve.gainOfLevel(static_cast<short>(level));
}

int16_t GainTable_24DRC::curveGain24(const CompressorLimiter_24DRC& curve, int32_t level) {
    return curve.gainOfLevel24(level);
}

// The window starts at the entry of the last level noted (the level the last block ended
// at, where the next blocks' levels most likely lie), or at the top.
int32_t GainTable_24DRC::windowStart(int32_t end) const {
    return mHint < 0 || mHint > end ? end : mHint;
}

[[gnu::noinline]] void GainTable_24DRC::restart16(const CompressorLimiter_24DRC& curve) {
    mSource = curve;
    mFilled = true;
    mEnd = kLevels16;
    mLo = mHi = windowStart(kLevels16);
    mMaxGain16 = -32768;
    // Levels below the compressor threshold take unity whatever the rest of the curve is.
    mUnityBelow = std::clamp<int32_t>(curve.getCompressorThreshold(), 0, kLevels16);
}

[[gnu::noinline]] void GainTable_24DRC::restart24(const CompressorLimiter_24DRC& curve) {
    mSource = curve;
    mFilled = true;
    mEnd = kBuckets24;
    mLo = mHi = windowStart(kBuckets24);
    // Buckets whose first level lies below the compressor threshold are unity.
    const int32_t threshold = curve.getCompressorThreshold24();
    mUnityBelow = threshold <= 0 ? 0 : std::min<int32_t>((threshold + 0xFF) >> 8, kBuckets24);
    // Within a bucket the gain can change only at a threshold that lies inside it (the
    // thresholds that setters give are multiples of 256; the built-in 24-bit ones are not).
    // The bucket's entry, the gain of its first level, serves every level of it only if the
    // curve agrees on both sides.
    mExact24 = true;
    for (const int32_t t : {curve.getCompressorThreshold24(), curve.getLimiterThreshold24()}) {
        if (t <= 0 || t > kMaxLevel24 || (t & 0xFF) == 0) continue;
        const int32_t first = t & ~0xFF;
        const int32_t last = first + 0xFF < kMaxLevel24 ? first + 0xFF : kMaxLevel24;
        const int16_t entry = curve.gainOfLevel24(first);
        for (const int32_t level : {t - 1, t, last}) {
            if (curve.gainOfLevel24(level) != entry) mExact24 = false;
        }
    }
    mTabledLo24 = 0;
    mTabledSpan24 = 0;
}

// One step of the window: up by half the budget (all of it once the window reaches the
// bottom), down by the rest, the unity entries below the compressor threshold at
// 1 / kUnityEntriesPerStepEntry each.
template <typename Fill>
void GainTable_24DRC::stepWindow(int budget, Fill fill) {
    const int32_t up = std::min(mEnd - mHi, mLo > 0 ? budget / 2 : budget);
    if (up > 0) {
        fill(mHi, mHi + up);
        mHi += up;
        budget -= up;
    }
    if (mLo > mUnityBelow && budget > 0) {
        const int32_t lo = std::max(mUnityBelow, mLo - budget);
        fill(lo, mLo);
        budget -= mLo - lo;
        mLo = lo;
    }
    if (mLo <= mUnityBelow && mLo > 0 && budget > 0) {
        const int32_t n = std::min(mLo, budget * kUnityEntriesPerStepEntry);
        std::fill(mGain.begin() + (mLo - n), mGain.begin() + mLo, int16_t{16384});
        if (mEnd == kLevels16) mMaxGain16 = std::max<int16_t>(mMaxGain16, 16384);
        mLo -= n;
    }
}

[[gnu::noinline]] void GainTable_24DRC::step16(int budget) {
    const CompressorLimiter_24DRC& c = mSource;
    stepWindow(budget, [this, &c](int32_t lo, int32_t hi) {
        mMaxGain16 = fillRange(
            mGain.data(), lo, hi,
            [&c](int32_t level) { return c.keyOfLevel(static_cast<short>(level)); },
            [&c](CompressorLimiter_24DRC::LevelKey key) { return c.gainOfKey(key); }, mMaxGain16);
    });
}

[[gnu::noinline]] void GainTable_24DRC::step24(int budget) {
    const CompressorLimiter_24DRC& c = mSource;
    stepWindow(budget, [this, &c](int32_t lo, int32_t hi) {
        fillRange(
            mGain.data(), lo, hi, [&c](int32_t bucket) { return c.keyOfLevel24(bucket << 8); },
            [&c](CompressorLimiter_24DRC::LevelKey key) { return c.gainOfKey24(key); }, 0);
    });
    mTabledLo24 = mExact24 ? static_cast<uint32_t>(mLo) : 0;
    mTabledSpan24 = mExact24 ? static_cast<uint32_t>(mHi - mLo) : 0;
}

// The restart and the step out of line, so that the frame loops that inline a refresh keep
// only its comparison and its test.
void GainTable_24DRC::refresh16(const CompressorLimiter_24DRC& curve) {
    if (!mFilled || !curve.sameCurve16(mSource)) restart16(curve);
    if (!complete()) step16(kStepEntries);
}

void GainTable_24DRC::refresh24(const CompressorLimiter_24DRC& curve) {
    if (!mFilled || !curve.sameCurve24(mSource)) restart24(curve);
    if (!complete()) step24(kStepEntries);
}

void GainTable_24DRC::fill16(const CompressorLimiter_24DRC& curve) {
    restart16(curve);
    step16(2 * kLevels16);  // up and down from wherever the window starts
}

void GainTable_24DRC::fill24(const CompressorLimiter_24DRC& curve) {
    restart24(curve);
    step24(2 * kBuckets24);
}
