// SPDX-License-Identifier: Apache-2.0
// The normalizer front end: configuration, forwarding to the strategies, the bias guard and
// pre-filter gating, and process() for every PCM type and channel layout, checked against
// direct calls on strategies of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "CompressorLimiter_24DRC.h"
#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"
#include "dsp/bodies/SampleConversion.h"
#include "utils/RefBase.h"

namespace {

using android::NORMALIZER_PCM_TYPE;
using android::ProcessingStrategy_24DRC;
using android::ProcessingStrategyMono_24DRC;
using android::ProcessingStrategyStereo_24DRC;
using android::SoundNormalizer_24DRC;
using android::SoundNormalizerUtil;
using android::sp;

sp<SoundNormalizer_24DRC> makeNormalizer(int type = 0, int channels = 2, bool preFilter = false) {
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    EXPECT_EQ(n->SetPCMtype(static_cast<NORMALIZER_PCM_TYPE>(type)), 1);
    n->setNumChannels(channels);
    n->setFeaturePreFilter(preFilter);
    return n;
}

// Channel-layout code of a requested channel count.
int layoutOf(int channels) { return channels == 6 ? 1 : channels == 8 ? 2 : 0; }

// A caller's buffer in the format of a PCM type, built from working values (16-bit samples
// for type 0, 24-bit values for types 1 to 3). Type 3 words get noise in bits 0..7 unless
// cleanLowBits, which is how process() writes them.
struct CallerBlock {
    CallerBlock(int t, const std::vector<int32_t>& working, bool cleanLowBits = false) : type(t) {
        const size_t n = working.size();
        switch (type) {
            case 0:
                for (int32_t v : working) s16.push_back(static_cast<int16_t>(v));
                break;
            case 1: s32 = working; break;
            case 2:
                packed.resize(3 * n);
                for (size_t k = 0; k < n; ++k) mav::conv::repackSample(working[k], &packed[3 * k]);
                break;
            case 3:
                for (size_t k = 0; k < n; ++k) {
                    const uint32_t low =
                        cleanLowBits ? 0u : static_cast<uint32_t>(k * 37 + 11) & 0xFF;
                    s32.push_back(
                        static_cast<int32_t>((static_cast<uint32_t>(working[k]) << 8) | low));
                }
                break;
        }
    }
    void* data() {
        if (type == 0) return s16.data();
        if (type == 2) return packed.data();
        return s32.data();
    }
    bool operator==(const CallerBlock&) const = default;

    int type;
    std::vector<int16_t> s16;
    std::vector<int32_t> s32;
    std::vector<unsigned char> packed;
};

// Full-range noise in the working range of the type, with every channel of frame 0 at 0
// (so that no bias test fires) and the range edges right after it.
std::vector<int32_t> testSignal(int type, int channels, int frames, uint32_t seed) {
    const int bits = type == 0 ? 16 : 24;
    std::vector<int32_t> v(static_cast<size_t>(channels) * frames);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int32_t>(seed) >> (32 - bits);
    }
    for (int c = 0; c < channels; ++c) v[c] = 0;
    const int32_t top = (1 << (bits - 1)) - 1;
    const int32_t edges[] = {top, -top - 1, -1, 1, top, -top - 1};
    for (size_t k = 0; k < std::size(edges) && channels + k < v.size(); ++k) {
        v[channels + k] = edges[k];
    }
    return v;
}

// Strategies of the test's own, fresh at 44100 Hz like the normalizer's, driven directly
// with the calls process() is expected to make.
struct Reference {
    ProcessingStrategyMono_24DRC mono{44100};
    ProcessingStrategyStereo_24DRC stereo{44100};

    std::vector<int32_t> block(int type, int channels, bool preFilter, std::vector<int32_t> w,
                               int frames) {
        ProcessingStrategy_24DRC& s =
            channels == 1 ? static_cast<ProcessingStrategy_24DRC&>(mono) : stereo;
        const int layout = layoutOf(channels);
        if (type == 0) {
            std::vector<int16_t> b(w.begin(), w.end());
            if (layout == 1) SoundNormalizerUtil::native_Downmix_foldFrom5Point1(frames, b.data());
            if (layout == 2) {
                SoundNormalizerUtil::native_Downmix_foldFrom7Point1(b.data(), b.data(), frames);
            }
            if (preFilter) s.preFiltering(b.data(), b.data(), frames);
            s.process(b.data(), b.data(), frames);
            if (layout == 1) SoundNormalizerUtil::unFoldStereoTo6(frames, b.data());
            if (layout == 2) SoundNormalizerUtil::unFoldStereoTo8(frames, b.data());
            return std::vector<int32_t>(b.begin(), b.end());
        }
        if (layout == 1) SoundNormalizerUtil::native_Downmix_foldFrom5Point1_24(frames, w.data());
        if (layout == 2) {
            SoundNormalizerUtil::native_Downmix_foldFrom7Point1_24(w.data(), w.data(), frames);
        }
        s.process24(w.data(), w.data(), frames, preFilter);
        if (layout == 1) SoundNormalizerUtil::unFoldStereoTo6_24(frames, w.data());
        if (layout == 2) SoundNormalizerUtil::unFoldStereoTo8_24(frames, w.data());
        return w;
    }
};

// --- Construction and configuration ------------------------------------------------------

