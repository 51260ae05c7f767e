// SPDX-License-Identifier: Apache-2.0
// The LV2 and LADSPA plugins driven through their descriptors, as a host drives them
// (dlopen, instantiate, connect, activate, run), held sample for sample against the
// library driven directly with the same settings; and the shared conversions on their own.
#include <ProcessingStrategy_24DRC.h>
#include <SoundNormalizer_24DRC.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>
#include <utils/RefBase.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PluginControls.h"
#include "PortLayout.h"
#include "SampleQuantize.h"

namespace {

using namespace mav::plugin;

// --- conversions ------------------------------------------------------------------------

TEST(PluginConversion, EveryThresholdLevelSurvivesItsDbfs) {
    // Tries every level, because the dBFS value is narrowed to float on its way through a port and
    // must still round back to the level it came from.
    for (int level = kMinThresholdLevel; level <= kMaxThresholdLevel; ++level) {
        const auto db = static_cast<float>(thresholdDbfs(level));
        ASSERT_EQ(thresholdLevel(db), level) << db;
    }
}

TEST(PluginConversion, ThresholdEdges) {
    struct Case {
        float dbfs;
        int level;
    };
    // Besides the table's own defaults and ends, these cases hold the mapping to 30..32767: values
    // beyond an end, infinities included, stop at that end, and NaN gives the lowest level.
    const Case kCases[] = {
        {kControls[kCompressorThreshold].def, 4000},
        {kControls[kLimiterThreshold].def, 13500},
        {kControls[kCompressorThreshold].min, 30},
        {kControls[kLimiterThreshold].max, 32767},
        {-200.0f, 30},
        {12.0f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), 30},
        {std::numeric_limits<float>::quiet_NaN(), 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dbfs);
        EXPECT_EQ(thresholdLevel(c.dbfs), c.level);
    }
}

