// SPDX-License-Identifier: Apache-2.0
// Loudness measurement with libebur128 (EBU R 128 / ITU-R BS.1770): integrated loudness
// with its gating threshold, loudness range, sample peak and true peak of a stream, and
// beside them the DC offset of each channel and the count of samples at full scale.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <vector>

#include "Status.h"

namespace sn {

struct LoudnessResult {
    double integratedLufs = 0.0;       // -inf for silence or less than 400 ms
    double gatingThresholdLufs = 0.0;  // the relative gate of the integrated loudness; -inf
    double rangeLu = 0.0;
    double samplePeakDbfs = 0.0;  // -inf for digital silence
    double truePeakDbtp = 0.0;
    std::vector<double> dcOffset;  // mean of each channel, full scale 1.0
    int64_t fullScaleSamples = 0;  // samples at (or beyond) full scale
};

class LoudnessMeter {
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Channel order as in WAV files: L, R (mono: one channel of weight 1); 5.1: L, R, C,
    // LFE, Ls, Rs; 7.1: L, R, C, LFE, back L, back R, side L, side R. The LFE is not
    // measured; the surrounds at +-110 and the sides at +-90 degrees weigh +1.5 dB.
    // fullScaleBits: the precision whose extremes count as full scale (8 to 32). Without
    // truePeak, result() leaves truePeakDbtp alone (TruePeakMeter measures it apart).
    Status init(int channels, int samplerate, int fullScaleBits, bool truePeak = true);
    // Interleaved left-justified samples (full scale 2^31) or doubles (full scale 1.0).
    Status add(const int32_t* samples, int64_t frames);
    Status add(const double* samples, int64_t frames);
    Status result(LoudnessResult& out) const;

private:
    ebur128_state* mState = nullptr;
    int mChannels = 0;
    bool mTruePeak = true;
    int32_t mPositiveFullScale = INT32_MAX;
    std::vector<double> mSums;  // per channel, full scale 1.0
    int64_t mFrames = 0;
    int64_t mFullScale = 0;
};

// The true peak (4x oversampled, the costly part of a measurement) of stretches of one
// channel at a time, so that stretches can be measured on threads of their own. The
// oversampling filter looks back a few samples only: a stretch measured after its lead-in
// (the kLeadInFrames frames before it) gives exactly the peaks that one measurement of
// the whole stream gives for it.
class TruePeakMeter {
public:
    TruePeakMeter() = default;
    ~TruePeakMeter();
    TruePeakMeter(const TruePeakMeter&) = delete;
    TruePeakMeter& operator=(const TruePeakMeter&) = delete;

    static constexpr int64_t kLeadInFrames = 64;

    Status init(int samplerate);
    // Channel `channel` of interleaved frames: leadInFrames frames (0 at the start of the
    // stream, else kLeadInFrames) that only set up the filter, then `frames` frames that
    // are measured. Samples as for LoudnessMeter::add.
    Status add(const int32_t* leadIn, int64_t leadInFrames, const int32_t* samples, int64_t frames,
               int channels, int channel);
    Status add(const double* leadIn, int64_t leadInFrames, const double* samples, int64_t frames,
               int channels, int channel);
    // The largest linear true peak measured (full scale 1.0).
    double peak() const { return mPeak; }

private:
    template <typename T>
    Status addStretch(std::vector<T>& buffer, const T* leadIn, int64_t leadInFrames,
                      const T* samples, int64_t frames, int channels, int channel);

    ebur128_state* mState = nullptr;
    bool mStarted = false;
    double mPeak = 0.0;
    std::vector<int32_t> mInts;
    std::vector<double> mFloats;
};

}  // namespace sn