TEST(SoundNormalizerConfig, ConstructionState) {
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    EXPECT_EQ(n->GetPCMtype(), android::NORMALIZER_PCM_16_BIT);
    EXPECT_EQ(n->getNumChannels(), 2);
    EXPECT_EQ(n->getChannelLayout(), 0);
    EXPECT_EQ(n->getSamplerate(), 44100);
    EXPECT_EQ(n->getNumSampleLenPerCh(), 4);  // setDefaultSettings24 runs last
    EXPECT_EQ(n->getCurrentStrategy(), n->getStereoStrategy());
    EXPECT_FALSE(n->getFeaturePreFilter());
    EXPECT_FALSE(n->getFeaturePreFilter24());
    EXPECT_TRUE(n->isBiasCheckPending());
    EXPECT_TRUE(n->isBiasCheckPending24());
    EXPECT_EQ(n->getMakeupGainBias24(), 0.0f);
    // Before their setters run, the records hold the strategies' defaults.
    EXPECT_EQ(n->getMakeupGain(), 7.0f);
    EXPECT_EQ(n->getMakeupGain24(), 7.0f);
    EXPECT_EQ(n->getLimiterThreshold(), 13500);
    EXPECT_EQ(n->getLimiterSlope(), 1.0f);
    EXPECT_EQ(n->getCompressorThreshold(), 4000);
    EXPECT_EQ(n->getCompressorSlope(), 0.42f);
    for (const ProcessingStrategy_24DRC* s :
         {static_cast<const ProcessingStrategy_24DRC*>(n->getMonoStrategy()),
          static_cast<const ProcessingStrategy_24DRC*>(n->getStereoStrategy())}) {
        EXPECT_EQ(s->getSamplerate(), 44100);
        EXPECT_EQ(s->getSamplerate24(), 44100);
        EXPECT_EQ(s->getEscalationStartSample(), 0);
        EXPECT_EQ(s->getEscalationStartSample24(), 0);
        EXPECT_EQ(s->getEscalationGain(), 8192);
        EXPECT_EQ(s->getEscalationGain24(), 8192);
    }
}

TEST(SoundNormalizerConfig, SetPCMtypeAcceptsZeroToThree) {
    struct Case {
        int32_t code;
        int result;
        int stored;  // GetPCMtype() afterwards, starting from 2
    };
    constexpr Case kCases[] = {
        {0, 1, 0}, {1, 1, 1}, {3, 1, 3}, {4, 0, 2}, {-1, 0, 2}, {INT_MIN, 0, 2}, {INT_MAX, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        auto n = makeNormalizer(2);
        EXPECT_EQ(n->SetPCMtype(static_cast<NORMALIZER_PCM_TYPE>(c.code)), c.result);
        EXPECT_EQ(n->GetPCMtype(), c.stored);
    }
}

TEST(SoundNormalizerConfig, SetNumChannelsFollowsItsTable) {
    struct Step {
        int request;
        int count, layout;
        bool mono;
    };
    constexpr Step kSteps[] = {
        {6, 2, 1, false}, {2, 2, 0, false}, {8, 2, 2, false}, {1, 1, 0, true},
        {1, 1, 0, true},  {0, 1, 0, true},  {-3, 1, 0, true}, {INT_MIN, 1, 0, true},
        {4, 4, 0, false}, {8, 2, 2, false}, {1, 1, 0, true},  {3, 3, 0, false},
        {2, 2, 0, false}, {6, 2, 1, false}, {0, 2, 1, false}, {9, 9, 0, false},
    };
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    int index = 0;
    for (const Step& s : kSteps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++ << ": " << s.request);
        n->setNumChannels(s.request);
        EXPECT_EQ(n->getNumChannels(), s.count);
        EXPECT_EQ(n->getChannelLayout(), s.layout);
        EXPECT_EQ(n->getCurrentStrategy(),
                  s.mono ? static_cast<const ProcessingStrategy_24DRC*>(n->getMonoStrategy())
                         : n->getStereoStrategy());
    }
}

// setDefaultSettings24 sets the count to 2 but keeps the mono strategy current; a following
// setNumChannels(2) makes the stereo strategy current again, so a stereo block is processed
// as stereo (and not as one mono stream over its first `frames` samples).
TEST(SoundNormalizerConfig, SetNumChannelsAfterDefaultSettings24SelectsItsStrategy) {
    auto n = makeNormalizer(0, 1);
    n->setDefaultSettings24();
    EXPECT_EQ(n->getNumChannels(), 2);
    EXPECT_EQ(n->GetPCMtype(), 0);
    EXPECT_EQ(n->getCurrentStrategy(), n->getMonoStrategy());  // setDefaultSettings24 keeps it
    n->setNumChannels(2);
    EXPECT_EQ(n->getCurrentStrategy(), n->getStereoStrategy());

    constexpr int kFrames = 50;
    const auto w = testSignal(1, 2, kFrames, 7u);
    ASSERT_EQ(n->SetPCMtype(android::NORMALIZER_PCM_24_BIT_IN_32), 1);
    CallerBlock block(1, w);
    ASSERT_EQ(n->process(block.data(), block.data(), kFrames), 1);

    Reference r;
    auto expected = w;
    r.stereo.process24(expected.data(), expected.data(), kFrames, false);
    EXPECT_EQ(block.s32, expected);
}