TEST(PluginConversion, SamplesRoundSaturateAndComeBackExactly) {
    // The 16-bit range is tried in full. The product in double is exact, so the second check needs
    // no tolerance: fromSample16 must give exactly s / 32768.
    for (int s = -32768; s <= 32767; ++s) {
        const auto v = static_cast<int16_t>(s);
        ASSERT_EQ(toSample16(fromSample16(v)), v);
        ASSERT_EQ(static_cast<double>(fromSample16(v)) * 32768.0, s);
    }
    // A stride of 251 samples the 24-bit range at about 67 thousand points. A float has 24
    // significant bits, so each of these values can be held exactly.
    for (int32_t s = -8388608; s <= 8388607; s += 251) {
        ASSERT_EQ(toSample24(fromSample24(s)), s);
        ASSERT_EQ(static_cast<double>(fromSample24(s)) * 8388608.0, s);
    }
    struct Case {
        float x;
        int16_t s16;
        int32_t s24;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Halves round away from zero: half a 16-bit step gives 1 or -1. The same input is 0.5 * 256 =
    // 128 steps at 24 bits, while 0.49 of a step gives 0 and 125.44, rounded to 125. Full scale
    // 1.0 would be 32768, one too many, so it saturates at 32767; NaN becomes silence.
    const Case kCases[] = {
        {1.0f, 32767, 8388607},
        {-1.0f, -32768, -8388608},
        {4.0f, 32767, 8388607},
        {-4.0f, -32768, -8388608},
        {nan, 0, 0},
        {0.0f, 0, 0},
        {0.5f / 32768, 1, 128},
        {-0.5f / 32768, -1, -128},
        {0.49f / 32768, 0, 125},
        {1.5f / 8388608, 0, 2},
        {-1.5f / 8388608, 0, -2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(toSample16(c.x), c.s16);
        EXPECT_EQ(toSample24(c.x), c.s24);
    }
}

// --- a host of the descriptors ----------------------------------------------------------

enum class Format { kLadspa, kLv2 };

// Forms the first part of the generated test names, so it may hold only characters that GoogleTest
// accepts there.
const char* formatName(Format f) { return f == Format::kLadspa ? "Ladspa" : "Lv2"; }

// Holds the descriptors of both plugins, indexed like kChannelSets. Each array has one slot more
// than there are sets, to keep what the entry function returns just past the end. If a library or
// its entry symbol cannot be loaded, the pointers stay null and the tests fail on them.
struct Library {
    void* handle = nullptr;
    const LADSPA_Descriptor* ladspa[kChannelSetCount + 1] = {};
    const LV2_Descriptor* lv2[kChannelSetCount + 1] = {};

    Library() {
        // RTLD_LOCAL: each plugin keeps its own copy of the library to itself.
        if (void* h = dlopen(LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
            auto entry =
                reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(h, "ladspa_descriptor"));
            // The bound is inclusive on purpose: the last call asks for the index after the final
            // set.
            for (unsigned long i = 0; entry && i <= kChannelSetCount; ++i) ladspa[i] = entry(i);
        }
        if (void* h = dlopen(LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
            auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(h, "lv2_descriptor"));
            for (uint32_t i = 0; entry && i <= kChannelSetCount; ++i) lv2[i] = entry(i);
        }
    }
};

const Library& library() {
    // Loaded once, on first use, and shared by all tests. The plugins are not closed again, so the
    // descriptor pointers stay valid as long as the program runs.
    static const Library lib;
    return lib;
}

size_t setIndex(int channels) {
    // A count that is not in the table gives 0, the same answer as for the first set, so the
    // result alone does not reveal a miss.
    for (size_t i = 0; i < kChannelSetCount; ++i) {
        if (kChannelSets[i].channels == channels) return i;
    }
    return 0;
}

TEST(PluginLibrary, EveryChannelSetHasADescriptorInBothFormats) {
    for (size_t i = 0; i < kChannelSetCount; ++i) {
        SCOPED_TRACE(kChannelSets[i].id);
        ASSERT_NE(library().ladspa[i], nullptr);
        ASSERT_NE(library().lv2[i], nullptr);
        EXPECT_EQ(std::string(library().ladspa[i]->Label),
                  std::string("soundnormalizer_") + kChannelSets[i].id);
        EXPECT_EQ(std::string(library().lv2[i]->URI),
                  std::string("urn:mav:soundnormalizer:") + kChannelSets[i].id);
    }
    // A host counts up from 0 until it gets a null, so the first index past the table must return
    // one.
    EXPECT_EQ(library().ladspa[kChannelSetCount], nullptr);
    EXPECT_EQ(library().lv2[kChannelSetCount], nullptr);
}

// The tuning as the plugins' controls and as the tool's settings.
struct Settings {
    float makeup = 6.0f;
    int16_t compLevel = 4000;
    float compSlope = 0.42f;
    int16_t limLevel = 13500;
    float limSlope = 1.0f;
    bool preFilter = false;
    float bias = 0.0f;
    // 0 selects 16-bit processing and 1 selects 24-bit samples in 32-bit integers.
    int path = 0;

    // The order is that of the control ports, since element c is connected to port c. Thresholds
    // leave here in dBFS while Reference takes the raw level; the round trip tested above makes
    // the two equal, so 4000 reaches both sides as 4000.
    std::array<float, kControlCount> controls() const {
        return {makeup,    static_cast<float>(thresholdDbfs(compLevel)),
                compSlope, static_cast<float>(thresholdDbfs(limLevel)),
                limSlope,  preFilter ? 1.0f : 0.0f,
                bias,      static_cast<float>(path)};
    }
};

// Every audio port buffer has this many frames, and run() relies on its input fitting. The longest
// block used here is 9000 frames, so raise this before adding a longer one.
constexpr uint32_t kMaxBlock = 10000;

// One plugin instance with its port buffers; both formats share the port order.
class Plugin {
public:
    // inPlace: each output port gets its input's buffer, as hosts may do.
    Plugin(Format format, int channels, double rate, bool inPlace = false)
        : mFormat(format), mChannels(channels), mInPlace(inPlace) {
        // Only one of mLadspa and mLv2 gets set, and the later calls choose the format by which
        // one is not null. When a descriptor or an instance is missing, the constructor returns
        // early and ok() reports false.
        const size_t index = setIndex(channels);
        if (format == Format::kLadspa) {
            mLadspa = library().ladspa[index];
            if (!mLadspa) return;
            mHandle = mLadspa->instantiate(mLadspa, static_cast<unsigned long>(rate));
        } else {
            mLv2 = library().lv2[index];
            if (!mLv2) return;
            // The bundle path leads nowhere and the feature list is null, so the plugin has to
            // start without either.
            mHandle = mLv2->instantiate(mLv2, rate, "/nonexistent/", nullptr);
        }
        if (!mHandle) return;
        // The buffers get their final size before connecting, because the ports keep raw pointers
        // into them. Resizing one later could leave a port pointing at freed memory.
        for (auto& b : mIn) b.assign(kMaxBlock, 0.0f);
        for (auto& b : mOut) b.assign(kMaxBlock, 0.0f);
        // Ports are numbered in one run: controls, meters, latency, audio inputs, audio outputs.
        // Both descriptors must use this same order, or data would land in the wrong port.
        uint32_t port = 0;
        for (uint32_t c = 0; c < kControlCount; ++c) connect(port++, &mControls[c]);
        for (uint32_t m = 0; m < PortLayout{channels}.meters(); ++m) {
            connect(port++, &mMeters[m]);
        }
        connect(port++, &mLatency);
        for (int c = 0; c < channels; ++c) connect(port++, mIn[static_cast<size_t>(c)].data());
        for (int c = 0; c < channels; ++c) {
            auto& buffer = inPlace ? mIn[static_cast<size_t>(c)] : mOut[static_cast<size_t>(c)];
            connect(port++, buffer.data());
        }
        // Activation comes last, when every port already has its buffer.
        activate();
    }
    ~Plugin() {
        if (!mHandle) return;
        if (mLadspa) mLadspa->cleanup(mHandle);
        if (mLv2) mLv2->cleanup(mHandle);
    }
    // A copy would share the handle and clean it up twice, and its ports would still point into
    // the members of the original.
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool ok() const { return mHandle != nullptr; }
    // Writes straight into the memory the control ports are connected to, so the plugin sees the
    // new values at its next run without any further call.
    void set(const Settings& s) { mControls = s.controls(); }
    void setControl(Control c, float v) { mControls[c] = v; }
    void activate() {
        if (mLadspa) mLadspa->activate(mHandle);
        if (mLv2) mLv2->activate(mHandle);
    }
    // Interleaved floats in, interleaved floats out.
    std::vector<float> run(const std::vector<float>& in) {
        const auto channels = static_cast<size_t>(mChannels);
        const size_t frames = in.size() / channels;
        // The ports carry one channel each, so frame i of channel c moves from in[i * channels +
        // c] to mIn[c][i], and the loop after the run does the reverse.
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < channels; ++c) mIn[c][i] = in[i * channels + c];
        }
        if (mLadspa) mLadspa->run(mHandle, frames);
        if (mLv2) mLv2->run(mHandle, static_cast<uint32_t>(frames));
        std::vector<float> out(in.size());
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < channels; ++c) {
                // With shared buffers the result has replaced the input, and mOut was never
                // connected.
                out[i * channels + c] = (mInPlace ? mIn : mOut)[c][i];
            }
        }
        return out;
    }
    float meter(int c) const { return mMeters[static_cast<size_t>(c)]; }
    float latency() const { return mLatency; }

