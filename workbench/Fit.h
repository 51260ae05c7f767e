// SPDX-License-Identifier: Apache-2.0
// The fit of one tuning value to a set of decoded files: the value's figures on each file
// (the samples `process` writes with it, measured by the report's meters), the cost of a
// value against the objectives, and the search on the grid the reader applies. No file
// I/O: the caller hands over decoded clips (ClipSource), so the tool and the page can run
// the same code.
//
// Device-exact: each evaluation runs every clip through its own normalizer, configured
// with the candidate alone (parseTuning, applyTuning: no process-wide state), in the
// blocks `process` uses, quantized to the precision `process` writes. Only the decoded
// samples are reused across candidates (cached up to FitOptions::cacheBytes, the rest
// decoded again for each evaluation).
//
// Deterministic: a batch of evaluations is split into (candidate, clip) tasks run on
// `threads` threads, each writing its own slot; costs are summed in clip order, and ties
// go to the earlier candidate, so the result does not depend on the thread count.
#pragma once

#include <SoundNormalizer_24DRC.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Status.h"
#include "Tuning.h"
#include "TuningApply.h"

namespace sn {

// One file of the set, decoded: everything that does not depend on the tuning.
struct FitClip {
    std::string name;
    std::string cls;  // its class; "" without classes
    int channels = 0;
    int samplerate = 0;
    android::NORMALIZER_PCM_TYPE type = android::NORMALIZER_PCM_16_BIT;
    int block = 256;               // frames per process() call
    bool outputFloat = false;      // process writes floating point (no quantization)
    int outputBits = 16;           // else: the precision of the integer output
    int inputMeterBits = 16;       // full-scale bits of the input as analyze measures it
    int outputMeterBits = 16;      // and of the output file
    std::vector<int32_t> samples;  // interleaved, left-justified
    int64_t frames() const {
        return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
};

// Hands out the clips; load() may be called from several threads at once.
class ClipSource {
public:
    virtual ~ClipSource() = default;
    virtual size_t count() const = 0;
    // The clip, samples included; a failure names the file and the reason.
    virtual Status load(size_t index, FitClip& clip) const = 0;
};

// What the report tells of a stream, and the share of the time (of the samples the level
// estimator saw) in the compressor's and the limiter's region (NaN before processing).
struct FitFigures {
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;
    double samplePeakDbfs = 0.0;
    int64_t fullScaleSamples = 0;
    double fullScalePerMinute = 0.0;
    double compressorShare = 0.0;
    double limiterShare = 0.0;
    int64_t frames = 0;
};

struct FitObjectives {
    double targetLufs = -16.0;
    double windowLu = 1.0;
    double maxTruePeakDbtp = -1.0;
    double maxFullScalePerMinute = 0.0;
    double maxRangeLossLu = 4.0;
};

// The cost of a value, compared tier by tier (the first tier that differs decides):
//   peak     mean over the files of max(0, true peak - ceiling) in dB
//            + max(0, full-scale samples per minute - allowed) / 100
//   window   mean of max(0, |integrated - target| - window) in LU
//   range    mean of max(0, (range before - range after) - allowed loss) in LU
//   distance mean of |integrated - target| in LU
// Each mean weighs every class alike and every file within its class alike.
struct FitCost {
    double peak = 0.0;
    double window = 0.0;
    double range = 0.0;
    double distance = 0.0;
    bool operator<(const FitCost& o) const;
};

enum class FitField {
    Makeup,
    PreFilter,
    LimiterThreshold,
    LimiterSlope,
    CompressorThreshold,
    CompressorSlope,
    GainBias
};
// "makeup", "pre-filter", "limiter-threshold", "limiter-slope", "compressor-threshold",
// "compressor-slope", "gain-bias".
const char* fieldName(FitField field);
bool fieldByName(const std::string& name, FitField& field);
std::vector<FitField> defaultFitFields();

struct FitEvaluation {
    std::string value;
    AppliedSettings applied;
    std::vector<FitFigures> after;  // per clip of the set
    FitCost cost;
};

struct FitProgress {
    int evaluations = 0;
    FitCost best;
    std::string bestValue;
};

constexpr int kDefaultMaxEvaluations = 150;

struct FitOptions {
    FitObjectives objectives;
    std::vector<FitField> fields = defaultFitFields();
    int threads = 1;
    int maxEvaluations = kDefaultMaxEvaluations;       // a search's budget; 0: none
    size_t cacheBytes = size_t{2} << 30;               // decoded samples kept in memory
    const std::atomic<bool>* cancel = nullptr;         // set: stop soon, with a failure
    std::function<void(const FitProgress&)> progress;  // after each batch, on the caller's thread
};

// The levels of a clip's samples as the level estimator gives them, counted: they depend on
// the input, the path and whether the pre-filter runs, on nothing else of the tuning, so
// the counts give any tuning's share of the time in the compressor's and the limiter's
// region without observing its processing. Bins of one 16-bit unit (the 24-bit path's
// levels divided by 256, as its thresholds are), clamped to the 16-bit range.
struct FitLevels {
    bool counted[2] = {false, false};  // [pre-filter on]
    std::vector<int64_t> atLeast[2];   // [b]: samples in bin b (level + 32768) or above
};

// A set of clips ready to evaluate: each clip loaded once, measured before processing,
// and the clips that cannot be measured (unreadable, empty, silent, under 0.4 s) left out
// with their reason.
class FitSet {
public:
    Status prepare(const ClipSource& source, const FitOptions& options);
    struct Bad {
        std::string name;
        std::string reason;
    };
    // A set whose clips were prepared elsewhere (each measured before processing with
    // processAndMeasure, the unmeasurable ones in bad): the clips' samples may be empty,
    // for a set that only runs the search while others hold the samples and evaluate.
    void adopt(std::vector<FitClip> clips, std::vector<FitFigures> before, std::vector<Bad> bad);
    const std::vector<Bad>& bad() const { return mBad; }
    size_t size() const { return mClips.size(); }
    const FitClip& clip(size_t i) const { return mClips[i]; }  // samples empty if not cached
    const FitFigures& before(size_t i) const { return mBefore[i]; }
    std::vector<std::string> classes() const;  // in order of first appearance
    bool path24() const;  // the path of the makeup steps: that of the first clip
    size_t cachedBytes() const { return mCachedBytes; }