// A count the stereo strategy does not match: it works on the first 2 x frames samples,
// while types 2 and 3 convert the whole block of count x frames samples.
TEST(SoundNormalizerConfig, FourChannelsProcessTheFirstHalfOnly) {
    constexpr int kFrames = 40;
    for (int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        auto n = makeNormalizer(type, 4);
        const auto w = testSignal(type, 4, kFrames, 11u);
        CallerBlock block(type, w);
        ASSERT_EQ(n->process(block.data(), block.data(), kFrames), 1);

        Reference r;
        std::vector<int32_t> expected = w;
        const auto front = r.block(
            type, 2, false, std::vector<int32_t>(w.begin(), w.begin() + 2 * kFrames), kFrames);
        std::copy(front.begin(), front.end(), expected.begin());
        EXPECT_TRUE(block == CallerBlock(type, expected, true));
    }
}

TEST(SoundNormalizerConfig, SetSamplerateForwardsOnlyChanges) {
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    const auto* mono = n->getMonoStrategy();
    const auto* stereo = n->getStereoStrategy();
    std::vector<int16_t> block(2 * 16, 100);
    n->process(block.data(), block.data(), 16);
    ASSERT_EQ(stereo->getFrameCount(), 16u);

    n->setSamplerate(44100);  // unchanged: forwards nothing, the counter keeps running
    EXPECT_EQ(stereo->getFrameCount(), 16u);
    for (int rate : {0, -1, INT_MIN}) {  // ignored
        n->setSamplerate(rate);
        EXPECT_EQ(n->getSamplerate(), 44100);
        EXPECT_EQ(stereo->getSamplerate(), 44100);
    }

    n->setSamplerate(48000);
    EXPECT_EQ(n->getSamplerate(), 48000);
    EXPECT_EQ(mono->getSamplerate(), 48000);
    EXPECT_EQ(mono->getSamplerate24(), 44100);  // the mono strategy's 24-bit path keeps its rate
    EXPECT_EQ(stereo->getSamplerate(), 48000);
    EXPECT_EQ(stereo->getSamplerate24(), 48000);
    EXPECT_EQ(stereo->getFrameCount(), 0u);
    EXPECT_EQ(stereo->getEscalationStep(), 436);

    // setDefaultSettings stores 44100 without telling the strategies; asking for 44100 then
    // forwards nothing either.
    n->setDefaultSettings();
    EXPECT_EQ(n->getSamplerate(), 44100);
    n->setSamplerate(44100);
    EXPECT_EQ(mono->getSamplerate(), 48000);
    EXPECT_EQ(stereo->getSamplerate(), 48000);
    n->setSamplerate(96000);
    EXPECT_EQ(stereo->getSamplerate24(), 96000);
    EXPECT_EQ(mono->getSamplerate(), 96000);
}

TEST(SoundNormalizerConfig, MakeupGainBiasReachesOnlyTheStereo24BitPath) {
    {
        SCOPED_TRACE("bias before gain");
        auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        n->setMakeupGainBias24(1.5f);
        n->setMakeupGain(6.0f);
        EXPECT_EQ(n->getMakeupGain(), 6.0f);
        EXPECT_EQ(n->getMakeupGain24(), 7.5f);
        EXPECT_EQ(n->getMonoStrategy()->getMakeupGainDb(), 6.0f);
        EXPECT_EQ(n->getStereoStrategy()->getMakeupGainDb(), 6.0f);
        EXPECT_EQ(n->getStereoStrategy()->getMakeupGainDb24(), 7.5f);
        EXPECT_EQ(n->getMonoStrategy()->getMakeupGainDb24(), 7.0f);  // never sent
        EXPECT_EQ(n->getMonoStrategy()->getMakeupGain24(), 9169);
        // initialize24 clears the bias without resending the gain.
        n->initialize24();
        EXPECT_EQ(n->getMakeupGainBias24(), 0.0f);
        EXPECT_EQ(n->getStereoStrategy()->getMakeupGainDb24(), 7.5f);
        n->setMakeupGain(6.0f);
        EXPECT_EQ(n->getStereoStrategy()->getMakeupGainDb24(), 6.0f);
    }
    {
        SCOPED_TRACE("gain before bias");
        auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        n->setMakeupGainBias24(-2.0f);
        n->setMakeupGain(6.0f);
        n->setMakeupGainBias24(1.5f);  // waits for the next setMakeupGain
        EXPECT_EQ(n->getStereoStrategy()->getMakeupGainDb24(), 4.0f);
        EXPECT_EQ(n->getMakeupGain24(), 4.0f);
        n->setMakeupGain(6.0f);
        EXPECT_EQ(n->getStereoStrategy()->getMakeupGainDb24(), 7.5f);
    }
}

void expectSameCurve(const CompressorLimiter_24DRC& a, const CompressorLimiter_24DRC& b) {
    EXPECT_EQ(a.getLimiterThreshold(), b.getLimiterThreshold());
    EXPECT_EQ(a.getLimiterThresholdLog(), b.getLimiterThresholdLog());
    EXPECT_EQ(a.getLimiterSlope(), b.getLimiterSlope());
    EXPECT_EQ(a.getCompressorThreshold(), b.getCompressorThreshold());
    EXPECT_EQ(a.getCompressorThresholdLog(), b.getCompressorThresholdLog());
    EXPECT_EQ(a.getCompressorSlope(), b.getCompressorSlope());
    EXPECT_EQ(a.getCompressorOffset(), b.getCompressorOffset());
    EXPECT_EQ(a.getLimiterThreshold24(), b.getLimiterThreshold24());
    EXPECT_EQ(a.getLimiterThresholdLog24(), b.getLimiterThresholdLog24());
    EXPECT_EQ(a.getLimiterSlope24(), b.getLimiterSlope24());
    EXPECT_EQ(a.getCompressorThreshold24(), b.getCompressorThreshold24());
    EXPECT_EQ(a.getCompressorThresholdLog24(), b.getCompressorThresholdLog24());
    EXPECT_EQ(a.getCompressorSlope24(), b.getCompressorSlope24());
    EXPECT_EQ(a.getCompressorOffset24(), b.getCompressorOffset24());
}

