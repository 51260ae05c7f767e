// SPDX-License-Identifier: Apache-2.0
// The speed of `tuning fit`: one hour of references generated from fixed seeds (speech-
// like and music-like files of 90 s, 48 kHz stereo, 16-bit), the four default fields, the
// default objectives. Prints the fit's wall time, its evaluations and evaluations per
// second on the threads given, and the evaluation rate on one thread (a batch of values
// evaluated without a search).
//
//     mav_sn_fit_bench [--threads N] [--minutes M] [--single-values K] [--max-evaluations B]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Fit.h"
#include "FitReferences.h"

namespace {

// Times the tuning fit end to end on synthetic audio. A clip source generates each reference on
// demand from its index, FitSet::prepare loads and measures them, and fitTuning then searches from
// the default tuning over that prepared set. The same set serves a second, single-threaded batch
// of fixed values, so both rates come from the same audio. Preparation, fit and batch are timed
// separately, and the set must be prepared before either evaluation can run.
constexpr int kRate = 48000;
constexpr double kFileSeconds = 90.0;

// Even indexes give speech and odd ones music, and the seed is 1000 plus the index. A clip
// therefore depends on its index alone, so repeated loads, in whatever order, ask for the same
// signal.
class ReferenceSource final : public sn::ClipSource {
public:
    explicit ReferenceSource(size_t files) : mFiles(files) {}
    size_t count() const override { return mFiles; }
    sn::Status load(size_t i, sn::FitClip& clip) const override {
        // Clears whatever the caller's clip held before, so fields not set below keep their
        // defaults.
        clip = sn::FitClip{};
        const bool speech = i % 2 == 0;
        clip.name = (speech ? "speech-" : "music-") + std::to_string(i);
        clip.cls = speech ? "speech" : "music";
        clip.channels = 2;
        clip.samplerate = kRate;
        // 480 frames at 48 kHz are 10 ms.
        clip.block = 480;
        clip.samples =
            sn::referenceSignal(speech ? sn::ReferenceKind::Speech : sn::ReferenceKind::Music,
                                1000 + i, kFileSeconds, kRate, 2);
        return sn::Status::ok();
    }

private:
    size_t mFiles;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    double minutes = 60.0;
    int singleValues = 4;
    int budget = sn::kDefaultMaxEvaluations;
    // Arguments are read in pairs: an unknown flag is skipped together with its value, and a last
    // flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--single-values") == 0) singleValues = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--max-evaluations") == 0) budget = std::atoi(argv[i + 1]);
    }
    // Rounds to the nearest whole file: 60 minutes give 3600 / 90 + 0.5 = 40.5, cut to 40 files.
    const auto files = static_cast<size_t>(minutes * 60.0 / kFileSeconds + 0.5);
    ReferenceSource source(files);
    sn::FitOptions options;
    options.threads = threads;
    options.maxEvaluations = budget;
    sn::FitSet set;
    auto start = std::chrono::steady_clock::now();
    sn::Status s = set.prepare(source, options);
    if (!s.isOk()) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        return 1;
    }
    const double prepared = seconds(start);
    // The clock restarts so that generating and measuring the audio doesn't count towards the fit.
    start = std::chrono::steady_clock::now();
    sn::FitResult result;
    s = sn::fitTuning(set, sn::kDefaultTuning, options, {}, result);
    if (!s.isOk()) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        return 1;
    }
    const double fit = seconds(start);
    std::printf("set: %zu files, %.0f minutes of audio (generated and measured in %.1f s)\n",
                set.size(), minutes, prepared);
    std::printf("fit on %d threads: %.1f s wall, %d evaluations, %.2f evaluations/s\n", threads,
                fit, result.evaluations, result.evaluations / fit);
    std::printf("fitted: %s (cost: peak %.4f, window %.4f, range %.4f, distance %.4f)%s\n%s\n",
                result.best.value.c_str(), result.best.cost.peak, result.best.cost.window,
                result.best.cost.range, result.best.cost.distance,
                result.budgetSpent ? ", the budget spent" : "", result.binding.c_str());
    if (singleValues > 0) {
        std::vector<std::string> values;
        // Only the third field changes, 3, 4, 5, 6 by default, so no value in the batch repeats
        // another.
        for (int k = 0; k < singleValues; ++k) {
            values.push_back("2.0/true/" + std::to_string(3 + k) +
                             "/false/13500/1/4000/0.42/false/0");
        }
        sn::FitOptions one = options;
        one.threads = 1;
        std::vector<sn::FitEvaluation> out;
        start = std::chrono::steady_clock::now();
        s = sn::evaluateValues(set, values, one, out);
        const double single = seconds(start);
        // The estimate scales the batch's time per value to the fit's evaluation count: 4 values
        // in 10 s and a fit of 400 evaluations give 1000 s.
        std::printf(
            "one thread: %d evaluations in %.1f s, %.3f evaluations/s (the fit would take "
            "about %.0f s)\n",
            singleValues, single, singleValues / single,
            result.evaluations * single / singleValues);
    }
    // s holds the status of the last step run, so a failed batch also makes the exit code 1.
    return s.isOk() ? 0 : 1;
}