private:
    void connect(uint32_t port, float* data) {
        if (mLadspa) mLadspa->connect_port(mHandle, port, data);
        if (mLv2) mLv2->connect_port(mHandle, port, data);
    }

    Format mFormat;
    int mChannels;
    bool mInPlace;
    const LADSPA_Descriptor* mLadspa = nullptr;
    const LV2_Descriptor* mLv2 = nullptr;
    void* mHandle = nullptr;
    std::array<float, kControlCount> mControls = Settings{}.controls();
    // The tests expect 0 or more here, so -1 shows a port that the plugin never wrote. The latency
    // starts at -1 for the same reason.
    std::array<float, 2> mMeters{-1.0f, -1.0f};
    float mLatency = -1.0f;
    std::array<std::vector<float>, kMaxChannels> mIn;
    std::array<std::vector<float>, kMaxChannels> mOut;
};

// The library driven directly, configured as the tool configures it, every setter applied
// at every change in the tuning reader's order.
class Reference {
public:
    // Starts with 16-bit samples; channel count and rate are fixed from here on, and set() changes
    // the sample type when the settings ask for the other path.
    Reference(int channels, int rate) : mChannels(channels) {
        mNormalizer->SetPCMtype(android::NORMALIZER_PCM_16_BIT);
        mNormalizer->setNumSampleLenPerCh(2);
        mNormalizer->setNumChannels(channels);
        mNormalizer->setSamplerate(rate);
    }
    void set(const Settings& s) {
        // Kept so that run() feeds the sample width that the normalizer was just told to expect.
        mPath = s.path;
        mNormalizer->SetPCMtype(s.path == 1 ? android::NORMALIZER_PCM_24_BIT_IN_32
                                            : android::NORMALIZER_PCM_16_BIT);
        mNormalizer->setMakeupGainBias24(s.bias);
        mNormalizer->setMakeupGain(s.makeup);
        mNormalizer->setFeaturePreFilter(s.preFilter);
        mNormalizer->setLimiterThreshold(s.limLevel);
        mNormalizer->setLimiterSlope(s.limSlope);
        mNormalizer->setCompressorThreshold(s.compLevel);
        mNormalizer->setCompressorSlope(s.compSlope);
    }
    // Interleaved floats in; the processed integers of the path out.
    std::vector<int32_t> run(const std::vector<float>& in) {
        const int frames = static_cast<int>(in.size()) / mChannels;
        std::vector<int32_t> out(in.size());
        if (frames == 0) return out;  // a host's empty run is no block at all
        // The 16-bit results are widened to int32_t so that both paths return the same type and
        // can be compared alike. The 24-bit branch needs no second buffer and works in out itself.
        if (mPath == 0) {
            std::vector<int16_t> buf(in.size());
            for (size_t i = 0; i < in.size(); ++i) buf[i] = toSample16(in[i]);
            mNormalizer->process(buf.data(), buf.data(), frames);
            for (size_t i = 0; i < in.size(); ++i) out[i] = buf[i];
        } else {
            for (size_t i = 0; i < in.size(); ++i) out[i] = toSample24(in[i]);
            mNormalizer->process(out.data(), out.data(), frames);
        }
        return out;
    }
    int path() const { return mPath; }

private:
    int mChannels;
    int mPath = 0;
    android::sp<android::SoundNormalizer_24DRC> mNormalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
};

