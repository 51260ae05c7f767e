// SPDX-License-Identifier: Apache-2.0
// Cost of single calls, as an audio callback sees them: the median, 99th percentile and
// largest time of the steady block, of the first block of a new normalizer, and of the calls
// that carry each kind of curve change (the configure call, the first block after it, and
// the largest of the blocks that follow until the gain tables are complete), for blocks of
// 32, 64, 256 and 1024 stereo frames at 48 kHz, each PCM type through the C interface (type
// 2 with its buffer reserved by max_frames). The plugins' run(): plugins/bench.
//
//   mav_sn_call_cost [REPEATS]     REPEATS changes of each kind (default 200)
//
// Times from steady_clock around each call, on whatever the machine is doing: rough figures
// (the instruction gate in count_instructions.sh is the stable one). Prints Markdown tables.
#include <soundnormalizer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchSignal.h"
#include "CallCostTable.h"

namespace {

using mav_bench::kSizes;
using mav_bench::micros;
using mav_bench::row;
using mav_bench::stats;

const char* kTypeNames[] = {"16-bit", "24-in-32", "24 packed", "24-in-upper"};

// The kinds of change: each edits the config to its i-th value.
struct Change {
    const char* name;
    void (*edit)(mav_sn_config&, int i);
};
constexpr Change kChanges[] = {
    {"compressor threshold",
     [](mav_sn_config& c, int i) {
         c.compressor_threshold = static_cast<int16_t>(3000 + i % 2000);
     }},
    {"compressor slope",
     [](mav_sn_config& c, int i) {
         c.compressor_slope = 0.3f + 0.0005f * static_cast<float>(i % 500);
     }},
    {"limiter threshold",
     [](mav_sn_config& c, int i) { c.limiter_threshold = static_cast<int16_t>(12000 + i % 2000); }},
    {"limiter slope",
     [](mav_sn_config& c, int i) {
         c.limiter_slope = 0.7f + 0.0005f * static_cast<float>(i % 500);
     }},
};

void capi(int repeats) {
    std::printf("\n### C interface (stereo, 48 kHz, built-in tuning)\n\n");
    std::printf("| call | PCM type | frames | median (us) | p99 (us) | max (us) |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (int type = 0; type <= 3; ++type) {
        for (int frames : kSizes) {
            const auto pcm = static_cast<android::NORMALIZER_PCM_TYPE>(type);
            const std::vector<unsigned char> clip =
                mav_bench::toFormat(mav_bench::makeMusic24(frames * 64, 2), pcm);
            const size_t blockBytes =
                static_cast<size_t>(frames * 2 * mav_bench::bytesPerSample(pcm));
            std::vector<unsigned char> out(blockBytes);
            mav_sn_config c;
            mav_sn_config_init(&c);
            c.pcm_type = type;
            c.sample_rate = mav_bench::kSampleRate;
            c.max_frames = 1024;
            size_t block = 0;
            auto next = [&] { return clip.data() + (block++ % 64) * blockBytes; };
            // First block of a new normalizer (configure untimed).
            std::vector<double> first;
            for (int r = 0; r < repeats; ++r) {
                mav_sn_normalizer* h = mav_sn_create();
                mav_sn_configure(h, &c);
                const unsigned char* in = next();
                first.push_back(micros([&] { mav_sn_process(h, in, out.data(), frames); }));
                mav_sn_destroy(h);
            }
            mav_sn_normalizer* h = mav_sn_create();
            mav_sn_configure(h, &c);
            for (int b = 0; b < 200; ++b) mav_sn_process(h, next(), out.data(), frames);
            std::vector<double> steady;
            for (int b = 0; b < 20 * repeats; ++b) {
                const unsigned char* in = next();
                steady.push_back(micros([&] { mav_sn_process(h, in, out.data(), frames); }));
            }
            const std::string name = std::to_string(type) + " (" + kTypeNames[type] + ")";
            row("steady block", name, frames, stats(steady));
            row("first block", name, frames, stats(first));
            for (const Change& ch : kChanges) {
                std::vector<double> configure, carrying, filling;
                for (int r = 0; r < repeats; ++r) {
                    ch.edit(c, r + 1);
                    configure.push_back(micros([&] { mav_sn_configure(h, &c); }));
                    double worst = 0.0;
                    for (int b = 0; b < 40; ++b) {  // more than a table's steps
                        const unsigned char* in = next();
                        const double t = micros([&] { mav_sn_process(h, in, out.data(), frames); });
                        if (b == 0) carrying.push_back(t);
                        worst = std::max(worst, t);
                    }
                    filling.push_back(worst);
                }
                row((std::string("configure: ") + ch.name).c_str(), name, frames, stats(configure));
                row((std::string("next block: ") + ch.name).c_str(), name, frames, stats(carrying));
                row((std::string("largest block while filling: ") + ch.name).c_str(), name, frames,
                    stats(filling));
            }
            mav_sn_destroy(h);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    std::printf("Per-call times, %d changes of each kind; x86 kernels: %s\n", repeats,
                mav_sn_x86_level_name(mav_sn_x86_level()));
    capi(repeats);
    return 0;
}
