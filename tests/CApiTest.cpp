// SPDX-License-Identifier: Apache-2.0
// The C interface: configuration and its checks, processing against the class API, reset,
// the tuning through the parser and apply, the status texts and the version.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hostplatform/HostLog.h>
#include <hostplatform/HostProperties.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"
#include "ThreadSupport.h"
#include "soundnormalizer.h"

namespace {

using android::SoundNormalizer_24DRC;

// Checks the C interface mainly by comparing its bytes with a second source: the class API set up
// with the same values, a second handle, or an earlier run. makeBlock builds its samples from a
// seed alone, so the same input can be rebuilt at will, also to prove that a call left it
// untouched. Calls that must fail are judged by their status and, where there is something to
// disturb, by what they leave unchanged. Handles sit in a unique_ptr that calls mav_sn_destroy, so
// a test that an ASSERT ends early still releases them.
struct HandleDeleter {
    void operator()(mav_sn_normalizer* h) const { mav_sn_destroy(h); }
};
using Handle = std::unique_ptr<mav_sn_normalizer, HandleDeleter>;

// EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
// function that returns one.
Handle create() {
    Handle h(mav_sn_create());
    EXPECT_NE(h, nullptr);
    return h;
}

// mav_sn_config_init also fills struct_size, without which mav_sn_configure refuses the struct.
mav_sn_config defaults() {
    mav_sn_config c;
    mav_sn_config_init(&c);
    return c;
}

// Types 1 and 3 both hold their 24 bits in a 32-bit word, hence 4.
int bytesPerSample(int type) { return type == 0 ? 2 : type == 2 ? 3 : 4; }

// A block of `frames` frames of `channels` samples in PCM type `type`: a loud sweep with
// zeros now and then, so the bias test keeps the pre-filter on.
std::vector<uint8_t> makeBlock(int type, int channels, int frames, uint32_t seed) {
    const size_t samples = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    std::vector<uint8_t> bytes(samples * static_cast<size_t>(bytesPerSample(type)));
    for (size_t k = 0; k < samples; ++k) {
        // Unsigned arithmetic, so the generator wraps modulo 2^32 and gives the same sequence on
        // each platform.
        seed = seed * 1664525u + 1013904223u;
        // The signed shift spreads values over -8388608..8388607. 97 leaves remainder 1 when
        // divided by 2, 6 or 8, so each zero falls one channel after the previous one: in stereo,
        // k = 0 is left and k = 97 is right.
        const int32_t v24 = (k % 97 == 0) ? 0 : static_cast<int32_t>(seed) >> 8;  // 24-bit
        switch (type) {
            case 0: {
                // Keeps the upper 16 of the 24 bits: 0x123456 becomes 0x1234.
                const auto v = static_cast<int16_t>(v24 >> 8);
                // memcpy, since the bytes live in a uint8_t vector that must not be accessed
                // through a pointer to a wider type.
                std::memcpy(&bytes[2 * k], &v, 2);
                break;
            }
            case 1: std::memcpy(&bytes[4 * k], &v24, 4); break;
            case 2:
                for (int b = 0; b < 3; ++b) {
                    // Least significant byte first: 0x123456 is stored as 56 34 12.
                    bytes[3 * k + static_cast<size_t>(b)] =
                        static_cast<uint8_t>(static_cast<uint32_t>(v24) >> (8 * b));
                }
                break;
            default: {
                // The sample goes into the upper 24 bits and the low byte is filled from the seed,
                // so the low byte is not simply zero. A seed of 0x12345678 gives v24 = 0x123456
                // and the word 0x12345678 again; at a forced zero only the low byte remains.
                const auto v =
                    static_cast<int32_t>(static_cast<uint32_t>(v24) << 8 | (seed & 0xFF));
                std::memcpy(&bytes[4 * k], &v, 4);
            }
        }
    }
    return bytes;
}

// The class API configured as mav_sn_configure configures a handle.
android::sp<SoundNormalizer_24DRC> classNormalizer(const mav_sn_config& c) {
    // A setting that mav_sn_configure passes on and that changes the sound needs its setter here
    // too, or the comparisons drift apart. max_frames and bias_check are not carried over.
    auto n = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    n->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(c.pcm_type));
    n->setNumChannels(c.channels);
    n->setSamplerate(c.sample_rate);
    n->setMakeupGainBias24(c.gain_bias24_db);
    n->setMakeupGain(c.makeup_gain_db);
    n->setFeaturePreFilter(c.pre_filter != 0);
    n->setLimiterThreshold(c.limiter_threshold);
    n->setLimiterSlope(c.limiter_slope);
    n->setCompressorThreshold(c.compressor_threshold);
    n->setCompressorSlope(c.compressor_slope);
    return n;
}

