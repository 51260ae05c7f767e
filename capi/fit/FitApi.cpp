// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Fit.h"
#include "FitReport.h"
#include "FitSource.h"
#include "StreamProcessor.h"
#include "soundnormalizer_fit.h"

namespace {

// Runs a tuning fit, or an evaluation of given tuning values, over audio files and sample arrays
// and hands the result back as JSON text. mav_sn_fit clears the outputs and calls run, which
// checks the options, gathers the inputs in the caller's order, parses the tuning values, prepares
// a FitSet from a MixedSource and then runs the fit on it. Failures travel as a status code plus a
// message. Both texts leave through copyText, whose malloc block the caller releases with
// mav_sn_fit_free; it returns null when memory runs out.
char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Files through the tool's reader, arrays as given.
class MixedSource final : public sn::ClipSource {
public:
    MixedSource(std::vector<sn::FitInput> files, sn::FileSettings settings,
                std::vector<sn::FitClip> arrays, std::vector<int> order)
        : mFiles(std::move(files), std::move(settings)),
          mArrays(std::move(arrays)),
          mOrder(std::move(order)) {}
    size_t count() const override { return mOrder.size(); }
    sn::Status load(size_t i, sn::FitClip& clip) const override {
        // Entry -1 stands for file 0 and -3 for file 2; the shift by one keeps file 0 apart from
        // array 0.
        const int k = mOrder[i];
        if (k < 0) return mFiles.load(static_cast<size_t>(-k - 1), clip);
        // Copied rather than moved, so the same index can be loaded again.
        clip = mArrays[static_cast<size_t>(k)];
        return sn::Status::ok();
    }

private:
    sn::FileClipSource mFiles;
    std::vector<sn::FitClip> mArrays;
    std::vector<int> mOrder;  // >= 0: an array; < 0: file -k-1
};

// Fills clip from a caller's array, with samples scaled to the full 32-bit range for both source
// formats. samples_float wins when both pointers are set, and one of them is required even for
// zero frames. On a usage error clip is left untouched.
sn::Status arrayClip(const mav_sn_fit_input& in, const sn::FileSettings& settings,
                     sn::FitClip& clip) {
    if (in.channels != 1 && in.channels != 2 && in.channels != 6 && in.channels != 8) {
        return sn::Status::usage("channels must be 1, 2, 6 or 8");
    }
    if (in.sample_rate <= 0 || in.frames < 0) return sn::Status::usage("bad rate or frame count");
    const bool isFloat = in.samples_float != nullptr;
    if (!isFloat && in.samples16 == nullptr) return sn::Status::usage("an input has no samples");
    clip.name = in.name != nullptr ? in.name : "";
    clip.cls = in.cls != nullptr ? in.cls : "";
    clip.channels = in.channels;
    clip.samplerate = in.sample_rate;
    clip.block = settings.block;
    clip.type = settings.pcmType ? static_cast<android::NORMALIZER_PCM_TYPE>(*settings.pcmType)
                                 : sn::naturalPcmType(isFloat, 16);
    clip.outputFloat = isFloat;
    clip.outputBits = isFloat ? 32 : 16;
    clip.inputMeterBits = clip.outputMeterBits = clip.outputBits;
    const auto n = static_cast<size_t>(in.frames) * static_cast<size_t>(in.channels);
    clip.samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (isFloat) {
            const double v = std::clamp(static_cast<double>(in.samples_float[i]), -1.0, 1.0);
            // 1.0 scales to 2147483648, one above INT32_MAX, so the second clamp brings it down to
            // 2147483647; -1.0 lands exactly on INT32_MIN and 0.5 gives 1073741824.
            clip.samples[i] = static_cast<int32_t>(std::clamp(std::llround(v * 2147483648.0),
                                                              static_cast<long long>(INT32_MIN),
                                                              static_cast<long long>(INT32_MAX)));
        } else {
            // Shifted as unsigned, which is well defined for negative samples too: -1 becomes
            // 0xFFFF0000, which is -65536.
            clip.samples[i] = static_cast<int32_t>(static_cast<uint32_t>(in.samples16[i]) << 16);
        }
    }
    return sn::Status::ok();
}