// A music-like test signal: two tones per channel under a slow swell that crosses both
// thresholds, with a little noise; 24-bit values as floats.
std::vector<float> signal(int channels, size_t frames, size_t start, double level = 1.0) {
    std::vector<float> out(frames * static_cast<size_t>(channels));
    // The seed depends only on start, so the same arguments give the same signal every time. The
    // tones and the swell continue from block to block through start; the noise begins anew with
    // each block.
    uint32_t noise = 12345u + static_cast<uint32_t>(start);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(start + i) / 48000.0;
        // The swell moves between 0.05 and 0.95. At 0.7 Hz it first peaks after about 0.36 s, or
        // 17143 frames, so short blocks near frame 0 are quiet.
        const double swell = 0.05 + 0.9 * std::fabs(std::sin(2.0 * M_PI * 0.7 * t));
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits of the generator become a value from -0.005 up to 0.005.
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
            const double f = 330.0 + 110.0 * c;
            // With level 1 the peak stays below 0.95 * 0.9 + 0.005 = 0.86, so the signal itself
            // does not clip.
            const double v =
                level * swell * (0.6 * std::sin(2 * M_PI * f * t) + 0.3 * std::sin(5.1 * f * t)) +
                n;
            // Rounding to whole 24-bit steps here means that a later toSample24 gets back exactly
            // the same integer.
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                fromSample24(toSample24(static_cast<float>(v)));
        }
    }
    return out;
}