    // The figures of each clip processed with each tuning (out[t][clip]).
    Status evaluate(const std::vector<EffectiveTuning>& tunings, const FitOptions& options,
                    std::vector<std::vector<FitFigures>>& out) const;
    // ... on the clips given (out[t][k] of clips[k]).
    Status evaluate(const std::vector<EffectiveTuning>& tunings, const std::vector<size_t>& clips,
                    const FitOptions& options, std::vector<std::vector<FitFigures>>& out) const;
    // The cost of figures over the clips of `members` (indices; empty: all).
    FitCost cost(const std::vector<FitFigures>& after, const FitObjectives& objectives,
                 const std::vector<size_t>& members = {}) const;

private:
    Status evaluateOne(size_t clip, const EffectiveTuning& tuning, const FitOptions& options,
                       FitFigures& out) const;
    const ClipSource* mSource = nullptr;
    std::vector<size_t> mIndex;  // source index of each clip
    std::vector<FitClip> mClips;
    std::vector<FitFigures> mBefore;
    mutable std::vector<FitLevels> mLevels;  // counted by the first evaluation of each clip
    std::vector<std::unique_ptr<std::mutex>> mLevelLocks;
    std::vector<Bad> mBad;
    size_t mCachedBytes = 0;
};

// Counts the levels of clip processed with tuning (its pre-filter state) into levels.
Status countLevels(const FitClip& clip, const EffectiveTuning& tuning, FitLevels& levels);

// The figures of one clip processed with one tuning, as `process` writes and `analyze`
// measures it (the evaluation's own path). tuning null: the clip as it is. Without truePeak
// the true peak is not measured (left 0): for searches that need the loudness only. With
// levels counted for the tuning's pre-filter state, the regions' shares come from them.
Status processAndMeasure(const FitClip& clip, const EffectiveTuning* tuning,
                         const std::atomic<bool>* cancel, FitFigures& out, bool truePeak = true,
                         const FitLevels* levels = nullptr);

struct FitResult {
    FitEvaluation best;
    int evaluations = 0;       // distinct applied settings evaluated
    bool budgetSpent = false;  // the search ended at FitOptions::maxEvaluations
    std::string binding;       // in words: which objective binds, and what is reached
};

// The search of fitTuning as batches, so that the evaluations can run anywhere (threads of
// this process, or workers of a page that hold the clips): start(), then while !done()
// evaluate each of tunings() on each of clips() and submit() the figures. Only the members'
// clips are evaluated; the figures of the others stay empty in the result.
class FitSearch {
public:
    FitSearch(const FitSet& set, const FitOptions& options, std::vector<size_t> members = {});
    ~FitSearch();
    FitSearch(const FitSearch&) = delete;
    FitSearch& operator=(const FitSearch&) = delete;