int statusCode(const sn::Status& s) {
    return s.exitCode == sn::kExitUsage ? static_cast<int>(MAV_SN_ERR_INVALID_ARGUMENT)
                                        : static_cast<int>(MAV_SN_FIT_ERR_FAILED);
}

// Returns a status code and sets json only on MAV_SN_OK; the other returns leave a message in
// error. It may throw, which mav_sn_fit catches.
int run(const mav_sn_fit_input* inputs, size_t count, const mav_sn_fit_options& o,
        const char* const* evaluate, size_t evaluateCount, std::string& json, std::string& error) {
    sn::FileSettings settings;
    if (o.block < 1 || o.block > sn::kMaxBlockFrames) {
        error = "block must be 1 to " + std::to_string(sn::kMaxBlockFrames) + " frames";
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    settings.block = o.block;
    // A negative pcm_type leaves settings.pcmType unset, and arrayClip then picks the type from
    // the sample format.
    if (o.pcm_type >= 0) {
        if (o.pcm_type > 3) {
            error = "pcm_type must be 0 to 3";
            return MAV_SN_ERR_INVALID_ARGUMENT;
        }
        settings.pcmType = o.pcm_type;
    }
    sn::FitOptions options;
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is asked
    // for.
    options.threads = o.threads > 0
                          ? o.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    options.cacheBytes = static_cast<size_t>(o.cache_bytes);
    if (o.max_evaluations < 0) {
        error = "max_evaluations must be 0 or more";
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    options.maxEvaluations = o.max_evaluations;
    options.objectives = {o.target_lufs, o.window_lu, o.max_true_peak_dbtp,
                          o.max_full_scale_per_minute, o.max_lra_loss_lu};
    // Finiteness is tested before the ranges below, because comparisons with NaN are false and
    // would let it through.
    for (const double v : {o.target_lufs, o.window_lu, o.max_true_peak_dbtp,
                           o.max_full_scale_per_minute, o.max_lra_loss_lu}) {
        if (!std::isfinite(v)) {
            error = "the objectives must be finite numbers";
            return MAV_SN_ERR_INVALID_ARGUMENT;
        }
    }
    if (o.target_lufs > 0.0 || o.window_lu < 0.0 || o.max_full_scale_per_minute < 0.0) {
        error = "target_lufs must be at or below 0, window and max_full_scale not negative";
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    if (o.fields != nullptr) {
        // A given list replaces the default fields; a null one keeps them.
        options.fields.clear();
        const std::string text = o.fields;
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            // For the last name comma is npos, and substr cuts the oversized length at the end of
            // the text. With "a,b" the first pass takes 1 character from 0, the second the rest
            // from 2.
            const std::string name = text.substr(start, comma - start);
            sn::FitField f;
            if (!sn::fieldByName(name, f)) {
                error = "unknown field '" + name + "'";
                return MAV_SN_ERR_INVALID_ARGUMENT;
            }
            // A repeated name is dropped, so the order of first appearance stays.
            if (std::find(options.fields.begin(), options.fields.end(), f) ==
                options.fields.end()) {
                options.fields.push_back(f);
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::vector<sn::FitInput> paths, files;
    std::vector<sn::FitClip> arrays;
    std::vector<int> order;
    for (size_t i = 0; i < count; ++i) {
        const mav_sn_fit_input& in = inputs[i];
        // A path takes precedence over sample pointers in the same input, and one path may add
        // several files.
        if (in.path != nullptr) {
            std::vector<sn::FitInput> found;
            sn::Status s = sn::collectFitFiles({{in.path, in.cls != nullptr ? in.cls : ""}}, found);
            if (!s.isOk()) {
                error = s.message;
                return statusCode(s);
            }
            for (const sn::FitInput& f : found) {
                files.push_back(f);
                // The size is read after the push, so the first file gets -1, as MixedSource::load
                // expects.
                order.push_back(-static_cast<int>(files.size()));
            }
        } else {
            sn::FitClip clip;
            sn::Status s = arrayClip(in, settings, clip);
            if (!s.isOk()) {
                error = s.message;
                return statusCode(s);
            }
            arrays.push_back(std::move(clip));
            order.push_back(static_cast<int>(arrays.size()) - 1);
        }
    }
    if (order.empty()) {
        error = "no input: give files, folders or sample arrays";
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    const std::string base = o.base != nullptr ? o.base : sn::kDefaultTuning;
    std::vector<std::string> values;
    for (size_t i = 0; i < evaluateCount; ++i) {
        if (evaluate[i] == nullptr) {
            error = "a value to evaluate is null";
            return MAV_SN_ERR_INVALID_ARGUMENT;
        }
        values.emplace_back(evaluate[i]);
    }
    // Parsed here only to reject a bad value before any clip is loaded; the results are dropped.
    // The base is checked in this loop when there are no values to evaluate.
    for (const std::string& v : values.empty() ? std::vector<std::string>{base} : values) {
        sn::EffectiveTuning t;
        std::vector<std::string> warnings;
        sn::Status s = sn::parseTuning(v, t, warnings);
        if (!s.isOk()) {
            error = s.message;
            return statusCode(s);
        }
    }
    MixedSource source(files, settings, std::move(arrays), order);
    sn::FitSet set;
    sn::Status s = set.prepare(source, options);
    // prepare can succeed with every input left out, so an empty set is turned into a failure
    // here.
    if (s.isOk() && set.size() == 0) s = sn::Status::failure("no input of the set can be measured");
    sn::FitRun result;
    if (s.isOk()) s = sn::runFitOn(set, base, values, options, result);
    if (!s.isOk()) {
        error = s.message;
        // The reasons for left-out inputs are appended, since they may explain the failure.
        for (const sn::FitSet::Bad& b : set.bad())
            error += "; left out " + b.name + ": " + b.reason;
        return statusCode(s);
    }
    json = sn::fitJson(set, options, result);
    return MAV_SN_OK;
}

}  // namespace

extern "C" {

void mav_sn_fit_options_init(mav_sn_fit_options* o) {
    if (o == nullptr) return;
    *o = mav_sn_fit_options{};
    o->target_lufs = -16.0;
    o->window_lu = 1.0;
    o->max_true_peak_dbtp = -1.0;
    o->max_full_scale_per_minute = 0.0;
    o->max_lra_loss_lu = 4.0;
    o->threads = 0;
    o->pcm_type = -1;
    o->block = 480;
    // 2 GiB, shifted in 64 bits because 2 << 30 does not fit a 32-bit int.
    o->cache_bytes = uint64_t{2} << 30;
    o->max_evaluations = sn::kDefaultMaxEvaluations;
}

int mav_sn_fit(const mav_sn_fit_input* inputs, size_t count, const mav_sn_fit_options* options,
               const char* const* evaluate, size_t evaluateCount, char** json, char** error) {
    // Cleared before the argument checks, so the caller finds null rather than a stale pointer on
    // an early return. error is optional, json is not.
    if (json != nullptr) *json = nullptr;
    if (error != nullptr) *error = nullptr;
    if ((inputs == nullptr && count > 0) || options == nullptr || json == nullptr ||
        (evaluate == nullptr && evaluateCount > 0)) {
        return MAV_SN_ERR_INVALID_ARGUMENT;
    }
    // No exception may cross the C boundary. Running out of memory gets its own code and no
    // message, as a message would need memory too.
    try {
        std::string text, message;
        const int status = run(inputs, count, *options, evaluate, evaluateCount, text, message);
        if (status == MAV_SN_OK) {
            *json = copyText(text);
            return *json != nullptr ? MAV_SN_OK : MAV_SN_ERR_NO_MEMORY;
        }
        if (error != nullptr) *error = copyText(message);
        return status;
    } catch (const std::bad_alloc&) {
        return MAV_SN_ERR_NO_MEMORY;
    } catch (...) {
        if (error != nullptr) *error = copyText("the fit failed");
        return MAV_SN_FIT_ERR_FAILED;
    }
}

// Pairs with the malloc in copyText; null is accepted, as free ignores it.
void mav_sn_fit_free(char* text) { std::free(text); }

}  // extern "C"
