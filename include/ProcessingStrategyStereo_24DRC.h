// SPDX-License-Identifier: Apache-2.0
// Two-channel strategy: interleaved stereo frames (left first), an independent side chain
// per channel (gains are not linked), optional 350 Hz high-pass pre-filter per path.
#pragma once

#include "CompressorLimiter_24DRC.h"
#include "FilterIir2_24DRC.h"
#include "GainTable_24DRC.h"
#include "PeakEstimator_24DRC.h"
#include "ProcessingStrategy_24DRC.h"
#include "SoundNormalizerExport.h"

namespace mav::x86 {
struct Kernels;  // the x86 kernels of a level (internal)
}  // namespace mav::x86

namespace android {

class MAV_SN_EXPORT ProcessingStrategyStereo_24DRC final : public ProcessingStrategy_24DRC {
public:
    explicit ProcessingStrategyStereo_24DRC(int samplerate);
    ~ProcessingStrategyStereo_24DRC() override;

    void process(short* in, short* out, int frames) override;
    void process24(int* in, int* out, int frames, bool preFilter) override;
    void preFiltering(short* in, short* out, int frames) override;
    void setSamplerate(int samplerate) override;
    void setLimiterThreshold(short threshold) override;
    void setLimiterSlope(float slope) override;
    void setCompressorThreshold(short threshold) override;
    void setCompressorSlope(float slope) override;
    // Left and right samples tested separately, window -999 ... 999.
    bool checkBiased(short* in, int frames) override;
    // in[0] ... in[frames - 1] (frames values, both channels), window -999999 ... 999999.
    bool checkBiased24(int* in, int frames) override;
    void flushFilters() override;

    // Read-only views, for hosts and tests.
    const FilterIir2_24DRC& getPreFilterL() const { return mPreFilterL; }
    const FilterIir2_24DRC& getPreFilterR() const { return mPreFilterR; }
    const FilterIir2_24DRC& getPreFilter24() const { return mPreFilter24; }
    const PeakEstimator_24DRC& getPeakEstimatorL() const { return mPeakEstimatorL; }
    const PeakEstimator_24DRC& getPeakEstimatorR() const { return mPeakEstimatorR; }
    const PeakEstimator_24DRC& getPeakEstimator24() const { return mPeakEstimator24; }
    const CompressorLimiter_24DRC& getCompressorLimiterL() const { return mCompressorLimiterL; }
    const CompressorLimiter_24DRC& getCompressorLimiterR() const { return mCompressorLimiterR; }
    const CompressorLimiter_24DRC& getCompressorLimiterL24() const { return mCompressorLimiterL24; }
    const CompressorLimiter_24DRC& getCompressorLimiterR24() const { return mCompressorLimiterR24; }

    // Restarts the gain tables whose curve changed and fills one step of each (what the frame
    // loops do at a block's start; a few microseconds at most).
    void prepareGainTables();
    // Fills the gain tables completely now (about 0.1 ms after a curve change): for hosts
    // that configure off the audio thread and benchmarks that measure the steady state.
    void completeGainTables();
    const GainTable_24DRC& getGainTable() const { return mGainTable; }
    const GainTable_24DRC& getGainTable24() const { return mGainTable24; }

private:
    FilterIir2_24DRC mPreFilterL;
    FilterIir2_24DRC mPreFilterR;
    FilterIir2_24DRC mPreFilter24;
    PeakEstimator_24DRC mPeakEstimatorL;
    PeakEstimator_24DRC mPeakEstimatorR;
    PeakEstimator_24DRC mPeakEstimator24;
    CompressorLimiter_24DRC mCompressorLimiterL;
    CompressorLimiter_24DRC mCompressorLimiterR;
    CompressorLimiter_24DRC mCompressorLimiterL24;
    CompressorLimiter_24DRC mCompressorLimiterR24;
    // Gains of the curves above at every level, refreshed when their curve changes.
    GainTable_24DRC mGainTable;    // 16-bit set of L and R
    GainTable_24DRC mGainTable24;  // 24-bit set of L24 and R24
    // The vector kernels of the x86 level in use (all null at the portable level and off
    // x86), taken at construction so that a block reads its entries with no call.
    const mav::x86::Kernels* mX86Kernels;
    // Its two-channel pre-filter walk (null: the two filters' own walks), kept apart so that
    // the pre-filter's per-block test is one load.
    FilterIir2_24DRC::WalkLR mPreFilterWalk;
};

}  // namespace android