constexpr int kFrames = 256;
// More than one block, so that state carried from one call to the next is compared as well.
constexpr int kBlocks = 6;

TEST(CApi, ProcessMatchesTheClassApi) {
    struct Case {
        int type;
        int channels;
        int rate;
        int preFilter;
    };
    // Each of the four PCM types meets each of the four channel counts once; rate and pre-filter
    // vary along the way.
    constexpr Case kCases[] = {
        {0, 1, 48000, 0}, {0, 2, 44100, 1}, {0, 6, 48000, 1}, {0, 8, 48000, 0},
        {1, 1, 48000, 1}, {1, 2, 96000, 1}, {1, 6, 48000, 0}, {1, 8, 44100, 1},
        {2, 1, 44100, 0}, {2, 2, 48000, 1}, {2, 6, 48000, 1}, {2, 8, 48000, 0},
        {3, 1, 48000, 1}, {3, 2, 48000, 0}, {3, 6, 44100, 1}, {3, 8, 48000, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.channels << " ch, "
                                        << c.rate << " Hz, pre-filter " << c.preFilter);
        mav_sn_config config = defaults();
        config.pcm_type = c.type;
        config.channels = c.channels;
        config.sample_rate = c.rate;
        config.pre_filter = c.preFilter;
        config.makeup_gain_db = 9.0f;
        config.gain_bias24_db = 1.5f;
        config.compressor_threshold = 3000;
        config.compressor_slope = 0.5f;
        Handle h = create();
        ASSERT_EQ(mav_sn_configure(h.get(), &config), MAV_SN_OK);
        auto reference = classNormalizer(config);

        for (int b = 0; b < kBlocks; ++b) {
            // The seed moves with b, so no block repeats the one before it.
            const std::vector<uint8_t> in = makeBlock(c.type, c.channels, kFrames, 7u + b);
            std::vector<uint8_t> viaC(in.size()), viaClass = in;
            ASSERT_EQ(mav_sn_process(h.get(), in.data(), viaC.data(), kFrames), MAV_SN_OK);
            // The class works in place while the handle writes to a separate buffer, so equal
            // bytes also show that the two ways of calling agree. The class reports success as 1,
            // not 0.
            ASSERT_EQ(reference->process(viaClass.data(), viaClass.data(), kFrames), 1);
            EXPECT_EQ(viaC, viaClass) << "block " << b;
            // Building the block again from the same seed gives the bytes that `in` had before the
            // call.
            EXPECT_EQ(in, makeBlock(c.type, c.channels, kFrames, 7u + b)) << "in was written";
        }
    }
}

