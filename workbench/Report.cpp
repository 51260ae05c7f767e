// SPDX-License-Identifier: Apache-2.0
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace sn {
namespace {

using json = nlohmann::ordered_json;

#ifndef SOUNDNORMALIZER_VERSION
// Turns results that are already measured into strings, for people or for JSON readers; nothing
// here measures or prints. The text functions pass their figures through fixed() and dcText(), the
// JSON functions through number() and measures(), and dump() then ends each object with a newline.
// textReport and jsonReport pick the tuning by the same rule and obey the same measured and
// requested flags, so a change to one usually belongs in the other. No state is kept between
// calls.
#define SOUNDNORMALIZER_VERSION "unknown"
#endif
constexpr const char* kVersion = SOUNDNORMALIZER_VERSION;

// Four decimals, no negative zero; null where the value does not exist.
json number(double value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) return nullptr;
    double rounded = std::round(value * 10000.0) / 10000.0;
    // Looks idle but is not: -0.0 compares equal to 0.0, so the assignment replaces it by positive
    // zero. -0.00004 rounds to -0.0 and would otherwise be printed with its sign.
    if (rounded == 0.0) rounded = 0.0;
    return rounded;
}

// Shared by jsonReport, analyzeJson and loudnessJson, so a key renamed here changes in all three.
// dc_offset has one entry per element of dcOffset, in the same order, and is an empty array when
// there are none.
json measures(const LoudnessResult& r) {
    json dc = json::array();
    for (const double v : r.dcOffset) dc.push_back(number(v));
    return {
        {"integrated_lufs", number(r.integratedLufs)},
        {"gating_threshold_lufs", number(r.gatingThresholdLufs)},
        {"loudness_range_lu", number(r.rangeLu)},
        {"sample_peak_dbfs", number(r.samplePeakDbfs)},
        {"true_peak_dbtp", number(r.truePeakDbtp)},
        {"dc_offset", dc},
        {"full_scale_samples", r.fullScaleSamples},
    };
}

json tuningObject(const EffectiveTuning& t) {
    // The values that pass through shortestFloat are parsed back from its text, so the JSON holds
    // numbers and not strings. Widening a float directly would show its binary error: 0.1f becomes
    // 0.10000000149011612. std::stod throws if the text is not a number.
    return {
        {"version", t.version},
        {"enable", t.active},
        {"makeup_gain_db", std::stod(shortestFloat(t.makeupGainDb))},
        {"pre_filter", t.preFilter},
        {"limiter_threshold", t.limiterThreshold},
        {"limiter_slope", std::stod(shortestFloat(t.limiterSlope))},
        {"compressor_threshold", t.compressorThreshold},
        {"compressor_slope", std::stod(shortestFloat(t.compressorSlope))},
        {"drc_mode", t.drcMode},
        {"gain_bias24_db", std::stod(shortestFloat(t.gainBias24Db))},
    };
}

// JSON text that stays valid for names that are not UTF-8: such bytes become U+FFFD.
std::string dump(const json& value) {
    // An indent of -1 puts the whole object on one line, which batch output relies on for one
    // object per line. The library's default error handler would throw on a name that is not
    // UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The channel whose mean is farthest from zero.
double largestDc(const LoudnessResult& r) {
    double largest = 0.0;
    for (const double v : r.dcOffset) {
        // Compares magnitudes but keeps the sign: 0.001 and -0.004 give -0.004. On a tie the
        // earlier channel stays, and with no channels the result is 0.
        if (std::fabs(v) > std::fabs(largest)) largest = v;
    }
    return largest;
}

std::string dcText(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%+.5f", value);
    std::string s = text;
    // A small negative mean such as -0.000001 is rounded by the format to a negative zero, so the
    // test is made on the text, after rounding.
    if (s == "-0.00000") s = "+0.00000";
    return s;
}

}  // namespace

std::string fixed(double value, int decimals) {
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (std::isnan(value)) return "nan";
    char text[48];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    std::string s = text;
    // Only '-', '0' and '.' in the text means that the value was rounded to zero. With one
    // decimal, -0.04 prints as "-0.0" and loses its sign, while -0.5 keeps it because of the 5.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string textReport(const FileReport& report, const EffectiveTuning& given) {
    const ReportInfo& info = report.info;
    // A target search ends with a tuning of its own, which replaces the given one. Only a
    // reference is held, so both arguments must outlive the call, as they do here.
    const EffectiveTuning& tuning = report.target.requested ? report.target.tuning : given;
    const double seconds =
        info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
    // snprintf cuts what does not fit in this buffer. File names can be of any length, so they are
    // joined as strings and do not pass through it.
    char line[512];
    std::string text = info.input + " -> " + info.output + "\n";
    std::snprintf(line, sizeof(line), "  %d Hz, %d channel%s, %.2f s; %s -> %s\n", info.samplerate,
                  info.channels, info.channels == 1 ? "" : "s", seconds, info.inputFormat.c_str(),
                  info.outputFormat.c_str());
    text += line;
    std::snprintf(line, sizeof(line), "  PCM type %d (%s), %d frames per block\n", info.pcmType,
                  info.pcmTypeName.c_str(), info.block);
    text += line;
    text += "  tuning applied " + tuning.text() + "\n";
    if (report.target.requested) {
        const TargetReport& t = report.target;
        text += "  target " + fixed(t.targetLufs, 1) + " LUFS: makeup " + t.makeupText +
                " dB (Q12 " + std::to_string(t.makeupQ12) + ") gives " + fixed(t.reachedLufs, 2) +
                " LUFS after " + std::to_string(t.measurements) + " measurements" +
                (t.reached ? "" : "; not reached: " + t.note) + "\n";
    }
    if (!info.normalizerActive) {
        text += "  normalizer disabled by the tuning (field 2): audio copied unchanged\n";
    }
    // From here on the text needs the loudness figures, so a file that was not measured ends with
    // the lines above.
    if (!report.measured) return text;
    const LoudnessResult& in = report.in;
    const LoudnessResult& out = report.out;
    // A lossy output has a third column: the written file decoded again.
    const bool third = report.writtenMeasured;
    const LoudnessResult& written = report.written;
    text += third ? "\n                      input       output      written\n"
                  : "\n                      input       output\n";
    // Writes one line of the table; c is shown only when there is a third column. The label field
    // is 16 wide, just enough for "gating threshold". The text made by fixed() lives until the
    // snprintf call is over, so its c_str() is valid there.
    auto row = [&](const char* label, double a, double b, double c, const char* unit) {
        std::snprintf(line, sizeof(line), "  %-16s %7s %-4s %7s %s", label, fixed(a, 1).c_str(),
                      unit, fixed(b, 1).c_str(), unit);
        text += line;
        if (third) {
            // Pads the previous unit to four characters, so the third figure starts at the same
            // place after "LU" (two spaces) as after "LUFS" (none). A unit longer than four would
            // make the width negative, which printf takes as left-justified padding.
            std::snprintf(line, sizeof(line), "%*s%7s %s", 4 - static_cast<int>(std::strlen(unit)),
                          "", fixed(c, 1).c_str(), unit);
            text += line;
        }
        text += "\n";
    };
    row("integrated", in.integratedLufs, out.integratedLufs, written.integratedLufs, "LUFS");
    row("gating threshold", in.gatingThresholdLufs, out.gatingThresholdLufs,
        written.gatingThresholdLufs, "LUFS");
    row("loudness range", in.rangeLu, out.rangeLu, written.rangeLu, "LU");
    row("sample peak", in.samplePeakDbfs, out.samplePeakDbfs, written.samplePeakDbfs, "dBFS");
    row("true peak", in.truePeakDbtp, out.truePeakDbtp, written.truePeakDbtp, "dBTP");
    // The label field is one narrower and the figure one wider than in row(), since a signed value
    // such as +0.00012 takes eight characters; the first two columns still end where row() ends
    // them.
    std::snprintf(line, sizeof(line), "  %-15s %8s     %8s", "DC offset",
                  dcText(largestDc(in)).c_str(), dcText(largestDc(out)).c_str());
    text += line;
    if (third) {
        std::snprintf(line, sizeof(line), "     %8s", dcText(largestDc(written)).c_str());
        text += line;
    }
    // The leading line break ends the DC offset line, which was left open for its optional third
    // figure.
    std::snprintf(line, sizeof(line), "\n  %-16s %7lld      %7lld", "at full scale",
                  static_cast<long long>(in.fullScaleSamples),
                  static_cast<long long>(out.fullScaleSamples));
    text += line;
    if (third) {
        std::snprintf(line, sizeof(line), "      %7lld",
                      static_cast<long long>(written.fullScaleSamples));
        text += line;
    }
    text += "\n";
    text += info.lossyOutput
                ? (third ? "  output: the processed samples given to the encoder; written: the "
                           "file decoded again\n"
                         : "  output: the processed samples given to the encoder\n")
                : "  output: the processed samples, as the file holds them\n";
    // Silence on either side makes this infinite, and on both sides NaN (-inf minus -inf);
    // isfinite() catches both.
    const double change = out.integratedLufs - in.integratedLufs;
    if (std::isfinite(change)) {
        // The plus sign starts where one decimal stops rounding to zero: 0.04 prints as "0.0",
        // 0.05 as "+0.1". A negative change brings its own sign from fixed().
        text += "\n  change in integrated loudness: " + std::string(change >= 0.05 ? "+" : "") +
                fixed(change, 1) + " LU\n";
    } else {
        text += "\n  change in integrated loudness: not measurable (silence or under 0.4 s)\n";
    }
    return text;
}

std::string jsonReport(const FileReport& report, const EffectiveTuning& given) {
    const ReportInfo& info = report.info;
    const EffectiveTuning& tuning = report.target.requested ? report.target.tuning : given;
    // The ordered json type keeps the keys in the order written here, and those added below follow
    // them.
    json j = {
        {"version", kVersion},
        {"input", info.input},
        {"output", info.output},
        {"input_format", info.inputFormat},
        {"output_format", info.outputFormat},
        {"sample_rate", info.samplerate},
        {"channels", info.channels},
        {"frames", info.frames},
        {"pcm_type", info.pcmType},
        {"block", info.block},
        {"tuning", tuning.value},
        {"effective_tuning", tuningObject(tuning)},
        {"normalizer_active", info.normalizerActive},
    };
    if (report.measured) {
        j["input_loudness"] = measures(report.in);
        j["output_loudness"] = measures(report.out);
        j["integrated_change_lu"] = number(report.out.integratedLufs - report.in.integratedLufs);
        j["output_loudness_of"] =
            info.lossyOutput ? "samples given to the encoder" : "processed samples as written";
        // The key exists only for a lossy output, where null tells that the written file was not
        // measured. The explicit json(nullptr) gives both branches of the conditional the same
        // type.
        if (info.lossyOutput) {
            j["written_loudness"] =
                report.writtenMeasured ? measures(report.written) : json(nullptr);
        }
    } else {
        // These three keys stay present as null when nothing was measured, while
        // output_loudness_of and written_loudness are left out.
        j["input_loudness"] = nullptr;
        j["output_loudness"] = nullptr;
        j["integrated_change_lu"] = nullptr;
    }
    // Without a target search the whole "target" key is absent, not null. The wanted loudness goes
    // in unrounded; the reached one passes through number() and can be null.
    if (report.target.requested) {
        const TargetReport& t = report.target;
        j["target"] = {{"lufs", t.targetLufs},          {"makeup_db", t.makeupText},
                       {"makeup_q12", t.makeupQ12},     {"reached_lufs", number(t.reachedLufs)},
                       {"reached", t.reached},          {"note", t.note},
                       {"measurements", t.measurements}};
    }
    j["warnings"] = report.warnings;
    j["notes"] = report.notes;
    return dump(j);
}

std::string batchLine(const FileReport& report) {
    const ReportInfo& info = report.info;
    std::string text = info.input + " -> " + info.output;
    if (!report.measured) return text + "\n";
    const double change = report.out.integratedLufs - report.in.integratedLufs;
    text += ": " + fixed(report.in.integratedLufs, 1) + " -> " +
            fixed(report.out.integratedLufs, 1) + " LUFS";
    // Only the bracket depends on a finite change; a silent file still shows its "-inf" figures. A
    // normal line reads "-23.0 -> -16.0 LUFS (+7.0 LU)".
    if (std::isfinite(change)) {
        text += " (" + std::string(change >= 0.05 ? "+" : "") + fixed(change, 1) + " LU)";
    }
    text += ", true peak " + fixed(report.out.truePeakDbtp, 1) + " dBTP, " +
            std::to_string(report.out.fullScaleSamples) + " full-scale samples";
    if (report.target.requested) text += ", makeup " + report.target.makeupText + " dB";
    text += "\n";
    return text;
}

std::string analyzeHeading() {
    char line[512];
    // The field widths 9, 10, 9, 8, 10, 10, 9 must match those in analyzeRow, or the columns drift
    // apart. The second line holds the units; its empty first field skips the seconds, and it
    // stops before the DC column.
    std::snprintf(line, sizeof(line),
                  "%9s %10s %9s %8s %10s %10s %9s  %s\n%9s %10s %9s %8s %10s %10s\n", "seconds",
                  "integrated", "gate", "range", "peak", "true peak", "DC", "file", "", "LUFS",
                  "LUFS", "LU", "dBFS", "dBTP");
    return line;
}

std::string analyzeRow(const FileReport& report) {
    const ReportInfo& info = report.info;
    // Analysis has a single stream, kept in report.in. The measured flag is not looked at here or
    // in analyzeJson, so the caller must have filled in the figures.
    const LoudnessResult& r = report.in;
    const double seconds =
        info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
    char line[512];
    std::snprintf(line, sizeof(line), "%9.2f %10s %9s %8s %10s %10s %9s  ", seconds,
                  fixed(r.integratedLufs, 1).c_str(), fixed(r.gatingThresholdLufs, 1).c_str(),
                  fixed(r.rangeLu, 1).c_str(), fixed(r.samplePeakDbfs, 1).c_str(),
                  fixed(r.truePeakDbtp, 1).c_str(), dcText(largestDc(r)).c_str());
    // The name comes last and outside the buffer, so a long one is neither cut nor able to shift
    // the columns.
    return line + info.input + "\n";
}

std::string analyzeJson(const FileReport& report) {
    const ReportInfo& info = report.info;
    json j = {
        {"version", kVersion},
        {"input", info.input},
        {"input_format", info.inputFormat},
        {"sample_rate", info.samplerate},
        {"channels", info.channels},
        {"frames", info.frames},
        {"loudness", measures(report.in)},
        {"warnings", report.warnings},
    };
    return dump(j);
}

std::string loudnessJson(const LoudnessResult& result) { return dump(measures(result)); }

std::string jsonError(const Status& status, const std::string& input) {
    // The inner braces make a key and its value, so j is an object to which keys can be added;
    // with single braces it would be an array of two strings.
    json j = {{"version", kVersion}};
    if (!input.empty()) j["input"] = input;
    j["error"] = {{"message", status.message}, {"exit_code", status.exitCode}};
    return dump(j);
}

std::string jsonSummary(size_t files, size_t failed) {
    // failed must not exceed files: the subtraction is unsigned and would wrap to a huge number. 5
    // files with 2 failed give 3 succeeded.
    json j = {{"version", kVersion},
              {"summary", {{"files", files}, {"succeeded", files - failed}, {"failed", failed}}}};
    return dump(j);
}

}  // namespace sn
