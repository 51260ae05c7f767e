// SPDX-License-Identifier: Apache-2.0
// The report's meters on their own, for measuring one stream in several Web Workers, each
// with a module of its own (web/meter-worker.js): a loudness meter (LoudnessMeter without
// its true peak: integrated loudness, range, sample peak, DC offset, full-scale count) that
// sees every frame in order, and true-peak meters (TruePeakMeter, one per channel) that
// measure stretches after their lead-in, any stretch in any worker. The largest of the
// workers' linear peaks goes back to the loudness meter's worker, which turns it into dBTP
// and gives the report's figures: those of one measurement of the whole stream, as
// MeterThread gives them to the tool.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Loudness.h"
#include "Report.h"

namespace {

using sn::Status;
using json = nlohmann::ordered_json;

struct Meter {
    bool truePeak = false;
    bool floats = false;
    int channels = 0;
    sn::LoudnessMeter loudness;
    std::vector<std::unique_ptr<sn::TruePeakMeter>> peaks;  // one per channel
    std::vector<int32_t> ints;                              // the lead-in, then the frames
    std::vector<double> doubles;
};

std::map<int, std::unique_ptr<Meter>> gMeters;
int gNextMeter = 1;
std::string gMeterText;
std::string gMeterError;

Meter* meterOf(int handle) {
    const auto it = gMeters.find(handle);
    return it == gMeters.end() ? nullptr : it->second.get();
}

int refuseMeter(const Status& status) {
    gMeterError = sn::jsonError(status);
    return 0;
}

}  // namespace

extern "C" {

// A meter of kind 0 (loudness) or 1 (true peak) for interleaved frames of `channels`
// channels at `samplerate`: left-justified int32 samples, or doubles when floats is 1;
// fullScaleBits as for LoudnessMeter::init. Returns a handle, or 0 (see sn_meter_error).
EMSCRIPTEN_KEEPALIVE int sn_meter_open(int kind, int channels, int samplerate, int fullScaleBits,
                                       int floats) {
    if (kind != 0 && kind != 1) return refuseMeter(Status::usage("meter kind must be 0 or 1"));
    if (channels < 1 || channels > 8 || samplerate <= 0 || samplerate > 768000) {
        return refuseMeter(Status::usage("meter format out of range"));
    }
    auto meter = std::make_unique<Meter>();
    meter->truePeak = kind == 1;
    meter->floats = floats != 0;
    meter->channels = channels;
    Status s;
    if (meter->truePeak) {
        for (int c = 0; c < channels && s.isOk(); ++c) {
            meter->peaks.push_back(std::make_unique<sn::TruePeakMeter>());
            s = meter->peaks.back()->init(samplerate);
        }
    } else {
        s = meter->loudness.init(channels, samplerate, fullScaleBits, false);
    }
    if (!s.isOk()) return refuseMeter(s);
    const int handle = gNextMeter++;
    gMeters[handle] = std::move(meter);
    return handle;
}

// The error of the last meter call that returned 0, as the tool's --json error line.
EMSCRIPTEN_KEEPALIVE const char* sn_meter_error() {
    gMeterText = gMeterError;
    return gMeterText.c_str();
}

// Room for `frames` interleaved frames (int32 or double, as opened).
EMSCRIPTEN_KEEPALIVE void* sn_meter_input(int handle, int frames) {
    Meter* m = meterOf(handle);
    if (m == nullptr || frames < 0) return nullptr;
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(m->channels);
    if (m->floats) {
        m->doubles.resize(n);
        return m->doubles.data();
    }
    m->ints.resize(n);
    return m->ints.data();
}

// Measures the input buffer: leadInFrames frames (0 at the start of the stream, else
// TruePeakMeter::kLeadInFrames; a loudness meter skips them), then `frames` frames.
// Returns 1, or 0 (see sn_meter_error).
EMSCRIPTEN_KEEPALIVE int sn_meter_add(int handle, int leadInFrames, int frames) {
    Meter* m = meterOf(handle);
    if (m == nullptr) return refuseMeter(Status::failure("no such meter"));
    const auto ch = static_cast<size_t>(m->channels);
    const size_t need = static_cast<size_t>(leadInFrames + frames) * ch;
    if (leadInFrames < 0 || frames < 0 || need > (m->floats ? m->doubles.size() : m->ints.size())) {
        return refuseMeter(Status::failure("more frames than room"));
    }
    const size_t at = static_cast<size_t>(leadInFrames) * ch;
    Status s;
    if (!m->truePeak) {
        s = m->floats ? m->loudness.add(m->doubles.data() + at, frames)
                      : m->loudness.add(m->ints.data() + at, frames);
    }
    for (int c = 0; m->truePeak && c < m->channels && s.isOk(); ++c) {
        sn::TruePeakMeter& peak = *m->peaks[static_cast<size_t>(c)];
        s = m->floats ? peak.add(m->doubles.data(), leadInFrames, m->doubles.data() + at, frames,
                                 m->channels, c)
                      : peak.add(m->ints.data(), leadInFrames, m->ints.data() + at, frames,
                                 m->channels, c);
    }
    return s.isOk() ? 1 : refuseMeter(s);
}

// A true-peak meter's largest linear peak over its channels (full scale 1.0; 0 before any
// stretch).
EMSCRIPTEN_KEEPALIVE double sn_meter_peak(int handle) {
    Meter* m = meterOf(handle);
    double peak = 0.0;
    for (size_t c = 0; m != nullptr && c < m->peaks.size(); ++c) {
        peak = std::fmax(peak, m->peaks[c]->peak());
    }
    return peak;
}

// Ends a loudness meter: truePeak is the largest linear peak of the stream's true-peak
// meters. {"loudness": (the tool's JSON report's figures), "integrated_lufs_unrounded"}, or
// the error line. The handle is released.
EMSCRIPTEN_KEEPALIVE const char* sn_meter_finish(int handle, double truePeak) {
    Meter* m = meterOf(handle);
    if (m == nullptr || m->truePeak) {
        gMeterText = sn::jsonError(Status::failure("no such loudness meter"));
        return gMeterText.c_str();
    }
    sn::LoudnessResult result;
    const Status s = m->loudness.result(result);
    gMeters.erase(handle);
    if (!s.isOk()) {
        gMeterText = sn::jsonError(s);
        return gMeterText.c_str();
    }
    result.truePeakDbtp = truePeak > 0.0 ? 20.0 * std::log10(truePeak) : -HUGE_VAL;
    json j = {{"loudness", json::parse(sn::loudnessJson(result), nullptr, false)},
              {"integrated_lufs_unrounded",
               std::isfinite(result.integratedLufs) ? json(result.integratedLufs) : json(nullptr)}};
    gMeterText = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return gMeterText.c_str();
}

EMSCRIPTEN_KEEPALIVE void sn_meter_close(int handle) { gMeters.erase(handle); }

}  // extern "C"