// Thresholds and slopes reach all four stereo gain curves and the mono 16-bit curve; the
// mono 24-bit curve keeps its defaults.
TEST(SoundNormalizerConfig, CurveSettersReachTheStrategies) {
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    n->setLimiterThreshold(12000);
    n->setLimiterSlope(0.9f);
    n->setCompressorThreshold(3000);
    n->setCompressorSlope(0.3f);
    EXPECT_EQ(n->getLimiterThreshold(), 12000);
    EXPECT_EQ(n->getLimiterSlope(), 0.9f);
    EXPECT_EQ(n->getCompressorThreshold(), 3000);
    EXPECT_EQ(n->getCompressorSlope(), 0.3f);

    // Each curve of a path receives only that path's setters.
    const CompressorLimiter_24DRC defaults;
    CompressorLimiter_24DRC only16;
    only16.setLimiterThreshold(12000);
    only16.setLimiterSlope(0.9f);
    only16.setCompressorThreshold(3000);
    only16.setCompressorSlope(0.3f);
    CompressorLimiter_24DRC only24;
    only24.setLimiterThreshold24(12000);
    only24.setLimiterSlope24(0.9f);
    only24.setCompressorThreshold24(3000);
    only24.setCompressorSlope24(0.3f);

    const auto* stereo = n->getStereoStrategy();
    expectSameCurve(stereo->getCompressorLimiterL(), only16);
    expectSameCurve(stereo->getCompressorLimiterR(), only16);
    expectSameCurve(stereo->getCompressorLimiterL24(), only24);
    expectSameCurve(stereo->getCompressorLimiterR24(), only24);
    expectSameCurve(n->getMonoStrategy()->getCompressorLimiter(), only16);
    expectSameCurve(n->getMonoStrategy()->getCompressorLimiter24(), defaults);
}

// --- Bias guard and pre-filter gating ------------------------------------------------------

constexpr int kBiasFrames = 4;

struct BiasCase16 {
    const char* name;
    int16_t block[2 * kBiasFrames];  // stereo frames
    bool biased;
};
// clang-format off
constexpr BiasCase16 kBiasCases16[] = {
    {"left constant 1200, right crosses zero", {1200, -5000, 1200, 0, 1200, 5000, 1200, 300}, true},
    {"one sample of 999 / -999 per channel", {5000, -8000, 999, -999, 5000, -8000, 7000, -3000}, false},
    {"-999 left, 999 right", {-999, 999, -5000, 5000, -5000, 5000, -5000, 5000}, false},
    {"1000 and -1000 are not near zero", {1000, 0, -1000, 0, 1000, 0, -1000, 0}, true},
    {"right channel never near zero", {0, 1000, 0, -1000, 0, 32767, 0, -32768}, true},
    {"both channels cross zero", {20000, -20000, 0, 0, -20000, 20000, 1, -1}, false},
};
// clang-format on

TEST(BiasGuard, Stereo16BitWindow) {
    for (const BiasCase16& c : kBiasCases16) {
        SCOPED_TRACE(c.name);
        auto n = makeNormalizer(0, 2, true);
        std::vector<int16_t> block(std::begin(c.block), std::end(c.block));
        const auto original = block;
        ASSERT_EQ(n->process(block.data(), block.data(), kBiasFrames), 1);
        EXPECT_FALSE(n->isBiasCheckPending());
        EXPECT_EQ(n->getFeaturePreFilter(), !c.biased);
        EXPECT_TRUE(n->isBiasCheckPending24());
        EXPECT_TRUE(n->getFeaturePreFilter24());

        // The block ran with the pre-filter exactly when it was not biased.
        Reference r;
        auto expected = original;
        if (!c.biased) r.stereo.preFiltering(expected.data(), expected.data(), kBiasFrames);
        r.stereo.process(expected.data(), expected.data(), kBiasFrames);
        EXPECT_EQ(block, expected);
    }
}

struct BiasCase24 {
    const char* name;
    int32_t block[2 * kBiasFrames];
    bool biased;
};
// The stereo 24-bit test looks at in[0] ... in[frames - 1] only: the first half of the block.
// clang-format off
constexpr BiasCase24 kBiasCases24[] = {
    {"999999 counts as near zero", {999999, 2000000, 2000000, 2000000, 0, 0, 0, 0}, false},
    {"-999999 counts as near zero", {3000000, -3000000, -999999, 3000000, 0, 0, 0, 0}, false},
    {"1000000 and -1000000 do not", {1000000, -1000000, 1000000, -1000000, 0, 0, 0, 0}, true},
    {"a zero in in[4] is not tested", {3000000, 3000000, 3000000, 3000000, 0, 3000000, 3000000, 3000000}, true},
    {"a zero in in[3] is", {3000000, 3000000, 3000000, 0, 3000000, 3000000, 3000000, 3000000}, false},
    {"full scale", {8388607, -8388608, 8388607, -8388608, 0, 0, 0, 0}, true},
};
// clang-format on

