// SPDX-License-Identifier: Apache-2.0
// An observer of the frame loops, for tools that show what the normalizer did: the level
// estimator's output, the curve's gain, the start-up ramp and the result, sample by sample.
//
// Set one with SoundNormalizer_24DRC::setTraceObserver (or on a strategy). The frame loops
// then report every chunk of up to 256 frames after processing it; with none set they test
// one pointer per chunk and nothing else. Observing never changes the output. The observer
// is called on the thread that calls process(), and must not call back into the normalizer.
#pragma once

#include <cstdint>

#include "SoundNormalizerExport.h"

class MAV_SN_EXPORT TraceObserver_24DRC {
public:
    // One chunk of one path. Per-sample arrays hold frames x channels values, interleaved
    // like the frames; per-frame arrays hold frames values. Valid during onChunk only.
    struct Chunk {
        int path;      // 16 or 24
        int channels;  // 1 or 2
        int frames;
        uint32_t firstFrame;     // the path's frame counter at the chunk's first frame
        const int32_t* input;    // per sample: what the side chain read (after the pre-filter),
                                 // 16-bit samples or 24-bit values
        const int32_t* level;    // per sample: the level estimator's output, path's units
        const int16_t* gainQ14;  // per sample: the curve's gain, Q14
        const int32_t* escalationQ14;  // per frame: the start-up ramp's gain, Q14
        const int32_t* output;         // per sample: the result
        int16_t makeupQ12;             // the makeup gain, Q12
        int32_t compressorThreshold;   // the curve's thresholds, on the level's scale
        int32_t limiterThreshold;
    };

    virtual ~TraceObserver_24DRC();
    virtual void onChunk(const Chunk& chunk) = 0;
};