// Turns plugin output into the integers that Reference returns: 0.5 becomes 16384 on path 0 and
// 4194304 on path 1. A value between two steps fails the check, since the cast would otherwise
// hide the difference.
std::vector<int32_t> asIntegers(const std::vector<float>& out, int path) {
    const double scale = path == 1 ? 8388608.0 : 32768.0;
    std::vector<int32_t> v(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const double x = static_cast<double>(out[i]) * scale;
        v[i] = static_cast<int32_t>(x);
        EXPECT_EQ(static_cast<double>(v[i]), x) << "not a whole step at " << i;
    }
    return v;
}

// A null settings pointer keeps the previous settings. The pointer is not owned, so its target
// must outlive the run of the steps.
struct Step {
    uint32_t frames;
    const Settings* settings;  // applied before the block, when set
};

const Settings kDefault;
// The values follow the field order of Settings. kOther24 differs from this set only in the path
// and kNoPreFilter only in the pre-filter, so a change between them tests that one control.
const Settings kOther{9.0f, 3000, 0.5f, 12000, 0.9f, true, 1.5f, 0};
const Settings kOtherLouder{14.0f, 2000, 0.7f, 9000, 1.0f, true, -2.0f, 0};
const Settings kOther24{9.0f, 3000, 0.5f, 12000, 0.9f, true, 1.5f, 1};
const Settings kNoPreFilter{9.0f, 3000, 0.5f, 12000, 0.9f, false, 1.5f, 0};

// Each test runs once for every pairing of format and channel count listed at the instantiation
// below.
class PluginAgainstLibrary : public ::testing::TestWithParam<std::tuple<Format, int /*channels*/>> {
protected:
    Format format() const { return std::get<0>(GetParam()); }
    int channels() const { return std::get<1>(GetParam()); }

    // Runs the steps through a plugin and the reference and compares every sample.
    void expectSame(const std::vector<Step>& steps, double rate = 48000.0) {
        Plugin plugin(format(), channels(), rate);
        ASSERT_TRUE(plugin.ok());
        Reference reference(channels(), static_cast<int>(rate));
        // The plugin's controls start from Settings{} too, so both sides agree even when the first
        // step brings no settings.
        reference.set(kDefault);
        size_t at = 0;
        for (size_t k = 0; k < steps.size(); ++k) {
            const Step& step = steps[k];
            if (step.settings) {
                plugin.set(*step.settings);
                reference.set(*step.settings);
            }
            // The position carries on from block to block, so the steps form one continuous
            // passage and state kept between blocks matters to the result.
            const std::vector<float> in = signal(channels(), step.frames, at);
            const auto got = asIntegers(plugin.run(in), reference.path());
            const auto want = reference.run(in);
            // Stops at the first block that differs, because the processing state has diverged by
            // then and later blocks would say nothing new.
            ASSERT_EQ(got, want) << "block " << k << " at frame " << at;
            at += step.frames;
        }
    }
};

// The first step is empty but brings settings, which must be in force for the single frame after
// it. With 4096-frame chunks, 4097 leaves a chunk of one frame and 9000 makes two full chunks and
// one of 808.
TEST_P(PluginAgainstLibrary, BlocksOfAnySizeWithControlChangesBetweenThem) {
    // Sizes across the plugins' 4096-frame chunks, empty blocks, and changes of every kind
    // (gain, curve, pre-filter off and on, the path and back) between blocks.
    expectSame({{0, &kOther},
                {1, nullptr},
                {480, nullptr},
                {4097, nullptr},
                {0, nullptr},
                {9000, &kOtherLouder},
                {64, &kNoPreFilter},
                {333, &kOther},
                {2048, &kOther24},
                {5000, nullptr},
                {100, &kOther},
                {1500, nullptr}});
}

