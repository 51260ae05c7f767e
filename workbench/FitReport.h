// SPDX-License-Identifier: Apache-2.0
// A whole `tuning fit` run over a prepared set and its JSON form, shared by the tool and
// the C entry of the Python package: the fit (with the value of each class alone and what
// the shared value costs each class), or the evaluation of given values.
#pragma once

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
