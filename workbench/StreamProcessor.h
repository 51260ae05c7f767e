// SPDX-License-Identifier: Apache-2.0
// One stream through one normalizer, as a device's host feeds it: the normalizer is made
// for the stream's PCM type, channels and rate, gets the tuning applied to it alone
// (applyTuning, TuningApply.h: no process-wide state), and takes the samples in blocks of a fixed
// size. Samples come and go left-justified (PcmConvert.h); each block is converted to the PCM
// type's buffer, processed in place and converted back. A tuning that is not active leaves the
// samples as they are (the host takes the normalizer out of the path).
//
// The tool's file pipeline and the browser page's module both run their audio through
// this class, so for the same samples, tuning, type and block size they give the same
// output.
#pragma once

#include <SoundNormalizer_24DRC.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <vector>

#include "Status.h"
#include "Tuning.h"

namespace sn {

class TraceWriter;

// The PCM type a device would use for a decoded format: 16-bit and narrower take type 0,
// 24-bit the packed type 2, 32-bit integers type 3 (24 bits in the upper bits), floating
// point type 1 (24-bit values in 32-bit words).
android::NORMALIZER_PCM_TYPE naturalPcmType(bool isFloat, int integerBits);

// Bits of precision at which a sample counts as full scale when measured: the narrower of
// the path the samples took (16 or 24 bits, 32 for no processing) and the file they come
// from or go to (32 for floating point).
int meterFullScaleBits(bool fileIsFloat, int filePrecisionBits, int pathBits);

class StreamProcessor {
public:
    StreamProcessor() = default;
    StreamProcessor(const StreamProcessor&) = delete;
    StreamProcessor& operator=(const StreamProcessor&) = delete;

    // tuning: from loadTuning or parseTuning. block: frames per process() call of the
    // library (1 to kMaxBlockFrames). trace may be null; it stays owned by the caller and
    // sees every block. observer (used when trace is null) sees the frame loops' chunks.
    Status start(const EffectiveTuning& tuning, android::NORMALIZER_PCM_TYPE type, int channels,
                 int samplerate, int block, TraceWriter* trace,
                 TraceObserver_24DRC* observer = nullptr);

    // frames frames of interleaved samples from in to out (which may be in), in blocks of
    // the block size; a call may end with a shorter block.
    Status process(const int32_t* in, int32_t* out, int64_t frames);

    bool active() const { return mNormalizer != nullptr; }
    // 16 or 24: the precision of the path the samples take; 32 when not active.
    int pathBits() const;

private:
    android::NORMALIZER_PCM_TYPE mType = android::NORMALIZER_PCM_16_BIT;
    int mChannels = 0;
    int mBlock = 0;
    TraceWriter* mTrace = nullptr;
    android::sp<android::SoundNormalizer_24DRC> mNormalizer;
    std::vector<uint8_t> mPcm;  // one block in the PCM type's buffer
};

}  // namespace sn
