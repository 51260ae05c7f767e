// One-channel strategy. Only its 16-bit path follows the rate and gain-curve setters.
#include "ProcessingStrategyMono_24DRC.h"

#include <cstdint>
#include <type_traits>

#include "dsp/FixedPoint.h"
#include "strategy/BiasWindow.h"

namespace android {

using bias::nearZero16;
using bias::nearZero24;

ProcessingStrategyMono_24DRC::ProcessingStrategyMono_24DRC(int samplerate)
    : ProcessingStrategy_24DRC(samplerate),
      mPeakEstimator(mSamplerate),
      mPeakEstimator24(mSamplerate) {}

ProcessingStrategyMono_24DRC::~ProcessingStrategyMono_24DRC() = default;

// in feeds the level estimator; the samples that out holds are scaled in place.
void ProcessingStrategyMono_24DRC::process(short* in, short* out, int frames) {
    for (int i = 0; i < frames; ++i) {
        mPeakEstimator.process(in[i]);
        mCompressorLimiter.processGain(mav::fx::low16(mPeakEstimator.getRms()));
        updateEscalationParam();
        out[i] = scaleSample16(out[i], mCompressorLimiter.getGain());
        mFrameCount = mav::fx::wrapInc32(mFrameCount);
    }
}

// With preFilter, each sample of in is replaced by its filtered value before the level
// estimator reads it. The loop is instantiated once per setting of preFilter so that the
// per-sample body carries no test of it.
void ProcessingStrategyMono_24DRC::process24(int* in, int* out, int frames, bool preFilter) {
    auto run = [this, in, out, frames](auto filtered) {
        for (int i = 0; i < frames; ++i) {
            updateEscalationParam24();
            if constexpr (decltype(filtered)::value) {
                in[i] = mPreFilter24.processFilter_long(in[i]);
            }
            const int level = mPeakEstimator24.process24(in[i]);
            const short gain = mCompressorLimiter24.processGain24(level);
            out[i] = applyMakeupGain24(in, gain, i);
            mFrameCount24 = mav::fx::wrapInc32(mFrameCount24);
        }
    };
    if (preFilter) {
        run(std::true_type{});
    } else {
        run(std::false_type{});
    }
}

void ProcessingStrategyMono_24DRC::preFiltering(short* in, short* out, int frames) {
    mPreFilter.processFrameMono(in, out, frames);
}

// The 24-bit path, the 24-bit estimator and both pre-filters keep what they had.
void ProcessingStrategyMono_24DRC::setSamplerate(int samplerate) {
    if (samplerate <= 0) return;
    mSamplerate = samplerate;
    mPeakEstimator.setSamplerate(samplerate);
    initParameters();
}

// The gain-curve setters reach the 16-bit curve only; the 24-bit curve keeps its defaults.
void ProcessingStrategyMono_24DRC::setLimiterThreshold(short threshold) {
    mLimiterThreshold = threshold;
    mCompressorLimiter.setLimiterThreshold(threshold);
}

void ProcessingStrategyMono_24DRC::setLimiterSlope(float slope) {
    mLimiterSlope = slope;
    mCompressorLimiter.setLimiterSlope(slope);
}

void ProcessingStrategyMono_24DRC::setCompressorThreshold(short threshold) {
    mCompressorThreshold = threshold;
    mCompressorLimiter.setCompressorThreshold(threshold);
}

void ProcessingStrategyMono_24DRC::setCompressorSlope(float slope) {
    mCompressorSlope = slope;
    mCompressorLimiter.setCompressorSlope(slope);
}

bool ProcessingStrategyMono_24DRC::checkBiased(short* in, int frames) {
    bool anyNear = false;
    for (int i = 0; i < frames; ++i) anyNear |= nearZero16(in[i]);
    return !anyNear;
}

bool ProcessingStrategyMono_24DRC::checkBiased24(int* in, int frames) {
    bool anyNear = false;
    for (int i = 0; i < frames; ++i) anyNear |= nearZero24(in[i]);
    return !anyNear;
}

void ProcessingStrategyMono_24DRC::flushFilters() {
    mPreFilter.flushBuffers();
    mPreFilter24.flushBuffers24();
}

}  // namespace android