TEST(CApi, ConfigureRejectsBadSettingsAndChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, which is why NaN and
        // infinity arrive as arguments.
        void (*edit)(mav_sn_config&, float, float);
    };
    const Case kCases[] = {
        {"struct_size 0", [](mav_sn_config& c, float, float) { c.struct_size = 0; }},
        {"struct_size short of the first version",
         [](mav_sn_config& c, float, float) {
             // The first version ended where max_frames now begins; four bytes less cuts into its
             // last field.
             c.struct_size = offsetof(mav_sn_config, max_frames) - 4;
         }},
        {"max_frames -1", [](mav_sn_config& c, float, float) { c.max_frames = -1; }},
        {"pcm -1", [](mav_sn_config& c, float, float) { c.pcm_type = -1; }},
        {"pcm 4", [](mav_sn_config& c, float, float) { c.pcm_type = 4; }},
        {"channels 0", [](mav_sn_config& c, float, float) { c.channels = 0; }},
        {"channels -2", [](mav_sn_config& c, float, float) { c.channels = -2; }},
        {"channels 3", [](mav_sn_config& c, float, float) { c.channels = 3; }},
        {"channels 4", [](mav_sn_config& c, float, float) { c.channels = 4; }},
        {"channels 7", [](mav_sn_config& c, float, float) { c.channels = 7; }},
        {"channels 9", [](mav_sn_config& c, float, float) { c.channels = 9; }},
        {"rate 0", [](mav_sn_config& c, float, float) { c.sample_rate = 0; }},
        {"rate -48000", [](mav_sn_config& c, float, float) { c.sample_rate = -48000; }},
        {"gain nan", [](mav_sn_config& c, float n, float) { c.makeup_gain_db = n; }},
        {"bias inf", [](mav_sn_config& c, float, float i) { c.gain_bias24_db = i; }},
        {"limiter slope nan", [](mav_sn_config& c, float n, float) { c.limiter_slope = n; }},
        {"compressor slope -inf",
         [](mav_sn_config& c, float, float i) { c.compressor_slope = -i; }},
    };
    Handle h = create();
    mav_sn_config good = defaults();
    // Settings that differ from the defaults on which the bad configs are built, so a partly
    // applied bad config would show in the snapshot.
    good.pcm_type = 1;
    good.channels = 6;
    good.sample_rate = 48000;
    ASSERT_EQ(mav_sn_configure(h.get(), &good), MAV_SN_OK);
    mav_sn_config before = defaults();
    ASSERT_EQ(mav_sn_get_config(h.get(), &before), MAV_SN_OK);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        mav_sn_config bad = defaults();
        // A valid change next to the invalid one: it must not get through either, which requires
        // checking all fields before applying the first.
        bad.makeup_gain_db = 12.0f;
        c.edit(bad, nan, inf);
        EXPECT_EQ(mav_sn_configure(h.get(), &bad), MAV_SN_ERR_INVALID_ARGUMENT);
        mav_sn_config after = defaults();
        ASSERT_EQ(mav_sn_get_config(h.get(), &after), MAV_SN_OK);
        // A byte comparison covers all the fields, including ones this test does not name.
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    }
    EXPECT_EQ(mav_sn_configure(nullptr, &good), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_configure(h.get(), nullptr), MAV_SN_ERR_INVALID_ARGUMENT);
}

