// SPDX-License-Identifier: Apache-2.0
// Endurance run of the frame counters: one normalizer per PCM type, with and without the
// pre-filter, processes 25 hours of 48 kHz stereo audio in 480-frame blocks (4.32e9 frames,
// past 2^31, where a signed 32-bit frame counter goes negative, and past 2^32, where it
// wraps). Chosen minutes of that long run are compared with a fresh normalizer that is fed
// the preceding ten minutes of the same signal and then the minute itself: the outputs
// must be bit-identical, so neither the counters nor any other state drift with the hours.
//
//   mav_sn_endurance [--hours H] [--threads N]
//     H: hours of audio per configuration, 1/6 to 25 (default 25); N: worker threads
//     (default: the number of cores). Exit status 0 when every minute matches.
//
// The signal is the music-like clip of BenchSignal.h, 7 s long plus an odd number of
// frames, looped (so the loop seam falls at a different place in every block). The fresh
// normalizer starts with its bias check pending, its ramp at one half and its filters
// clear; the ten minutes are far longer than the ramp (0.1 s), the level estimator's
// release (170 ms) and the pre-filter's decay.
#include <ProcessingStrategy_24DRC.h>
#include <SoundNormalizer_24DRC.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSignal.h"

namespace {

using android::NORMALIZER_PCM_TYPE;
using android::SoundNormalizer_24DRC;

constexpr int kChannels = 2;
constexpr int64_t kBlock = mav_bench::kBlockFrames;
constexpr int64_t kFramesPerMinute = int64_t{mav_bench::kSampleRate} * 60;  // 6000 blocks
constexpr int64_t kBlocksPerMinute = kFramesPerMinute / kBlock;
constexpr int kWarmUpMinutes = 10;
constexpr int kLoopFrames = mav_bench::kSampleRate * 7 + 337;

struct Config {
    NORMALIZER_PCM_TYPE type;
    bool preFilter;
};

// The looped signal in one PCM format: block b holds frames b*480 ... b*480+479.
class LoopedSignal {
public:
    LoopedSignal(const std::vector<int32_t>& v24, NORMALIZER_PCM_TYPE type)
        : mFrameBytes(static_cast<size_t>(mav_bench::bytesPerSample(type)) * kChannels),
          mBytes(mav_bench::toFormat(v24, type)) {}

    size_t blockBytes() const { return mFrameBytes * kBlock; }