TEST_P(PluginAgainstLibrary, EachControlChangedAloneTakesEffect) {
    // One control at a time away from kOther and back, on both paths, so a setter that
    // is skipped or called for the wrong control shows.
    std::vector<Settings> variants;
    for (int path : {0, 1}) {
        Settings base = kOther;
        base.path = path;
        variants.push_back(base);
        // The seven fields are all of Settings except the path, which the outer loop varies. This
        // makes 2 * (1 + 7 * 2) = 30 steps, or 1.5 s of signal, enough for quiet and loud
        // passages.
        for (int field = 0; field < 7; ++field) {
            Settings v = base;
            switch (field) {
                case 0: v.makeup = 2.5f; break;
                case 1: v.compLevel = 1500; break;
                case 2: v.compSlope = 0.9f; break;
                case 3: v.limLevel = 6000; break;
                case 4: v.limSlope = 0.3f; break;
                case 5: v.preFilter = false; break;
                case 6: v.bias = 6.0f; break;
            }
            variants.push_back(v);
            // Returning to the base after each variant keeps the changes apart and tests the way
            // back as well.
            variants.push_back(base);
        }
    }
    std::vector<Step> steps;
    // The pointers are taken only once variants is complete, since a push_back could move its
    // elements.
    for (const Settings& v : variants) steps.push_back({2400, &v});
    expectSame(steps);
}

TEST_P(PluginAgainstLibrary, DefaultControlsAreTheBuiltInTuning) {
    // Neither step brings settings, so the plugin runs on its initial control values and the
    // reference on kDefault.
    expectSame({{4800, nullptr}, {4800, nullptr}});
}

TEST_P(PluginAgainstLibrary, RatesTheLibraryIgnoresLeaveItsOwnRate) {
    // 0 (and what a LADSPA host cannot even pass) behave as the library's 44100 Hz.
    for (double rate : {0.0, -48000.0}) {
        SCOPED_TRACE(rate);
        Plugin plugin(format(), channels(), rate);
        Plugin at44100(format(), channels(), 44100.0);
        ASSERT_TRUE(plugin.ok());
        for (Plugin* p : {&plugin, &at44100}) p->set(kOther);
        const auto in = signal(channels(), 6000, 0);
        EXPECT_EQ(plugin.run(in), at44100.run(in));
    }
    // And the rate reaches the library: 48000 Hz and 44100 Hz differ.
    Plugin a(format(), channels(), 48000.0), b(format(), channels(), 44100.0);
    a.set(kOther);
    b.set(kOther);
    const auto in = signal(channels(), 6000, 0);
    // Without this check, a plugin that ignored every rate would pass the loop above.
    EXPECT_NE(a.run(in), b.run(in));
}

TEST_P(PluginAgainstLibrary, InPlaceBuffersGiveTheSameResult) {
    Plugin inPlace(format(), channels(), 48000.0, true), apart(format(), channels(), 48000.0);
    ASSERT_TRUE(inPlace.ok());
    inPlace.set(kOther);
    apart.set(kOther);
    // Each block is longer than 4096 frames, so a plugin that works in chunks must not overwrite
    // input it still has to read. The second block also checks the state carried over.
    for (size_t at : {0u, 5000u}) {
        const auto in = signal(channels(), 5000, at);
        EXPECT_EQ(inPlace.run(in), apart.run(in));
    }
}

TEST_P(PluginAgainstLibrary, ActivateStartsOver) {
    Plugin plugin(format(), channels(), 48000.0);
    ASSERT_TRUE(plugin.ok());
    plugin.set(kOther);
    const auto in = signal(channels(), 7000, 0);
    const auto first = plugin.run(in);
    const auto later = plugin.run(in);
    EXPECT_NE(first, later);  // the start-up ramp is over
    // Nothing is connected or set again afterwards: activation must clear the processing history
    // but keep the ports and the control values.
    plugin.activate();
    EXPECT_EQ(plugin.run(in), first);
}