TEST(CApi, GetConfigReportsTheEffectiveSettings) {
    // One handle serves the whole test, so each later configure also has to replace what the
    // earlier ones left.
    Handle h = create();
    mav_sn_config c = defaults();
    ASSERT_EQ(mav_sn_get_config(h.get(), &c), MAV_SN_OK);
    mav_sn_config expected = defaults();
    EXPECT_EQ(std::memcmp(&c, &expected, sizeof c), 0) << "a new handle has the defaults";

    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(channels);
        mav_sn_config set = defaults();
        set.pcm_type = 3;
        set.channels = channels;
        set.sample_rate = 96000;
        set.pre_filter = 1;
        set.makeup_gain_db = 3.5f;
        set.gain_bias24_db = -2.0f;
        set.limiter_threshold = 20000;
        set.compressor_threshold = 2000;
        set.limiter_slope = 0.75f;
        set.compressor_slope = 0.25f;
        ASSERT_EQ(mav_sn_configure(h.get(), &set), MAV_SN_OK);
        mav_sn_config got = defaults();
        ASSERT_EQ(mav_sn_get_config(h.get(), &got), MAV_SN_OK);
        // pre_filter goes in as a plain 1 but is reported as one bit per path, so the expected
        // value is changed before the comparison.
        set.pre_filter = MAV_SN_PATH_16 | MAV_SN_PATH_24;
        EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
    }

    // A block whose samples never come near zero: the 24-bit bias test switches that
    // path's pre-filter off, and its test is no longer pending.
    std::vector<int32_t> biased(2 * 64, 4000000);
    mav_sn_config set = defaults();
    // Type 1 runs on the 24-bit path, so only that path sees the biased block.
    set.pcm_type = 1;
    set.pre_filter = 1;
    ASSERT_EQ(mav_sn_configure(h.get(), &set), MAV_SN_OK);
    ASSERT_EQ(mav_sn_process(h.get(), biased.data(), biased.data(), 64), MAV_SN_OK);
    mav_sn_config got = defaults();
    ASSERT_EQ(mav_sn_get_config(h.get(), &got), MAV_SN_OK);
    // The 16-bit path has processed nothing, so its pre-filter bit and its pending test both
    // remain.
    EXPECT_EQ(got.pre_filter, MAV_SN_PATH_16);
    EXPECT_EQ(got.bias_check, MAV_SN_PATH_16);
    // Arming again brings back the test, not the pre-filter (as initialize24 does).
    set.bias_check = MAV_SN_PATH_24;
    set.pre_filter = 0;
    ASSERT_EQ(mav_sn_configure(h.get(), &set), MAV_SN_OK);
    ASSERT_EQ(mav_sn_get_config(h.get(), &got), MAV_SN_OK);
    EXPECT_EQ(got.bias_check, MAV_SN_PATH_16 | MAV_SN_PATH_24);
    // The channel loop left -2 dB on this handle; configuring from the defaults has replaced it.
    EXPECT_EQ(got.gain_bias24_db, 0.0f);
}

// A caller built against a later, larger struct, and one that asks for a prefix only.
TEST(CApi, ConfigStructSizeLetsTheStructGrow) {
    Handle h = create();
    struct Larger {
        mav_sn_config config;
        int32_t laterField;
    } larger{};
    mav_sn_config_init(&larger.config);
    // Declares the extra field as part of the struct, as a caller with a newer header would. The
    // library must accept the larger size yet read and write only the part it knows.
    larger.config.struct_size = sizeof larger;
    larger.config.channels = 1;
    larger.laterField = 12345;
    EXPECT_EQ(mav_sn_configure(h.get(), &larger.config), MAV_SN_OK);
    ASSERT_EQ(mav_sn_get_config(h.get(), &larger.config), MAV_SN_OK);
    EXPECT_EQ(larger.config.channels, 1);
    EXPECT_EQ(larger.laterField, 12345) << "bytes beyond this version's struct were written";

    mav_sn_config prefix;
    // A recognisable fill in each byte: a field the call does not write reads 0x5A5A5A5A
    // afterwards.
    std::memset(&prefix, 0x5A, sizeof prefix);
    // The size ends right before sample_rate, so channels is still filled in and sample_rate must
    // keep the pattern.
    prefix.struct_size = offsetof(mav_sn_config, sample_rate);
    ASSERT_EQ(mav_sn_get_config(h.get(), &prefix), MAV_SN_OK);
    EXPECT_EQ(prefix.channels, 1);
    EXPECT_EQ(prefix.sample_rate, 0x5A5A5A5A);
    prefix.struct_size = 2;
    EXPECT_EQ(mav_sn_get_config(h.get(), &prefix), MAV_SN_ERR_INVALID_ARGUMENT);
}

TEST(CApi, ProcessRejectsBadArguments) {
    Handle h = create();
    int16_t block[2 * 16] = {};
    EXPECT_EQ(mav_sn_process(nullptr, block, block, 16), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_process(h.get(), nullptr, block, 16), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_process(h.get(), block, nullptr, 16), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_process(h.get(), block, block, -1), MAV_SN_ERR_INVALID_ARGUMENT);
    // Zero frames is a valid, empty block, unlike a negative count.
    EXPECT_EQ(mav_sn_process(h.get(), block, block, 0), MAV_SN_OK);
    EXPECT_EQ(mav_sn_reset(nullptr), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_get_config(nullptr, nullptr), MAV_SN_ERR_INVALID_ARGUMENT);
    // Neither call returns a status, so the check is only that null does not crash.
    mav_sn_destroy(nullptr);
    mav_sn_config_init(nullptr);
}