    void fill(int64_t block, unsigned char* dst) const {
        int64_t frame = (block * kBlock) % kLoopFrames;
        int64_t left = kBlock;
        while (left > 0) {
            const int64_t run = std::min(left, kLoopFrames - frame);
            std::memcpy(dst, &mBytes[static_cast<size_t>(frame) * mFrameBytes],
                        static_cast<size_t>(run) * mFrameBytes);
            dst += static_cast<size_t>(run) * mFrameBytes;
            left -= run;
            frame = 0;
        }
    }

private:
    size_t mFrameBytes;
    std::vector<unsigned char> mBytes;
};

android::sp<SoundNormalizer_24DRC> makeNormalizer(const Config& c) {
    auto n = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
    mav_bench::configure(*n, {c.type, kChannels, c.preFilter});  // the tool's built-in tuning
    return n;
}

// Per-block output hashes of one minute.
using MinuteHashes = std::vector<uint64_t>;

struct LongRun {
    Config config;
    std::vector<int> minutes;          // checked minutes, ascending
    std::vector<MinuteHashes> hashes;  // one per checked minute
    uint32_t finalFrameCount = 0;      // the current strategy's counter at the end
    bool preFilterOn = false;          // still on after the bias check
    double seconds = 0.0;
};

// Runs blocks [first, last) of the signal through n; hashes the blocks of each minute in
// `minutes` into `hashes`.
void run(SoundNormalizer_24DRC& n, const LoopedSignal& signal, int64_t first, int64_t last,
         const std::vector<int>& minutes, std::vector<MinuteHashes>& hashes) {
    std::vector<unsigned char> buf(signal.blockBytes());
    hashes.assign(minutes.size(), MinuteHashes{});
    for (int64_t b = first; b < last; ++b) {
        signal.fill(b, buf.data());
        n.process(buf.data(), buf.data(), static_cast<int>(kBlock));
        const int minute = static_cast<int>(b / kBlocksPerMinute);
        for (size_t m = 0; m < minutes.size(); ++m) {
            if (minutes[m] == minute) {
                hashes[m].push_back(mav_bench::fnv1a(buf.data(), buf.size()));
            }
        }
    }
}

uint32_t frameCount(const SoundNormalizer_24DRC& n, NORMALIZER_PCM_TYPE type) {
    const auto* s = n.getCurrentStrategy();
    return type == android::NORMALIZER_PCM_16_BIT ? s->getFrameCount() : s->getFrameCount24();
}

bool parseArgs(int argc, char** argv, double* hours, unsigned* threads) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        if (arg == "--hours") {
            *hours = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(*hours >= 1.0 / 6.0 && *hours <= 25.0)) return false;
        } else if (arg == "--threads") {
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 1 || v > 256) return false;
            *threads = static_cast<unsigned>(v);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 25.0;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (!parseArgs(argc, argv, &hours, &threads)) {
        std::fprintf(stderr, "usage: %s [--hours H (1/6 to 25, default 25)] [--threads N]\n",
                     argv[0]);
        return 2;
    }
    const int64_t totalMinutes = static_cast<int64_t>(hours * 60.0);
    const int64_t totalBlocks = totalMinutes * kBlocksPerMinute;

    // Checked minutes: the first one a full warm-up allows, those holding and following
    // frame 2^31 and frame 2^32, and the last one, as far as the run reaches.
    std::vector<int> minutes;
    for (int64_t m :
         {int64_t{kWarmUpMinutes}, (int64_t{1} << 31) / kFramesPerMinute,
          (int64_t{1} << 31) / kFramesPerMinute + 1, (int64_t{1} << 32) / kFramesPerMinute,
          (int64_t{1} << 32) / kFramesPerMinute + 1, totalMinutes - 1}) {
        if (m >= kWarmUpMinutes && m < totalMinutes &&
            std::find(minutes.begin(), minutes.end(), static_cast<int>(m)) == minutes.end()) {
            minutes.push_back(static_cast<int>(m));
        }
    }
    std::sort(minutes.begin(), minutes.end());

    const std::vector<int32_t> clip = mav_bench::makeMusic24(kLoopFrames, kChannels);
    std::vector<Config> configs;
    std::vector<LoopedSignal> signals;
    for (int t = 0; t < 4; ++t) {
        const auto type = static_cast<NORMALIZER_PCM_TYPE>(t);
        for (bool pf : {false, true}) configs.push_back({type, pf});
        signals.emplace_back(clip, type);
    }
    const auto signalOf = [&](const Config& c) -> const LoopedSignal& {
        return signals[static_cast<size_t>(c.type)];
    };

    std::printf("endurance: %.2f h of 48 kHz stereo per configuration (%" PRId64
                " frames), %zu configurations, %u threads\nchecked minutes:",
                static_cast<double>(totalMinutes) / 60.0, totalBlocks * kBlock, configs.size(),
                threads);
    for (int m : minutes) std::printf(" %d", m);
    std::printf("\n");
    std::fflush(stdout);

    // Jobs: the long runs first (they take longest), then one fresh run per checked minute
    // and configuration.
    std::vector<LongRun> longRuns(configs.size());
    struct Fresh {
        size_t config;
        size_t minuteIndex;
        std::vector<MinuteHashes> hashes;
    };
    std::vector<Fresh> fresh;
    for (size_t c = 0; c < configs.size(); ++c) {
        longRuns[c].config = configs[c];
        longRuns[c].minutes = minutes;
        for (size_t m = 0; m < minutes.size(); ++m) fresh.push_back({c, m, {}});
    }
    const size_t jobCount = longRuns.size() + fresh.size();
    std::atomic<size_t> nextJob{0};
    std::mutex printMutex;
    const auto start = std::chrono::steady_clock::now();

    const auto worker = [&] {
        for (size_t j = nextJob++; j < jobCount; j = nextJob++) {
            const auto t0 = std::chrono::steady_clock::now();
            if (j < longRuns.size()) {
                LongRun& r = longRuns[j];
                auto n = makeNormalizer(r.config);
                run(*n, signalOf(r.config), 0, totalBlocks, r.minutes, r.hashes);
                r.finalFrameCount = frameCount(*n, r.config.type);
                r.preFilterOn = r.config.type == android::NORMALIZER_PCM_16_BIT
                                    ? n->getFeaturePreFilter()
                                    : n->getFeaturePreFilter24();
                r.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                const std::lock_guard<std::mutex> lock(printMutex);
                std::printf("  long run type %d pre-filter %s: %.1f s\n",
                            static_cast<int>(r.config.type), r.config.preFilter ? "on " : "off",
                            r.seconds);
                std::fflush(stdout);
            } else {
                Fresh& f = fresh[j - longRuns.size()];
                const Config& c = configs[f.config];
                const int minute = minutes[f.minuteIndex];
                auto n = makeNormalizer(c);
                run(*n, signalOf(c), (minute - kWarmUpMinutes) * kBlocksPerMinute,
                    (minute + 1) * kBlocksPerMinute, {minute}, f.hashes);
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::min<size_t>(threads, jobCount); ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int failures = 0;
    std::vector<size_t> identical(longRuns.size(), 0);
    for (const Fresh& f : fresh) {
        const LongRun& r = longRuns[f.config];
        const MinuteHashes& a = r.hashes[f.minuteIndex];
        const MinuteHashes& b = f.hashes[0];
        const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        if (a.size() == static_cast<size_t>(kBlocksPerMinute) && diff.first == a.end()) {
            ++identical[f.config];
        } else {
            ++failures;
            std::printf("MISMATCH type %d pre-filter %s minute %d: first differing block %td\n",
                        static_cast<int>(r.config.type), r.config.preFilter ? "on" : "off",
                        minutes[f.minuteIndex], diff.first - a.begin());
        }
    }
    const uint64_t totalFrames = static_cast<uint64_t>(totalBlocks * kBlock);
    for (size_t c = 0; c < longRuns.size(); ++c) {
        const LongRun& r = longRuns[c];
        std::printf(
            "type %d pre-filter %-3s: %zu of %zu minutes bit-identical to a fresh "
            "normalizer%s; frame counter %" PRIu32 " (%" PRIu64 " frames mod 2^32)\n",
            static_cast<int>(r.config.type), r.config.preFilter ? "on" : "off", identical[c],
            minutes.size(),
            r.config.preFilter && !r.preFilterOn ? " (bias check dropped the pre-filter)" : "",
            r.finalFrameCount, totalFrames & 0xFFFFFFFFu);
        if (r.finalFrameCount != static_cast<uint32_t>(totalFrames)) ++failures;
    }
    std::printf("%s: %d failure(s), %.1f s wall\n", failures == 0 ? "PASSED" : "FAILED", failures,
                wall);
    return failures == 0 ? 0 : 1;
}
