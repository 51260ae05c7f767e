// SPDX-License-Identifier: Apache-2.0
// One plugin instance's normalizer: owns a SoundNormalizer_24DRC, applies the controls
// through its setters (never through the process-wide tuning reader, so instances stay
// independent), and runs the host's non-interleaved float blocks through process() on the
// 16-bit (PCM type 0) or 24-bit (PCM type 1) path. Mono and stereo are processed as they
// are; 5.1 and 7.1 as the library does (a stereo downmix, written back to the front pair,
// for 5.1 also to the surround pair, the other channels silent).
//
// Lifecycle, as both plugin formats have it: construct (instantiate), activate, any number
// of run calls, deactivate/activate again, destroy. activate() re-creates the normalizer,
// so its state (level estimators, start-up ramp, bias check, filter memories) starts over.
// Controls are read at the start of every run() and take effect for that block; a setter
// is called only for a value that changed. run() allocates nothing.
//
// Threading: one thread at a time per instance (the hosts' audio-thread rule); separate
// instances share nothing.
#pragma once

#include <SoundNormalizer_24DRC.h>
#include <utils/RefBase.h>

#include <array>
#include <cstdint>
#include <vector>

#include "PluginControls.h"
#include "PortLayout.h"

namespace mav::plugin {

class PluginNormalizer {
public:
    // Frames handed to process() at most per call; longer host blocks are split.
    static constexpr uint32_t kMaxChunkFrames = 4096;

    // channels: 1, 2, 6 or 8 (any other count is taken as 2). rate in Hz, as the host gives it;
    // rates the library ignores (0 or less) leave it at its construction rate.
    // Throws std::bad_alloc when memory runs out (the plugin entry points catch it).
    PluginNormalizer(int channels, double rate);

    // False when the new normalizer cannot be allocated; the old one then stays, with its
    // state.
    bool activate();

    // controls: kControlCount values in the order of Control. in[c], out[c]: the channels'
    // buffers of `frames` floats; in and out may be the same buffers.
    void run(const float* controls, const float* const* in, float* const* out, uint32_t frames);

    // Gain reduction of processed channel c (0 for mono, 0 and 1 otherwise) at the end of
    // the last block, dB (0 = none, positive = gain taken away), at most 96.
    float gainReductionDb(int c) const { return mGainReductionDb[static_cast<size_t>(c)]; }

    int channels() const { return mChannels; }

private:
    struct Applied {
        float makeupGain;
        int16_t compressorThreshold;
        float compressorSlope;
        int16_t limiterThreshold;
        float limiterSlope;
        bool preFilter;
        float gainBias24;
        int path;
    };

    static Applied fromControls(const float* controls);
    void apply(const Applied& want, bool all);
    void processChunk(const float* const* in, float* const* out, uint32_t offset, uint32_t frames);
    void updateMeters();

    int mChannels;
    int mRate;
    android::sp<android::SoundNormalizer_24DRC> mNormalizer;
    Applied mApplied{};
    bool mFresh = true;  // no control applied since activate()
    std::vector<int16_t> mBuffer16;
    std::vector<int32_t> mBuffer24;
    std::array<float, 2> mGainReductionDb{};
};

}  // namespace mav::plugin
