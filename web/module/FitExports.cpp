// SPDX-License-Identifier: Apache-2.0
// The fit of `soundnormalizer tuning fit` in the page's module, as plain C functions for
// the fit's workers (web/fit-worker.js). Two roles, each in its own module instance:
//
//   holder       holds clips (decoded by the page, block by block, as the tool's reader
//                gives them) and evaluates tuning values on them: processAndMeasure, the
//                tool's own evaluation.
//   coordinator  holds the set without samples (FitSet::adopt: each clip's description,
//                its figures before processing, the files left out) and runs the
//                FitRunMachine: the batches of values to evaluate, the figures submitted,
//                the run and its JSON (fitJson: the tool's --json).
//
// Figures cross as 9 doubles per evaluation, in the order of FitFigures (integrated LUFS,
// range, true peak, sample peak, full-scale samples, full-scale per minute, compressor
// share, limiter share, frames); the two counts are integers far below 2^53.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Fit.h"
#include "FitReport.h"
#include "PcmConvert.h"
#include "Report.h"
#include "StreamProcessor.h"
#include "TuningApply.h"

namespace {

using sn::Status;
using json = nlohmann::ordered_json;

constexpr int kFigures = 9;

std::string gFitText;   // what the last string-returning call returned
std::string gFitError;  // the error of the last call that failed

const char* give(std::string text) {
    gFitText = std::move(text);
    return gFitText.c_str();
}

int refuse(const Status& status) {
    gFitError = sn::jsonError(status);
    return 0;
}

void toDoubles(const sn::FitFigures& f, double* out) {
    out[0] = f.integratedLufs;
    out[1] = f.rangeLu;
    out[2] = f.truePeakDbtp;
    out[3] = f.samplePeakDbfs;
    out[4] = static_cast<double>(f.fullScaleSamples);
    out[5] = f.fullScalePerMinute;
    out[6] = f.compressorShare;
    out[7] = f.limiterShare;
    out[8] = static_cast<double>(f.frames);
}

sn::FitFigures fromDoubles(const double* in) {
    sn::FitFigures f;
    f.integratedLufs = in[0];
    f.rangeLu = in[1];
    f.truePeakDbtp = in[2];
    f.samplePeakDbfs = in[3];
    f.fullScaleSamples = static_cast<int64_t>(in[4]);
    f.fullScalePerMinute = in[5];
    f.compressorShare = in[6];
    f.limiterShare = in[7];
    f.frames = static_cast<int64_t>(in[8]);
    return f;
}

// --- holder ---------------------------------------------------------------------------------

struct HeldClip {
    sn::FitClip clip;
    bool inFloat = false;
    std::vector<int32_t> ints;   // room for a block of an integer file
    std::vector<double> floats;  // room for a block of a float file
    sn::FitLevels levels;        // counted by the first evaluation (per pre-filter state)
};

std::map<int, std::unique_ptr<HeldClip>> gClips;
int gNextClip = 1;
std::vector<double> gFigures;  // the figures of the last measure

HeldClip* clipOf(int handle) {
    const auto it = gClips.find(handle);
    return it == gClips.end() ? nullptr : it->second.get();
}

// --- coordinator ------------------------------------------------------------------------------

struct Coordinator {
    std::vector<sn::FitClip> clips;
    std::vector<sn::FitFigures> before;
    std::vector<sn::FitSet::Bad> bad;
    sn::FitSet set;
    sn::FitOptions options;
    sn::FitRunMachine machine;
    std::vector<double> submitted;  // the batch's figures, [t][k][9]
};

Coordinator gCoordinator;

}  // namespace

