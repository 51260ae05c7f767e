// SPDX-License-Identifier: Apache-2.0
// Thread-safety stress test: separate normalizers on separate threads share no hidden
// state. 64 threads each run their own normalizer (every PCM type x 1, 2, 6, 8 channels x
// pre-filter off/on, each configuration twice with different signals), one more thread
// drives its own normalizer through every setter with hostile values between blocks, and
// four threads copy and drop sp<> references to one shared normalizer. Every processing
// thread's output hash must equal the hash of the same run made alone beforehand, and the
// shared normalizer must be destroyed exactly once, by its last reference.
//
// The test passes in every build; its point is the ThreadSanitizer build
// (-DMAV_SN_TSAN=ON), where any data race between the threads is a report that fails it.
// RaceControl shows that such a build does report: two threads on one normalizer. It must
// fail, so it runs only when asked for:
//   ThreadStressTest --gtest_also_run_disabled_tests --gtest_filter='*RaceControl*'
#include <SoundNormalizer_24DRC.h>
#include <gtest/gtest.h>
#include <utils/RefBase.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

namespace {

using android::NORMALIZER_PCM_TYPE;
using android::SoundNormalizer_24DRC;
using android::sp;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr int kFrames = 480;
constexpr int kBlocks = 150;  // 1.5 s of 48 kHz audio per thread
constexpr int kProcessingThreads = 64;
constexpr int kReferenceThreads = 4;
constexpr int kReferenceRounds = 20000;

struct Config {
    NORMALIZER_PCM_TYPE type;
    int channels;
    bool preFilter;
    uint32_t seed;
};

// Configuration i of the 64: type, channel count and pre-filter cycle through all 32
// combinations; the second round gets other signals.
Config configOf(int i) {
    static constexpr int kChannels[] = {1, 2, 6, 8};
    return {static_cast<NORMALIZER_PCM_TYPE>(i % 4), kChannels[(i / 4) % 4], (i / 16) % 2 == 1,
            static_cast<uint32_t>(i) * 2654435761u + 1u};
}

uint64_t fnv1a(const void* data, size_t n, uint64_t h) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Samples per frame of the caller's buffer and bytes per sample.
size_t frameWidth(const SoundNormalizer_24DRC& n) {
    return n.getChannelLayout() == 1   ? 6
           : n.getChannelLayout() == 2 ? 8
                                       : static_cast<size_t>(n.getNumChannels());
}
size_t sampleBytes(NORMALIZER_PCM_TYPE type) {
    return type == android::NORMALIZER_PCM_16_BIT          ? 2
           : type == android::NORMALIZER_PCM_24_BIT_PACKED ? 3
                                                           : 4;
}

// A block of the normalizer's current format: a loud two-tone signal with noise from an
// LCG, in the caller's layout, processed in place; the output goes into the hash.
uint64_t processBlock(SoundNormalizer_24DRC& n, uint32_t& lcg, int block, uint64_t hash) {
    const NORMALIZER_PCM_TYPE type = n.GetPCMtype();
    const size_t samples = frameWidth(n) * kFrames;
    std::vector<unsigned char> buf(samples * sampleBytes(type));
    for (size_t k = 0; k < samples; ++k) {
        lcg = lcg * 1664525u + 1013904223u;
        const double t = static_cast<double>(block * kFrames) + static_cast<double>(k);
        const double v = 0.5 * std::sin(t * 0.0131) + 0.3 * std::sin(t * 0.071) +
                         0.1 * (static_cast<double>(lcg >> 8) / 8388608.0 - 1.0);
        const auto v24 = static_cast<int32_t>(v * 8000000.0);
        switch (type) {
            case android::NORMALIZER_PCM_16_BIT: {
                const auto s = static_cast<int16_t>(v24 >> 8);
                std::memcpy(&buf[2 * k], &s, 2);
                break;
            }
            case android::NORMALIZER_PCM_24_BIT_IN_32: std::memcpy(&buf[4 * k], &v24, 4); break;
            case android::NORMALIZER_PCM_24_BIT_PACKED: {
                const auto u = static_cast<uint32_t>(v24);
                for (int b = 0; b < 3; ++b)
                    buf[3 * k + b] = static_cast<unsigned char>(u >> (8 * b));
                break;
            }
            case android::NORMALIZER_PCM_24_BIT_IN_UPPER: {
                const auto w = static_cast<int32_t>(static_cast<uint32_t>(v24) << 8);
                std::memcpy(&buf[4 * k], &w, 4);
                break;
            }
        }
    }
    EXPECT_EQ(n.process(buf.data(), buf.data(), kFrames), 1);
    return fnv1a(buf.data(), buf.size(), hash);
}

uint64_t runConfig(const Config& c) {
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    n->SetPCMtype(c.type);
    n->setNumChannels(c.channels);
    n->setSamplerate(48000);
    n->setMakeupGainBias24(1.0f);
    n->setMakeupGain(6.0f);
    n->setFeaturePreFilter(c.preFilter);
    n->setCompressorThreshold(3000);
    n->setCompressorSlope(0.5f);
    uint32_t lcg = c.seed;
    uint64_t hash = 1469598103934665603ull;
    for (int b = 0; b < kBlocks; ++b) hash = processBlock(*n, lcg, b, hash);
    return hash;
}

// Every setter with hostile values, one call before each block, on a normalizer of its own.
uint64_t runHostileSetters() {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    const std::vector<std::function<void(SoundNormalizer_24DRC&)>> calls = {
        [](auto& m) { m.SetPCMtype(android::NORMALIZER_PCM_24_BIT_PACKED); },
        [&](auto& m) { m.setMakeupGain(kNaN); },
        [](auto& m) { m.setNumChannels(6); },
        [&](auto& m) { m.setMakeupGainBias24(kInf); },
        [&](auto& m) { m.setMakeupGain(-kInf); },
        [](auto& m) { m.setSamplerate(1); },
        [](auto& m) { m.SetPCMtype(static_cast<NORMALIZER_PCM_TYPE>(7)); },
        [&](auto& m) { m.setLimiterSlope(kNaN); },
        [](auto& m) { m.setLimiterThreshold(SHRT_MIN); },
        [](auto& m) { m.setNumChannels(3); },
        [](auto& m) { m.setCompressorSlope(FLT_MAX); },
        [](auto& m) { m.setCompressorThreshold(SHRT_MAX); },
        [](auto& m) { m.SetPCMtype(android::NORMALIZER_PCM_24_BIT_IN_UPPER); },
        [](auto& m) { m.setSamplerate(INT_MAX); },
        [](auto& m) { m.setFeaturePreFilter(true); },
        [](auto& m) { m.setNumChannels(0); },
        [](auto& m) { m.setNumChannels(-5); },
        [](auto& m) { m.setNumChannels(8); },
        [](auto& m) { m.setMakeupGain(1e30f); },
        [](auto& m) { m.setSamplerate(-1); },
        [](auto& m) { m.initialize(); },
        [](auto& m) { m.initialize24(); },
        [](auto& m) { m.flushFilters(); },
        [](auto& m) { m.setNumChannels(1); },
        [](auto& m) { m.SetPCMtype(android::NORMALIZER_PCM_16_BIT); },
        [](auto& m) { m.setLimiterSlope(-1.0f); },
        [](auto& m) { m.setDefaultSettings24(); },
        [](auto& m) { m.setNumSampleLenPerCh(INT_MIN); },
        [](auto& m) { m.SetPCMtype(android::NORMALIZER_PCM_24_BIT_IN_32); },
        [](auto& m) { m.setSamplerate(44100); },
        [](auto& m) { m.setDefaultSettings(); },
        [](auto& m) { m.setNumChannels(2); },
    };
    uint32_t lcg = 99u;
    uint64_t hash = 1469598103934665603ull;
    for (int b = 0; b < kBlocks; ++b) {
        calls[static_cast<size_t>(b) % calls.size()](*n);
        hash = processBlock(*n, lcg, b, hash);
    }
    return hash;
}

// Counts its destructions, so the test sees the shared object go exactly once.
class CountedNormalizer : public SoundNormalizer_24DRC {
public:
    explicit CountedNormalizer(std::atomic<int>* destroyed) : mDestroyed(destroyed) {}
    ~CountedNormalizer() override { mDestroyed->fetch_add(1); }

private:
    std::atomic<int>* mDestroyed;
};

TEST(ThreadStressTest, SeparateNormalizersShareNoState) {
    std::vector<uint64_t> alone(kProcessingThreads);
    for (int i = 0; i < kProcessingThreads; ++i)
        alone[static_cast<size_t>(i)] = runConfig(configOf(i));
    const uint64_t hostileAlone = runHostileSetters();

    std::vector<uint64_t> together(kProcessingThreads);
    uint64_t hostileTogether = 0;
    std::atomic<int> destroyed{0};
    auto shared = sp<SoundNormalizer_24DRC>(new CountedNormalizer(&destroyed));
    std::latch start(kProcessingThreads + 1 + kReferenceThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kProcessingThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            together[static_cast<size_t>(i)] = runConfig(configOf(i));
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        hostileTogether = runHostileSetters();
    });
    std::atomic<int> sampleRateSum{0};
    for (int t = 0; t < kReferenceThreads; ++t) {
        // Each thread starts with a reference of its own; the last one to drop deletes.
        threads.emplace_back([&, mine = shared] {
            start.arrive_and_wait();
            for (int r = 0; r < kReferenceRounds; ++r) {
                sp<SoundNormalizer_24DRC> copy = mine;
                sp<SoundNormalizer_24DRC> moved = std::move(copy);
                if (r % 1000 == 0) sampleRateSum.fetch_add(moved->getSamplerate() / 44100);
                moved.clear();
            }
        });
    }
    shared.clear();  // the reference threads now hold the only references
    for (auto& t : threads) t.join();

    for (int i = 0; i < kProcessingThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[static_cast<size_t>(i)], alone[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(hostileTogether, hostileAlone);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(sampleRateSum.load(), kReferenceThreads * (kReferenceRounds / 1000));
}

// Positive control: two threads on one normalizer without serialization, which the host
// must never do. A ThreadSanitizer build reports the race and fails this test.
TEST(ThreadStressTest, DISABLED_RaceControl) {
    if (!kThreadSanitizer) GTEST_SKIP() << "needs a ThreadSanitizer build (-DMAV_SN_TSAN=ON)";
    auto n = sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    n->setSamplerate(48000);
    std::latch start(2);
    auto worker = [&](uint32_t seed) {
        uint32_t lcg = seed;
        start.arrive_and_wait();
        for (int b = 0; b < 20; ++b) processBlock(*n, lcg, b, 0);
    };
    std::thread a(worker, 1u);
    std::thread b(worker, 2u);
    a.join();
    b.join();
}

}  // namespace