TEST_P(PluginAgainstLibrary, EmptyRunDoesNotTakeTheBiasTest) {
    // The pre-filter's bias test looks at the first block it is given. An empty block has
    // no sample near zero, so a test on it would switch the pre-filter off; the plugin
    // must leave the test to the first block with samples.
    Plugin withEmpty(format(), channels(), 48000.0), plain(format(), channels(), 48000.0);
    Plugin filterOff(format(), channels(), 48000.0);
    ASSERT_TRUE(withEmpty.ok());
    withEmpty.set(kOther);
    plain.set(kOther);
    filterOff.set(kNoPreFilter);
    withEmpty.run({});
    const std::vector<float> in = signal(channels(), 4000, 0);
    const auto out = withEmpty.run(in);
    EXPECT_EQ(out, plain.run(in));
    // Shows that the pre-filter is audible in this signal; otherwise the equality above would hold
    // even with the filter switched off.
    EXPECT_NE(out, filterOff.run(in));
}

TEST_P(PluginAgainstLibrary, TwoInstancesKeepTheirOwnState) {
    Plugin a(format(), channels(), 48000.0), b(format(), channels(), 48000.0);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    Reference ra(channels(), 48000), rb(channels(), 48000);
    a.set(kOther);
    ra.set(kOther);
    b.set(kOtherLouder);
    rb.set(kOtherLouder);
    size_t at = 0;
    // The two instances take turns on the same input with different settings, so any state they
    // shared would pull at least one of them away from its reference.
    for (uint32_t frames : {480u, 1000u, 4800u, 7u}) {
        const auto in = signal(channels(), frames, at);
        const auto outA = asIntegers(a.run(in), 0);
        const auto outB = asIntegers(b.run(in), 0);
        EXPECT_EQ(outA, ra.run(in));
        EXPECT_EQ(outB, rb.run(in));
        at += frames;
    }
}

TEST_P(PluginAgainstLibrary, ControlsOutsideTheirRangeAreHeldToIt) {
    Plugin wild(format(), channels(), 48000.0), held(format(), channels(), 48000.0);
    ASSERT_TRUE(wild.ok());
    wild.set(kOther);
    held.set(kOther);
    // Each pair gives one instance an unusable value and the other the value it must turn into:
    // 100 becomes 30, NaN becomes the control's default, and path 7 becomes path 1.
    wild.setControl(kMakeupGain, 100.0f);
    held.setControl(kMakeupGain, 30.0f);
    wild.setControl(kCompressorSlope, std::numeric_limits<float>::quiet_NaN());
    held.setControl(kCompressorSlope, kControls[kCompressorSlope].def);
    wild.setControl(kPath, 7.0f);
    held.setControl(kPath, 1.0f);
    const auto in = signal(channels(), 3000, 0);
    EXPECT_EQ(wild.run(in), held.run(in));
}

