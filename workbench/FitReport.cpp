// SPDX-License-Identifier: Apache-2.0
#include "FitReport.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace sn {
namespace {

using json = nlohmann::ordered_json;

// As the reports write their figures: four decimals, non-finite as null.
json number(double v) {
    if (!std::isfinite(v)) return nullptr;
    // -23.04567 becomes -23.0457.
    double rounded = std::round(v * 10000.0) / 10000.0;
    // A small negative such as -0.00001 rounds to -0.0, which compares equal to 0.0; the
    // assignment drops its sign, so the JSON does not show "-0.0".
    if (rounded == 0.0) rounded = 0.0;
    return rounded;
}

json figuresJson(const FitFigures& f, bool after) {
    json j = {{"integrated_lufs", number(f.integratedLufs)},
              {"loudness_range_lu", number(f.rangeLu)},
              {"true_peak_dbtp", number(f.truePeakDbtp)},
              {"sample_peak_dbfs", number(f.samplePeakDbfs)},
              {"full_scale_samples", f.fullScaleSamples},
              {"full_scale_per_minute", number(f.fullScalePerMinute)}};
    // The shares describe the processing, so the figures before it go without them.
    if (after) {
        j["compressor_share"] = number(f.compressorShare);
        j["limiter_share"] = number(f.limiterShare);
    }
    return j;
}

// The costs are written as they are, without the rounding of number().
json costJson(const FitCost& c) {
    return {{"peak", c.peak}, {"window", c.window}, {"range", c.range}, {"distance", c.distance}};
}

json valuesJson(const FitSet& set, const FitOptions& options, const FitRun& run) {
    json values = json::array();
    for (const FitEvaluation& e : run.shown) {
        json files = json::array();
        // Position i means the same clip in the set and in e.after, so an evaluation in run.shown
        // has to hold figures for the whole set, in the set's order.
        for (size_t i = 0; i < set.size(); ++i) {
            files.push_back({{"file", set.clip(i).name},
                             {"class", set.clip(i).cls},
                             {"frames", set.before(i).frames},
                             {"before", figuresJson(set.before(i), false)},
                             {"after", figuresJson(e.after[i], true)}});
        }
        values.push_back({{"value", e.value},
                          {"cost", costJson(e.cost)},
                          {"binding", bindingText(set, e, options.objectives)},
                          {"files", files}});
    }
    return values;
}

std::string dump(const json& j) {
    // Text that is not valid UTF-8, as a file name may be, gets replacement characters; the
    // library's default would throw. Other non-ASCII text is written unescaped.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

// Clears what an earlier run left, so a machine can be started again. The set is kept by pointer
// and must outlive the run. After a failure done() stays false, so the caller has to stop on the
// status.
Status FitRunMachine::start(const FitSet& set, const std::string& base,
                            const std::vector<std::string>& evaluate, const FitOptions& options) {
    mSet = &set;
    mOptions = options;
    mRun = FitRun{};
    mRun.base = base;
    mClassNames = set.classes();
    mStage = 0;
    // The accessors and submit() tell fitting from evaluating by whether a search exists, so an
    // old one must not survive into a run that evaluates values.
    mSearch.reset();
    mEvaluate = evaluate;
    mTunings.clear();
    mAll.clear();
    mDone = false;
    for (size_t i = 0; i < set.size(); ++i) mAll.push_back(i);
    // The values are all parsed before anything is measured; the first that does not parse ends
    // the run.
    if (!evaluate.empty()) {
        for (const std::string& v : evaluate) {
            EffectiveTuning t;
            std::vector<std::string> warnings;
            Status s = parseTuning(v, t, warnings);
            if (!s.isOk()) return s;
            mTunings.push_back(t);
        }
        return Status::ok();
    }
    mRun.fitted = true;
    if (set.size() == 0) return Status::failure("no file of the set can be measured");
    mSearch = std::make_unique<FitSearch>(set, mOptions);
    Status s = mSearch->start(base);
    // A search may be done as soon as it has started, so settle() runs before the first batch is
    // asked for.
    return s.isOk() ? settle() : s;
}

// Ask again after each submit(), as the search behind the list may have been replaced.
const std::vector<EffectiveTuning>& FitRunMachine::tunings() const {
    return mSearch != nullptr ? mSearch->tunings() : mTunings;
}

const std::vector<std::string>& FitRunMachine::values() const {
    static const std::vector<std::string> none;
    // Without a search, a fit has no values to offer, while an evaluation gives its texts in the
    // order of mTunings.
    return mSearch != nullptr ? mSearch->values() : mRun.fitted ? none : mEvaluate;
}

const std::vector<size_t>& FitRunMachine::clips() const {
    return mSearch != nullptr ? mSearch->clips() : mAll;
}

FitProgress FitRunMachine::progress() const {
    return mSearch != nullptr ? mSearch->progress() : FitProgress{};
}

// One row for each tuning and one column for each clip of the current batch. For two values on
// three clips that is two rows of three figures.
Status FitRunMachine::submit(std::vector<std::vector<FitFigures>> figures) {
    if (mDone) return Status::failure("fit: nothing to submit");
    if (mSearch == nullptr) {  // the values evaluated
        if (figures.size() != mTunings.size()) return Status::failure("fit: figures do not match");
        for (size_t i = 0; i < mTunings.size(); ++i) {
            if (figures[i].size() != mAll.size())
                return Status::failure("fit: figures do not match");
            FitEvaluation e;
            e.value = mEvaluate[i];
            e.applied = appliedSettings(mTunings[i]);
            e.after = std::move(figures[i]);
            // The cost is taken from e.after, so the figures have to be moved there first.
            e.cost = mSet->cost(e.after, mOptions.objectives);
            mRun.shown.push_back(std::move(e));
        }
        mDone = true;
        return Status::ok();
    }
    Status s = mSearch->submit(std::move(figures));
    return s.isOk() ? settle() : s;
}

// Stores the result of a finished search and starts the next. With classes A and B, stage 0 is the
// whole set, 1 is A and 2 is B; the stage then becomes 3, past the two classes, and the run ends.
// It loops because a new search may be done at once.
Status FitRunMachine::settle() {
    while (mSearch->done()) {
        std::vector<size_t> members;
        if (mStage == 0) {
            // The result has to be taken before mSearch is replaced or reset below.
            mSearch->result(mRun.fit);
            mRun.fit.binding = bindingText(*mSet, mRun.fit.best, mOptions.objectives);
        } else {
            const std::string& name = mClassNames[mStage - 1];
            for (size_t i = 0; i < mSet->size(); ++i) {
                if (mSet->clip(i).cls == name) members.push_back(i);
            }
            FitClassResult c;
            c.name = name;
            mSearch->result(c.alone);
            c.alone.binding = bindingText(*mSet, c.alone.best, mOptions.objectives, members);
            // The whole set's best value, costed over this class's clips only, to stand beside the
            // cost of the value fitted to the class alone.
            c.shared = mSet->cost(mRun.fit.best.after, mOptions.objectives, members);
            mRun.classes.push_back(std::move(c));
        }
        ++mStage;
        // With a single class, fitting it alone would repeat the fit of the whole set.
        if (mClassNames.size() < 2 || mStage > mClassNames.size()) {
            // Only the whole set's best is shown; the class fits are reported under "classes".
            mRun.shown.push_back(mRun.fit.best);
            mSearch.reset();
            mDone = true;
            return Status::ok();
        }
        members.clear();
        for (size_t i = 0; i < mSet->size(); ++i) {
            if (mSet->clip(i).cls == mClassNames[mStage - 1]) members.push_back(i);
        }
        mSearch = std::make_unique<FitSearch>(*mSet, mOptions, members);
        Status s = mSearch->start(mRun.base);
        if (!s.isOk()) return s;
    }
    return Status::ok();
}

Status runFitOn(const FitSet& set, const std::string& base,
                const std::vector<std::string>& evaluate, const FitOptions& options, FitRun& run) {
    FitRunMachine machine;
    Status s = machine.start(set, base, evaluate, options);
    while (s.isOk() && !machine.done()) {
        std::vector<std::vector<FitFigures>> figures;
        s = set.evaluate(machine.tunings(), machine.clips(), options, figures);
        if (s.isOk()) s = machine.submit(std::move(figures));
    }
    // Copied on failure too, so the caller gets what was finished until then.
    run = machine.run();
    return s;
}

std::string fitJson(const FitSet& set, const FitOptions& options, const FitRun& run) {
    const FitObjectives& o = options.objectives;
    json j;
    // The JSON type keeps insertion order, so the order of these statements is the order of the
    // keys in the output.
    j["version"] = SOUNDNORMALIZER_VERSION;
    j["objectives"] = {{"target_lufs", o.targetLufs},
                       {"window_lu", o.windowLu},
                       {"max_true_peak_dbtp", o.maxTruePeakDbtp},
                       {"max_full_scale_per_minute", o.maxFullScalePerMinute},
                       {"max_lra_loss_lu", o.maxRangeLossLu}};
    // Left out when values were only evaluated, as no search ran to fill them.
    if (run.fitted) {
        json names = json::array();
        for (const FitField f : options.fields) names.push_back(fieldName(f));
        j["fields"] = names;
        j["base"] = run.base;
        j["fitted"] = run.fit.best.value;
        j["evaluations"] = run.fit.evaluations;
        j["budget_spent"] = run.fit.budgetSpent;
    }
    j["values"] = valuesJson(set, options, run);
    // Stays an empty array for evaluated values and for a set with fewer than two classes.
    json cls = json::array();
    for (const FitClassResult& c : run.classes) {
        cls.push_back({{"class", c.name},
                       {"value", c.alone.best.value},
                       {"cost", costJson(c.alone.best.cost)},
                       {"evaluations", c.alone.evaluations},
                       {"shared_cost", costJson(c.shared)}});
    }
    j["classes"] = cls;
    json bad = json::array();
    for (const FitSet::Bad& b : set.bad()) bad.push_back({{"file", b.name}, {"reason", b.reason}});
    j["left_out"] = bad;
    return dump(j);
}

std::string fitValuesJson(const FitSet& set, const FitOptions& options, const FitRun& run) {
    json d;
    // Written on one line, with only the three objectives set here beside the values.
    d["target_lufs"] = options.objectives.targetLufs;
    d["window_lu"] = options.objectives.windowLu;
    d["max_true_peak_dbtp"] = options.objectives.maxTruePeakDbtp;
    d["values"] = valuesJson(set, options, run);
    return d.dump();
}

}  // namespace sn
