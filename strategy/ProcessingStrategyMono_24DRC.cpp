// SPDX-License-Identifier: Apache-2.0
// One-channel strategy. Only its 16-bit path follows the rate and gain-curve setters.
#include "ProcessingStrategyMono_24DRC.h"

#include <cstdint>
#include <type_traits>

#include "dsp/FixedPoint.h"
#include "dsp/bodies/FrameGain.h"
#include "strategy/BiasWindow.h"
#include "strategy/FrameChunks.h"
#include "strategy/StartupRamp.h"
#include "strategy/TraceRecorder.h"

namespace android {

using bias::nearZero16;
using bias::nearZero24;

ProcessingStrategyMono_24DRC::ProcessingStrategyMono_24DRC(int samplerate)
    : ProcessingStrategy_24DRC(samplerate),
      mPeakEstimator(mSamplerate),
      mPeakEstimator24(mSamplerate) {}

void ProcessingStrategyMono_24DRC::prepareGainTables() {
    mGainTable.refresh16(mCompressorLimiter);
    mGainTable24.refresh24(mCompressorLimiter24);  // the defaults, for the strategy's life
}

void ProcessingStrategyMono_24DRC::completeGainTables() {
    do mGainTable.refresh16(mCompressorLimiter);
    while (!mGainTable.complete());
    do mGainTable24.refresh24(mCompressorLimiter24);
    while (!mGainTable24.complete());
}

ProcessingStrategyMono_24DRC::~ProcessingStrategyMono_24DRC() = default;

// in feeds the level estimator; the samples that out holds are scaled in place. Per chunk:
// the levels first, then the table gains and the scaling.
void ProcessingStrategyMono_24DRC::process(short* in, short* out, int frames) {
    if (frames < 1) return;
    mGainTable.refresh16(mCompressorLimiter);
    const size_t bytes = sizeof(short) * static_cast<size_t>(frames);
    const int chunk = frame::overlapsPartly(in, out, bytes) ? 1 : frame::kChunkFrames;
    int16_t level[frame::kChunkFrames];
    int16_t gains[frame::kChunkFrames];  // Q14
    frame::TraceRecorder trace;          // filled only while an observer is set
    frame::Ramp ramp = ramp16();
    const int32_t makeup = mMakeupGain;
    // The loop is instantiated twice: with an observer set, or while the gain table is
    // filling, it takes each gain from the table where filled and from the curve elsewhere,
    // and records the trace when there is an observer; otherwise it is the loop alone.
    auto run = [&](auto anyTable) {
        constexpr bool kAnyTable = decltype(anyTable)::value;
        const bool traced = kAnyTable && mTraceObserver != nullptr;
        auto gainOf = [this](int32_t l) {
            if constexpr (kAnyTable) return mGainTable.gain16(l, mCompressorLimiter);
            return mGainTable.gain16(l);
        };
        int n = 0;
        for (int done = 0; done < frames; done += n) {
            n = frames - done < chunk ? frames - done : chunk;
            mPeakEstimator.processBlock(in + done, 1, n, level);
            short* o = out + done;
            [[maybe_unused]] const uint32_t firstFrame = ramp.count;
            if (traced) {
                for (int i = 0; i < n; ++i) {
                    trace.input[i] = in[done + i];
                    trace.level[i] = level[i];
                    trace.gain[i] = gainOf(level[i]);
                }
                trace.recordRamp(ramp, n);
            }
            if (frame::settledIn32Bits(ramp.gain)) {
                for (int i = 0; i < n; ++i) gains[i] = gainOf(level[i]);
                if (frame::settledIn16Bits(ramp.gain, mGainTable.maxGain16())) {
                    frame::scale16SettledNarrow(o, gains, n, makeup, ramp.gain);
                } else {
                    frame::scale16Settled(o, gains, n, makeup, ramp.gain);
                }
                ramp.count += static_cast<uint32_t>(n);
            } else {
                for (int i = 0; i < n; ++i) {
                    o[i] = frame::scale16(o[i], gainOf(level[i]), makeup, ramp.next());
                }
            }
            if (traced) {
                trace.recordOutput(o, n);
                trace.report(*mTraceObserver, 16, 1, n, firstFrame, mMakeupGain,
                             mCompressorLimiter.getCompressorThreshold(),
                             mCompressorLimiter.getLimiterThreshold());
            }
        }
        return n;
    };
    const int n = mTraceObserver != nullptr || !mGainTable.complete() ? run(std::true_type{})
                                                                      : run(std::false_type{});
    storeRamp16(ramp);
    mCompressorLimiter.processGain(level[n - 1]);
    mGainTable.noteLevel16(level[n - 1]);
}

// With preFilter, each sample of in is replaced by its filtered value before the level
// estimator reads it; per chunk the filter runs first, then the estimator, then the scaling.
void ProcessingStrategyMono_24DRC::process24(int* in, int* out, int frames, bool preFilter) {
    if (frames < 1) return;
    mGainTable24.refresh24(mCompressorLimiter24);
    const size_t bytes = sizeof(int) * static_cast<size_t>(frames);
    const int chunk = frame::overlapsPartly(in, out, bytes) ? 1 : frame::kChunkFrames;
    int level[frame::kChunkFrames];
    frame::TraceRecorder trace;  // filled only while an observer is set
    frame::Ramp ramp = ramp24();
    const int32_t makeup = mMakeupGain24;
    // The loop is instantiated twice: with an observer set, or while the gain table is
    // filling, it takes each gain from the table where filled and from the curve elsewhere,
    // and records the trace when there is an observer; otherwise it is the loop alone.
    auto run = [&](auto anyTable) {
        constexpr bool kAnyTable = decltype(anyTable)::value;
        const bool traced = kAnyTable && mTraceObserver != nullptr;
        const bool tabled = mGainTable24.exact24();
        auto gainOf = [this, tabled](int32_t l) -> int32_t {
            if constexpr (kAnyTable) return mGainTable24.gain24(l, mCompressorLimiter24);
            if (tabled && static_cast<uint32_t>(l) <= uint32_t{GainTable_24DRC::kMaxLevel24}) {
                return mGainTable24.bucket24(l);
            }
            return mCompressorLimiter24.gainOfLevel24(l);
        };
        int n = 0;
        for (int done = 0; done < frames; done += n) {
            n = frames - done < chunk ? frames - done : chunk;
            int* x = in + done;
            if (preFilter) {
                for (int i = 0; i < n; ++i) x[i] = mPreFilter24.processFilter_long(x[i]);
            }
            mPeakEstimator24.process24Block(x, n, level);
            int* o = out + done;
            [[maybe_unused]] const uint32_t firstFrame = ramp.count;
            if (traced) {
                for (int i = 0; i < n; ++i) {
                    trace.input[i] = x[i];
                    trace.level[i] = level[i];
                    trace.gain[i] = static_cast<int16_t>(gainOf(level[i]));
                }
                trace.recordRamp(ramp, n);
            }
            for (int i = 0; i < n; ++i) {
                const int32_t gain = gainOf(level[i]);
                o[i] = frame::scale24(x[i], gain, makeup, ramp.next());
            }
            if (traced) {
                trace.recordOutput(o, n);
                trace.report(*mTraceObserver, 24, 1, n, firstFrame, mMakeupGain24,
                             mCompressorLimiter24.getCompressorThreshold24(),
                             mCompressorLimiter24.getLimiterThreshold24());
            }
        }
        return n;
    };
    const int n = mTraceObserver != nullptr || !mGainTable24.complete() ? run(std::true_type{})
                                                                        : run(std::false_type{});
    storeRamp24(ramp);
    mCompressorLimiter24.processGain24(level[n - 1]);
    mGainTable24.noteLevel24(level[n - 1]);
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
