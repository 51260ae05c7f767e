// SPDX-License-Identifier: Apache-2.0
// The browser page's WebAssembly module: the workbench core behind plain C functions that
// the page's worker calls (no embind: Debian's emscripten ships without it). Strings come
// back as pointers to a buffer of the module that holds until the next call that returns
// a string; the caller copies them at once (UTF8ToString). Numbers of samples are frames.
//
// The module runs on one thread (a Web Worker): the tuning reader is process-wide, so
// every stream opened reads its tuning afresh, and one stream is processed at a time.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Loudness.h"
#include "MeterThread.h"
#include "PcmConvert.h"
#include "Report.h"
#include "StreamProcessor.h"
#include "TargetSearch.h"
#include "TraceWriter.h"
#include "Tuning.h"
#include "TuningBuild.h"
#include "TuningCurve.h"
#include "TuningExplain.h"

namespace {

using sn::Status;
using json = nlohmann::ordered_json;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A figure that may be infinite (silence): null in JSON, as the tool's report has it.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

std::string gText;  // what the last string-returning call returned

const char* give(std::string text) {
    gText = std::move(text);
    return gText.c_str();
}

// As the tool prints a failure with --json: one line {"version", "error": {...}}.
const char* giveError(const Status& status) { return give(sn::jsonError(status)); }

std::vector<std::string> linesOf(const char* text) {
    std::vector<std::string> lines;
    std::string current;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            if (!current.empty()) lines.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// One stream: its normalizer, its meters and its trace, and the buffers the page fills
// and reads.
struct Stream {
    sn::EffectiveTuning tuning;
    sn::StreamProcessor processor;
    std::unique_ptr<sn::TraceWriter> trace;
    std::string traceText;  // rows not yet taken
    sn::MeterThread inMeter;
    sn::MeterThread outMeter;
    sn::LoudnessMeter outLoudness;  // measure 2: the output's loudness, without true peak
    int measure = 0;
    bool inFloat = false;
    bool floatCopy = false;  // a float file through a tuning that is not active
    int outBits = 32;
    int inMeterBits = 32;  // the full-scale precision of the input's and output's meters
    int outMeterBits = 32;
    int channels = 0;
    int64_t frames = 0;
    std::vector<int32_t> ints;      // input, left-justified
    std::vector<double> floats;     // input of a float file
    std::vector<int32_t> out;       // output, left-justified, at the output's precision
    std::vector<double> outFloats;  // output of floatCopy
};

std::map<int, std::unique_ptr<Stream>> gStreams;
int gNextStream = 1;
std::string gLastError;
sn::TargetSearch gSearch;

Stream* streamOf(int handle) {
    const auto it = gStreams.find(handle);
    return it == gStreams.end() ? nullptr : it->second.get();
}

int refuse(const Status& status) {
    gLastError = sn::jsonError(status);
    return 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* sn_version() { return give(SOUNDNORMALIZER_VERSION); }

// The error of the last call that returned 0, as the tool's --json error line.
EMSCRIPTEN_KEEPALIVE const char* sn_last_error() { return give(gLastError); }

// soundnormalizer tuning explain --json VALUE: its standard output.
EMSCRIPTEN_KEEPALIVE const char* sn_explain_json(const char* value) {
    sn::Explanation e;
    const Status s = sn::explainTuning(value, e);
    return s.isOk() ? give(sn::explainJson(e)) : giveError(s);
}

// soundnormalizer tuning explain VALUE: its standard output.
EMSCRIPTEN_KEEPALIVE const char* sn_explain_text(const char* value) {
    sn::Explanation e;
    const Status s = sn::explainTuning(value, e);
    return s.isOk() ? give(sn::explainText(e)) : giveError(s);
}

// soundnormalizer tuning curve VALUE... --csv FILE: the file. values: one per line.
EMSCRIPTEN_KEEPALIVE const char* sn_curve_csv(const char* values) {
    const std::vector<std::string> lines = linesOf(values);
    std::vector<sn::Explanation> tunings(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const Status s = sn::explainTuning(lines[i], tunings[i]);
        if (!s.isOk()) return giveError(s);
    }
    if (tunings.empty()) return giveError(Status::usage("tuning curve needs at least one VALUE"));
    return give(sn::curveCsv(tunings));
}

// The curve as the plotting script gets it (input, output and gain per path, thresholds).
EMSCRIPTEN_KEEPALIVE const char* sn_curve_json(const char* values) {
    const std::vector<std::string> lines = linesOf(values);
    std::vector<sn::Explanation> tunings(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const Status s = sn::explainTuning(lines[i], tunings[i]);
        if (!s.isOk()) return giveError(s);
    }
    return give(sn::curvePlotJson(tunings));
}

// The curve of one value as numbers, for drawing (the CSV's text costs more than a frame):
// [n, then n points of (path 16|24, input dBFS, output dBFS, level, region 0 below,
// 1 compressor, 2 limiter)], doubles, valid until the next call; null for a rejected value
// (see sn_explain_json for the reason).
EMSCRIPTEN_KEEPALIVE const double* sn_curve_points(const char* value) {
    static std::vector<double> points;
    sn::Explanation e;
    if (!sn::explainTuning(value, e).isOk()) return nullptr;
    const std::vector<sn::CurvePoint> curve = sn::curvePoints(e);
    points.assign(1, static_cast<double>(curve.size()));
    for (const sn::CurvePoint& c : curve) {
        const std::string_view region = c.region;
        const double code = region == "limiter" ? 2.0 : region == "compressor" ? 1.0 : 0.0;
        points.insert(points.end(), {static_cast<double>(c.path), c.inputDbfs, c.outputDbfs,
                                     static_cast<double>(c.level), code});
    }
    return points.data();
}

// soundnormalizer tuning build --json with the options given as text ("" keeps the built-in
// tuning's field, "inf" for a ratio): its standard output.
EMSCRIPTEN_KEEPALIVE const char* sn_build_json(const char* makeup, const char* compDbfs,
                                               const char* compRatio, const char* limitDbfs,
                                               const char* limitRatio, const char* bias,
                                               int preFilter, int drc) {
    const auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
    sn::BuildOptions options;
    options.makeup = text(makeup);
    options.compDbfs = text(compDbfs);
    options.compRatio = text(compRatio);
    options.limitDbfs = text(limitDbfs);
    options.limitRatio = text(limitRatio);
    options.bias = text(bias);
    options.preFilter = preFilter != 0;
    options.drc = drc != 0;
    sn::BuildRequest r;
    Status s = sn::readBuildRequest(options, r);
    sn::BuildResult result;
    if (s.isOk()) s = sn::buildTuning(r, result);
    return s.isOk() ? give(sn::buildJson(result)) : giveError(s);
}

// A stream as `soundnormalizer process` runs a file: tuning (the --param value), pcmType
// (0 to 3, or -1 for the type the tool picks for the input), the input's form (inFloat:
// floating point; inBits: 8 to 32 bits of an integer file), the output's precision
// (outFloat, outBits), the library's block size (0: the tool's 480), traceStep (-1: no
// trace, 0: one row per channel every millisecond, as --trace) and measure (0: nothing; 1:
// loudness of input and output, as the report; 2: the output's loudness alone, without
// its true peak, which is the costly part: for a search that needs only the integrated
// loudness; 3: the output's figures of the report alone, for a file whose input was
// measured before). Returns a handle, or 0 (see sn_last_error).
EMSCRIPTEN_KEEPALIVE int sn_stream_open(const char* tuning, int pcmType, int channels,
                                        int samplerate, int inFloat, int inBits, int outFloat,
                                        int outBits, int block, int traceStep, int measure) {
    if (channels != 1 && channels != 2 && channels != 6 && channels != 8) {
        return refuse(Status::usage("channels must be 1, 2, 6 (5.1) or 8 (7.1), not " +
                                    std::to_string(channels)));
    }
    if (samplerate <= 0 || samplerate > 768000) {
        return refuse(Status::usage("sample rate out of range: " + std::to_string(samplerate)));
    }
    if (pcmType < -1 || pcmType > 3) {
        return refuse(Status::usage("PCM type must be 0 to 3, not " + std::to_string(pcmType)));
    }
    if (block < 0 || block > (1 << 20)) return refuse(Status::usage("block size out of range"));
    auto stream = std::make_unique<Stream>();
    std::vector<std::string> warnings;
    Status s = sn::loadTuning(tuning, false, stream->tuning, warnings);
    if (!s.isOk()) {
        // The reader's reason, without the command line's option name.
        const std::string option = "invalid --param ";
        if (s.message.rfind(option, 0) == 0)
            s.message = "invalid tuning " + s.message.substr(option.size());
        return refuse(s);
    }
    const auto type = pcmType >= 0 ? static_cast<android::NORMALIZER_PCM_TYPE>(pcmType)
                                   : sn::naturalPcmType(inFloat != 0, inBits);
    if (traceStep >= 0) {
        Stream* raw = stream.get();
        stream->trace = std::make_unique<sn::TraceWriter>(
            [raw](std::string_view text) {
                raw->traceText.append(text);
                return true;
            },
            traceStep);
    }
    s = stream->processor.start(stream->tuning, type, channels, samplerate, block > 0 ? block : 480,
                                stream->trace.get());
    if (!s.isOk()) return refuse(s);
    stream->inFloat = inFloat != 0;
    stream->outBits = outFloat != 0 ? 32 : outBits;
    stream->floatCopy = !stream->processor.active() && inFloat != 0 && outFloat != 0;
    stream->channels = channels;
    stream->inMeterBits = sn::meterFullScaleBits(inFloat != 0, inBits, 32);
    stream->outMeterBits =
        sn::meterFullScaleBits(outFloat != 0, outBits, stream->processor.pathBits());
    if (measure < 0 || measure > 3) return refuse(Status::usage("measure must be 0 to 3"));
    stream->measure = measure;
    if (measure == 2) {
        s = stream->outLoudness.init(
            channels, samplerate,
            sn::meterFullScaleBits(outFloat != 0, outBits, stream->processor.pathBits()), false);
        if (!s.isOk()) return refuse(s);
    } else if (measure == 1 || measure == 3) {
        if (measure == 1) {
            s = stream->inMeter.start(channels, samplerate,
                                      sn::meterFullScaleBits(inFloat != 0, inBits, 32),
                                      inFloat != 0, 0);
        }
        if (s.isOk()) {
            s = stream->outMeter.start(
                channels, samplerate,
                sn::meterFullScaleBits(outFloat != 0, outBits, stream->processor.pathBits()),
                stream->floatCopy, 0);
        }
        if (!s.isOk()) return refuse(s);
    }
    const int handle = gNextStream++;
    gStreams[handle] = std::move(stream);
    return handle;
}

// Room for `frames` frames of input: left-justified int32 samples (a 16-bit sample s as
// s * 65536, a 24-bit one v as v * 256), or doubles (full scale 1.0) for a float stream.
EMSCRIPTEN_KEEPALIVE void* sn_stream_input(int handle, int frames) {
    Stream* s = streamOf(handle);
    if (s == nullptr || frames < 0) return nullptr;
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(s->channels);
    if (s->inFloat) {
        s->floats.resize(n);
        s->ints.resize(n);
        return s->floats.data();
    }
    s->ints.resize(n);
    return s->ints.data();
}

// Processes `frames` frames of the input buffer. Returns 1, or 0 (see sn_last_error).
EMSCRIPTEN_KEEPALIVE int sn_stream_process(int handle, int frames) {
    Stream* s = streamOf(handle);
    if (s == nullptr) return refuse(Status::failure("no such stream"));
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(s->channels);
    if (frames < 0 || n > s->ints.size()) return refuse(Status::failure("more frames than room"));
    if (s->inFloat) {
        for (size_t i = 0; i < n; ++i) s->ints[i] = sn::floatToLeftJustified24(s->floats[i]);
        if (s->measure == 1) s->inMeter.add(s->floats.data(), frames);
    } else if (s->measure == 1) {
        s->inMeter.add(s->ints.data(), frames);
    }
    if (s->floatCopy) {
        s->outFloats.assign(s->floats.begin(), s->floats.begin() + static_cast<ptrdiff_t>(n));
        if (s->measure == 1 || s->measure == 3) s->outMeter.add(s->outFloats.data(), frames);
        if (s->measure == 2) s->outLoudness.add(s->outFloats.data(), frames);
        s->frames += frames;
        return 1;
    }
    s->out.resize(n);
    const Status status = s->processor.process(s->ints.data(), s->out.data(), frames);
    if (!status.isOk()) return refuse(status);
    if (s->outBits < 32) sn::truncateToBits(s->out.data(), n, s->outBits);
    if (s->measure == 1 || s->measure == 3) s->outMeter.add(s->out.data(), frames);
    if (s->measure == 2) s->outLoudness.add(s->out.data(), frames);
    s->frames += frames;
    return 1;
}

// The output of the last sn_stream_process: left-justified int32 samples at the output's
// precision, or (a float stream through a tuning that is not active) the input doubles.
EMSCRIPTEN_KEEPALIVE const void* sn_stream_output(int handle) {
    Stream* s = streamOf(handle);
    if (s == nullptr) return nullptr;
    return s->floatCopy ? static_cast<const void*>(s->outFloats.data())
                        : static_cast<const void*>(s->out.data());
}

// The precision whose extremes the report's meters count as full scale: of the input
// (output 0) or of the output (output 1), for meters outside the stream (MeterExports.cpp).
EMSCRIPTEN_KEEPALIVE int sn_stream_meter_bits(int handle, int output) {
    Stream* s = streamOf(handle);
    if (s == nullptr) return 0;
    return output != 0 ? s->outMeterBits : s->inMeterBits;
}

// 1 when the output is doubles (see sn_stream_output), 0 for int32.
EMSCRIPTEN_KEEPALIVE int sn_stream_output_is_float(int handle) {
    Stream* s = streamOf(handle);
    return s != nullptr && s->floatCopy ? 1 : 0;
}

// The trace rows (CSV, as --trace writes them, the header first) since the last call.
EMSCRIPTEN_KEEPALIVE const char* sn_stream_trace(int handle) {
    Stream* s = streamOf(handle);
    if (s == nullptr) return give("");
    std::string rows;
    rows.swap(s->traceText);
    return give(std::move(rows));
}

// A trace that holds only the rows at frames that are multiples of `every` and those before
// frame `startFrames` (the rest are dropped before they are formatted; the summary still
// covers every frame). Returns 1, or 0 for a stream without a trace.
EMSCRIPTEN_KEEPALIVE int sn_stream_trace_keep(int handle, int every, int startFrames) {
    Stream* s = streamOf(handle);
    if (s == nullptr || !s->trace || every <= 0) return 0;
    const int64_t step = every;
    const int64_t start = startFrames;
    s->trace->setRowFilter(
        [step, start](int64_t frame) { return frame < start || frame % step == 0; });
    return 1;
}

// Ends the stream: {"frames", "path_bits", "normalizer_active", "input_loudness",
// "output_loudness" (as the tool's JSON report), "output_integrated_lufs_unrounded",
// "trace_rows" (the trace's last rows, one per channel), "trace_summary" (as the tool
// prints it after --trace), "trace_total_rows" (the rows of the whole trace)}, or the
// error line. The handle is released.
EMSCRIPTEN_KEEPALIVE const char* sn_stream_finish(int handle) {
    Stream* s = streamOf(handle);
    if (s == nullptr) return giveError(Status::failure("no such stream"));
    json j = {{"frames", s->frames},
              {"path_bits", s->processor.pathBits()},
              {"normalizer_active", s->processor.active()}};
    if (s->trace) {
        s->trace->finish();  // the last row of each channel, into traceText
        j["trace_rows"] = std::exchange(s->traceText, std::string());
        j["trace_summary"] = s->trace->summaryLines();
        j["trace_total_rows"] = s->trace->rowCount();  // written or dropped
    }
    if (s->measure == 2) {
        sn::LoudnessResult out;
        const Status st = s->outLoudness.result(out);
        if (!st.isOk()) {
            gStreams.erase(handle);
            return giveError(st);
        }
        j["output_integrated_lufs_unrounded"] = number(out.integratedLufs);
    }
    if (s->measure == 1 || s->measure == 3) {
        sn::LoudnessResult in, out;
        Status st = s->measure == 1 ? s->inMeter.finish(in) : Status::ok();
        if (st.isOk()) st = s->outMeter.finish(out);
        if (!st.isOk()) {
            gStreams.erase(handle);
            return giveError(st);
        }
        if (s->measure == 1)
            j["input_loudness"] = json::parse(sn::loudnessJson(in), nullptr, false);
        j["output_loudness"] = json::parse(sn::loudnessJson(out), nullptr, false);
        // The report rounds to 4 decimals; a search compares the figure itself.
        j["output_integrated_lufs_unrounded"] = number(out.integratedLufs);
    }
    gStreams.erase(handle);
    return give(dump(j));
}

EMSCRIPTEN_KEEPALIVE void sn_stream_close(int handle) { gStreams.erase(handle); }

// The makeup gain search (TargetSearch.h): start, then next/report until next gives "",
// then the result. Returns "" when started, else the error line.
EMSCRIPTEN_KEEPALIVE const char* sn_target_start(const char* base, double lufs, int path24) {
    const Status s = gSearch.start(base, lufs, path24 != 0);
    return s.isOk() ? give("") : giveError(s);
}

// The next tuning value to measure, or "" when the search is over.
EMSCRIPTEN_KEEPALIVE const char* sn_target_next() {
    std::string value;
    return gSearch.next(value) ? give(value) : give("");
}

// The output's integrated loudness with the last value (-Infinity: not measurable).
EMSCRIPTEN_KEEPALIVE void sn_target_report(double lufs) { gSearch.report(lufs); }

// {"value", "makeup_db", "makeup_q12", "lufs", "reached", "note", "steps"}.
EMSCRIPTEN_KEEPALIVE const char* sn_target_result() {
    const sn::TargetSearch::Result& r = gSearch.result();
    json steps = json::array();
    for (const sn::TargetSearch::Step& step : r.steps) {
        steps.push_back(
            {{"value", step.value}, {"makeup_q12", step.makeupQ12}, {"lufs", number(step.lufs)}});
    }
    return give(dump({{"value", r.value},
                      {"makeup_db", r.makeupText},
                      {"makeup_q12", r.makeupQ12},
                      {"lufs", number(r.lufs)},
                      {"reached", r.reached},
                      {"note", r.note},
                      {"steps", steps}}));
}

}  // extern "C"
