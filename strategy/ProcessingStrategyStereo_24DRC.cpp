// Two-channel strategy: one side chain per channel, interleaved frames, left first.
#include "ProcessingStrategyStereo_24DRC.h"

#include <cstdint>
#include <limits>

#include "dsp/FixedPoint.h"
#include "strategy/BiasWindow.h"

namespace android {

using bias::nearZero16;
using bias::nearZero24;

// The filters are declared first and so constructed first, with their default sets.
ProcessingStrategyStereo_24DRC::ProcessingStrategyStereo_24DRC(int samplerate)
    : ProcessingStrategy_24DRC(samplerate),
      mPeakEstimatorL(mSamplerate),
      mPeakEstimatorR(mSamplerate),
      mPeakEstimator24(mSamplerate) {}

ProcessingStrategyStereo_24DRC::~ProcessingStrategyStereo_24DRC() = default;

// in feeds the two level estimators; the samples that out holds are scaled in place.
void ProcessingStrategyStereo_24DRC::process(short* in, short* out, int frames) {
    for (int i = 0; i < frames; ++i, in += 2, out += 2) {
        mPeakEstimatorL.process(in[0]);
        mPeakEstimatorR.process(in[1]);
        mCompressorLimiterL.processGain(mav::fx::low16(mPeakEstimatorL.getRms()));
        mCompressorLimiterR.processGain(mav::fx::low16(mPeakEstimatorR.getRms()));
        updateEscalationParam();
        out[0] = scaleSample16(out[0], mCompressorLimiterL.getGain());
        out[1] = scaleSample16(out[1], mCompressorLimiterR.getGain());
        mFrameCount = mav::fx::wrapInc32(mFrameCount);
    }
}

// The pre-filter runs over the whole block before the frame-count test; for fewer than
// one frame it leaves its state as it was.
void ProcessingStrategyStereo_24DRC::process24(int* in, int* out, int frames, bool preFilter) {
    if (preFilter) mPreFilter24.processFilter_long_LR_NEON_LOOP_InnerTAP(frames, in);
    for (int i = 0; i < frames; ++i, in += 2, out += 2) {
        updateEscalationParam24();
        int levels[2];
        mPeakEstimator24.process24_LR_NEON(in, levels);
        int gains[2] = {mCompressorLimiterL24.processGain24(levels[0]),
                        mCompressorLimiterR24.processGain24(levels[1])};
        applyMakeupGain24_LR_NEON(in, out, gains);
        mFrameCount24 = mav::fx::wrapInc32(mFrameCount24);
    }
}

void ProcessingStrategyStereo_24DRC::preFiltering(short* in, short* out, int frames) {
    if (frames < 1) return;
    // Each filter walks every second sample below count = 2 x frames; a block of more than
    // 2^30 frames (beyond any real buffer) is limited to the int range.
    const int count = mav::fx::sat32(int64_t{2} * frames);
    mPreFilterL.processFrameInterleaved(in, out, count);
    mPreFilterR.processFrameInterleaved(in + 1, out + 1, count);
}

void ProcessingStrategyStereo_24DRC::setSamplerate(int samplerate) {
    if (samplerate <= 0) return;
    mSamplerate = samplerate;
    mSamplerate24 = samplerate;
    mPeakEstimatorL.setSamplerate(samplerate);
    mPeakEstimatorR.setSamplerate(samplerate);
    mPeakEstimator24.setSamplerate24(samplerate);
    mPreFilter24.setSamplingRate24(samplerate);
    mPreFilterL.setSamplingRate(samplerate);
    mPreFilterR.setSamplingRate(samplerate);
    initParameters();
    initParameters24();
}

void ProcessingStrategyStereo_24DRC::setLimiterThreshold(short threshold) {
    mLimiterThreshold = threshold;
    mCompressorLimiterL.setLimiterThreshold(threshold);
    mCompressorLimiterR.setLimiterThreshold(threshold);
    mLimiterThreshold24 = threshold;
    mCompressorLimiterL24.setLimiterThreshold24(threshold);
    mCompressorLimiterR24.setLimiterThreshold24(threshold);
}

void ProcessingStrategyStereo_24DRC::setLimiterSlope(float slope) {
    mLimiterSlope = slope;
    mCompressorLimiterL.setLimiterSlope(slope);
    mCompressorLimiterR.setLimiterSlope(slope);
    mLimiterSlope24 = slope;
    mCompressorLimiterL24.setLimiterSlope24(slope);
    mCompressorLimiterR24.setLimiterSlope24(slope);
}

void ProcessingStrategyStereo_24DRC::setCompressorThreshold(short threshold) {
    mCompressorThreshold = threshold;
    mCompressorLimiterL.setCompressorThreshold(threshold);
    mCompressorLimiterR.setCompressorThreshold(threshold);
    mCompressorThreshold24 = threshold;
    mCompressorLimiterL24.setCompressorThreshold24(threshold);
    mCompressorLimiterR24.setCompressorThreshold24(threshold);
}

void ProcessingStrategyStereo_24DRC::setCompressorSlope(float slope) {
    mCompressorSlope = slope;
    mCompressorLimiterL.setCompressorSlope(slope);
    mCompressorLimiterR.setCompressorSlope(slope);
    mCompressorSlope24 = slope;
    mCompressorLimiterL24.setCompressorSlope24(slope);
    mCompressorLimiterR24.setCompressorSlope24(slope);
}

// Biased when one channel has no sample near zero.
bool ProcessingStrategyStereo_24DRC::checkBiased(short* in, int frames) {
    bool leftNear = false;
    bool rightNear = false;
    for (int i = 0; i < frames; ++i, in += 2) {
        leftNear |= nearZero16(in[0]);
        rightNear |= nearZero16(in[1]);
    }
    return !leftNear || !rightNear;
}

// Tests in[0] ... in[frames - 1]: frames values, i.e. the first half of the block's
// frames with both channels together.
bool ProcessingStrategyStereo_24DRC::checkBiased24(int* in, int frames) {
    bool anyNear = false;
    for (int i = 0; i < frames; ++i) anyNear |= nearZero24(in[i]);
    return !anyNear;
}

void ProcessingStrategyStereo_24DRC::flushFilters() {
    mPreFilterL.flushBuffers();
    mPreFilterR.flushBuffers();
    mPreFilter24.flushBuffers24();
}

}  // namespace android
