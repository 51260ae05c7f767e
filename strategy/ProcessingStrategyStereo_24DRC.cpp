// SPDX-License-Identifier: Apache-2.0
// Two-channel strategy: one side chain per channel, interleaved frames, left first.
#include "ProcessingStrategyStereo_24DRC.h"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "dsp/FixedPoint.h"
#include "dsp/NeonKernels.h"
#include "dsp/X86Dispatch.h"
#include "dsp/bodies/FrameGain.h"
#include "strategy/BiasWindow.h"
#include "strategy/FrameChunks.h"
#include "strategy/StartupRamp.h"
#include "strategy/TraceRecorder.h"

namespace android {

using bias::nearZero16;
using bias::nearZero24;

// The filters are declared first and so constructed first, with their default sets.
ProcessingStrategyStereo_24DRC::ProcessingStrategyStereo_24DRC(int samplerate)
    : ProcessingStrategy_24DRC(samplerate),
      mPeakEstimatorL(mSamplerate),
      mPeakEstimatorR(mSamplerate),
      mPeakEstimator24(mSamplerate),
      mX86Kernels(&mav::x86::kernels()),
      mPreFilterWalk(mX86Kernels->iir2x16Block) {}

ProcessingStrategyStereo_24DRC::~ProcessingStrategyStereo_24DRC() = default;

// The two channels' curves get the same parameters from every setter, so one table per path
// serves both.
void ProcessingStrategyStereo_24DRC::prepareGainTables() {
    mGainTable.refresh16(mCompressorLimiterL);
    mGainTable24.refresh24(mCompressorLimiterL24);
}

void ProcessingStrategyStereo_24DRC::completeGainTables() {
    do mGainTable.refresh16(mCompressorLimiterL);
    while (!mGainTable.complete());
    do mGainTable24.refresh24(mCompressorLimiterL24);
    while (!mGainTable24.complete());
}

// in feeds the two level estimators; the samples that out holds are scaled in place.
// Per chunk: the levels of both channels first, then the gain of each level from the
// table and the scaling. The curves keep the gain of the block's last frame, as if they
// had been called for every frame.
void ProcessingStrategyStereo_24DRC::process(short* in, short* out, int frames) {
    if (frames < 1) return;
    mGainTable.refresh16(mCompressorLimiterL);
    const size_t bytes = sizeof(short) * 2 * static_cast<size_t>(frames);
    const int chunk = frame::overlapsPartly(in, out, bytes) ? 1 : frame::kChunkFrames;
    int16_t levelL[frame::kChunkFrames];
    int16_t levelR[frame::kChunkFrames];
    int16_t gains[2 * frame::kChunkFrames];  // Q14, interleaved like the frames
    frame::TraceRecorder trace;              // filled only while an observer is set
    frame::Ramp ramp = ramp16();
    const int32_t makeup = mMakeupGain;
#if MAV_SN_X86_KERNELS
    const auto lookup16 = mX86Kernels->gains16x2;  // null: the loop below
#else
    constexpr void (*lookup16)() = nullptr;
#endif
    // The loop is instantiated three times: with an observer set, or while the gain table is
    // filling, it takes each gain from the table where filled and from the curve elsewhere,
    // in the portable loop, and records the trace when there is an observer; otherwise it is
    // the loop alone, with the gain kernel where the level has one, and at the portable level
    // with no kernel test or call in it.
    auto run = [&](auto anyTable, auto vectorGains) {
        constexpr bool kAnyTable = decltype(anyTable)::value;
        [[maybe_unused]] constexpr bool kVectorGains = decltype(vectorGains)::value;
        const bool traced = kAnyTable && mTraceObserver != nullptr;
        auto gainL = [this](int32_t level) {
            if constexpr (kAnyTable) return mGainTable.gain16(level, mCompressorLimiterL);
            return mGainTable.gain16(level);
        };
        auto gainR = [this](int32_t level) {
            if constexpr (kAnyTable) return mGainTable.gain16(level, mCompressorLimiterR);
            return mGainTable.gain16(level);
        };
        int n = 0;
        for (int done = 0; done < frames; done += n) {
            n = frames - done < chunk ? frames - done : chunk;
            PeakEstimator_24DRC::processBlockLR(mPeakEstimatorL, mPeakEstimatorR, in + 2 * done, n,
                                                levelL, levelR);
            short* o = out + 2 * done;
            [[maybe_unused]] const uint32_t firstFrame = ramp.count;
            if (traced) {
                for (int i = 0; i < n; ++i) {
                    trace.input[2 * i] = in[2 * (done + i)];
                    trace.input[2 * i + 1] = in[2 * (done + i) + 1];
                    trace.level[2 * i] = levelL[i];
                    trace.level[2 * i + 1] = levelR[i];
                    trace.gain[2 * i] = gainL(levelL[i]);
                    trace.gain[2 * i + 1] = gainR(levelR[i]);
                }
                trace.recordRamp(ramp, n);
            }
            if (frame::settledIn32Bits(ramp.gain)) {
                // The table's gains, interleaved like the frames: the vector turns first
                // where the level has them (the portable loop stays as it was otherwise).
                int i = 0;
#if MAV_SN_X86_KERNELS
                if constexpr (kVectorGains) {
                    i = lookup16(levelL, levelR, n, mGainTable.entries(), gains);
                    for (; i < n; ++i) {
                        gains[2 * i] = mGainTable.gain16(levelL[i]);
                        gains[2 * i + 1] = mGainTable.gain16(levelR[i]);
                    }
                }
#endif
                for (; i < n; ++i) {
                    gains[2 * i] = gainL(levelL[i]);
                    gains[2 * i + 1] = gainR(levelR[i]);
                }
                if (frame::settledIn16Bits(ramp.gain, mGainTable.maxGain16())) {
                    frame::scale16SettledNarrow(o, gains, 2 * n, makeup, ramp.gain);
                } else {
                    frame::scale16Settled(o, gains, 2 * n, makeup, ramp.gain);
                }
                ramp.count += static_cast<uint32_t>(n);
            } else {
                for (int i = 0; i < n; ++i) {
                    const int32_t e = ramp.next();
                    o[2 * i] = frame::scale16(o[2 * i], gainL(levelL[i]), makeup, e);
                    o[2 * i + 1] = frame::scale16(o[2 * i + 1], gainR(levelR[i]), makeup, e);
                }
            }
            if (traced) {
                trace.recordOutput(o, 2 * n);
                trace.report(*mTraceObserver, 16, 2, n, firstFrame, mMakeupGain,
                             mCompressorLimiterL.getCompressorThreshold(),
                             mCompressorLimiterL.getLimiterThreshold());
            }
        }
        return n;
    };
    int n;
    // The general loop out of line, so that the steady loops below are compiled as alone.
    auto runAnyTable = [&]() __attribute__((noinline)) {
        return run(std::true_type{}, std::false_type{});
    };
    if (mTraceObserver != nullptr || !mGainTable.complete()) {
        n = runAnyTable();
    } else if (lookup16 != nullptr) {
        n = run(std::false_type{}, std::true_type{});
    } else {
        n = run(std::false_type{}, std::false_type{});
    }
    storeRamp16(ramp);
    mCompressorLimiterL.processGain(levelL[n - 1]);
    mCompressorLimiterR.processGain(levelR[n - 1]);
    mGainTable.noteLevel16(levelL[n - 1]);
}

// The pre-filter runs over the whole block before the frame-count test; for fewer than
// one frame it leaves its state as it was.
void ProcessingStrategyStereo_24DRC::process24(int* in, int* out, int frames, bool preFilter) {
    if (preFilter) mPreFilter24.processFilter_long_LR_NEON_LOOP_InnerTAP(frames, in);
    if (frames < 1) return;
    mGainTable24.refresh24(mCompressorLimiterL24);
    const size_t bytes = sizeof(int) * 2 * static_cast<size_t>(frames);
    const int chunk = frame::overlapsPartly(in, out, bytes) ? 1 : frame::kChunkFrames;
    int levels[2 * frame::kChunkFrames];
    frame::TraceRecorder trace;  // filled only while an observer is set
    frame::Ramp ramp = ramp24();
    const int32_t makeup = mMakeupGain24;
#if MAV_SN_X86_KERNELS
    const auto scaleBlock = mX86Kernels->scale24TableBlock;  // null: scaleFrame alone
#endif
    // The loop is instantiated twice: with an observer set, or while the gain table is
    // filling, it takes each gain from the table where filled and from the curve elsewhere,
    // and records the trace when there is an observer; otherwise it is the loop alone.
    auto run = [&](auto anyTable) {
        constexpr bool kAnyTable = decltype(anyTable)::value;
        const bool traced = kAnyTable && mTraceObserver != nullptr;
        const bool tabled = mGainTable24.exact24();
        // Q14 gain of a level: the table for 0 ... 2^23 (when it is exact), else the curve.
        auto gain = [this, tabled](int32_t level, const CompressorLimiter_24DRC& curve) -> int32_t {
            if constexpr (kAnyTable) return mGainTable24.gain24(level, curve);
            if (tabled && static_cast<uint32_t>(level) <= uint32_t{GainTable_24DRC::kMaxLevel24}) {
                return mGainTable24.bucket24(level);
            }
            return curve.gainOfLevel24(level);
        };
        // One frame: both channels' gains, then the two lanes scaled (x and o may be one frame:
        // both lanes are read before either is stored).
        auto scaleFrame = [&](const int* xf, int* of, const int* lv, int32_t e) {
#if MAV_SN_NEON_KERNELS
            const int32_t g[2] = {gain(lv[0], mCompressorLimiterL24),
                                  gain(lv[1], mCompressorLimiterR24)};
            mav::neon::makeupGain24x2(xf, of, g, makeup, e);
#else
            const int32_t left =
                frame::scale24Lane(xf[0], gain(lv[0], mCompressorLimiterL24), makeup, e);
            const int32_t right =
                frame::scale24Lane(xf[1], gain(lv[1], mCompressorLimiterR24), makeup, e);
            of[0] = left;
            of[1] = right;
#endif
        };
        int n = 0;
        for (int done = 0; done < frames; done += n) {
            n = frames - done < chunk ? frames - done : chunk;
            const int* x = in + 2 * done;
            int* o = out + 2 * done;
            mPeakEstimator24.process24_LR_NEON_Block(x, n, levels);
            [[maybe_unused]] const uint32_t firstFrame = ramp.count;
            if (traced) {
                for (int k = 0; k < 2 * n; ++k) {
                    trace.input[k] = x[k];
                    trace.level[k] = levels[k];
                    trace.gain[k] = static_cast<int16_t>(gain(
                        levels[k], k % 2 == 0 ? mCompressorLimiterL24 : mCompressorLimiterR24));
                }
                trace.recordRamp(ramp, n);
            }
            if (ramp.settled()) {
                int i = 0;
#if MAV_SN_X86_KERNELS
                // Vectors of frames from the table; a frame whose vector the kernel leaves
                // (a level beyond the table, or the chunk's last frames) takes the loop below.
                if (scaleBlock != nullptr && tabled) {
                    while (i < n) {
                        i += scaleBlock(x + 2 * i, o + 2 * i, levels + 2 * i, n - i,
                                        mGainTable24.entries(), makeup, ramp.gain);
                        if (i == n) break;
                        scaleFrame(x + 2 * i, o + 2 * i, levels + 2 * i, ramp.gain);
                        ++i;
                    }
                }
#endif
                for (; i < n; ++i) scaleFrame(x + 2 * i, o + 2 * i, levels + 2 * i, ramp.gain);
                ramp.count += static_cast<uint32_t>(n);
            } else {
                for (int i = 0; i < n; ++i) {
                    scaleFrame(x + 2 * i, o + 2 * i, levels + 2 * i, ramp.next());
                }
            }
            if (traced) {
                trace.recordOutput(o, 2 * n);
                trace.report(*mTraceObserver, 24, 2, n, firstFrame, mMakeupGain24,
                             mCompressorLimiterL24.getCompressorThreshold24(),
                             mCompressorLimiterL24.getLimiterThreshold24());
            }
        }
        return n;
    };
    const int n = mTraceObserver != nullptr || !mGainTable24.complete() ? run(std::true_type{})
                                                                        : run(std::false_type{});
    storeRamp24(ramp);
    mCompressorLimiterL24.processGain24(levels[2 * (n - 1)]);
    mCompressorLimiterR24.processGain24(levels[2 * (n - 1) + 1]);
    mGainTable24.noteLevel24(levels[2 * (n - 1)]);
}

namespace {

// Each filter walks every second sample below count = 2 x frames; a block of more than
// 2^30 frames (beyond any real buffer) is limited to the int range.
inline void preFilterEach(FilterIir2_24DRC& left, FilterIir2_24DRC& right, short* in, short* out,
                          int frames) {
    const int count = mav::fx::sat32(int64_t{2} * frames);
    left.processFrameInterleaved(in, out, count);
    right.processFrameInterleaved(in + 1, out + 1, count);
}

// Both channels in one vector walk where it applies (the buffers one or apart). Out of line,
// so that the portable level's block path stays that of the two walks.
[[gnu::noinline]] void preFilterBoth(FilterIir2_24DRC& left, FilterIir2_24DRC& right, short* in,
                                     short* out, int frames, FilterIir2_24DRC::WalkLR walk) {
    if (frames <= (1 << 30) &&
        !frame::overlapsPartly(in, out, 2 * sizeof(short) * static_cast<size_t>(frames))) {
        FilterIir2_24DRC::processFramesLR(left, right, in, out, frames, walk);
        return;
    }
    preFilterEach(left, right, in, out, frames);
}

}  // namespace

void ProcessingStrategyStereo_24DRC::preFiltering(short* in, short* out, int frames) {
    if (frames < 1) return;
    if (mPreFilterWalk != nullptr) {
        return preFilterBoth(mPreFilterL, mPreFilterR, in, out, frames, mPreFilterWalk);
    }
    preFilterEach(mPreFilterL, mPreFilterR, in, out, frames);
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
