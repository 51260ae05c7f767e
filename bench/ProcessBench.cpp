// SPDX-License-Identifier: Apache-2.0
// Time per frame of SoundNormalizer_24DRC::process() on 10 ms blocks (480 frames at
// 48 kHz), for each PCM type and channel layout, with the pre-filter off and on.
//
// Input: a set of kBlocksInSet pre-made blocks (1 s of the music-like signal of
// BenchSignal.h) in the caller's format, cycled through so the level estimator, the gain
// curve and the filters see a changing signal without any generation in the timed loop.
//
// Buffers, as a host would pass them:
// - Types 0 and 1 process in place and fold 5.1/7.1 into the input, so each block is first
//   copied from its pristine copy into the work buffer. The copy stays inside the timed
//   region (state.PauseTiming() would cost more than the copy); it is what a host that
//   keeps its source does, and BM_CopyBlock measures it alone so it can be subtracted.
// - Types 2 and 3 read the pristine block as `in` and write a distinct `out`; they leave
//   `in` untouched, so no copy is needed.
//
// Each run first processes the whole set once, untimed, on its fresh normalizer; the hash
// of those outputs is the label ("chk=..."): it is the same for every run of one library
// build and changes when the output does. The timed loop then goes on with the same
// object, and the output is kept alive with DoNotOptimize/ClobberMemory and a running sum.
//
// Counters: frames_per_s (frames per second of CPU time) and per_frame (seconds per
// frame; the console prints e.g. "25.1n" for 25.1 ns).
#include <SoundNormalizer_24DRC.h>
#include <benchmark/benchmark.h>
#include <utils/RefBase.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchSignal.h"

namespace {

using android::NORMALIZER_PCM_16_BIT;
using android::NORMALIZER_PCM_24_BIT_IN_32;
using android::NORMALIZER_PCM_24_BIT_IN_UPPER;
using android::NORMALIZER_PCM_24_BIT_PACKED;
using mav_bench::kBlockFrames;
using mav_bench::Variant;

constexpr int kBlocksInSet = 100;  // 1 s at 48 kHz

void BM_Process(benchmark::State& state, Variant v) {
    const int frames = static_cast<int>(state.range(0));
    const size_t blockBytes = static_cast<size_t>(frames) * static_cast<size_t>(v.channels) *
                              static_cast<size_t>(mav_bench::bytesPerSample(v.type));
    std::vector<unsigned char> pristine =
        mav_bench::toFormat(mav_bench::makeMusic24(frames * kBlocksInSet, v.channels), v.type);
    std::vector<unsigned char> work(blockBytes);

    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    mav_bench::configure(*normalizer, v);
    const bool inPlace =
        v.type == android::NORMALIZER_PCM_16_BIT || v.type == android::NORMALIZER_PCM_24_BIT_IN_32;

    auto runBlock = [&](size_t block) {
        unsigned char* src = pristine.data() + block * blockBytes;
        if (inPlace) {
            std::memcpy(work.data(), src, blockBytes);
            return normalizer->process(work.data(), work.data(), frames);
        }
        return normalizer->process(src, work.data(), frames);
    };

    uint64_t hash = mav_bench::fnv1a(nullptr, 0);
    for (size_t b = 0; b < kBlocksInSet; ++b) {
        if (runBlock(b) != 1) {
            state.SkipWithError("process() returned 0");
            return;
        }
        hash = mav_bench::fnv1a(work.data(), blockBytes, hash);
    }
    if (v.preFilter && !mav_bench::preFilterActive(*normalizer, v)) {
        state.SkipWithError("the bias check switched the pre-filter off");
        return;
    }

    int64_t sink = 0;
    size_t block = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runBlock(block));
        benchmark::ClobberMemory();
        sink += work[blockBytes - 1];
        if (++block == kBlocksInSet) block = 0;
    }
    benchmark::DoNotOptimize(sink);

    state.counters["frames_per_s"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per_frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    char label[32];
    std::snprintf(label, sizeof label, "chk=%016" PRIx64, hash);
    state.SetLabel(label);
}