extern "C" {

// The error of the last fit call that returned 0 or null, as the tool's --json error line.
EMSCRIPTEN_KEEPALIVE const char* sn_fit_last_error() { return give(gFitError); }

// A clip as FileClipSource fills it from a file of this format: pcmType -1 for the type
// `process` picks (naturalPcmType of the container's bits), the precision `process` writes
// (precisionBits: valid bits, else the container's; float files as float), block 0 for
// the tool's 480 frames. Returns a handle, or 0 (see sn_fit_last_error).
EMSCRIPTEN_KEEPALIVE int sn_fit_clip_open(const char* name, const char* cls, int channels,
                                          int samplerate, int inFloat, int bits, int precisionBits,
                                          int pcmType, int block) {
    if (pcmType < -1 || pcmType > 3) {
        return refuse(Status::usage("PCM type must be 0 to 3, not " + std::to_string(pcmType)));
    }
    if (block < 0 || block > (1 << 20)) return refuse(Status::usage("block size out of range"));
    auto held = std::make_unique<HeldClip>();
    sn::FitClip& c = held->clip;
    c.name = name != nullptr ? name : "";
    c.cls = cls != nullptr ? cls : "";
    c.channels = channels;
    c.samplerate = samplerate;
    c.block = block > 0 ? block : 480;
    c.type = pcmType >= 0 ? static_cast<android::NORMALIZER_PCM_TYPE>(pcmType)
                          : sn::naturalPcmType(inFloat != 0, inFloat != 0 ? 0 : bits);
    c.outputFloat = inFloat != 0;
    c.outputBits = inFloat != 0 ? 32 : precisionBits;
    c.inputMeterBits = sn::meterFullScaleBits(inFloat != 0, c.outputBits, 32);
    c.outputMeterBits = c.inputMeterBits;
    held->inFloat = inFloat != 0;
    const int handle = gNextClip++;
    gClips[handle] = std::move(held);
    return handle;
}

// Room for `frames` frames of the clip's next block: left-justified int32 samples, or
// doubles (full scale 1.0) for a float file.
EMSCRIPTEN_KEEPALIVE void* sn_fit_clip_input(int handle, int frames) {
    HeldClip* h = clipOf(handle);
    if (h == nullptr || frames < 0) return nullptr;
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(h->clip.channels);
    if (h->inFloat) {
        h->floats.resize(n);
        return h->floats.data();
    }
    h->ints.resize(n);
    return h->ints.data();
}

// Appends the `frames` frames of the input buffer to the clip (a float file's doubles as
// the tool's reader turns them into samples). Returns 1, or 0.
EMSCRIPTEN_KEEPALIVE int sn_fit_clip_append(int handle, int frames) {
    HeldClip* h = clipOf(handle);
    if (h == nullptr) return refuse(Status::failure("no such clip"));
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(h->clip.channels);
    std::vector<int32_t>& s = h->clip.samples;
    if (h->inFloat) {
        if (frames < 0 || n > h->floats.size())
            return refuse(Status::failure("more frames than room"));
        for (size_t i = 0; i < n; ++i) s.push_back(sn::floatToLeftJustified24(h->floats[i]));
    } else {
        if (frames < 0 || n > h->ints.size())
            return refuse(Status::failure("more frames than room"));
        s.insert(s.end(), h->ints.data(), h->ints.data() + n);
    }
    return 1;
}

// Reserves room for a clip of `frames` frames (the header's count), so appending does not
// copy the samples again and again.
EMSCRIPTEN_KEEPALIVE void sn_fit_clip_reserve(int handle, double frames) {
    HeldClip* h = clipOf(handle);
    if (h == nullptr || frames <= 0) return;
    h->clip.samples.reserve(static_cast<size_t>(frames) * static_cast<size_t>(h->clip.channels));
}

// The clip's samples dropped (a clip beyond the cache: decoded again when next needed).
EMSCRIPTEN_KEEPALIVE void sn_fit_clip_drop(int handle) {
    HeldClip* h = clipOf(handle);
    if (h == nullptr) return;
    std::vector<int32_t>().swap(h->clip.samples);
    std::vector<int32_t>().swap(h->ints);
    std::vector<double>().swap(h->floats);
}

EMSCRIPTEN_KEEPALIVE double sn_fit_clip_frames(int handle) {
    HeldClip* h = clipOf(handle);
    return h == nullptr ? 0.0 : static_cast<double>(h->clip.frames());
}

// The clip's description for the coordinator: {"type", "block", "output_float",
// "output_bits", "input_meter_bits", "output_meter_bits"}.
EMSCRIPTEN_KEEPALIVE const char* sn_fit_clip_describe(int handle) {
    HeldClip* h = clipOf(handle);
    if (h == nullptr) return give("{}");
    const sn::FitClip& c = h->clip;
    return give(json{{"type", static_cast<int>(c.type)},
                     {"block", c.block},
                     {"output_float", c.outputFloat},
                     {"output_bits", c.outputBits},
                     {"input_meter_bits", c.inputMeterBits},
                     {"output_meter_bits", c.outputMeterBits}}
                    .dump());
}

// The clip's figures processed with `value` (null or "": the clip as it is, the figures
// before processing), as processAndMeasure gives them: 9 doubles valid until the next
// call, or null (see sn_fit_last_error).
EMSCRIPTEN_KEEPALIVE const double* sn_fit_clip_measure(int handle, const char* value) {
    HeldClip* h = clipOf(handle);
    if (h == nullptr) {
        refuse(Status::failure("no such clip"));
        return nullptr;
    }
    sn::FitFigures f;
    Status s;
    if (value == nullptr || value[0] == '\0') {
        if (h->clip.frames() == 0) {
            refuse(Status::failure("empty"));
            return nullptr;
        }
        s = sn::processAndMeasure(h->clip, nullptr, nullptr, f);
    } else {
        sn::EffectiveTuning t;
        std::vector<std::string> warnings;
        s = sn::parseTuning(value, t, warnings);
        if (s.isOk() && !h->levels.counted[t.preFilter ? 1 : 0]) {
            s = sn::countLevels(h->clip, t, h->levels);
        }
        if (s.isOk()) s = sn::processAndMeasure(h->clip, &t, nullptr, f, true, &h->levels);
    }
    if (!s.isOk()) {
        refuse(s);
        return nullptr;
    }
    gFigures.assign(kFigures, 0.0);
    toDoubles(f, gFigures.data());
    return gFigures.data();
}

EMSCRIPTEN_KEEPALIVE void sn_fit_clip_close(int handle) { gClips.erase(handle); }

// --- coordinator ------------------------------------------------------------------------------

// A new set: no clips, nothing left out.
EMSCRIPTEN_KEEPALIVE void sn_fit_set_clear() {
    gCoordinator.clips.clear();
    gCoordinator.before.clear();
    gCoordinator.bad.clear();
    gCoordinator.set.adopt({}, {}, {});
}

// A clip of the set, as a holder described it, and its figures before processing (9
// doubles at `before`).
EMSCRIPTEN_KEEPALIVE void sn_fit_set_add(const char* name, const char* cls, int channels,
                                         int samplerate, int type, int block, int outputFloat,
                                         int outputBits, int inputMeterBits, int outputMeterBits,
                                         const double* before) {
    sn::FitClip c;
    c.name = name != nullptr ? name : "";
    c.cls = cls != nullptr ? cls : "";
    c.channels = channels;
    c.samplerate = samplerate;
    c.type = static_cast<android::NORMALIZER_PCM_TYPE>(type);
    c.block = block;
    c.outputFloat = outputFloat != 0;
    c.outputBits = outputBits;
    c.inputMeterBits = inputMeterBits;
    c.outputMeterBits = outputMeterBits;
    gCoordinator.clips.push_back(std::move(c));
    gCoordinator.before.push_back(fromDoubles(before));
}

// A file left out, with its reason.
EMSCRIPTEN_KEEPALIVE void sn_fit_set_bad(const char* name, const char* reason) {
    gCoordinator.bad.push_back({name != nullptr ? name : "", reason != nullptr ? reason : ""});
}

// Starts the run over the set added: options as JSON {"target_lufs", "window",
// "max_true_peak", "max_full_scale", "max_lra_loss" (numbers), "fields" (names; absent: the
// default fields)}; evaluate: values one per line ("": fit from base). Returns "" when
// started, else the error line.
EMSCRIPTEN_KEEPALIVE const char* sn_fit_start(const char* base, const char* evaluate,
                                              const char* optionsJson) {
    Coordinator& c = gCoordinator;
    c.set.adopt(c.clips, c.before, c.bad);
    c.options = sn::FitOptions{};
    const json o = json::parse(optionsJson != nullptr ? optionsJson : "{}", nullptr, false);
    if (!o.is_object()) return give(sn::jsonError(Status::usage("the fit's options are not JSON")));
    sn::FitObjectives& obj = c.options.objectives;
    const auto read = [&o](const char* key, double& out) {
        if (o.contains(key) && o[key].is_number()) out = o[key].get<double>();
    };
    read("target_lufs", obj.targetLufs);
    read("window", obj.windowLu);
    read("max_true_peak", obj.maxTruePeakDbtp);
    read("max_full_scale", obj.maxFullScalePerMinute);
    read("max_lra_loss", obj.maxRangeLossLu);
    if (obj.targetLufs > 0.0)
        return give(sn::jsonError(Status::usage("the target must be at or below 0 LUFS")));
    if (obj.windowLu < 0.0)
        return give(sn::jsonError(Status::usage("the window must be 0 LU or more")));
    if (obj.maxFullScalePerMinute < 0.0) {
        return give(
            sn::jsonError(Status::usage("full-scale samples per minute must be 0 or more")));
    }
    if (o.contains("fields") && o["fields"].is_array()) {
        c.options.fields.clear();
        for (const json& f : o["fields"]) {
            sn::FitField field;
            if (!f.is_string() || !sn::fieldByName(f.get<std::string>(), field)) {
                return give(sn::jsonError(Status::usage("unknown field " + f.dump())));
            }
            bool seen = false;
            for (const sn::FitField g : c.options.fields) seen = seen || g == field;
            if (!seen) c.options.fields.push_back(field);
        }
        if (c.options.fields.empty()) return give(sn::jsonError(Status::usage("no field to fit")));
    }
    std::vector<std::string> values;
    std::string line;
    for (const char* p = evaluate != nullptr ? evaluate : "";; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (!line.empty()) values.push_back(line);
            line.clear();
            if (*p == '\0') break;
        } else {
            line += *p;
        }
    }
    const std::string from = base != nullptr && base[0] != '\0' ? base : sn::kDefaultTuning;
    {
        sn::EffectiveTuning t;
        std::vector<std::string> warnings;
        const Status s = sn::parseTuning(from, t, warnings);
        if (!s.isOk()) return give(sn::jsonError(s));
    }
    if (c.set.size() == 0) {
        return give(sn::jsonError(Status::failure("no file of the set can be measured")));
    }
    const Status s = c.machine.start(c.set, from, values, c.options);
    return s.isOk() ? give("") : give(sn::jsonError(s));
}

