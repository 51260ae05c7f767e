// SPDX-License-Identifier: Apache-2.0
#include "StreamProcessor.h"

#include <algorithm>
#include <cstring>

#include "PcmConvert.h"
#include "TraceWriter.h"
#include "TuningApply.h"

namespace sn {

using android::NORMALIZER_PCM_TYPE;

// Runs a stream of int32 samples block by block through one library normalizer, converting each
// block on the way in and out. start() has to succeed before process(); it sets mNormalizer last,
// and that pointer alone decides whether process() and pathBits() treat the stream as processed or
// as passed through. The two free functions hold no state: they choose the buffer type and the
// full-scale precision.
NORMALIZER_PCM_TYPE naturalPcmType(bool isFloat, int integerBits) {
    if (isFloat) return android::NORMALIZER_PCM_24_BIT_IN_32;
    if (integerBits <= 16) return android::NORMALIZER_PCM_16_BIT;
    if (integerBits == 24) return android::NORMALIZER_PCM_24_BIT_PACKED;
    return android::NORMALIZER_PCM_24_BIT_IN_UPPER;
}

int meterFullScaleBits(bool fileIsFloat, int filePrecisionBits, int pathBits) {
    const int fileBits = fileIsFloat ? 32 : filePrecisionBits;
    // A 24-bit file over a 16-bit path gives 16; a float file counts as 32, so there the path
    // decides.
    return std::min(fileBits, pathBits);
}

Status StreamProcessor::start(const EffectiveTuning& tuning, NORMALIZER_PCM_TYPE type, int channels,
                              int samplerate, int block, TraceWriter* trace,
                              TraceObserver_24DRC* observer) {
    mType = type;
    mChannels = channels;
    mBlock = block;
    mTrace = trace;
    // Cleared before the first return, so a restart that fails or has an inactive tuning does not
    // keep the earlier normalizer.
    mNormalizer = nullptr;
    if (channels <= 0 || block <= 0) return Status::failure("no channels or an empty block");
    // Comes before the test for an inactive tuning, so the trace is begun even when no block will
    // follow.
    if (trace != nullptr) trace->begin(samplerate);
    if (!tuning.active) return Status::ok();
    // The host's part: create, describe the stream, apply the loaded tuning.
    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    if (normalizer->SetPCMtype(type) != 1) {
        return Status::failure("the library refused PCM type " + std::to_string(type));
    }
    normalizer->setNumSampleLenPerCh(pcmBytesPerSample(type));
    normalizer->setNumChannels(channels);
    normalizer->setSamplerate(samplerate);
    applyTuning(*normalizer, tuning);
    if (trace != nullptr) {
        normalizer->setTraceObserver(trace);
    } else if (observer != nullptr) {
        normalizer->setTraceObserver(observer);
    }
    // Room for one full block: 1024 frames of 2 channels at 3 bytes take 6144 bytes. process()
    // never converts more than mBlock frames at once.
    mPcm.resize(static_cast<size_t>(block) * static_cast<size_t>(channels) *
                static_cast<size_t>(pcmBytesPerSample(type)));
    mNormalizer = normalizer;
    return Status::ok();
}

int StreamProcessor::pathBits() const {
    if (!active()) return 32;
    return mType == android::NORMALIZER_PCM_16_BIT ? 16 : 24;
}

Status StreamProcessor::process(const int32_t* in, int32_t* out, int64_t frames) {
    const auto channels = static_cast<size_t>(mChannels);
    if (!active()) {
        // memmove, because the two ranges may overlap.
        if (in != out) std::memmove(out, in, static_cast<size_t>(frames) * channels * sizeof *in);
        return Status::ok();
    }
    for (int64_t done = 0; done < frames;) {
        // With blocks of 1024, 2500 frames go as 1024, 1024 and 452.
        const int64_t now = std::min<int64_t>(mBlock, frames - done);
        const auto at = static_cast<size_t>(done) * channels;
        const size_t n = static_cast<size_t>(now) * channels;
        // The input block is copied to mPcm before its output is written, which is what lets in
        // and out be the same buffer.
        toPcm(mType, in + at, mPcm.data(), n);
        if (mTrace != nullptr) mTrace->startBlock();
        // On failure the blocks before this one are already in out, and this one is not.
        if (mNormalizer->process(mPcm.data(), mPcm.data(), static_cast<int>(now)) != 1) {
            return Status::failure("out of memory while processing");
        }
        fromPcm(mType, mPcm.data(), out + at, n);
        done += now;
    }
    return Status::ok();
}

}  // namespace sn
