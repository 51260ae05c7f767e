// SPDX-License-Identifier: Apache-2.0
// A whole `tuning fit` run over a prepared set and its JSON form, shared by the tool and
// the C entry of the Python package: the fit (with the value of each class alone and what
// the shared value costs each class), or the evaluation of given values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Fit.h"

namespace sn {

struct FitClassResult {
    std::string name;
    FitResult alone;  // the value fitted to the class alone
    FitCost shared;   // what the value fitted to the whole set costs the class
};

struct FitRun {
    std::string base;
    bool fitted = false;  // false: values evaluated
    FitResult fit;
    std::vector<FitClassResult> classes;
    std::vector<FitEvaluation> shown;  // the fitted value, or the values evaluated
};

// runFitOn as batches (as FitSearch): the fit of the whole set, then of each class alone;
// or the values evaluated in one batch. start(), then while !done() evaluate each of
// tunings() on each of clips() and submit() the figures; then run().
class FitRunMachine {
public:
    Status start(const FitSet& set, const std::string& base,
                 const std::vector<std::string>& evaluate, const FitOptions& options);
    bool done() const { return mDone; }
    const std::vector<EffectiveTuning>& tunings() const;
    const std::vector<std::string>& values() const;
    const std::vector<size_t>& clips() const;
    // figures[t][k]: tunings()[t] on clips()[k].
    Status submit(std::vector<std::vector<FitFigures>> figures);
    // The evaluations so far (of the search running) and its best.
    FitProgress progress() const;
    const FitRun& run() const { return mRun; }

private:
    Status settle();  // past searches that are done, to the next batch

    const FitSet* mSet = nullptr;
    FitOptions mOptions;
    FitRun mRun;
    std::vector<std::string> mClassNames;
    size_t mStage = 0;  // 0: the whole set; k: class k - 1 alone
    std::unique_ptr<FitSearch> mSearch;
    std::vector<std::string> mEvaluate;  // evaluating values
    std::vector<EffectiveTuning> mTunings;
    std::vector<size_t> mAll;
    bool mDone = false;
};

// With `evaluate` empty: fits from base (and, with two classes or more, each class
// alone); else evaluates those values.
Status runFitOn(const FitSet& set, const std::string& base,
                const std::vector<std::string>& evaluate, const FitOptions& options, FitRun& run);

// {"version", "objectives", ["fields", "base", "fitted", "evaluations"], "values": [{"value",
// "cost", "binding", "files": [{"file", "class", "frames", "before", "after"}]}],
// "classes", "left_out"}; figures with four decimals, as the reports write them.
std::string fitJson(const FitSet& set, const FitOptions& options, const FitRun& run);
// The "values" entries alone (for the picture).
std::string fitValuesJson(const FitSet& set, const FitOptions& options, const FitRun& run);

}  // namespace sn