// The batch to evaluate: {"done", "values": [texts], "clips": [set indices]}.
EMSCRIPTEN_KEEPALIVE const char* sn_fit_batch() {
    const sn::FitRunMachine& m = gCoordinator.machine;
    if (m.done()) return give(R"({"done":true,"values":[],"clips":[]})");
    return give(json{{"done", false}, {"values", m.values()}, {"clips", m.clips()}}.dump());
}

// Room for the batch's figures: values x clips x 9 doubles, [t][k] of the batch.
EMSCRIPTEN_KEEPALIVE double* sn_fit_submit_input() {
    const sn::FitRunMachine& m = gCoordinator.machine;
    gCoordinator.submitted.assign(m.values().size() * m.clips().size() * kFigures, 0.0);
    return gCoordinator.submitted.data();
}

// Submits the figures written at sn_fit_submit_input. Returns "" or the error line.
EMSCRIPTEN_KEEPALIVE const char* sn_fit_submit() {
    Coordinator& c = gCoordinator;
    const size_t nt = c.machine.values().size();
    const size_t nk = c.machine.clips().size();
    if (c.submitted.size() != nt * nk * kFigures) {
        return give(sn::jsonError(Status::failure("the figures submitted do not fit the batch")));
    }
    std::vector<std::vector<sn::FitFigures>> figures(nt, std::vector<sn::FitFigures>(nk));
    for (size_t t = 0; t < nt; ++t) {
        for (size_t k = 0; k < nk; ++k) {
            figures[t][k] = fromDoubles(&c.submitted[(t * nk + k) * kFigures]);
        }
    }
    const Status s = c.machine.submit(std::move(figures));
    return s.isOk() ? give("") : give(sn::jsonError(s));
}

// {"evaluations", "best_value", "best": {"peak", "window", "range", "distance"}}.
EMSCRIPTEN_KEEPALIVE const char* sn_fit_progress() {
    const sn::FitProgress p = gCoordinator.machine.progress();
    return give(json{{"evaluations", p.evaluations},
                     {"best_value", p.bestValue},
                     {"best",
                      {{"peak", p.best.peak},
                       {"window", p.best.window},
                       {"range", p.best.range},
                       {"distance", p.best.distance}}}}
                    .dump());
}

// The run's JSON, as `soundnormalizer tuning fit --json` writes it (when done).
EMSCRIPTEN_KEEPALIVE const char* sn_fit_json() {
    Coordinator& c = gCoordinator;
    if (!c.machine.done()) return give(sn::jsonError(Status::failure("the fit is not done")));
    return give(sn::fitJson(c.set, c.options, c.machine.run()));
}

}  // extern "C"
