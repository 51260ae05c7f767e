// SPDX-License-Identifier: Apache-2.0
// Cost of single run() calls of the plugins, as a host's audio callback sees them: the
// median, 99th percentile and largest time of the steady run(), of the first run() after
// activate(), and of run() with the compressor threshold changed in every block (a control
// automated by the host), for blocks of 32, 64, 256 and 1024 stereo frames at 48 kHz, on
// either path. It times PluginNormalizer::run, the code both plugin formats call.
//
//   mav_sn_plugin_call_cost [REPEATS]     REPEATS x 20 blocks of each kind (default 200)
//
// Times from steady_clock around each call: rough figures. Prints a Markdown table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PluginControls.h"
#include "PluginNormalizer.h"
#include "bench/BenchSignal.h"
#include "bench/CallCostTable.h"

namespace {

using mav_bench::kSizes;
using mav_bench::micros;
using mav_bench::row;
using mav_bench::stats;

void plugins(int repeats) {
    using mav::plugin::kControlCount;
    std::printf("\n### Plugins' run() (stereo, 48 kHz, float buffers)\n\n");
    std::printf("| call | path | frames | median (us) | p99 (us) | max (us) |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (int path = 0; path <= 1; ++path) {
        for (int frames : kSizes) {
            mav::plugin::PluginNormalizer p(2, mav_bench::kSampleRate);
            std::vector<float> controls(kControlCount);
            for (uint32_t k = 0; k < kControlCount; ++k)
                controls[k] = mav::plugin::kControls[k].def;
            controls[mav::plugin::kPath] = static_cast<float>(path);
            const std::vector<int32_t> music = mav_bench::makeMusic24(frames * 64, 2);
            std::vector<std::vector<float>> in(2, std::vector<float>(music.size() / 2));
            for (size_t i = 0; i < music.size() / 2; ++i) {
                for (size_t c = 0; c < 2; ++c)
                    in[c][i] = static_cast<float>(music[2 * i + c]) / 8388608.0f;
            }
            std::vector<float> o0(static_cast<size_t>(frames)), o1(static_cast<size_t>(frames));
            float* outs[2] = {o0.data(), o1.data()};
            size_t block = 0;
            auto run = [&] {
                const size_t offset = (block++ % 64) * static_cast<size_t>(frames);
                const float* ins[2] = {in[0].data() + offset, in[1].data() + offset};
                p.run(controls.data(), ins, outs, static_cast<uint32_t>(frames));
            };
            std::vector<double> first;
            for (int r = 0; r < std::min(repeats, 50); ++r) {
                p.activate();
                first.push_back(micros(run));
            }
            for (int b = 0; b < 200; ++b) run();
            std::vector<double> steady, changing;
            for (int b = 0; b < 20 * repeats; ++b) steady.push_back(micros(run));
            for (int b = 0; b < 20 * repeats; ++b) {
                controls[mav::plugin::kCompressorThreshold] =
                    -20.0f + 0.01f * static_cast<float>(b % 1000);
                changing.push_back(micros(run));
            }
            const char* name = path == 0 ? "16-bit" : "24-bit";
            row("steady run()", name, frames, stats(steady));
            row("first run() after activate()", name, frames, stats(first));
            row("run(), compressor threshold changed every block", name, frames, stats(changing));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    plugins(repeats);
    return 0;
}