// With 32-bit pointers a block of more than 2 GiB cannot exist: refused as an invalid
// argument (not as a failed allocation), nothing read or written. With 64-bit pointers no
// configurable block reaches PTRDIFF_MAX bytes.
TEST(CApi, ProcessRejectsBlocksBeyond32BitSizes) {
    if (sizeof(void*) == 8) GTEST_SKIP() << "needs 32-bit pointers: every block fits 64-bit sizes";
    struct Case {
        int type;
        int channels;
        int frames;
    };
    constexpr Case kCases[] = {
        {MAV_SN_PCM_16, 2, 1 << 29},           // 2^31 bytes
        {MAV_SN_PCM_24_IN_32, 8, 1 << 27},     // 2^32 bytes: wraps 32 bits to 0
        {MAV_SN_PCM_24_PACKED, 6, 1 << 27},    // 9 x 2^28 bytes
        {MAV_SN_PCM_24_IN_UPPER, 1, 1 << 29},  // 2^31 bytes
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.channels << " ch, "
                                        << c.frames << " frames");
        Handle h = create();
        mav_sn_config config = defaults();
        config.pcm_type = c.type;
        config.channels = c.channels;
        ASSERT_EQ(mav_sn_configure(h.get(), &config), MAV_SN_OK);
        // The buffers hold just 64 bytes while the call claims gigabytes, so the refusal has to
        // come before the first sample is touched.
        std::vector<unsigned char> in(64, 0x11), out(64, 0x22);
        EXPECT_EQ(mav_sn_process(h.get(), in.data(), out.data(), c.frames),
                  MAV_SN_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(in, std::vector<unsigned char>(64, 0x11));
        EXPECT_EQ(out, std::vector<unsigned char>(64, 0x22));
    }
}

// Process, reset, process the same blocks again: the same output, as from a new handle.
TEST(CApi, ResetStartsAfreshWithTheLastConfiguration) {
    for (int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        mav_sn_config config = defaults();
        config.pcm_type = type;
        config.pre_filter = 1;
        config.sample_rate = 48000;
        Handle h = create();
        ASSERT_EQ(mav_sn_configure(h.get(), &config), MAV_SN_OK);
        mav_sn_tuning tuning{};
        // The third field is the makeup gain and the fifth the limiter threshold; they are read
        // back below as 12 and 9000.
        ASSERT_EQ(mav_sn_tuning_parse("2/true/12/true/9000/0.8/2500/0.6/false/2", &tuning, nullptr,
                                      nullptr),
                  MAV_SN_OK);
        // Applied after configure, so that a reset restoring only the configured values would give
        // different output.
        ASSERT_EQ(mav_sn_tuning_apply(h.get(), &tuning), MAV_SN_OK);

        auto run = [&] {
            std::vector<uint8_t> all;
            for (int b = 0; b < kBlocks; ++b) {
                // Two channels, matching the default that config leaves in place.
                std::vector<uint8_t> block = makeBlock(type, 2, kFrames, 99u + b);
                EXPECT_EQ(mav_sn_process(h.get(), block.data(), block.data(), kFrames), MAV_SN_OK);
                all.insert(all.end(), block.begin(), block.end());
            }
            return all;
        };
        const std::vector<uint8_t> first = run();
        ASSERT_EQ(mav_sn_reset(h.get()), MAV_SN_OK);
        // Equality needs whatever is carried between blocks, such as filter history and the
        // start-up gain, to return to its first state; the blocks themselves are the same, as
        // their seeds are.
        EXPECT_EQ(run(), first);
        mav_sn_config got = defaults();
        ASSERT_EQ(mav_sn_get_config(h.get(), &got), MAV_SN_OK);
        EXPECT_EQ(got.makeup_gain_db, 12.0f) << "the applied tuning survives the reset";
        EXPECT_EQ(got.limiter_threshold, 9000);
    }
}

