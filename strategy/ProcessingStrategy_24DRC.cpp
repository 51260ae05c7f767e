// SPDX-License-Identifier: Apache-2.0
// Base of the strategies: makeup gain, escalation ramp, 24-bit gain kernels, utilities.
#include "ProcessingStrategy_24DRC.h"

#include <cmath>

#include "dsp/FixedPoint.h"
#include "dsp/NeonKernels.h"
#include "dsp/bodies/FrameGain.h"
#include "strategy/StartupRamp.h"

namespace android {

namespace {

// Shift after the makeup-gain product: DefaultMakeupGainQFactor.
constexpr int kMakeupQ = 12;
// The escalation gain rises by step >> 5 every eighth frame.
constexpr int kEscalationStepShift = 5;
constexpr int32_t kEscalationFrameMask = 7;
constexpr int32_t kUnityQ14 = mav::fx::kUnityQ14;
constexpr int32_t kEscalationInitialGainQ14 = mav::fx::qconst(0.5, 14);  // 8192
constexpr int32_t kDefaultSamplerate = 44100;

// dB to Q12: powf(10, dB / 20) in single precision, x 4096, truncated toward zero.
// Factors of 8.0 (about +18.06 dB) and more do not fit int16 and saturate at 32767.
int16_t makeupGainQ12(float gainDb) {
    const float factor = std::pow(10.0f, gainDb / 20.0f);
    const double scaled = static_cast<double>(factor) * static_cast<double>(1 << kMakeupQ);
    return mav::fx::sat16(mav::fx::truncToInt32Sat(scaled));
}

}  // namespace

// step >> 5, but at least 1: above about 655 kHz the step is below 32 and a zero increment
// would hold the ramp at one half for the life of the object. With 1 the ramp still ends,
// after 8192 updates (65536 frames).
int32_t ProcessingStrategy_24DRC::escalationIncrement(int32_t step) {
    const int32_t increment = step >> kEscalationStepShift;
    return increment > 0 ? increment : 1;
}

const float ProcessingStrategy_24DRC::DefaultMakeupGainDb = 7.0f;
const float ProcessingStrategy_24DRC::DefaultMakeupGainDb24 = 7.0f;
const int16_t ProcessingStrategy_24DRC::DefaultMakeupGainQFactor = kMakeupQ;
const float ProcessingStrategy_24DRC::DefaultEscalationTimeMs = 200.0f;
const float ProcessingStrategy_24DRC::DefaultEscalationInitialGain = 0.5f;

ProcessingStrategy_24DRC::ProcessingStrategy_24DRC(int samplerate)
    : mSamplerate(samplerate > 0 ? samplerate : kDefaultSamplerate),
      mSamplerate24(mSamplerate),
      mMakeupGainDb(DefaultMakeupGainDb),
      mMakeupGainDb24(DefaultMakeupGainDb24),
      mMakeupGain(makeupGainQ12(DefaultMakeupGainDb)),
      mMakeupGain24(makeupGainQ12(DefaultMakeupGainDb24)),
      mEscalationGain(kEscalationInitialGainQ14),
      mEscalationGain24(kEscalationInitialGainQ14),
      mEscalationStep(escalationStep(mSamplerate)),
      mEscalationStep24(escalationStep(mSamplerate24)),
      mFrameCount(0),
      mFrameCount24(0) {}

ProcessingStrategy_24DRC::~ProcessingStrategy_24DRC() = default;

// Single precision throughout: rate x 0.2 s rounded to float, then 2^22 divided by it.
// 2^22 = unity (2^14, Q14) x 2^5 (the step is Q19: the gain rises by step >> 5) x 8 (frames
// per update): a step that would raise the gain by a whole unity in 0.2 s. The ramp starts
// at one half, so it reaches unity after about 0.1 s.
// Callers pass positive rates; anything else cannot reach the division here, but the
// saturating truncation keeps even an infinite quotient defined.
int32_t ProcessingStrategy_24DRC::escalationStep(int32_t samplerate) {
    const float seconds = DefaultEscalationTimeMs / 1000.0f;  // 0.2f
    const float frames = static_cast<float>(samplerate) * seconds;
    const float step = 4194304.0f / frames;  // 2^22
    return mav::fx::truncToInt32Sat(static_cast<double>(step));
}

void ProcessingStrategy_24DRC::SetDefaultSettings24(int samplerate) {
    // A rate of 0 or less would make the escalation step a division by zero: keep the rate.
    if (samplerate > 0) mSamplerate24 = samplerate;
    mEscalationGain24 = kEscalationInitialGainQ14;
    setMakeupGain24(DefaultMakeupGainDb24);
    initParameters24();
}

void ProcessingStrategy_24DRC::initParameters() {
    mFrameCount = 0;
    mEscalationStep = escalationStep(mSamplerate);
}

void ProcessingStrategy_24DRC::initParameters24() {
    mFrameCount24 = 0;
    mEscalationStep24 = escalationStep(mSamplerate24);
}

// The ramp moves at frame counts 0, 8, 16, ... and stops at its first value above unity.
void ProcessingStrategy_24DRC::updateEscalationParam() {
    if (mEscalationGain > kUnityQ14) return;
    if ((mFrameCount & kEscalationFrameMask) != 0) return;
    mEscalationGain += escalationIncrement(mEscalationStep);
}

void ProcessingStrategy_24DRC::updateEscalationParam24() {
    if (mEscalationGain24 > kUnityQ14) return;
    if ((mFrameCount24 & kEscalationFrameMask) != 0) return;
    mEscalationGain24 += escalationIncrement(mEscalationStep24);
}

void ProcessingStrategy_24DRC::setMakeupGain(float gainDb) {
    if (std::isnan(gainDb)) return;
    mMakeupGainDb = gainDb;
    mMakeupGain = makeupGainQ12(gainDb);
}

void ProcessingStrategy_24DRC::setMakeupGain24(float gainDb) {
    if (std::isnan(gainDb)) return;
    mMakeupGainDb24 = gainDb;
    mMakeupGain24 = makeupGainQ12(gainDb);
}

// rate x ms first, then / 1000, in double; truncated toward zero (saturating, NaN gives 0).
void ProcessingStrategy_24DRC::setEscalationStartSample(double ms) {
    mEscalationStartSample =
        mav::fx::truncToInt32Sat(static_cast<double>(mSamplerate) * ms / 1000.0);
}

void ProcessingStrategy_24DRC::setEscalationStartSample24(double ms) {
    mEscalationStartSample24 =
        mav::fx::truncToInt32Sat(static_cast<double>(mSamplerate24) * ms / 1000.0);
}

int16_t ProcessingStrategy_24DRC::scaleSample16(int16_t sample, int16_t gainQ14) const {
    return frame::scale16(sample, gainQ14, mMakeupGain, mEscalationGain);
}

int32_t ProcessingStrategy_24DRC::scaleSample24(int32_t sample, int32_t gainQ14) const {
    return frame::scale24(sample, gainQ14, mMakeupGain24, mEscalationGain24);
}

void ProcessingStrategy_24DRC::applyMakeupGain24_LR_NEON(int* in, int* out, int* gains) {
#if MAV_SN_NEON_KERNELS
    mav::neon::makeupGain24x2(in, out, gains, mMakeupGain24, mEscalationGain24);
#else
    // Both lanes are read before either is stored, so in and out may be the same frame.
    const int32_t left = frame::scale24Lane(in[0], gains[0], mMakeupGain24, mEscalationGain24);
    const int32_t right = frame::scale24Lane(in[1], gains[1], mMakeupGain24, mEscalationGain24);
    out[0] = left;
    out[1] = right;
#endif
}

frame::Ramp ProcessingStrategy_24DRC::ramp16() const {
    return {mEscalationGain, escalationIncrement(mEscalationStep),
            static_cast<uint32_t>(mFrameCount)};
}

frame::Ramp ProcessingStrategy_24DRC::ramp24() const {
    return {mEscalationGain24, escalationIncrement(mEscalationStep24),
            static_cast<uint32_t>(mFrameCount24)};
}

void ProcessingStrategy_24DRC::storeRamp16(const frame::Ramp& r) {
    mEscalationGain = r.gain;
    mFrameCount = static_cast<int32_t>(r.count);
}

void ProcessingStrategy_24DRC::storeRamp24(const frame::Ramp& r) {
    mEscalationGain24 = r.gain;
    mFrameCount24 = static_cast<int32_t>(r.count);
}

void ProcessingStrategy_24DRC::applyMakeupGain24_LR(int* in, int* out, int* gains) {
    const int32_t left = scaleSample24(in[0], gains[0]);
    const int32_t right = scaleSample24(in[1], gains[1]);
    out[0] = left;
    out[1] = right;
}

int ProcessingStrategy_24DRC::applyMakeupGain24(int* in, short gain, int index) {
    return scaleSample24(in[index], gain);
}

// Mean of two samples, rounded toward minus infinity, limited to the 24-bit range. The sum
// is formed in 64 bits so that inputs beyond 24 bits saturate instead of overflowing.
int ProcessingStrategy_24DRC::stereo2mono(int left, int right) {
    const int64_t sum = static_cast<int64_t>(left) + right;
    if (sum > 16777215) return mav::fx::kMax24;   //  2^24 - 1
    if (sum < -16777216) return mav::fx::kMin24;  // -2^24
    return static_cast<int32_t>(sum >> 1);
}

int ProcessingStrategy_24DRC::saturate64To32(long long value) { return mav::fx::sat24(value); }

void ProcessingStrategy_24DRC::writeMonoSample(int* frame) { frame[1] = frame[0]; }

}  // namespace android
