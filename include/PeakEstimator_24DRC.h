// SPDX-License-Identifier: Apache-2.0
// Peak level estimator: fast attack, slow release, on the magnitude of the signal.
//
// Envelope step: y = env >> Q; env = y * releaseComplement + max(|x| - y, 0) * attack.
// The plain set serves 16-bit samples (envelope Q15, coefficients Q15); the `24` set
// serves 24-bit samples (envelopes Q23, coefficients Q23) with two channels for the
// stereo path. The two sets never read each other.
//
// Coefficients are recomputed (double precision, exp) only by the setters; the per-sample
// steps are integer only. Plain value class: no allocation, no locks, one thread at a time.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"
#include "WindowTimeConstant.h"

namespace android {

class MAV_SN_EXPORT PeakEstimator_24DRC {
public:
    static const double DefaultAttackTimeMs;   // 2.5
    static const double DefaultReleaseTimeMs;  // 170.0
    static const int32_t DefaultQFormat;       // 15
    static const int32_t DefaultQFormat24;     // 23

    // A rate of 0 or less is replaced by 44100 Hz.
    explicit PeakEstimator_24DRC(int samplerate);

    void setDefaultSettings();
    void setDefaultSettings24(int samplerate);

    // Per-sample, 16-bit set.
    void process(short sample);
    int getRms() const { return mEnvelope >> 15; }

    // Per-sample, 24-bit set. process24 and process24_LR share mEnvelope24;
    // process24_LR_NEON has envelopes of its own.
    int process24(int sample);
    void process24_LR(int* frame, int* levels);
    void process24_LR_NEON(int* frame, int* levels);

    // Block forms for the frame loops, with the state held in registers for the block:
    // the same results as one call per sample, level i written after sample i.
    // processBlock: process(in[i * stride]), levels[i] = getRms() taken as a short.
    void processBlock(const short* in, int stride, int frames, int16_t* levels);
    // processBlock of two estimators over the channels of interleaved stereo frames.
    static void processBlockLR(PeakEstimator_24DRC& left, PeakEstimator_24DRC& right,
                               const short* in, int frames, int16_t* levelsL, int16_t* levelsR);
    // process24Block: levels[i] = process24(in[i]).
    void process24Block(const int* in, int frames, int* levels);
    // process24_LR_NEON_Block: frames stereo frames, levels interleaved like the frames.
    void process24_LR_NEON_Block(const int* in, int frames, int* levels);

    // Rates of 0 or less are ignored. Times of 0 or less keep the coefficient.
    void setSamplerate(int samplerate);
    void setSamplerate24(int samplerate);
    void setAttackTimeMs(double timeMs);
    void setAttackTimeMs24(double timeMs);
    void setReleaseTimeMs(double timeMs);
    void setReleaseTimeMs24(double timeMs);

    // Fill timeConstant for timeMs at the rate of the set (Q15 or Q23); nothing else changes.
    void calculateWindowTimeConstant(double timeMs, WindowTimeConstant& timeConstant);
    void calculateWindowTimeConstant24(double timeMs, WindowTimeConstant* timeConstant);

    // Read-only views, for hosts and tests.
    int32_t getSamplerate() const { return mSamplerate; }
    int32_t getSamplerate24() const { return mSamplerate24; }
    const WindowTimeConstant& getAttack() const { return mAttack; }
    const WindowTimeConstant& getRelease() const { return mRelease; }
    const WindowTimeConstant& getAttack24() const { return mAttack24; }
    const WindowTimeConstant& getRelease24() const { return mRelease24; }
    int16_t getReleaseComplement() const { return mReleaseComplement; }
    int32_t getReleaseComplement24() const { return mReleaseComplement24; }

private:
    void updateReleaseComplement();
    void updateReleaseComplement24();

    int32_t mSamplerate;
    int32_t mSamplerate24;
    int32_t mEnvelope;           // Q15
    int64_t mEnvelope24[2];      // Q23: [0] process24 / left, [1] right
    int64_t mEnvelope24Neon[2];  // Q23: left, right of process24_LR_NEON
    double mAttackTimeMs;
    double mAttackTimeMs24;
    WindowTimeConstant mAttack;    // Q15
    WindowTimeConstant mAttack24;  // Q23
    double mReleaseTimeMs;
    double mReleaseTimeMs24;
    WindowTimeConstant mRelease;    // Q15
    WindowTimeConstant mRelease24;  // Q23
    int16_t mReleaseComplement;     // Q15, 2^15 - release
    int32_t mReleaseComplement24;   // Q23, 2^23 - release
};

}  // namespace android
