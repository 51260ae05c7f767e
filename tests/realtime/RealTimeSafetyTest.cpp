// SPDX-License-Identifier: Apache-2.0
// What the README claims for the audio path, checked by the preloaded interposer
// (RtInterposer.cpp): while it is armed around a call, the call makes no allocation or
// release, takes no lock, waits on no condition variable or semaphore and makes no system
// call through libc. Armed around process() and mav_sn_process for PCM types 0, 1 and 3, type
// 2 with its buffer reserved by mav_sn_configure, mav_sn_configure and mav_sn_tuning_apply
// with a new curve, every setter, setParamToNormalizer, and the LV2 and LADSPA run() with a
// control changed in every block. Each armed region covers many blocks after a curve change,
// so the gain tables' steps are inside it.
//
// MAV_SN_RT_PLANT=alloc|lock|write plants that call inside every armed region: the CTest
// entries RealTimeSafety.planted.* expect this program to fail then.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <utils/RefBase.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"
#include "soundnormalizer.h"

#ifdef MAV_SN_RT_PLUGINS
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include "PluginControls.h"
#include "PortLayout.h"
#endif

namespace {

// The control functions are looked up by name at run time, so this program links without the
// interposer and a missing preload shows as null pointers. loaded() asks for all four, which lets
// later code call them unchecked.
struct Interposer {
    void (*arm)(int) = nullptr;
    unsigned long (*violations)() = nullptr;
    const char* (*first)() = nullptr;
    void (*reset)() = nullptr;
    bool loaded() const { return arm && violations && first && reset; }
};

// The lookup runs once, when SetUp first calls this, and later calls return the same resolved
// pointers. SetUp precedes every test body, so dlsym, which may allocate, never runs inside an
// armed region.
const Interposer& interposer() {
    static const Interposer i = [] {
        Interposer r;
        // RTLD_DEFAULT searches the global scope, where an LD_PRELOAD library sits; without it
        // dlsym gives null.
        r.arm = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "mav_sn_rt_arm"));
        r.violations =
            reinterpret_cast<unsigned long (*)()>(dlsym(RTLD_DEFAULT, "mav_sn_rt_violations"));
        r.first =
            reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "mav_sn_rt_first_violation"));
        r.reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "mav_sn_rt_reset"));
        return r;
    }();
    return i;
}

// Through volatile pointers, so that the compiler keeps the planted calls.
void* (*volatile gMalloc)(size_t) = std::malloc;
void (*volatile gFree)(void*) = std::free;
int (*volatile gLock)(pthread_mutex_t*) = pthread_mutex_lock;
int (*volatile gUnlock)(pthread_mutex_t*) = pthread_mutex_unlock;
ssize_t (*volatile gWrite)(int, const void*, size_t) = write;

// Makes the one forbidden call named by MAV_SN_RT_PLANT. The variable is read once and kept for
// the process; if it is unset or holds another word, nothing is planted.
void plant() {
    static const char* what = std::getenv("MAV_SN_RT_PLANT");
    if (what == nullptr) return;
    // Counts twice, as malloc and then free, and the first name recorded is "malloc".
    if (std::strcmp(what, "alloc") == 0) gFree(gMalloc(16));
    if (std::strcmp(what, "lock") == 0) {
        // The static initializer sets the mutex up without a call, so only the lock and unlock
        // below are recorded.
        static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        gLock(&m);
        gUnlock(&m);
    }
    // Descriptor -1 and length 0 write nothing anywhere. The wrapper notes the call before
    // forwarding it, so the failing result does not matter.
    if (std::strcmp(what, "write") == 0) (void)gWrite(-1, "", 0);
}

class RealTime : public ::testing::Test {
protected:
    // Without the interposer the counts would mean nothing, so each test is skipped. With
    // MAV_SN_RT_REQUIRED set it fails instead, so a run that was meant to have the preload cannot
    // pass by skipping. Either outcome in SetUp keeps the test body from running.
    void SetUp() override {
        if (!interposer().loaded()) {
            if (std::getenv("MAV_SN_RT_REQUIRED") != nullptr) {
                FAIL() << "the interposer is not loaded (LD_PRELOAD)";
            }
            GTEST_SKIP() << "run with LD_PRELOAD=<libmav_sn_rt_interposer.so> (CTest does)";
        }
    }
    // Runs f armed, and expects no call the interposer sees.
    static void expectClean(const std::string& what, const std::function<void()>& f) {
        // Only the calling thread is armed, while the violation count is shared by the whole
        // process. Work that f handed to another thread would therefore go unseen. The caller
        // builds both the string and the std::function before arming, so their own allocations are
        // not counted.
        const Interposer& i = interposer();
        i.reset();
        i.arm(1);
        f();
        // Runs after f but still armed, so a planted call is counted in every region even when f
        // itself makes none.
        plant();
        // Disarm before the check: a failing EXPECT builds its message on the heap and would add
        // violations of its own.
        i.arm(0);
        EXPECT_EQ(i.violations(), 0u) << what << ": first " << i.first();
    }
};