// mav_sn_tuning_apply does what setParamToNormalizer does with the same value committed.
TEST(CApi, TuningApplyMatchesSetParamToNormalizer) {
    // The first two values have ten fields and differ in the last two. The third stops after eight
    // and holds unusual numbers and a NaN, yet still parses, so both routes must treat missing and
    // odd fields alike.
    const char* kValues[] = {
        "2/true/9.5/true/12000/0.9/3000/0.5/false/1.25",
        "2/true/9.5/true/12000/0.9/3000/0.5/true/2.5",
        "2/false/45/false/29/1.5/40000/nan",
    };
    for (const char* value : kValues) {
        SCOPED_TRACE(value);
        mav_sn_tuning tuning{};
        ASSERT_EQ(mav_sn_tuning_parse(value, &tuning, nullptr, nullptr), MAV_SN_OK);
        Handle h = create();
        ASSERT_EQ(mav_sn_tuning_apply(h.get(), &tuning), MAV_SN_OK);

        // Order matters: the property is set, readParamFromProperty takes it in, and only then can
        // setParamToNormalizer, which is handed no values, pass them to the object.
        property_set("product.mav.normalizer.param", value);
        bool active = false;
        ASSERT_TRUE(android::SoundNormalizerUtil::readParamFromProperty(&active));
        auto reference = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        ASSERT_TRUE(android::SoundNormalizerUtil::setParamToNormalizer(reference.get()));

        mav_sn_config got = defaults();
        ASSERT_EQ(mav_sn_get_config(h.get(), &got), MAV_SN_OK);
        EXPECT_EQ(got.makeup_gain_db, reference->getMakeupGain());
        EXPECT_EQ(got.gain_bias24_db, reference->getMakeupGainBias24());
        // The handle reports a mask of paths and the class a bool, so the mask is reduced to zero
        // or not.
        EXPECT_EQ(got.pre_filter != 0, reference->getFeaturePreFilter());
        EXPECT_EQ(got.limiter_threshold, reference->getLimiterThreshold());
        EXPECT_EQ(got.limiter_slope, reference->getLimiterSlope());
        EXPECT_EQ(got.compressor_threshold, reference->getCompressorThreshold());
        // NaN never compares equal, not even to itself, so this check passes for the third value
        // only if neither side stored the NaN.
        EXPECT_EQ(got.compressor_slope, reference->getCompressorSlope());

        std::vector<uint8_t> viaC = makeBlock(0, 2, kFrames, 5), viaClass = viaC;
        ASSERT_EQ(mav_sn_process(h.get(), viaC.data(), viaC.data(), kFrames), MAV_SN_OK);
        ASSERT_EQ(reference->process(viaClass.data(), viaClass.data(), kFrames), 1);
        EXPECT_EQ(viaC, viaClass);
    }
    // Properties outlive the test; removing this one keeps the last value from reaching tests that
    // run later in the process.
    mav::host::unsetProperty("product.mav.normalizer.param");

    Handle h = create();
    mav_sn_tuning bad{};
    bad.limiter_slope = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(mav_sn_tuning_apply(h.get(), &bad), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_tuning_apply(h.get(), nullptr), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_tuning_apply(nullptr, &bad), MAV_SN_ERR_INVALID_ARGUMENT);
}

