// SPDX-License-Identifier: Apache-2.0
// One-channel strategy. Its 24-bit path keeps the makeup gain, thresholds, slopes and rate
// of its construction: only the 16-bit path follows the setters and setSamplerate.
#pragma once

#include "CompressorLimiter_24DRC.h"
#include "FilterIir2_24DRC.h"
#include "GainTable_24DRC.h"
#include "PeakEstimator_24DRC.h"
#include "ProcessingStrategy_24DRC.h"
#include "SoundNormalizerExport.h"

namespace android {

class MAV_SN_EXPORT ProcessingStrategyMono_24DRC final : public ProcessingStrategy_24DRC {
public:
    explicit ProcessingStrategyMono_24DRC(int samplerate);
    ~ProcessingStrategyMono_24DRC() override;

    void process(short* in, short* out, int frames) override;
    void process24(int* in, int* out, int frames, bool preFilter) override;
    void preFiltering(short* in, short* out, int frames) override;
    void setSamplerate(int samplerate) override;
    void setLimiterThreshold(short threshold) override;
    void setLimiterSlope(float slope) override;
    void setCompressorThreshold(short threshold) override;
    void setCompressorSlope(float slope) override;
    // Window -999 ... 999.
    bool checkBiased(short* in, int frames) override;
    // Window -999999 ... 999999.
    bool checkBiased24(int* in, int frames) override;
    void flushFilters() override;

    // Read-only views, for hosts and tests.
    const FilterIir2_24DRC& getPreFilter() const { return mPreFilter; }
    const FilterIir2_24DRC& getPreFilter24() const { return mPreFilter24; }
    const PeakEstimator_24DRC& getPeakEstimator() const { return mPeakEstimator; }
    const PeakEstimator_24DRC& getPeakEstimator24() const { return mPeakEstimator24; }
    const CompressorLimiter_24DRC& getCompressorLimiter() const { return mCompressorLimiter; }
    const CompressorLimiter_24DRC& getCompressorLimiter24() const { return mCompressorLimiter24; }

    // Restarts the gain tables whose curve changed and fills one step of each (what the frame
    // loops do at a block's start; a few microseconds at most).
    void prepareGainTables();
    // Fills the gain tables completely now (about 0.1 ms after a curve change): for hosts
    // that configure off the audio thread and benchmarks that measure the steady state.
    void completeGainTables();
    const GainTable_24DRC& getGainTable() const { return mGainTable; }
    const GainTable_24DRC& getGainTable24() const { return mGainTable24; }

private:
    FilterIir2_24DRC mPreFilter;
    FilterIir2_24DRC mPreFilter24;
    PeakEstimator_24DRC mPeakEstimator;
    PeakEstimator_24DRC mPeakEstimator24;
    CompressorLimiter_24DRC mCompressorLimiter;
    CompressorLimiter_24DRC mCompressorLimiter24;
    // Gains of the curves above at every level, refreshed when their curve changes.
    GainTable_24DRC mGainTable;
    GainTable_24DRC mGainTable24;
};

}  // namespace android