// The interposer itself: what it sees while armed, and nothing while disarmed.
TEST_F(RealTime, InterposerSeesAllocationLockAndWrite) {
    // This test makes forbidden calls on purpose and does not go through expectClean, so it has
    // nothing to add to a planted run.
    if (std::getenv("MAV_SN_RT_PLANT") != nullptr) GTEST_SKIP() << "planted run";
    const Interposer& i = interposer();
    // name must match the string the interposer notes for the first call made by the lambda; later
    // calls, such as the free after malloc, only raise the count.
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    const Case kCases[] = {
        {"malloc", [] { gFree(gMalloc(16)); }},
        {"operator new", [] { delete new std::vector<int>(3); }},
        {"pthread_mutex_lock", [] { gLock(&m), gUnlock(&m); }},
        {"write", [] { (void)gWrite(-1, "", 0); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.call();  // disarmed: not seen
        // The interposer stores a name only when the count leaves zero, so the name left by the
        // previous case has to be cleared here for the comparison of first() below to hold.
        i.reset();
        c.call();
        EXPECT_EQ(i.violations(), 0u);
        i.arm(1);
        c.call();
        i.arm(0);
        // At least one, not exactly one: the malloc case notes malloc and free, the mutex case
        // lock and unlock, and write just one call.
        EXPECT_GE(i.violations(), 1u);
        EXPECT_STREQ(i.first(), c.name);
    }
}

constexpr int kFrames = 256;
// 48 blocks of 256 frames are 12288 frames, or 256 ms at 48 kHz. The loops also derive their
// parameter values from the block index, so raising this widens those ranges, some of which are
// cast to 16 bits.
constexpr int kBlocks = 48;  // more than a table's steps after a change

// Samples of every format at a level that reaches both thresholds (24-bit words, 16-bit
// words, packed bytes), with a zero first so that the bias test keeps the pre-filter on.
std::vector<unsigned char> block(int type, int channels) {
    // Bytes per sample: two for type 0, three for type 2, four for types 1 and 3.
    const int bytes = type == 0 ? 2 : type == 2 ? 3 : 4;
    std::vector<unsigned char> b(static_cast<size_t>(kFrames * channels * bytes));
    uint32_t seed = 7u;
    for (size_t k = 1; k < b.size() / static_cast<size_t>(bytes); ++k) {
        // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same samples on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        // The signed shift keeps the sign, giving -4194304 to 4194303, half of the 24-bit full
        // scale.
        const int32_t v = static_cast<int32_t>(seed) >> 9;  // 23 bits
        // Scales the same level to each format: v = 4194303 becomes 16383 for type 0 and
        // 1073741568 for type 3, and stays as it is for types 1 and 2. The cast comes before the
        // left shift so that negative values are shifted as unsigned.
        const uint32_t w = type == 0   ? static_cast<uint32_t>(v >> 8)
                           : type == 3 ? static_cast<uint32_t>(v) << 8
                                       : static_cast<uint32_t>(v);
        // Stores the low byte first. For type 2 the word 0x00123456 becomes 56 34 12; the dropped
        // top byte is only sign extension, as v fits in 24 bits.
        for (int i = 0; i < bytes; ++i) {
            b[k * static_cast<size_t>(bytes) + static_cast<size_t>(i)] =
                static_cast<unsigned char>(w >> (8 * i));
        }
    }
    return b;
}

// Each combination gets its own handle, configured and run for one block while disarmed. The three
// armed regions then share that handle, so each starts from the curve and filter state the
// previous one left.
TEST_F(RealTime, CApiProcessConfigureAndTuning) {
    for (int type : {0, 1, 2, 3}) {
        for (int channels : {1, 2, 6, 8}) {
            if (type == 2 && channels == 1) continue;
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels << " ch");
            mav_sn_normalizer* h = mav_sn_create();
            ASSERT_NE(h, nullptr);
            mav_sn_config c;
            mav_sn_config_init(&c);
            c.pcm_type = type;
            c.channels = channels;
            c.sample_rate = 48000;
            c.pre_filter = 1;
            c.max_frames = kFrames;  // type 2: the working buffer reserved here
            ASSERT_EQ(mav_sn_configure(h, &c), MAV_SN_OK);
            std::vector<unsigned char> in = block(type, channels), out(in.size());
            ASSERT_EQ(mav_sn_process(h, in.data(), out.data(), kFrames), MAV_SN_OK);
            // Results are counted inside the armed lambdas and checked after the last one, because
            // a failing gtest assertion in there would allocate and be reported as a violation of
            // the library.
            int failures = 0;
            expectClean("mav_sn_process", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    failures += mav_sn_process(h, in.data(), out.data(), kFrames) != MAV_SN_OK;
                    // Types other than 2 are also processed in place, with the output of the call
                    // above as both input and output.
                    if (type != 2) {
                        failures += mav_sn_process(h, out.data(), out.data(), kFrames) != MAV_SN_OK;
                    }
                }
            });
            expectClean("mav_sn_configure with a new curve, then blocks", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    // The threshold goes from 2000 to 4350 and the slope from 0.50 to 0.97, so
                    // every configure call brings a curve different from the last. The other
                    // fields, max_frames among them, keep their values from the disarmed
                    // configure.
                    c.compressor_threshold = static_cast<int16_t>(2000 + 50 * b);
                    c.limiter_slope = 0.5f + 0.01f * static_cast<float>(b);
                    failures += mav_sn_configure(h, &c) != MAV_SN_OK;
                    failures += mav_sn_process(h, in.data(), out.data(), kFrames) != MAV_SN_OK;
                }
            });
            mav_sn_tuning t;
            // Parsing stays outside the armed region; only applying the parsed structure is held
            // to the real-time rules.
            ASSERT_EQ(mav_sn_tuning_parse("1/true/3.0/PF/12000/0.9/3000/0.5/false/0.0", &t, nullptr,
                                          nullptr),
                      MAV_SN_OK);
            expectClean("mav_sn_tuning_apply, then blocks", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    // Runs from 9000 to 13700 in steps of 100, with three blocks, 768 frames,
                    // processed between changes.
                    t.limiter_threshold = static_cast<int16_t>(9000 + 100 * b);
                    failures += mav_sn_tuning_apply(h, &t) != MAV_SN_OK;
                    for (int k = 0; k < 3; ++k) {
                        failures += mav_sn_process(h, in.data(), out.data(), kFrames) != MAV_SN_OK;
                    }
                }
            });
            EXPECT_EQ(failures, 0);
            mav_sn_destroy(h);
        }
    }
}