    Status start(const std::string& base);
    bool done() const;
    // The batch: tunings not evaluated yet (and their values), and the clips to run them on.
    const std::vector<EffectiveTuning>& tunings() const;
    const std::vector<std::string>& values() const;
    const std::vector<size_t>& clips() const;
    // figures[t][k]: tunings()[t] on clips()[k].
    Status submit(std::vector<std::vector<FitFigures>> figures);
    FitProgress progress() const;
    void result(FitResult& out) const;  // when done (binding left empty)

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
};

// Searches from base over the fields of options on the members of set (empty: all):
//  1. each field alone over its whole range (makeup 1.5 dB apart, thresholds 3 dB, slopes
//     2048 in Q14, bias 1 dB), the best kept after each field; a field other than the
//     makeup gain scanned again with, at each level, the makeup gain that moves the mean
//     loudness of the members onto the target;
//  2. a pattern search: each round evaluates every field one step up and down, and the
//     makeup gain stepped together with each other field, and moves to the best if it is
//     better, doubling the steps of the
//     fields it moved (up to the first steps), else halves every step (the first steps:
//     1/16 of the makeup's Q12, 1/8 of a threshold, 512 in Q14, 0.5 dB of bias); it ends
//     when a round at steps of one grid unit (Q12 step, threshold unit, Q14 step, 0.01 dB of
//     bias) finds nothing better, or when options.maxEvaluations are spent (the best so
//     far is then the fit; result.budgetSpent).
// Candidates the reader applies alike are evaluated once (memo by AppliedSettings);
// result.evaluations counts the evaluations.
Status fitTuning(const FitSet& set, const std::string& base, const FitOptions& options,
                 const std::vector<size_t>& members, FitResult& result);

// The figures and cost of given values (no search).
Status evaluateValues(const FitSet& set, const std::vector<std::string>& values,
                      const FitOptions& options, std::vector<FitEvaluation>& out);

// What binds, in words, for an evaluation over members.
std::string bindingText(const FitSet& set, const FitEvaluation& e, const FitObjectives& objectives,
                        const std::vector<size_t>& members = {});

// The makeup text (dB, shortest) that the reader turns into q12 on the path (path24: the
// stereo 24-bit path, bias of `fields` included), with the other fields as given.
// Re-entrant. Empty when no text gives it.
std::string makeupTextForQ12(const std::vector<std::string>& fields, int q12, bool path24);
// The Q12 makeup of a value on the path; -1 when the reader rejects it.
int makeupQ12Of(const std::string& value, bool path24);

}  // namespace sn
