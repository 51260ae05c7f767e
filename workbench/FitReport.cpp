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
    double rounded = std::round(v * 10000.0) / 10000.0;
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
    if (after) {
        j["compressor_share"] = number(f.compressorShare);
        j["limiter_share"] = number(f.limiterShare);
    }
    return j;
}

json costJson(const FitCost& c) {
    return {{"peak", c.peak}, {"window", c.window}, {"range", c.range}, {"distance", c.distance}};
}

json valuesJson(const FitSet& set, const FitOptions& options, const FitRun& run) {
    json values = json::array();
    for (const FitEvaluation& e : run.shown) {
        json files = json::array();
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
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

Status runFitOn(const FitSet& set, const std::string& base,
                const std::vector<std::string>& evaluate, const FitOptions& options, FitRun& run) {
    run = FitRun{};
    run.base = base;
    if (!evaluate.empty()) return evaluateValues(set, evaluate, options, run.shown);
    run.fitted = true;
    Status s = fitTuning(set, base, options, {}, run.fit);
    const std::vector<std::string> names = set.classes();
    for (size_t k = 0; s.isOk() && names.size() > 1 && k < names.size(); ++k) {
        std::vector<size_t> members;
        for (size_t i = 0; i < set.size(); ++i) {
            if (set.clip(i).cls == names[k]) members.push_back(i);
        }
        FitClassResult c;
        c.name = names[k];
        s = fitTuning(set, base, options, members, c.alone);
        c.shared = set.cost(run.fit.best.after, options.objectives, members);
        run.classes.push_back(c);
    }
    if (s.isOk()) run.shown.push_back(run.fit.best);
    return s;
}

std::string fitJson(const FitSet& set, const FitOptions& options, const FitRun& run) {
    const FitObjectives& o = options.objectives;
    json j;
    j["version"] = SOUNDNORMALIZER_VERSION;
    j["objectives"] = {{"target_lufs", o.targetLufs},
                       {"window_lu", o.windowLu},
                       {"max_true_peak_dbtp", o.maxTruePeakDbtp},
                       {"max_full_scale_per_minute", o.maxFullScalePerMinute},
                       {"max_lra_loss_lu", o.maxRangeLossLu}};
    if (run.fitted) {
        json names = json::array();
        for (const FitField f : options.fields) names.push_back(fieldName(f));
        j["fields"] = names;
        j["base"] = run.base;
        j["fitted"] = run.fit.best.value;
        j["evaluations"] = run.fit.evaluations;
    }
    j["values"] = valuesJson(set, options, run);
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
    d["target_lufs"] = options.objectives.targetLufs;
    d["window_lu"] = options.objectives.windowLu;
    d["max_true_peak_dbtp"] = options.objectives.maxTruePeakDbtp;
    d["values"] = valuesJson(set, options, run);
    return d.dump();
}

}  // namespace sn