// Successful process() calls return 1, so their results are summed while armed and compared once
// at the end. The object is created and released outside the armed regions.
TEST_F(RealTime, ClassApiProcessAndSetters) {
    for (int type : {0, 1, 3}) {
        for (int channels : {1, 2, 6, 8}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << channels << " ch");
            auto n =
                android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
            ASSERT_EQ(n->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type)), 1);
            n->setNumChannels(channels);
            n->setSamplerate(48000);
            n->setFeaturePreFilter(true);
            std::vector<unsigned char> in = block(type, channels), out(in.size());
            ASSERT_EQ(n->process(in.data(), out.data(), kFrames), 1);
            int results = 0;
            expectClean("process", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    results += n->process(in.data(), out.data(), kFrames);
                    results += n->process(out.data(), out.data(), kFrames);
                }
            });
            expectClean("the setters, then blocks", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    n->setMakeupGainBias24(0.5f);
                    n->setMakeupGain(4.0f + 0.1f * static_cast<float>(b));
                    n->setFeaturePreFilter(b % 2 == 0);
                    n->setLimiterThreshold(static_cast<short>(10000 + 40 * b));
                    n->setLimiterSlope(0.8f);
                    n->setCompressorThreshold(static_cast<short>(3000 + 20 * b));
                    n->setCompressorSlope(0.3f + 0.01f * static_cast<float>(b));
                    // The type and channel count repeat the current values, while the sample rate
                    // below differs from the previous block's each time after the first.
                    n->SetPCMtype(static_cast<android::NORMALIZER_PCM_TYPE>(type));
                    n->setNumChannels(channels);
                    n->setSamplerate(b % 2 == 0 ? 48000 : 44100);
                    n->flushFilters();
                    // Tables are prepared explicitly in every third block, 16 of the 48; in the
                    // others process() follows the setters directly.
                    if (b % 3 == 0) n->prepareGainTables();
                    results += n->process(in.data(), out.data(), kFrames);
                }
            });
            expectClean("setParamToNormalizer, then blocks", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    // A static member, set directly so that the property reader is not needed
                    // while armed. It outlives the test object and is left at 3910 after each
                    // combination.
                    android::SoundNormalizerUtil::mNormalizerCompressorThreshold =
                        static_cast<int16_t>(2500 + 30 * b);
                    android::SoundNormalizerUtil::setParamToNormalizer(n.get());
                    results += n->process(in.data(), out.data(), kFrames);
                }
            });
            // Each block adds two results in the first region and one in each of the other two: 4
            // * 48 = 192.
            EXPECT_EQ(results, 4 * kBlocks);
        }
    }
}