TEST_P(PluginAgainstLibrary, MetersShowGainReductionAndNoLatency) {
    Plugin plugin(format(), channels(), 48000.0);
    ASSERT_TRUE(plugin.ok());
    // Silence needs no gain reduction, so the meters must read exactly 0, which also proves that
    // the ports were written.
    plugin.run(std::vector<float>(static_cast<size_t>(channels()) * 480, 0.0f));
    const int meters = channels() == 1 ? 1 : 2;
    for (int c = 0; c < meters; ++c) EXPECT_EQ(plugin.meter(c), 0.0f);
    EXPECT_EQ(plugin.latency(), 0.0f);
    // Full-scale tones lie far above the limiter threshold (about -7.7 dBFS).
    std::vector<float> loud(static_cast<size_t>(channels()) * 4800);
    // In stereo i / 2 is the frame number, which gives a square wave of 20 frames up and 20 down,
    // 1200 Hz at this rate. Other channel counts get another pattern at the same level, about -0.1
    // dBFS.
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 2) % 40 < 20 ? 0.99f : -0.99f;
    plugin.run(loud);
    for (int c = 0; c < meters; ++c) {
        // Gain reduction is reported as a positive number of dB.
        EXPECT_GT(plugin.meter(c), 3.0f) << c;
        EXPECT_LE(plugin.meter(c), 96.0f) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(, PluginAgainstLibrary,
                         ::testing::Combine(::testing::Values(Format::kLadspa, Format::kLv2),
                                            ::testing::Values(1, 2, 6, 8)),
                         [](const auto& p) {
                             // Joins the format name and the set's id. The names must be unique,
                             // so each channel count above needs its own entry in kChannelSets.
                             return std::string(formatName(std::get<0>(p.param))) +
                                    kChannelSets[setIndex(std::get<1>(p.param))].id;
                         });

TEST(LadspaDescriptor, PortsFollowTheControlTable) {
    for (const ChannelSet& set : kChannelSets) {
        SCOPED_TRACE(set.id);
        const LADSPA_Descriptor* d = library().ladspa[setIndex(set.channels)];
        ASSERT_NE(d, nullptr);
        const auto ch = static_cast<unsigned long>(set.channels);
        const unsigned long meters = ch == 1 ? 1 : 2;
        // One meter for mono and two for the rest, one latency port, then an input and an output
        // per channel: stereo has 2 + 1 + 4 = 7 ports after the controls.
        ASSERT_EQ(d->PortCount, kControlCount + meters + 1 + 2 * ch);
        for (uint32_t c = 0; c < kControlCount; ++c) {
            SCOPED_TRACE(kControls[c].symbol);
            EXPECT_EQ(d->PortDescriptors[c], LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL);
            EXPECT_STREQ(d->PortNames[c], kControls[c].name);
            const LADSPA_PortRangeHint& h = d->PortRangeHints[c];
            // A toggled control carries its default and nothing else; the others are bounded.
            const bool toggled = LADSPA_IS_HINT_TOGGLED(h.HintDescriptor);
            EXPECT_EQ(toggled, c == kPreFilter);
            EXPECT_EQ(LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) != 0, !toggled);
            EXPECT_EQ(LADSPA_IS_HINT_BOUNDED_ABOVE(h.HintDescriptor) != 0, !toggled);
            if (toggled) {
                // The default is stored in bits of the same hint word, so they are masked out
                // before the comparison.
                EXPECT_EQ(h.HintDescriptor & ~LADSPA_HINT_DEFAULT_MASK, LADSPA_HINT_TOGGLED);
            }
            EXPECT_TRUE(LADSPA_IS_HINT_HAS_DEFAULT(h.HintDescriptor));
            EXPECT_EQ(h.LowerBound, kControls[c].min);
            EXPECT_EQ(h.UpperBound, kControls[c].max);
        }
        // Every output control has a default, as sox asks one of each port it is not given.
        for (unsigned long p = kControlCount; p <= kControlCount + meters; ++p) {
            EXPECT_EQ(d->PortDescriptors[p], LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL);
            EXPECT_TRUE(LADSPA_IS_HINT_HAS_DEFAULT(d->PortRangeHints[p].HintDescriptor));
        }
        EXPECT_STREQ(d->PortNames[kControlCount + meters], "latency");
        for (unsigned long p = kControlCount + meters + 1; p < d->PortCount; ++p) {
            // The first ch audio ports are inputs and the remaining ones outputs.
            const bool input = p < kControlCount + meters + 1 + ch;
            EXPECT_EQ(d->PortDescriptors[p],
                      (input ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT) | LADSPA_PORT_AUDIO);
        }
    }
    // Hosts find LADSPA plugins by this number. As the IDs follow the table order, a set inserted
    // in the middle would renumber those after it.
    for (size_t i = 1; i < kChannelSetCount; ++i) {
        EXPECT_EQ(library().ladspa[i]->UniqueID, library().ladspa[0]->UniqueID + i);
    }
}

}  // namespace