// Separate handles on separate threads give what each gives alone.
TEST(CApi, HandlesOnSeparateThreads) {
    MAV_SN_SKIP_WITHOUT_THREADS();
    constexpr int kThreads = 4;
    // Runs on worker threads and returns a value, so it uses no ASSERT. A failure shortens the
    // result instead, which the checks at the end pick up.
    auto runOne = [](int type) {
        mav_sn_config config = defaults();
        config.pcm_type = type;
        Handle h(mav_sn_create());
        std::vector<uint8_t> all;
        if (!h || mav_sn_configure(h.get(), &config) != MAV_SN_OK) return all;
        for (int b = 0; b < 40; ++b) {
            std::vector<uint8_t> block = makeBlock(type, 2, kFrames, 3u + b);
            if (mav_sn_process(h.get(), block.data(), block.data(), kFrames) != MAV_SN_OK) break;
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    };
    // `together` gets its full size up front: each thread then assigns its own element and the
    // vector never moves while they run.
    std::vector<std::vector<uint8_t>> alone, together(kThreads);
    for (int i = 0; i < kThreads; ++i) alone.push_back(runOne(i));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value, because the loop goes on changing it while the thread starts.
        threads.emplace_back([&, i] { together[static_cast<size_t>(i)] = runOne(i); });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        // Without this, a type that failed both alone and in a thread would compare equal as two
        // empty vectors.
        EXPECT_FALSE(alone[static_cast<size_t>(i)].empty());
        EXPECT_EQ(together[static_cast<size_t>(i)], alone[static_cast<size_t>(i)]) << i;
    }
}

TEST(CApi, StatusTextsAndVersion) {
    struct Case {
        int status;
        const char* text;
    };
    constexpr Case kCases[] = {
        {MAV_SN_OK, "success"},
        {MAV_SN_ERR_INVALID_ARGUMENT, "invalid argument"},
        {MAV_SN_ERR_NO_MEMORY, "out of memory"},
        {MAV_SN_ERR_TUNING_EMPTY, "tuning value is empty"},
        {MAV_SN_ERR_TUNING_INCOMPLETE, "tuning value lacks a required field"},
        {-1, "unknown status"},
        {99, "unknown status"},
    };
    // Codes outside the known set must still give a text, never null.
    for (const Case& c : kCases) EXPECT_STREQ(mav_sn_strerror(c.status), c.text) << c.status;
    EXPECT_STREQ(mav_sn_version(), MAV_SN_TEST_PROJECT_VERSION);
}

// The x86 level: within what the CPU has, the one MAV_SN_X86_LEVEL names when the CPU has
// it, the same from every thread; and the names of the codes.
TEST(CApi, X86LevelIsTheRequestedOneWithinTheCpu) {
    struct Name {
        int level;
        const char* text;
    };
    constexpr Name kNames[] = {{MAV_SN_X86_NONE, "none"},
                               {MAV_SN_X86_SSE2, "sse2"},
                               {MAV_SN_X86_SSE41, "sse41"},
                               {MAV_SN_X86_AVX2, "avx2"},
                               {-1, "none"},
                               {4, "none"}};
    for (const Name& n : kNames) EXPECT_STREQ(mav_sn_x86_level_name(n.level), n.text) << n.level;

    const int cpu = mav_sn_x86_cpu_level();
    const int level = mav_sn_x86_level();
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_GE(cpu, MAV_SN_X86_SSE2);
    EXPECT_GE(level, MAV_SN_X86_SSE2);
#else
    EXPECT_EQ(cpu, MAV_SN_X86_NONE);
#endif
    EXPECT_LE(level, cpu);
    const char* request = std::getenv("MAV_SN_X86_LEVEL");
    // The CPU's own level is the expectation when the variable is unset or names no known level.
    int requested = cpu;
    for (const Name& n : kNames) {
        // Levels at or below MAV_SN_X86_NONE are passed over, so a request for "none" does not
        // count, and neither do the two out-of-range entries.
        if (request != nullptr && n.level > MAV_SN_X86_NONE && std::strcmp(request, n.text) == 0)
            requested = n.level;
    }
    // A request can lower the level but not raise it: on an AVX2 CPU "sse41" gives SSE41, while on
    // an SSE41 CPU "avx2" is cut back to SSE41.
    EXPECT_EQ(level, cpu == MAV_SN_X86_NONE ? MAV_SN_X86_NONE : std::min(requested, cpu))
        << "MAV_SN_X86_LEVEL=" << (request ? request : "(unset)");

#ifndef __EMSCRIPTEN__
    // -1 is no valid level, so a slot that a thread failed to fill would stand out. Each thread
    // writes only its own slot.
    std::vector<int> seen(8, -1);
    std::vector<std::thread> threads;
    for (int& s : seen) threads.emplace_back([&s] { s = mav_sn_x86_level(); });
    for (std::thread& t : threads) t.join();
    for (int s : seen) EXPECT_EQ(s, level);
#endif
}