#ifdef MAV_SN_RT_PLUGINS
using mav::plugin::kChannelSets;
using mav::plugin::kControlCount;
using mav::plugin::PortLayout;

// One instance of each channel set in both formats, run armed for many blocks with the
// compressor threshold, the limiter slope and (every eighth block) the path changed in every
// block.
TEST_F(RealTime, PluginRunWithAControlChangedEveryBlock) {
    // RTLD_NOW binds the plugin's symbols at load, so no lazy binding falls inside an armed run().
    // RTLD_LOCAL keeps the two plugins' symbols out of each other's lookups.
    void* ladspaLib = dlopen(LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    void* lv2Lib = dlopen(LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ladspaLib, nullptr);
    ASSERT_NE(lv2Lib, nullptr);
    auto ladspaEntry =
        reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspaLib, "ladspa_descriptor"));
    auto lv2Entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2Lib, "lv2_descriptor"));
    ASSERT_TRUE(ladspaEntry && lv2Entry);
    for (int set = 0; set < mav::plugin::kChannelSetCount; ++set) {
        for (bool lv2 : {false, true}) {
            const int channels = kChannelSets[set].channels;
            SCOPED_TRACE(::testing::Message() << (lv2 ? "LV2 " : "LADSPA ") << channels << " ch");
            // The same index selects the descriptor in either format and the row of kChannelSets,
            // so the three must list the channel sets in the same order. Only one of ld and vd is
            // non-null.
            const LADSPA_Descriptor* ld = lv2 ? nullptr : ladspaEntry(static_cast<unsigned>(set));
            const LV2_Descriptor* vd = lv2 ? lv2Entry(static_cast<uint32_t>(set)) : nullptr;
            ASSERT_TRUE(ld || vd);
            void* handle = lv2 ? vd->instantiate(vd, 48000.0, "/nonexistent/", nullptr)
                               : ld->instantiate(ld, 48000);
            ASSERT_NE(handle, nullptr);
            // Both formats use the same port numbers, so the wiring below is written once.
            auto connect = [&](uint32_t port, float* data) {
                if (lv2) {
                    vd->connect_port(handle, port, data);
                } else {
                    ld->connect_port(handle, port, data);
                }
            };
            // The plugin keeps pointers into these vectors, so they are sized here and must not be
            // resized while the instance lives.
            std::vector<float> controls(kControlCount), meters(2), latency(1);
            std::vector<std::vector<float>> io(static_cast<size_t>(2 * channels),
                                               std::vector<float>(kFrames));
            for (uint32_t c = 0; c < kControlCount; ++c) {
                controls[c] = mav::plugin::kControls[c].def;
                connect(c, &controls[c]);
            }
            const PortLayout layout{channels};
            for (uint32_t m = 0; m < layout.meters(); ++m) connect(layout.meter(m), &meters[m]);
            connect(layout.latency(), latency.data());
            // The first half of io holds the inputs and the second half the outputs. With two
            // channels, c = 2 and c = 3 connect to out(0) and out(1).
            for (int c = 0; c < 2 * channels; ++c) {
                for (int i = 0; i < kFrames; ++i) {
                    io[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        0.7f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
                }
                connect(c < channels ? layout.in(static_cast<uint32_t>(c))
                                     : layout.out(static_cast<uint32_t>(c - channels)),
                        io[static_cast<size_t>(c)].data());
            }
            // One block runs disarmed after activation, so the armed region measures repeated
            // blocks, not the first.
            if (lv2) {
                vd->activate(handle);
                vd->run(handle, kFrames);
            } else {
                ld->activate(handle);
                ld->run(handle, kFrames);
            }
            expectClean("run", [&] {
                for (int b = 0; b < kBlocks; ++b) {
                    // Writing to the connected floats is all a host does to change a control. The
                    // threshold climbs from -30 to -18.25 and the slope from 0.50 to 0.97.
                    controls[mav::plugin::kCompressorThreshold] =
                        -30.0f + 0.25f * static_cast<float>(b);
                    controls[mav::plugin::kLimiterSlope] = 0.5f + 0.01f * static_cast<float>(b);
                    // Integer division holds the value for eight blocks: 0 for blocks 0 to 7, 1
                    // for 8 to 15, then 0 again.
                    controls[mav::plugin::kPath] = static_cast<float>((b / 8) % 2);
                    if (lv2) {
                        vd->run(handle, kFrames);
                    } else {
                        ld->run(handle, kFrames);
                    }
                }
            });
            if (lv2) {
                vd->cleanup(handle);
            } else {
                ld->cleanup(handle);
            }
        }
    }
}
#endif

}  // namespace
