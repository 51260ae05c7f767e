// SPDX-License-Identifier: Apache-2.0
// The trace observer sees what the frame loops did and changes none of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CompressorLimiter_24DRC.h"
#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizer_24DRC.h"
#include "TraceObserver_24DRC.h"
#include "utils/RefBase.h"

namespace {

using android::SoundNormalizer_24DRC;
using android::sp;

// Keeps one record per channel of each frame, copied out of the chunk, so the values can be
// checked after all processing is done. Records are appended in interleaved order, so as long as
// chunks arrive in stream order a record's index matches the sample's index in the processed
// buffer.
struct Recorder : TraceObserver_24DRC {
    struct Sample {
        int path, channels;
        uint32_t frame;
        int32_t input, level, output, escalation;
        int16_t gain, makeup;
        int32_t compressorThreshold, limiterThreshold;
    };
    std::vector<Sample> samples;
    void onChunk(const Chunk& c) override {
        for (int i = 0; i < c.frames; ++i) {
            for (int ch = 0; ch < c.channels; ++ch) {
                // Per-sample arrays are interleaved: frame 2, channel 1 of a stereo chunk is index
                // 2 * 2 + 1 = 5. The escalation gain is indexed by frame alone, so both channels
                // of a frame record the same value, and the makeup gain and thresholds hold for
                // the whole chunk.
                const int k = i * c.channels + ch;
                samples.push_back({c.path, c.channels, c.firstFrame + static_cast<uint32_t>(i),
                                   c.input[k], c.level[k], c.output[k], c.escalationQ14[i],
                                   c.gainQ14[k], c.makeupQ12, c.compressorThreshold,
                                   c.limiterThreshold});
            }
        }
    }
};

// Noise with loud and quiet stretches, in the working range of the type.
std::vector<int32_t> signal(int type, size_t n) {
    std::vector<int32_t> v(n);
    uint32_t s = 12345u;
    for (size_t k = 0; k < n; ++k) {
        s = s * 1664525u + 1013904223u;
        // The signed shift keeps the top bits: 16 remain for type 0, 24 otherwise (-8388608 to
        // 8388607).
        const int32_t x = static_cast<int32_t>(s) >> (type == 0 ? 16 : 8);
        // Samples 0 to 699 are quiet, 700 to 2099 loud, 2100 to 2799 quiet again. The count is in
        // interleaved samples, so a stereo stretch lasts half as many frames.
        v[k] = (k / 700) % 3 == 0 ? x / 16 : x;
    }
    return v;
}

TEST(TraceObserver, SeesTheLoopsAndChangesNothing) {
    for (int type : {0, 1}) {
        for (int channels : {1, 2}) {
            for (bool preFilter : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels
                                                  << " ch, pre-filter " << preFilter);
                sp<SoundNormalizer_24DRC> plain = new SoundNormalizer_24DRC();
                sp<SoundNormalizer_24DRC> traced = new SoundNormalizer_24DRC();
                Recorder recorder;
                // Both normalizers get the same setters in the same order, which leaves the
                // observer as the only difference between them.
                for (auto* n : {plain.get(), traced.get()}) {
                    n->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type));
                    n->setNumChannels(channels);
                    n->setSamplerate(48000);
                    n->setMakeupGain(6.0f);
                    n->setFeaturePreFilter(preFilter);
                }
                // Attached before the first block so that frame 0 is recorded too. The recorder is
                // a local object, so the normalizer must not delete it.
                traced->setTraceObserver(&recorder);
                constexpr int kFrames = 6000;  // past the end of the start-up ramp
                const auto w = signal(type, static_cast<size_t>(kFrames * channels));
                // Only the pair matching the type is processed; the other stays equal to its copy.
                std::vector<int16_t> a16(w.begin(), w.end()), b16 = a16;
                std::vector<int32_t> a32 = w, b32 = w;
                int done = 0;
                // Uneven blocks, starting with a single frame, carry state across calls. They
                // begin at frames 0, 1, 301 and 2348 and add up to 6000.
                for (int n : {1, 300, 2047, 3652}) {
                    if (type == 0) {
                        plain->process(a16.data() + done * channels, a16.data() + done * channels,
                                       n);
                        traced->process(b16.data() + done * channels, b16.data() + done * channels,
                                        n);
                    } else {
                        plain->process(a32.data() + done * channels, a32.data() + done * channels,
                                       n);
                        traced->process(b32.data() + done * channels, b32.data() + done * channels,
                                        n);
                    }
                    done += n;
                }
                ASSERT_EQ(done, kFrames);
                EXPECT_EQ(a16, b16);
                EXPECT_EQ(a32, b32);

                // Must hold before the loop, which uses each record's index to read the output
                // buffers.
                ASSERT_EQ(recorder.samples.size(), static_cast<size_t>(kFrames * channels));
                const auto* strategy = traced->getCurrentStrategy();
                // No curve setter has run: both paths have the default curve.
                const CompressorLimiter_24DRC curve;
                for (size_t k = 0; k < recorder.samples.size(); ++k) {
                    const auto& s = recorder.samples[k];
                    ASSERT_EQ(s.path, type == 0 ? 16 : 24);
                    ASSERT_EQ(s.channels, channels);
                    // Frame numbers run on across process calls: the second block starts at frame
                    // 1, not 0.
                    ASSERT_EQ(s.frame, k / static_cast<size_t>(channels));
                    // Processing was in place, so the buffer now holds the final output.
                    ASSERT_EQ(s.output, type == 0 ? b16[k] : b32[k]) << k;
                    // The gain is the curve's for the traced level.
                    ASSERT_EQ(s.gain, type == 0 ? curve.gainOfLevel(static_cast<short>(s.level))
                                                : curve.gainOfLevel24(s.level))
                        << k;
                }
                // The ramp as the library's own: its gain at the last frame, and unity reached.
                const auto& last = recorder.samples.back();
                EXPECT_EQ(last.escalation, type == 0 ? strategy->getEscalationGain()
                                                     : strategy->getEscalationGain24());
                EXPECT_GT(last.escalation, 16384);
                // The first frame's increment: 13 at 48 kHz; the mono 24-bit path keeps the
                // rate of its construction, 44100 Hz, and its increment 14.
                EXPECT_EQ(recorder.samples.front().escalation,
                          type == 1 && channels == 1 ? 8192 + 14 : 8192 + 13);
            }
        }
    }
}

}  // namespace