// The block copy that the in-place types pay in BM_Process, alone: range(0) frames of
// range(1) bytes, cycled through the same number of blocks.
void BM_CopyBlock(benchmark::State& state) {
    const size_t blockBytes = static_cast<size_t>(state.range(0) * state.range(1));
    std::vector<unsigned char> pristine(blockBytes * kBlocksInSet, 0x5A);
    std::vector<unsigned char> work(blockBytes);
    size_t block = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), pristine.data() + block * blockBytes, blockBytes);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
        if (++block == kBlocksInSet) block = 0;
    }
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Process, t0_stereo, Variant{NORMALIZER_PCM_16_BIT, 2, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_stereo_pf, Variant{NORMALIZER_PCM_16_BIT, 2, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_stereo, Variant{NORMALIZER_PCM_24_BIT_IN_32, 2, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_stereo_pf, Variant{NORMALIZER_PCM_24_BIT_IN_32, 2, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t2_stereo, Variant{NORMALIZER_PCM_24_BIT_PACKED, 2, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t2_stereo_pf, Variant{NORMALIZER_PCM_24_BIT_PACKED, 2, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t3_stereo, Variant{NORMALIZER_PCM_24_BIT_IN_UPPER, 2, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t3_stereo_pf, Variant{NORMALIZER_PCM_24_BIT_IN_UPPER, 2, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_mono, Variant{NORMALIZER_PCM_16_BIT, 1, false})->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_mono_pf, Variant{NORMALIZER_PCM_16_BIT, 1, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_mono, Variant{NORMALIZER_PCM_24_BIT_IN_32, 1, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_mono_pf, Variant{NORMALIZER_PCM_24_BIT_IN_32, 1, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_5p1, Variant{NORMALIZER_PCM_16_BIT, 6, false})->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_5p1_pf, Variant{NORMALIZER_PCM_16_BIT, 6, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_5p1, Variant{NORMALIZER_PCM_24_BIT_IN_32, 6, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_5p1_pf, Variant{NORMALIZER_PCM_24_BIT_IN_32, 6, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t2_5p1, Variant{NORMALIZER_PCM_24_BIT_PACKED, 6, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t2_5p1_pf, Variant{NORMALIZER_PCM_24_BIT_PACKED, 6, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t3_5p1, Variant{NORMALIZER_PCM_24_BIT_IN_UPPER, 6, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t3_5p1_pf, Variant{NORMALIZER_PCM_24_BIT_IN_UPPER, 6, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_7p1, Variant{NORMALIZER_PCM_16_BIT, 8, false})->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t0_7p1_pf, Variant{NORMALIZER_PCM_16_BIT, 8, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_7p1, Variant{NORMALIZER_PCM_24_BIT_IN_32, 8, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t1_7p1_pf, Variant{NORMALIZER_PCM_24_BIT_IN_32, 8, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t2_7p1, Variant{NORMALIZER_PCM_24_BIT_PACKED, 8, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t2_7p1_pf, Variant{NORMALIZER_PCM_24_BIT_PACKED, 8, true})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t3_7p1, Variant{NORMALIZER_PCM_24_BIT_IN_UPPER, 8, false})
    ->Arg(kBlockFrames);
BENCHMARK_CAPTURE(BM_Process, t3_7p1_pf, Variant{NORMALIZER_PCM_24_BIT_IN_UPPER, 8, true})
    ->Arg(kBlockFrames);

// Bytes per frame of the in-place variants: 16-bit mono/stereo/5.1/7.1, 32-bit likewise.
BENCHMARK(BM_CopyBlock)
    ->ArgNames({"frames", "bytes_per_frame"})
    ->Args({kBlockFrames, 2})
    ->Args({kBlockFrames, 4})
    ->Args({kBlockFrames, 8})
    ->Args({kBlockFrames, 12})
    ->Args({kBlockFrames, 16})
    ->Args({kBlockFrames, 24})
    ->Args({kBlockFrames, 32});

BENCHMARK_MAIN();