TEST(BiasGuard, Stereo24BitWindow) {
    for (const BiasCase24& c : kBiasCases24) {
        SCOPED_TRACE(c.name);
        auto n = makeNormalizer(1, 2, true);
        std::vector<int32_t> block(std::begin(c.block), std::end(c.block));
        const auto original = block;
        ASSERT_EQ(n->process(block.data(), block.data(), kBiasFrames), 1);
        EXPECT_FALSE(n->isBiasCheckPending24());
        EXPECT_EQ(n->getFeaturePreFilter24(), !c.biased);
        EXPECT_TRUE(n->isBiasCheckPending());
        EXPECT_TRUE(n->getFeaturePreFilter());  // reports the 16-bit flag only

        Reference r;
        auto expected = original;
        r.stereo.process24(expected.data(), expected.data(), kBiasFrames, !c.biased);
        EXPECT_EQ(block, expected);
    }
}

TEST(BiasGuard, Mono16BitWindow) {
    struct Case {
        const char* name;
        int16_t block[4];
        bool biased;
    };
    constexpr Case kCases[] = {
        {"999 is near zero", {5000, 999, 5000, 5000}, false},
        {"-999 is near zero", {-5000, -5000, -5000, -999}, false},
        {"1000 / -1000 are not", {1000, -1000, 1000, -1000}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto n = makeNormalizer(0, 1, true);
        std::vector<int16_t> block(std::begin(c.block), std::end(c.block));
        n->process(block.data(), block.data(), 4);
        EXPECT_EQ(n->getFeaturePreFilter(), !c.biased);
    }
}

// How a first block reaches each path: process() per type, and the direct entries.
enum class Entry { Type0, Type1, Type2, Type3, Process16, Process24 };
struct EntryCase {
    const char* name;
    Entry entry;
    bool is16;
};
constexpr EntryCase kEntries[] = {
    {"type 0", Entry::Type0, true},        {"type 1", Entry::Type1, false},
    {"type 2", Entry::Type2, false},       {"type 3", Entry::Type3, false},
    {"process16", Entry::Process16, true}, {"process24", Entry::Process24, false},
};

// Runs one stereo block of constant `level` (in working units of its path) through entry.
void runConstantBlock(SoundNormalizer_24DRC& n, Entry e, int32_t level, int frames) {
    const size_t count = 2 * static_cast<size_t>(frames > 0 ? frames : 0) + 2;
    std::vector<int32_t> w(count, level);
    switch (e) {
        case Entry::Type0:
        case Entry::Type1:
        case Entry::Type2:
        case Entry::Type3: {
            const int type = static_cast<int>(e);
            ASSERT_EQ(n.SetPCMtype(static_cast<NORMALIZER_PCM_TYPE>(type)), 1);
            CallerBlock b(type, w);
            ASSERT_EQ(n.process(b.data(), b.data(), frames), 1);
            break;
        }
        case Entry::Process16: {
            std::vector<int16_t> b(w.begin(), w.end());
            n.process16(b.data(), b.data(), frames);
            break;
        }
        case Entry::Process24: n.process24(w.data(), w.data(), frames); break;
    }
}

int32_t biasedLevel(bool is16) { return is16 ? 2000 : 2000000; }
int32_t zeroLevel() { return 0; }

// Each entry consumes only its own path's check; a biased first block (or an empty one)
// switches that path's pre-filter off and leaves the other path alone.
TEST(BiasGuard, EachEntryConsumesOnlyItsPath) {
    for (const EntryCase& c : kEntries) {
        for (int frames : {16, 0, -5}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", frames " << frames);
            auto n = makeNormalizer(0, 2, true);
            runConstantBlock(*n, c.entry, frames > 0 ? biasedLevel(c.is16) : zeroLevel(), frames);
            EXPECT_EQ(n->isBiasCheckPending(), !c.is16);
            EXPECT_EQ(n->isBiasCheckPending24(), c.is16);
            EXPECT_EQ(n->getFeaturePreFilter(), !c.is16);
            EXPECT_EQ(n->getFeaturePreFilter24(), c.is16);
        }
    }
}

// The test runs once per path; later biased blocks are not tested until initialize() /
// initialize24() re-arm it, and re-arming does not bring a pre-filter back.
TEST(BiasGuard, OncePerPathUntilRearmed) {
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.name);
        auto n = makeNormalizer(0, 2, true);
        auto flag = [&] { return c.is16 ? n->getFeaturePreFilter() : n->getFeaturePreFilter24(); };
        auto rearm = [&] { c.is16 ? n->initialize() : n->initialize24(); };

        runConstantBlock(*n, c.entry, zeroLevel(), 16);  // not biased: stays on
        EXPECT_TRUE(flag());
        runConstantBlock(*n, c.entry, biasedLevel(c.is16), 16);  // not tested
        EXPECT_TRUE(flag());
        rearm();
        runConstantBlock(*n, c.entry, biasedLevel(c.is16), 16);  // tested: off
        EXPECT_FALSE(flag());
        rearm();
        runConstantBlock(*n, c.entry, zeroLevel(), 16);
        EXPECT_FALSE(flag());
        n->setFeaturePreFilter(true);
        EXPECT_TRUE(flag());
        // The other path was never tested.
        EXPECT_TRUE(c.is16 ? n->isBiasCheckPending24() : n->isBiasCheckPending());
    }
}