// Type 2 through the buffer that max_frames reserves gives the bits of type 2 with its
// scratch array per call: mono, stereo, 5.1 and 7.1, blocks up to and beyond max_frames,
// distinct buffers and in place, with a curve change on the way.
TEST(CApi, PackedWithReservedBufferIsBitIdentical) {
    constexpr int kMax = 300;
    for (int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(channels);
        Handle plain = create();
        Handle reserved = create();
        mav_sn_config c;
        mav_sn_config_init(&c);
        c.pcm_type = MAV_SN_PCM_24_PACKED;
        c.channels = channels;
        c.sample_rate = 48000;
        c.pre_filter = 1;
        ASSERT_EQ(mav_sn_configure(plain.get(), &c), MAV_SN_OK);
        // From here the two handles differ in this one setting, which must not change a single
        // output byte.
        c.max_frames = kMax;
        ASSERT_EQ(mav_sn_configure(reserved.get(), &c), MAV_SN_OK);
        mav_sn_config got;
        mav_sn_config_init(&got);
        ASSERT_EQ(mav_sn_get_config(reserved.get(), &got), MAV_SN_OK);
        EXPECT_EQ(got.max_frames, kMax);
        uint32_t seed = 5u;
        int differing = 0;
        for (int b = 0; b < 40; ++b) {
            // Each fifth block has 317 frames, more than the reserved 300. The others stay within
            // 1..300: b = 3 gives 1 + 111 = 112 and b = 10 gives 1 + 370 % 300 = 71.
            const int frames = b % 5 == 4 ? kMax + 17 : 1 + (b * 37) % kMax;
            std::vector<uint8_t> in(static_cast<size_t>(3 * channels * frames));
            for (uint8_t& v : in) {
                seed = seed * 1664525u + 1013904223u;
                // Even blocks use full-range bytes 0..255; odd blocks use 0..31, whose samples are
                // positive and quieter.
                v = static_cast<uint8_t>(seed >> (b % 2 == 0 ? 24 : 27));
            }
            if (b == 20) {
                c.compressor_threshold = 2500;
                c.limiter_slope = 0.8f;
                // c is shared by both handles and still holds kMax, so it is cleared for the plain
                // one; otherwise both would use a reserved buffer and the comparison would prove
                // nothing.
                c.max_frames = 0;
                ASSERT_EQ(mav_sn_configure(plain.get(), &c), MAV_SN_OK);
                c.max_frames = kMax;
                ASSERT_EQ(mav_sn_configure(reserved.get(), &c), MAV_SN_OK);
            }
            // The two fills differ, so a byte that neither handle writes still counts as a
            // difference.
            std::vector<uint8_t> a(in.size(), 0x33), r(in.size(), 0x44);
            // Each third block runs in place. Since 3 and 5 share no factor, the blocks beyond
            // max_frames come in both forms: b = 4 with separate buffers, b = 9 in place.
            if (b % 3 == 0) {
                a = in;
                r = in;
                ASSERT_EQ(mav_sn_process(plain.get(), a.data(), a.data(), frames), MAV_SN_OK);
                ASSERT_EQ(mav_sn_process(reserved.get(), r.data(), r.data(), frames), MAV_SN_OK);
            } else {
                ASSERT_EQ(mav_sn_process(plain.get(), in.data(), a.data(), frames), MAV_SN_OK);
                ASSERT_EQ(mav_sn_process(reserved.get(), in.data(), r.data(), frames), MAV_SN_OK);
            }
            // Counts differing blocks, so that a mismatch is reported as one number and not as a
            // dump of the buffers.
            differing += a != r;
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
