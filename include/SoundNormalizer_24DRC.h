// SPDX-License-Identifier: Apache-2.0
// The host's entry to the loudness normalizer.
//
// One object per stream, held through android::sp<>. The host tells it the sample format
// (SetPCMtype), channel count (setNumChannels) and rate (setSamplerate), applies the
// tuning (SoundNormalizerUtil::setParamToNormalizer) and hands it one block after another
// through process(). Mono and stereo are processed directly; 5.1 and 7.1 (counts 6 and 8)
// are folded to a stereo downmix, processed, and unfolded onto the front pair (5.1 also
// onto the surround pair) with the other channels silent.
//
// Threading: no locks; the host serializes all calls on one object. Separate objects may
// run on separate threads. process() allocates only for PCM type 2 (a scratch array per
// call, taken without throwing).
#pragma once

#include <utils/RefBase.h>

#include <cstdint>

#include "SoundNormalizerExport.h"
#include "TraceObserver_24DRC.h"

namespace mav::x86 {
struct Kernels;  // the x86 kernels of a level (internal)
}  // namespace mav::x86

namespace android {

class ProcessingStrategy_24DRC;
class ProcessingStrategyMono_24DRC;
class ProcessingStrategyStereo_24DRC;

// Sample format of the caller's buffers (interleaved).
enum NORMALIZER_PCM_TYPE : int32_t {
    NORMALIZER_PCM_16_BIT = 0,           // int16 samples
    NORMALIZER_PCM_24_BIT_IN_32 = 1,     // 24-bit value right-justified in int32
    NORMALIZER_PCM_24_BIT_PACKED = 2,    // 3 bytes per sample, LSB first
    NORMALIZER_PCM_24_BIT_IN_UPPER = 3,  // 24-bit value in bits 31..8 of int32
};

class MAV_SN_EXPORT SoundNormalizer_24DRC : public virtual RefBase {
public:
    static const int DefaultSampleLenPerCh;       // 2
    static const int DefaultNumchannels;          // 2
    static const int DefaultSamplerate;           // 44100
    static const int DefaultSampleLenPerCh24;     // 4
    static const int DefaultNumchannels24;        // 2
    static const int DefaultSamplerate24;         // 44100
    static const bool DefaultFeaturePreFilter;    // false
    static const bool DefaultFeaturePreFilter24;  // false

    SoundNormalizer_24DRC();
    ~SoundNormalizer_24DRC() override;

    SoundNormalizer_24DRC(const SoundNormalizer_24DRC&) = delete;
    SoundNormalizer_24DRC& operator=(const SoundNormalizer_24DRC&) = delete;

    void setDefaultSettings();
    void setDefaultSettings24();
    void initialize();    // re-arms the 16-bit bias check
    void initialize24();  // re-arms the 24-bit bias check, clears the 24-bit gain bias

    // 1 for a code from 0 to 3 (stored), 0 otherwise (unchanged).
    int SetPCMtype(NORMALIZER_PCM_TYPE type);
    NORMALIZER_PCM_TYPE GetPCMtype() const { return mPCMtype; }
    void setNumSampleLenPerCh(int bytes);
    // 6 -> 5.1 layout, 8 -> 7.1 layout, 1 -> mono; counts below 1 are ignored.
    void setNumChannels(int channels);
    // Forwarded to both strategies when it changes; 0 or less is ignored.
    void setSamplerate(int samplerate);
    void setMakeupGainBias24(float dB);
    void setMakeupGain(float dB);
    float getMakeupGain() const { return mMakeupGainDb; }
    void setFeaturePreFilter(bool on);
    bool getFeaturePreFilter() const { return mFeaturePreFilter; }
    void setLimiterThreshold(short threshold);
    void setLimiterSlope(float slope);
    void setCompressorThreshold(short threshold);
    void setCompressorSlope(float slope);
    short getLimiterThreshold() const { return mLimiterThreshold; }
    float getLimiterSlope() const { return mLimiterSlope; }
    short getCompressorThreshold() const { return mCompressorThreshold; }
    float getCompressorSlope() const { return mCompressorSlope; }
    void flushFilters();
    // The current strategy's gain tables after curve changes: restarted for the new curve and
    // one step of each filled (a few microseconds at most; process() goes on a step per block
    // until they are complete, taking the curve itself for the entries not yet filled).
    // setParamToNormalizer and the C interface's configure call it.
    void prepareGainTables();
    // The same tables filled completely now (about 0.1 ms after a curve change): for hosts that
    // configure off the audio thread and want the first blocks at their steady cost.
    void completeGainTables();
    // Reports every processed chunk of both strategies to observer (null: none); not owned.
    void setTraceObserver(TraceObserver_24DRC* observer);