TEST(BiasGuard, InitializeRearmsOnlyThe16BitPath) {
    auto n = makeNormalizer(0, 2, true);
    runConstantBlock(*n, Entry::Type0, 0, 8);
    runConstantBlock(*n, Entry::Type1, 0, 8);
    n->initialize();
    EXPECT_TRUE(n->isBiasCheckPending());
    EXPECT_FALSE(n->isBiasCheckPending24());
    runConstantBlock(*n, Entry::Type0, biasedLevel(true), 8);
    runConstantBlock(*n, Entry::Type1, biasedLevel(false), 8);
    EXPECT_FALSE(n->getFeaturePreFilter());
    EXPECT_TRUE(n->getFeaturePreFilter24());
}

TEST(BiasGuard, DefaultSettingsClearOneFlagEach) {
    auto n = makeNormalizer(0, 2, true);
    n->setDefaultSettings();
    EXPECT_FALSE(n->getFeaturePreFilter());
    EXPECT_TRUE(n->getFeaturePreFilter24());
    n->setFeaturePreFilter(true);
    n->setDefaultSettings24();
    EXPECT_TRUE(n->getFeaturePreFilter());
    EXPECT_FALSE(n->getFeaturePreFilter24());
    EXPECT_TRUE(n->isBiasCheckPending());
    EXPECT_TRUE(n->isBiasCheckPending24());
}

// With only the 24-bit test reporting a bias, the 16-bit path keeps filtering while the
// 24-bit path runs unfiltered.
TEST(BiasGuard, PathsFilterIndependently) {
    constexpr int kFrames = 64;
    auto n = makeNormalizer(1, 2, true);
    Reference r;
    std::vector<int32_t> biased(2 * kFrames, 3000000);
    auto expected24 = biased;
    ASSERT_EQ(n->process(biased.data(), biased.data(), kFrames), 1);
    r.stereo.process24(expected24.data(), expected24.data(), kFrames, false);
    EXPECT_EQ(biased, expected24);
    EXPECT_TRUE(n->getFeaturePreFilter());

    ASSERT_EQ(n->SetPCMtype(android::NORMALIZER_PCM_16_BIT), 1);
    auto w = testSignal(0, 2, kFrames, 3u);
    std::vector<int16_t> block(w.begin(), w.end());
    std::vector<int16_t> expected16 = block;
    ASSERT_EQ(n->process(block.data(), block.data(), kFrames), 1);
    r.stereo.preFiltering(expected16.data(), expected16.data(), kFrames);
    r.stereo.process(expected16.data(), expected16.data(), kFrames);
    EXPECT_EQ(block, expected16);
}

bool historyIsZero(const FilterIir2_24DRC::FiltIir2History& h) {
    return h.x1 == 0 && h.x2 == 0 && h.y1 == 0 && h.y2 == 0;
}

TEST(PreFilter, FlushClearsTheCurrentStrategyOnly) {
    constexpr int kFrames = 32;
    auto n = makeNormalizer(0, 2, true);
    const auto* stereo = n->getStereoStrategy();
    const auto* mono = n->getMonoStrategy();
    auto w = testSignal(0, 2, kFrames, 5u);
    std::vector<int16_t> block(w.begin(), w.end());
    n->process(block.data(), block.data(), kFrames);
    ASSERT_FALSE(historyIsZero(stereo->getPreFilterL().getHistory()));

    n->setNumChannels(1);
    n->process(block.data(), block.data(), kFrames);
    ASSERT_FALSE(historyIsZero(mono->getPreFilter().getHistory()));
    const auto stereoL = stereo->getPreFilterL().getHistory();
    n->flushFilters();
    EXPECT_TRUE(historyIsZero(mono->getPreFilter().getHistory()));
    const auto afterL = stereo->getPreFilterL().getHistory();
    EXPECT_EQ(std::memcmp(&afterL, &stereoL, sizeof afterL), 0);

    n->setNumChannels(2);
    n->flushFilters();
    EXPECT_TRUE(historyIsZero(stereo->getPreFilterL().getHistory()));
    EXPECT_TRUE(historyIsZero(stereo->getPreFilterR().getHistory()));
}

// --- process(): every type and layout against direct strategy calls -------------------------

struct GoldenCase {
    int type;
    int channels;
    bool preFilter;
};

class ProcessGolden : public ::testing::TestWithParam<GoldenCase> {};

// Three consecutive blocks (state carries over) through process() in place and through the
// strategy calls that process() stands for: conversion, fold, (pre-filter,) frame loop,
// unfold, conversion back.
TEST_P(ProcessGolden, MatchesDirectStrategyCalls) {
    const GoldenCase c = GetParam();
    constexpr int kFrames = 97;  // neither a multiple of 4 nor of 8
    auto n = makeNormalizer(c.type, c.channels, c.preFilter);
    Reference r;
    for (int blockIndex = 0; blockIndex < 3; ++blockIndex) {
        SCOPED_TRACE(blockIndex);
        const auto w = testSignal(c.type, c.channels, kFrames, 100u + blockIndex);
        CallerBlock block(c.type, w);
        ASSERT_EQ(n->process(block.data(), block.data(), kFrames), 1);
        const auto expected = r.block(c.type, c.channels, c.preFilter, w, kFrames);
        EXPECT_TRUE(block == CallerBlock(c.type, expected, true));
    }
    EXPECT_EQ(n->getFeaturePreFilter() && n->getFeaturePreFilter24(), c.preFilter);
}

