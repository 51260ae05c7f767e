// SPDX-License-Identifier: Apache-2.0
// Peak level estimator: fast attack, slow release.

#include "PeakEstimator_24DRC.h"

#include <cstddef>

#include "dsp/ExpDouble.h"
#include "dsp/FixedPoint.h"
#include "dsp/NeonKernels.h"
#include "dsp/X86Dispatch.h"

namespace android {

const double PeakEstimator_24DRC::DefaultAttackTimeMs = 2.5;
const double PeakEstimator_24DRC::DefaultReleaseTimeMs = 170.0;
const int32_t PeakEstimator_24DRC::DefaultQFormat = 15;
const int32_t PeakEstimator_24DRC::DefaultQFormat24 = 23;

namespace {

constexpr int32_t kFallbackSamplerate = 44100;
constexpr int kEnvelopeShift = 15;    // 16-bit envelope is Q15
constexpr int kEnvelopeShift24 = 23;  // 24-bit envelopes are Q23

// 2^q, with q below 1 counting as 1.
constexpr int64_t pow2(int32_t q) { return q < 1 ? 1 : (int64_t{1} << q); }

// Coefficient (1 - exp(-2.2 / (fs T) * 1000)) in Q(q), truncated toward zero. A one-pole
// smoother with time constant tau rises from 10 % to 90 % of a step in ln(9) tau, about
// 2.2 tau: with 2.2 in the exponent, T (ms) is that 10-90 % rise (attack) or fall (release)
// time. exp is the library's own (dsp/ExpDouble.h): the C libraries round its last bit
// differently, which moves a coefficient by one where (1 - e) 2^q lies at an integer.
WindowTimeConstant windowTimeConstant(double timeMs, int32_t samplerate, int32_t q,
                                      WindowTimeConstant current) {
    if (!(timeMs > 0.0)) return current;
    const double e =
        mav::fpmath::expDouble(((-2.2 / static_cast<double>(samplerate)) / timeMs) * 1000.0);
    current.mQFormat = q;
    current.mCoefficient = mav::fx::truncToInt32Sat((1.0 - e) * static_cast<double>(pow2(q)));
    return current;
}

// The Q15 attack coefficient is kept below 1.0: with 32768 the level could reach 32768,
// which no longer fits the int16 level of the next step. This only trims attack times of
// about a microsecond.
void limitAttackQ15(WindowTimeConstant& attack) {
    const int32_t maxCoefficient = static_cast<int32_t>(pow2(attack.mQFormat) - 1);
    if (attack.mCoefficient > maxCoefficient) attack.mCoefficient = maxCoefficient;
}

// |x| of a 24-bit sample held in an int32 (in 64 bits, so INT32_MIN is no exception).
constexpr int64_t magnitude64(int32_t x) { return x < 0 ? -int64_t{x} : int64_t{x}; }

}  // namespace

PeakEstimator_24DRC::PeakEstimator_24DRC(int samplerate)
    : mSamplerate(samplerate > 0 ? samplerate : kFallbackSamplerate),
      mSamplerate24(mSamplerate),
      mEnvelope(0),
      mEnvelope24{0, 0},
      mEnvelope24Neon{0, 0},
      mAttackTimeMs(DefaultAttackTimeMs),
      mAttackTimeMs24(DefaultAttackTimeMs),
      mAttack(),
      mAttack24(),
      mReleaseTimeMs(DefaultReleaseTimeMs),
      mReleaseTimeMs24(DefaultReleaseTimeMs),
      mRelease(),
      mRelease24(),
      mReleaseComplement(0),
      mReleaseComplement24(0) {
    setDefaultSettings();
    setDefaultSettings24(mSamplerate);
}

void PeakEstimator_24DRC::setDefaultSettings() {
    mAttackTimeMs = DefaultAttackTimeMs;
    mReleaseTimeMs = DefaultReleaseTimeMs;
    calculateWindowTimeConstant(mAttackTimeMs, mAttack);
    limitAttackQ15(mAttack);
    calculateWindowTimeConstant(mReleaseTimeMs, mRelease);
    updateReleaseComplement();
}

void PeakEstimator_24DRC::setDefaultSettings24(int samplerate) {
    if (samplerate > 0) mSamplerate24 = samplerate;  // otherwise the previous rate stays
    mEnvelope24[0] = mEnvelope24[1] = 0;
    mEnvelope24Neon[0] = mEnvelope24Neon[1] = 0;
    mAttackTimeMs24 = DefaultAttackTimeMs;
    mReleaseTimeMs24 = DefaultReleaseTimeMs;
    calculateWindowTimeConstant24(mAttackTimeMs24, &mAttack24);
    calculateWindowTimeConstant24(mReleaseTimeMs24, &mRelease24);
    updateReleaseComplement24();
}

void PeakEstimator_24DRC::process(short sample) {
    // Level y in 16-bit units; the coefficients keep it within 0 ... 32767 (see
    // limitAttackQ15 and updateReleaseComplement), so every product fits 32 bits.
    const int32_t level = mav::fx::low16(mEnvelope >> kEnvelopeShift);
    const int32_t magnitude = sample < 0 ? -int32_t{sample} : int32_t{sample};  // 0 ... 32768
    const int32_t rise = (magnitude - level) * mAttack.mCoefficient;            // Q15
    mEnvelope = level * mReleaseComplement + (rise > 0 ? rise : 0);             // Q15
}

int PeakEstimator_24DRC::process24(int sample) {
    const int64_t level = mEnvelope24[0] >> kEnvelopeShift24;
    const int64_t rise = (magnitude64(sample) - level) * mAttack24.mCoefficient;  // Q23
    mEnvelope24[0] = level * mReleaseComplement24 + (rise > 0 ? rise : 0);        // Q23
    return mav::fx::low32(mEnvelope24[0] >> kEnvelopeShift24);
}

void PeakEstimator_24DRC::process24_LR(int* frame, int* levels) {
    for (int c = 0; c < 2; ++c) {
        const int64_t level = mav::fx::low32(mEnvelope24[c] >> kEnvelopeShift24);
        const int64_t rise = (magnitude64(frame[c]) - level) * mAttack24.mCoefficient;  // Q23
        mEnvelope24[c] = level * mReleaseComplement24 + (rise > 0 ? rise : 0);          // Q23
        levels[c] = mav::fx::low32(mEnvelope24[c] >> kEnvelopeShift24);
    }
}

void PeakEstimator_24DRC::process24_LR_NEON(int* frame, int* levels) {
#if MAV_SN_NEON_KERNELS
    mav::neon::peakEnvelope24x2(mEnvelope24Neon, frame, mReleaseComplement24,
                                mAttack24.mCoefficient, levels);
#else
    // Two 32-bit lanes with 64-bit products. The lane arithmetic (magnitude, difference)
    // wraps modulo 2^32 like the vector instructions; for 24-bit samples nothing wraps and
    // the result equals process24_LR.
    for (int c = 0; c < 2; ++c) {
        const int32_t level = mav::fx::low32(mEnvelope24Neon[c] >> kEnvelopeShift24);
        const int32_t magnitude = mav::fx::low32(magnitude64(frame[c]));
        const int32_t diff = mav::fx::low32(int64_t{magnitude} - level);
        const int32_t rise = diff > 0 ? diff : 0;
        mEnvelope24Neon[c] = mav::fx::mul32x32(level, mReleaseComplement24) +
                             mav::fx::mul32x32(rise, mAttack24.mCoefficient);  // Q23
        levels[c] = mav::fx::low32(mEnvelope24Neon[c] >> kEnvelopeShift24);
    }
#endif
}

namespace {

// One 16-bit envelope step from the level y = envelope >> 15 before the sample to the
// envelope after it. y stays within 0 ... 32767 (see limitAttackQ15 and
// updateReleaseComplement: attack and release complement are both below 2^15, so the
// envelope is at most 32767 x 32768), which makes y its own low 16 bits and every product
// fit 32 bits. The block walks carry y from one step to the next: it is also the level that
// the previous sample reports.
inline int32_t envelopeStep16(int32_t level, int32_t sample, int32_t attack,
                              int32_t releaseComplement) {
    const int32_t magnitude = sample < 0 ? -sample : sample;   // 0 ... 32768
    const int32_t rise = (magnitude - level) * attack;         // Q15
    return level * releaseComplement + (rise > 0 ? rise : 0);  // Q15
}

}  // namespace

void PeakEstimator_24DRC::processBlock(const short* in, int stride, int frames, int16_t* levels) {
    const int32_t attack = mAttack.mCoefficient;
    const int32_t releaseComplement = mReleaseComplement;
    int32_t envelope = mEnvelope;  // Q15
    int32_t level = envelope >> kEnvelopeShift;
    for (int i = 0; i < frames; ++i) {
        envelope = envelopeStep16(level, in[static_cast<ptrdiff_t>(i) * stride], attack,
                                  releaseComplement);
        level = envelope >> kEnvelopeShift;
        levels[i] = static_cast<int16_t>(level);
    }
    mEnvelope = envelope;
}

void PeakEstimator_24DRC::processBlockLR(PeakEstimator_24DRC& left, PeakEstimator_24DRC& right,
                                         const short* in, int frames, int16_t* levelsL,
                                         int16_t* levelsR) {
    const int32_t attackL = left.mAttack.mCoefficient;
    const int32_t attackR = right.mAttack.mCoefficient;
    const int32_t complementL = left.mReleaseComplement;
    const int32_t complementR = right.mReleaseComplement;
    int32_t envL = left.mEnvelope;  // Q15
    int32_t envR = right.mEnvelope;
    int32_t levelL = envL >> kEnvelopeShift;
    int32_t levelR = envR >> kEnvelopeShift;
    for (int i = 0; i < frames; ++i) {
        envL = envelopeStep16(levelL, in[2 * i], attackL, complementL);
        envR = envelopeStep16(levelR, in[2 * i + 1], attackR, complementR);
        levelL = envL >> kEnvelopeShift;
        levelR = envR >> kEnvelopeShift;
        levelsL[i] = static_cast<int16_t>(levelL);
        levelsR[i] = static_cast<int16_t>(levelR);
    }
    left.mEnvelope = envL;
    right.mEnvelope = envR;
}

void PeakEstimator_24DRC::process24Block(const int* in, int frames, int* levels) {
    int64_t envelope = mEnvelope24[0];  // Q23
    const int64_t attack = mAttack24.mCoefficient;
    const int64_t releaseComplement = mReleaseComplement24;
    for (int i = 0; i < frames; ++i) {
        const int64_t level = envelope >> kEnvelopeShift24;
        const int64_t rise = (magnitude64(in[i]) - level) * attack;
        envelope = level * releaseComplement + (rise > 0 ? rise : 0);
        levels[i] = mav::fx::low32(envelope >> kEnvelopeShift24);
    }
    mEnvelope24[0] = envelope;
}

void PeakEstimator_24DRC::process24_LR_NEON_Block(const int* in, int frames, int* levels) {
#if MAV_SN_NEON_KERNELS
    mav::neon::peakEnvelope24x2Block(mEnvelope24Neon, in, frames, mReleaseComplement24,
                                     mAttack24.mCoefficient, levels);
#else
#if MAV_SN_X86_KERNELS
    if (const auto block = mav::x86::kernels().peakEnvelope24x2Block) {
        block(mEnvelope24Neon, in, frames, mReleaseComplement24, mAttack24.mCoefficient, levels);
        return;
    }
#endif
    const int32_t attack = mAttack24.mCoefficient;
    const int32_t releaseComplement = mReleaseComplement24;
    int64_t envL = mEnvelope24Neon[0];  // Q23
    int64_t envR = mEnvelope24Neon[1];
    // The lane arithmetic of process24_LR_NEON, both lanes per frame; the level after a
    // sample is the level the next step starts from.
    int32_t levelL = mav::fx::low32(envL >> kEnvelopeShift24);
    int32_t levelR = mav::fx::low32(envR >> kEnvelopeShift24);
    auto step = [attack, releaseComplement](int32_t level, int32_t sample) {
        const int32_t magnitude = mav::fx::low32(magnitude64(sample));
        const int32_t diff = mav::fx::low32(int64_t{magnitude} - level);
        const int32_t rise = diff > 0 ? diff : 0;
        return mav::fx::mul32x32(level, releaseComplement) + mav::fx::mul32x32(rise, attack);
    };
    for (int i = 0; i < frames; ++i) {
        envL = step(levelL, in[2 * i]);
        envR = step(levelR, in[2 * i + 1]);
        levelL = mav::fx::low32(envL >> kEnvelopeShift24);
        levelR = mav::fx::low32(envR >> kEnvelopeShift24);
        levels[2 * i] = levelL;
        levels[2 * i + 1] = levelR;
    }
    mEnvelope24Neon[0] = envL;
    mEnvelope24Neon[1] = envR;
#endif
}

void PeakEstimator_24DRC::setSamplerate(int samplerate) {
    if (samplerate <= 0 || samplerate == mSamplerate) return;
    mSamplerate = samplerate;
    if (mAttackTimeMs > 0.0) {
        calculateWindowTimeConstant(mAttackTimeMs, mAttack);
        limitAttackQ15(mAttack);
    }
    if (mReleaseTimeMs > 0.0) calculateWindowTimeConstant(mReleaseTimeMs, mRelease);
    updateReleaseComplement();
}

void PeakEstimator_24DRC::setSamplerate24(int samplerate) {
    // No equality check: the coefficients are recomputed even at an unchanged rate.
    if (samplerate <= 0) return;
    mSamplerate24 = samplerate;
    if (mAttackTimeMs24 > 0.0) calculateWindowTimeConstant24(mAttackTimeMs24, &mAttack24);
    if (mReleaseTimeMs24 > 0.0) calculateWindowTimeConstant24(mReleaseTimeMs24, &mRelease24);
    updateReleaseComplement24();
}

void PeakEstimator_24DRC::setAttackTimeMs(double timeMs) {
    mAttackTimeMs = timeMs;
    if (timeMs > 0.0) {
        calculateWindowTimeConstant(timeMs, mAttack);
        limitAttackQ15(mAttack);
    }
}

void PeakEstimator_24DRC::setAttackTimeMs24(double timeMs) {
    mAttackTimeMs24 = timeMs;
    if (timeMs > 0.0) calculateWindowTimeConstant24(timeMs, &mAttack24);
}

void PeakEstimator_24DRC::setReleaseTimeMs(double timeMs) {
    mReleaseTimeMs = timeMs;
    if (timeMs > 0.0) calculateWindowTimeConstant(timeMs, mRelease);
    updateReleaseComplement();
}

void PeakEstimator_24DRC::setReleaseTimeMs24(double timeMs) {
    mReleaseTimeMs24 = timeMs;
    if (timeMs > 0.0) calculateWindowTimeConstant24(timeMs, &mRelease24);
    updateReleaseComplement24();
}

void PeakEstimator_24DRC::calculateWindowTimeConstant(double timeMs,
                                                      WindowTimeConstant& timeConstant) {
    timeConstant = windowTimeConstant(timeMs, mSamplerate, DefaultQFormat, timeConstant);
}

void PeakEstimator_24DRC::calculateWindowTimeConstant24(double timeMs,
                                                        WindowTimeConstant* timeConstant) {
    *timeConstant = windowTimeConstant(timeMs, mSamplerate24, DefaultQFormat24, *timeConstant);
}

void PeakEstimator_24DRC::updateReleaseComplement() {
    // A release coefficient of 0 (very long release times) would make the complement 2^15,
    // which does not fit its int16; the release is kept at its smallest step instead.
    if (mRelease.mCoefficient < 1) mRelease.mCoefficient = 1;
    mReleaseComplement = mav::fx::sat16(pow2(mRelease.mQFormat) - mRelease.mCoefficient);
}

void PeakEstimator_24DRC::updateReleaseComplement24() {
    mReleaseComplement24 = mav::fx::sat32(pow2(mRelease24.mQFormat) - mRelease24.mCoefficient);
}

}  // namespace android