    // One block of `frames` frames in the format mPCMtype and the layout of setNumChannels.
    // Types 0 and 1: in and out may be one buffer or disjoint (in is then only read).
    // Types 2 and 3: one buffer or disjoint. Returns 1, or 0 when the type 2 scratch
    // array cannot be allocated. A negative frames counts as 0.
    int process(void* in, void* out, int frames);
    // 16-bit path without fold and unfold. Distinct buffers: the strategy's samples (1 or 2
    // per frame) are copied from in to out first and processed there; in is only read.
    void process16(short* in, short* out, int frames);
    // Type 1 path without fold and unfold; distinct buffers as for process16.
    void process24(int* in, int* out, int frames);

    // Sample conversions of the 24-bit formats, n samples (n < 1 does nothing).
    void shiftToLow(int* in, int* out, int n);   // type 3 word -> working value
    void shiftToHigh(int* in, int* out, int n);  // working value -> type 3 word
    void unPack(char* in, char* out, int n);     // 3n packed bytes -> n words (disjoint)
    void rePack(char* in, char* out, int n);     // n words -> 3n packed bytes

    // Read-only views, for hosts and tests.
    int getNumSampleLenPerCh() const { return mSampleLenPerCh; }
    int getNumChannels() const { return mNumChannels; }
    int getChannelLayout() const { return mChannelLayout; }
    int getSamplerate() const { return mSamplerate; }
    bool getFeaturePreFilter24() const { return mFeaturePreFilter24; }
    bool isBiasCheckPending() const { return mBiasCheckPending; }
    bool isBiasCheckPending24() const { return mBiasCheckPending24; }
    float getMakeupGainBias24() const { return mMakeupGainBias24; }
    float getMakeupGain24() const { return mMakeupGainDb24; }
    const ProcessingStrategy_24DRC* getCurrentStrategy() const { return mCurrentStrategy; }
    const ProcessingStrategyMono_24DRC* getMonoStrategy() const { return mMonoStrategy; }
    const ProcessingStrategyStereo_24DRC* getStereoStrategy() const { return mStereoStrategy; }

private:
    int32_t mSampleLenPerCh;
    int32_t mNumChannels;
    int32_t mChannelLayout;  // 0 plain, 1 5.1, 2 7.1
    int32_t mSamplerate;
    NORMALIZER_PCM_TYPE mPCMtype;
    ProcessingStrategy_24DRC* mCurrentStrategy;
    ProcessingStrategyMono_24DRC* mMonoStrategy;
    ProcessingStrategyStereo_24DRC* mStereoStrategy;
    bool mFeaturePreFilter;
    bool mFeaturePreFilter24;
    bool mBiasCheckPending;
    bool mBiasCheckPending24;
    float mMakeupGainDb;
    float mMakeupGainDb24;
    float mMakeupGainBias24;
    int16_t mLimiterThreshold;
    float mLimiterSlope;
    int16_t mCompressorThreshold;
    float mCompressorSlope;
    // The vector kernels of the x86 level in use (all null at the portable level and off
    // x86), taken at construction so that a block reads its entries with no call.
    const mav::x86::Kernels* mX86Kernels;
};

}  // namespace android