std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    for (int type : {0, 1, 2, 3}) {
        for (int channels : {1, 2, 6, 8}) {
            for (bool pre : {false, true}) cases.push_back({type, channels, pre});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTypesAndLayouts, ProcessGolden, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& p) {
                             return "Type" + std::to_string(p.param.type) + "_" +
                                    std::to_string(p.param.channels) + "ch" +
                                    (p.param.preFilter ? "_PreFilter" : "");
                         });

// Distinct in and out give the in-place result, whatever out held; in is never written.
TEST(Process, OutOfPlaceEqualsInPlace) {
    constexpr int kFrames = 61;
    for (int type : {0, 1, 2, 3}) {
        for (int channels : {1, 2, 6, 8}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels << " ch");
            auto inPlace = makeNormalizer(type, channels, true);
            auto outOfPlace = makeNormalizer(type, channels, true);
            for (int blockIndex = 0; blockIndex < 2; ++blockIndex) {
                const auto w = testSignal(type, channels, kFrames, 200u + blockIndex);
                CallerBlock a(type, w);
                ASSERT_EQ(inPlace->process(a.data(), a.data(), kFrames), 1);

                CallerBlock in(type, w);
                const CallerBlock original = in;
                // out starts as garbage: a block of other content.
                CallerBlock out(type, testSignal(type, channels, kFrames, 999u));
                ASSERT_EQ(outOfPlace->process(in.data(), out.data(), kFrames), 1);
                EXPECT_TRUE(in == original);
                EXPECT_TRUE(out == a);
            }
        }
    }
}

// The direct 16-bit and 24-bit entries with distinct buffers: the strategy's samples are
// copied to out first, so the result equals the in-place one and in stays as it was.
TEST(Process, DirectEntriesOutOfPlaceEqualInPlace) {
    constexpr int kFrames = 33;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto inPlace = makeNormalizer(0, channels, true);
        auto outOfPlace = makeNormalizer(0, channels, true);
        const auto w16 = testSignal(0, channels, kFrames, 21u);
        std::vector<int16_t> a(w16.begin(), w16.end()), in = a, out(a.size(), 0x1234);
        inPlace->process16(a.data(), a.data(), kFrames);
        outOfPlace->process16(in.data(), out.data(), kFrames);
        EXPECT_EQ(out, a);
        EXPECT_EQ(in, std::vector<int16_t>(w16.begin(), w16.end()));

        const auto w24 = testSignal(1, channels, kFrames, 22u);
        std::vector<int32_t> b = w24, in24 = w24, out24(w24.size(), 0x123456);
        inPlace->process24(b.data(), b.data(), kFrames);
        outOfPlace->process24(in24.data(), out24.data(), kFrames);
        EXPECT_EQ(out24, b);
        EXPECT_EQ(in24, w24);
    }
}

// The same 24-bit content gives the same working output through types 1, 2 and 3.
TEST(Process, TwentyFourBitTypesAgree) {
    constexpr int kFrames = 45;
    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(channels);
        sp<SoundNormalizer_24DRC> n[3] = {makeNormalizer(1, channels), makeNormalizer(2, channels),
                                          makeNormalizer(3, channels)};
        for (int blockIndex = 0; blockIndex < 2; ++blockIndex) {
            const auto w = testSignal(1, channels, kFrames, 300u + blockIndex);
            CallerBlock b1(1, w), b2(2, w), b3(3, w);
            n[0]->process(b1.data(), b1.data(), kFrames);
            n[1]->process(b2.data(), b2.data(), kFrames);
            n[2]->process(b3.data(), b3.data(), kFrames);
            EXPECT_TRUE(b2 == CallerBlock(2, b1.s32));
            EXPECT_TRUE(b3 == CallerBlock(3, b1.s32, true));
        }
    }
}

// 16-bit content below the compressor threshold (unity compressor gain on both paths):
// the 24-bit path on the same content scaled by 2^8 agrees with the 16-bit path within one
// 16-bit step, the truncation of the extra 8 bits.
TEST(Process, SixteenAndTwentyFourBitPathsAgreeBelowThreshold) {
    constexpr int kFrames = 512;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto n16 = makeNormalizer(0, channels);
        auto n24 = makeNormalizer(1, channels);
        for (int blockIndex = 0; blockIndex < 12; ++blockIndex) {  // through the ramp
            std::vector<int16_t> b16(static_cast<size_t>(channels) * kFrames);
            std::vector<int32_t> b24(b16.size());
            uint32_t seed = 400u + blockIndex;
            for (size_t k = 0; k < b16.size(); ++k) {
                seed = seed * 1664525u + 1013904223u;
                b16[k] = static_cast<int16_t>((static_cast<int32_t>(seed) >> 16) % 3000);
                b24[k] = b16[k] * 256;
            }
            n16->process(b16.data(), b16.data(), kFrames);
            n24->process(b24.data(), b24.data(), kFrames);
            for (size_t k = 0; k < b16.size(); ++k) {
                const int32_t diff = (b24[k] >> 8) - b16[k];
                ASSERT_TRUE(diff == 0 || diff == 1)
                    << "sample " << k << ": " << b16[k] << " vs " << b24[k];
            }
        }
    }
}

