// SPDX-License-Identifier: Apache-2.0
// Abstract per-frame dynamic range engine.
//
// Holds, for each of its two independent paths (16-bit samples; 24-bit samples right-
// justified in 32-bit words, suffix 24), the makeup gain (Q12), the start-up escalation
// ramp (Q14, from 0.5 to just above unity within about 0.1 s) and the frame counter, and
// supplies the 24-bit gain kernels. Output sample = sample x compressor gain (Q14) x
// makeup gain (Q12) x escalation gain (Q14), saturated to the path's range.
//
// Setters compute every fixed-point value at once; the frame loops only read them.
// No allocation, no locks: the host serializes all calls on one strategy.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"
#include "TraceObserver_24DRC.h"

namespace android {

namespace frame {
struct Ramp;
}

class MAV_SN_EXPORT ProcessingStrategy_24DRC {
public:
    static const float DefaultMakeupGainDb;           // 7.0 dB (Q12 9169)
    static const float DefaultMakeupGainDb24;         // 7.0 dB
    static const int16_t DefaultMakeupGainQFactor;    // 12
    static const float DefaultEscalationTimeMs;       // 200.0
    static const float DefaultEscalationInitialGain;  // 0.5 (Q14 8192)

    // A rate of 0 or less is replaced by 44100 Hz.
    explicit ProcessingStrategy_24DRC(int samplerate);
    virtual ~ProcessingStrategy_24DRC();

    ProcessingStrategy_24DRC(const ProcessingStrategy_24DRC&) = delete;
    ProcessingStrategy_24DRC& operator=(const ProcessingStrategy_24DRC&) = delete;

    // Restarts the 24-bit path: rate, escalation gain 0.5, makeup 7.0 dB, counter 0.
    virtual void SetDefaultSettings24(int samplerate);
    virtual void initParameters();  // frame counter 0, escalation step for the rate
    virtual void initParameters24();
    virtual void updateEscalationParam();  // one ramp update (every eighth frame)
    virtual void updateEscalationParam24();

    // 16-bit frame loop: in feeds the side chain, out is scaled in place.
    virtual void process(short* in, short* out, int frames) = 0;
    // 24-bit frame loop from in to out; preFilter first replaces in by its high-passed values.
    virtual void process24(int* in, int* out, int frames, bool preFilter) = 0;
    // 16-bit pre-filter from in to out.
    virtual void preFiltering(short* in, short* out, int frames) = 0;
    // Rates of 0 or less are ignored.
    virtual void setSamplerate(int samplerate) = 0;

    // Makeup gain in dB to Q12; values above +18.06 dB saturate at 32767, NaN is ignored.
    virtual void setMakeupGain(float gainDb);
    virtual void setMakeupGain24(float gainDb);
    virtual void setEscalationStartSample(double ms);
    virtual void setEscalationStartSample24(double ms);

    // Gain-curve parameters; thresholds in 16-bit sample units for both paths.
    virtual void setLimiterThreshold(short threshold) = 0;
    virtual void setLimiterSlope(float slope) = 0;
    virtual void setCompressorThreshold(short threshold) = 0;
    virtual void setCompressorSlope(float slope) = 0;

    // One-time bias tests: true when no tested sample comes near zero (or frames < 1).
    virtual bool checkBiased(short* in, int frames) = 0;
    virtual bool checkBiased24(int* in, int frames) = 0;

    // 24-bit scaling of a stereo pair (gains: signed 16-bit Q14 values held in int32).
    virtual void applyMakeupGain24_LR_NEON(int* in, int* out, int* gains);
    virtual void applyMakeupGain24_LR(int* in, int* out, int* gains);
    // 24-bit scaling of in[index] with the Q14 compressor gain.
    virtual int applyMakeupGain24(int* in, short gain, int index);

    virtual void flushFilters() = 0;

    // Reports every chunk of both paths to observer (null: none); not owned.
    void setTraceObserver(TraceObserver_24DRC* observer) { mTraceObserver = observer; }
    TraceObserver_24DRC* getTraceObserver() const { return mTraceObserver; }

    // Stateless utilities.
    int stereo2mono(int left, int right);
    int saturate64To32(long long value);
    void writeMonoSample(int* frame);

    // Read-only views, for hosts and tests.
    int32_t getSamplerate() const { return mSamplerate; }
    int32_t getSamplerate24() const { return mSamplerate24; }
    float getMakeupGainDb() const { return mMakeupGainDb; }
    float getMakeupGainDb24() const { return mMakeupGainDb24; }
    int16_t getMakeupGain() const { return mMakeupGain; }
    int16_t getMakeupGain24() const { return mMakeupGain24; }
    int32_t getEscalationGain() const { return mEscalationGain; }
    int32_t getEscalationGain24() const { return mEscalationGain24; }
    int32_t getEscalationStep() const { return mEscalationStep; }
    int32_t getEscalationStep24() const { return mEscalationStep24; }
    int32_t getEscalationStartSample() const { return mEscalationStartSample; }
    int32_t getEscalationStartSample24() const { return mEscalationStartSample24; }
    uint32_t getFrameCount() const { return static_cast<uint32_t>(mFrameCount); }
    uint32_t getFrameCount24() const { return static_cast<uint32_t>(mFrameCount24); }

protected:
    // 16-bit scaling of one sample (Q14 compressor gain); product formed in 64 bits.
    int16_t scaleSample16(int16_t sample, int16_t gainQ14) const;
    // 24-bit scaling of one sample (Q14 compressor gain), 64-bit products.
    int32_t scaleSample24(int32_t sample, int32_t gainQ14) const;
    // Escalation step for a rate: 2^22 / (rate * 0.2f), single precision.
    static int32_t escalationStep(int32_t samplerate);
    // Ramp increment per update: step >> 5, and 1 where that would be 0.
    static int32_t escalationIncrement(int32_t step);
    // The ramp of a path as a frame loop holds it for a block, and its store at the end.
    frame::Ramp ramp16() const;
    frame::Ramp ramp24() const;
    void storeRamp16(const frame::Ramp& ramp);
    void storeRamp24(const frame::Ramp& ramp);

    int32_t mSamplerate;
    int32_t mSamplerate24;
    float mMakeupGainDb;
    float mMakeupGainDb24;
    int16_t mMakeupGain;    // Q12, 4096 = 0 dB
    int16_t mMakeupGain24;  // Q12
    // Recorded only: the threshold, slope and start-sample fields below are written by the
    // setters and read by nothing but their getters (the curves hold what the loops use).
    int16_t mLimiterThreshold = 0;
    int16_t mLimiterThreshold24 = 0;
    float mLimiterSlope = 0.0f;
    float mLimiterSlope24 = 0.0f;
    int16_t mCompressorThreshold = 0;
    int16_t mCompressorThreshold24 = 0;
    float mCompressorSlope = 0.0f;
    float mCompressorSlope24 = 0.0f;
    int32_t mEscalationGain;    // Q14
    int32_t mEscalationGain24;  // Q14
    int32_t mEscalationStep;    // Q19: the gain rises by step >> 5 every eighth frame
    int32_t mEscalationStep24;
    int32_t mEscalationStartSample = 0;
    int32_t mEscalationStartSample24 = 0;
    TraceObserver_24DRC* mTraceObserver = nullptr;
    int32_t mFrameCount;    // wraps modulo 2^32
    int32_t mFrameCount24;  // wraps modulo 2^32
};

}  // namespace android
