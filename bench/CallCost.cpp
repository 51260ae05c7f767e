// Cost of single calls, as an audio callback sees them: the median, 99th percentile and
// largest time of the steady block, of the first block of a new normalizer, and of the calls
// that carry each kind of curve change (the configure call, the first block after it, and
// the largest of the blocks that follow until the gain tables are complete), for blocks of
// 32, 64, 256 and 1024 stereo frames at 48 kHz, each PCM type through the C interface (type
// 2 with its buffer reserved by max_frames), and the plugins' run() (plugins/common, the code
// both plugin formats call) with a control changed in every block.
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
#ifdef MAV_SN_BENCH_PLUGINS
#include "PluginNormalizer.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median, p99, max;  // microseconds
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    return {at(0.5), at(0.99), v.back()};
}

template <typename F>
double micros(F&& f) {
    const auto t0 = Clock::now();
    f();
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

void row(const char* what, const std::string& variant, int frames, const Stats& s) {
    std::printf("| %s | %s | %d | %.2f | %.2f | %.2f |\n", what, variant.c_str(), frames, s.median,
                s.p99, s.max);
}

constexpr int kSizes[] = {32, 64, 256, 1024};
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

#ifdef MAV_SN_BENCH_PLUGINS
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
#endif

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    std::printf("Per-call times, %d changes of each kind; x86 kernels: %s\n", repeats,
                mav_sn_x86_level_name(mav_sn_x86_level()));
    capi(repeats);
#ifdef MAV_SN_BENCH_PLUGINS
    plugins(repeats);
#endif
    return 0;
}