// Type 3: words that differ only in bits 0..7 give the same output, whose bits 0..7 are 0.
TEST(Process, Type3IgnoresAndClearsTheLowByte) {
    constexpr int kFrames = 24;
    const auto w = testSignal(3, 2, kFrames, 31u);
    CallerBlock a(3, w), b(3, w, true);
    for (auto& word : b.s32) word |= 0xFF;
    auto na = makeNormalizer(3), nb = makeNormalizer(3);
    na->process(a.data(), a.data(), kFrames);
    nb->process(b.data(), b.data(), kFrames);
    EXPECT_EQ(a.s32, b.s32);
    for (int32_t word : a.s32) EXPECT_EQ(word & 0xFF, 0);
}

// A frame count of 0 or less converts and processes nothing (the bias test still runs).
TEST(Process, NoFramesTouchesNoSamples) {
    for (int type : {0, 1, 2, 3}) {
        for (int frames : {0, -1, INT_MIN}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", frames " << frames);
            auto n = makeNormalizer(type, 6);
            const auto w = testSignal(type, 6, 4, 41u);
            CallerBlock in(type, w), out(type, testSignal(type, 6, 4, 42u));
            const CallerBlock in0 = in, out0 = out;
            EXPECT_EQ(n->process(in.data(), out.data(), frames), 1);
            EXPECT_TRUE(in == in0);
            EXPECT_TRUE(out == out0);
            EXPECT_EQ(n->getStereoStrategy()->getFrameCount(), 0u);
            EXPECT_EQ(n->getStereoStrategy()->getFrameCount24(), 0u);
        }
    }
}

// A block of more than PTRDIFF_MAX bytes (channels x frames x bytes per sample) cannot exist:
// process() returns 0 before reading, writing or testing anything, for every type and
// layout, instead of walking sample offsets that wrap.
struct HugeBlock {
    const char* name;
    int type;
    int channels;
    int frames;
};

void expectRefusedUntouched(const HugeBlock& c) {
    SCOPED_TRACE(c.name);
    auto n = makeNormalizer(c.type, c.channels);
    CallerBlock in(c.type, testSignal(c.type, 2, 4, 43u));
    CallerBlock out(c.type, testSignal(c.type, 2, 4, 44u));
    const CallerBlock in0 = in, out0 = out;
    EXPECT_EQ(n->process(in.data(), out.data(), c.frames), 0);
    EXPECT_TRUE(in == in0);
    EXPECT_TRUE(out == out0);
    EXPECT_TRUE(c.type == 0 ? n->isBiasCheckPending() : n->isBiasCheckPending24());
    EXPECT_EQ(n->getStereoStrategy()->getFrameCount(), 0u);
    EXPECT_EQ(n->getStereoStrategy()->getFrameCount24(), 0u);
}

// Beyond 2^63 bytes: only the 4-byte types can describe such a block with int counts.
TEST(Process, BlocksBeyondTheAddressSpaceReturnZero) {
    constexpr HugeBlock kCases[] = {
        {"type 1, INT_MAX^2 words", 1, INT_MAX, INT_MAX},
        {"type 3, INT_MAX^2 words", 3, INT_MAX, INT_MAX},
    };
    for (const HugeBlock& c : kCases) expectRefusedUntouched(c);
}

// With 32-bit pointers the limit is 2 GiB, and the blocks whose byte count wraps 32 bits to
// a small number are among those refused.
TEST(Process, BlocksBeyond32BitSizesReturnZero) {
    if (sizeof(void*) == 8) GTEST_SKIP() << "needs 32-bit pointers: these blocks fit 64-bit sizes";
    constexpr HugeBlock kCases[] = {
        {"type 0, 2^32 bytes (wraps 32 bits to 0)", 0, 1 << 20, 1 << 11},
        {"type 1, 2^32 + 4 bytes (wraps 32 bits to 4)", 1, (1 << 30) + 1, 1},
        {"type 3, 2^31 bytes", 3, 1 << 29, 1},
        {"type 0 in 7.1, 2^32 bytes", 0, 8, 1 << 28},
        {"type 1 in 5.1, 2^31 + 16 bytes", 1, 6, (1 << 28) / 3 + 1},
        {"type 2 in 7.1, 3 x 2^31 bytes", 2, 8, 1 << 28},
    };
    for (const HugeBlock& c : kCases) expectRefusedUntouched(c);
}

// An empty block needs no buffers: with null in and out, types 0, 1 and 3 succeed and run
// the pending bias test of their path (an empty block counts as biased), as type 2 does.
TEST(Process, EmptyBlockWithNullBuffersRunsTheBiasTest) {
    for (int type : {0, 1, 2, 3}) {
        for (int channels : {1, 2, 6}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels << " ch");
            auto n = makeNormalizer(type, channels, true);
            EXPECT_EQ(n->process(nullptr, nullptr, 0), 1);
            EXPECT_EQ(type == 0 ? n->isBiasCheckPending() : n->isBiasCheckPending24(), false);
            EXPECT_FALSE(type == 0 ? n->getFeaturePreFilter() : n->getFeaturePreFilter24());
        }
    }
}

}  // namespace
