// SPDX-License-Identifier: Apache-2.0
// What the frame loops hand to a TraceObserver_24DRC for one chunk (internal header). Filled
// only while an observer is set, from the same values the loops use.
#pragma once

#include <cstdint>

#include "TraceObserver_24DRC.h"
#include "strategy/FrameChunks.h"
#include "strategy/StartupRamp.h"

namespace android::frame {

struct TraceRecorder {
    int32_t input[2 * kChunkFrames];
    int32_t level[2 * kChunkFrames];
    int16_t gain[2 * kChunkFrames];
    int32_t escalation[kChunkFrames];
    int32_t output[2 * kChunkFrames];

    // The escalation gains that the chunk's frames get, from a copy of the loop's ramp.
    void recordRamp(Ramp ramp, int frames) {
        for (int i = 0; i < frames; ++i) escalation[i] = ramp.next();
    }

    template <typename Sample>
    void recordOutput(const Sample* out, int samples) {
        for (int k = 0; k < samples; ++k) output[k] = out[k];
    }

    void report(TraceObserver_24DRC& observer, int path, int channels, int frames,
                uint32_t firstFrame, int16_t makeupQ12, int32_t compressorThreshold,
                int32_t limiterThreshold) const {
        const TraceObserver_24DRC::Chunk chunk{
            path,       channels, frames,    firstFrame,          input,           level, gain,
            escalation, output,   makeupQ12, compressorThreshold, limiterThreshold};
        observer.onChunk(chunk);
    }
};

}  // namespace android::frame
