// SPDX-License-Identifier: Apache-2.0
#include "TuningBuild.h"

#include <CompressorLimiter_24DRC.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Tuning.h"

namespace sn {
namespace {

// The lowest threshold the reader keeps; lower ones are replaced by the default.
constexpr int kMinThreshold = 30;
// The largest 16-bit sample. 0 dBFS works out at 32768, one more than a signed 16-bit threshold
// can hold, and is lowered to this.
constexpr int kMaxThreshold = 32767;
constexpr double kFullScale16 = 32768.0;
// A slope of 1.0 in Q14, which is a ratio of infinity to one.
constexpr int kUnityQ14 = 16384;

// Turns dBFS into the integer threshold of the 16-bit scale and records what the rounding cost.
// For -18 dBFS, 32768 x 10^(-0.9) = 4125.25 becomes 4125. threshold is left alone on an error.
Status thresholdOf(const char* what, double dbfs, int& threshold, BuildResult& result) {
    if (!std::isfinite(dbfs) || dbfs > 0.0) {
        return Status::usage(std::string(what) + " threshold " + fixed(dbfs, 2) +
                             " dBFS: give a level from " +
                             fixed(dbfsOf(kMinThreshold, kFullScale16), 2) + " to 0 dBFS");
    }
    // The lower limit is tested after rounding, so a request slightly below it can still pass:
    // -60.9 dBFS gives 29.54, which rounds to 30 and is kept, while -61 dBFS gives 29.20, becomes
    // 29 and is refused.
    const long rounded = std::lround(kFullScale16 * std::pow(10.0, dbfs / 20.0));
    if (rounded < kMinThreshold) {
        return Status::usage(std::string(what) + " threshold " + fixed(dbfs, 2) +
                             " dBFS is below the lowest the reader keeps (" +
                             std::to_string(kMinThreshold) + " = " +
                             fixed(dbfsOf(kMinThreshold, kFullScale16), 2) + " dBFS)");
    }
    threshold = static_cast<int>(std::min<long>(rounded, kMaxThreshold));
    const double actual = dbfsOf(threshold, kFullScale16);
    result.rounding.push_back(std::string(what) + " threshold " + fixed(dbfs, 2) + " dBFS -> " +
                              std::to_string(threshold) + " = " + fixed(actual, 3) + " dBFS (" +
                              fixed(actual - dbfs, 3) + " dB)");
    return Status::ok();
}

// Turns a ratio R into the slope 1 - 1/R and picks the text to write for it: 1 gives 0, 2 gives
// 0.5, 4 gives 0.75 and infinity gives 1.
Status slopeOf(const char* what, double ratio, std::string& text, BuildResult& result) {
    // NaN needs its own test, since NaN < 1.0 is false and would let it through.
    if (std::isnan(ratio) || ratio < 1.0) {
        return Status::usage(std::string(what) + " ratio " + fixed(ratio, 2) +
                             ": give 1 (no change) or more, or inf (hold)");
    }
    const double slope = std::isinf(ratio) ? 1.0 : 1.0 - 1.0 / ratio;
    // Of the two Q14 slopes around the request, the one with the shorter text (the nearer
    // one when both are as short): a tuner would write 0.9, not 0.90005.
    const int below = static_cast<int>(std::floor(slope * kUnityQ14));
    // Capped because a slope of exactly 1 already has below at 16384; both candidates are then the
    // same and the lower one is taken.
    const int above = std::min(below + 1, kUnityQ14);
    const std::string belowText = slopeTextForQ14(below);
    const std::string aboveText = slopeTextForQ14(above);
    // For a ratio of 10 the slope 0.9 is 14745.6 in Q14. 14745 is written 0.9 and 14746 is written
    // 0.90005, so the shorter text wins although 14746 is nearer.
    const bool takeBelow = belowText.size() < aboveText.size() ||
                           (belowText.size() == aboveText.size() &&
                            slope * kUnityQ14 - below <= above - slope * kUnityQ14);
    const int q14 = takeBelow ? below : above;
    text = takeBelow ? belowText : aboveText;
    result.rounding.push_back(
        std::string(what) + " ratio " + (std::isinf(ratio) ? std::string("inf") : fixed(ratio, 3)) +
        ":1 -> slope " + text + " (Q14 " + std::to_string(q14) + ") = " + ratioText(q14));
    return Status::ok();
}

}  // namespace

// Works the library's default constants back into engineer's units, so the request follows them if
// they change. Threshold 4000 becomes about -18.27 dBFS, and slope 0.42 becomes 1 / 0.58, about
// 1.72.
BuildRequest defaultBuildRequest() {
    BuildRequest r;
    r.makeupDb = 6.0;
    r.compressorDbfs = dbfsOf(CompressorLimiter_24DRC::DefaultCompressorThreshold, kFullScale16);
    r.compressorRatio = 1.0 / (1.0 - CompressorLimiter_24DRC::DefaultCompressorSlope);
    r.limiterDbfs = dbfsOf(CompressorLimiter_24DRC::DefaultLimiterThreshold, kFullScale16);
    // Set directly, because a limiter slope of 1 would make 1 / (1 - slope) divide by zero.
    r.limiterRatio = std::numeric_limits<double>::infinity();
    return r;
}

std::string slopeTextForQ14(int slopeQ14) {
    // The two ends are written exactly. The middle used below would lie above 1 for 16384, outside
    // the range of a slope.
    if (slopeQ14 <= 0) return "0";
    if (slopeQ14 >= kUnityQ14) return "1";
    // The middle of the interval of slopes that truncate to slopeQ14, to ever more digits.
    const double middle = (slopeQ14 + 0.5) / kUnityQ14;
    // Starts with one digit, so the first text that reads back is the shortest. A Q14 step is
    // about 0.000061 wide, so five digits are normally enough. For 8192 the middle is 0.50003 and
    // "0.5" already matches.
    for (int digits = 1; digits <= 9; ++digits) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.*f", digits, middle);
        const float read = std::strtof(text, nullptr);  // as the reader converts it
        // Checked with the curve's own conversion, so the text is accepted only if the curve
        // really stores slopeQ14 for it.
        if (CompressorLimiter_24DRC::calculateSlope(read) == slopeQ14) {
            std::string s = text;
            while (s.back() == '0') s.pop_back();
            return s;
        }
    }
    return shortestFloat(static_cast<float>(middle));
}

// value is written only after every check has passed, so an empty or refused text leaves the
// caller's default in place.
Status readOptionNumber(const std::string& option, const std::string& text, bool allowInf,
                        double& value) {
    if (text.empty()) return Status::ok();
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod skips leading white space and stops at the first character it can't use. Looking at
    // the first character and at end refuses both " 6" and "6dB".
    const bool whole = end != text.c_str() && *end == '\0' &&
                       std::isspace(static_cast<unsigned char>(text.front())) == 0;
    // A number too large for a double comes back as infinity, so it is refused wherever infinity
    // is not allowed. Minus infinity is refused for every option.
    if (!whole || std::isnan(parsed) || (std::isinf(parsed) && !(allowInf && parsed > 0))) {
        return badValue(option, text, allowInf ? "a number or inf" : "a number");
    }
    value = parsed;
    return Status::ok();
}

// Starts from the built-in request, so an option left empty keeps its default. The first bad
// number stops the reading of the rest, and its error is returned; the flags are copied even then.
Status readBuildRequest(const BuildOptions& o, BuildRequest& r) {
    r = defaultBuildRequest();
    Status s = readOptionNumber("--makeup", o.makeup, false, r.makeupDb);
    if (s.isOk()) s = readOptionNumber("--comp-dbfs", o.compDbfs, false, r.compressorDbfs);
    if (s.isOk()) s = readOptionNumber("--comp-ratio", o.compRatio, true, r.compressorRatio);
    if (s.isOk()) s = readOptionNumber("--limit-dbfs", o.limitDbfs, false, r.limiterDbfs);
    if (s.isOk()) s = readOptionNumber("--limit-ratio", o.limitRatio, true, r.limiterRatio);
    if (s.isOk()) s = readOptionNumber("--bias", o.bias, false, r.gainBias24Db);
    r.preFilter = o.preFilter;
    r.drcMode = o.drc;
    return s;
}

// Checks the request, rounds each quantity, writes the value and has explainTuning read it back.
// result is cleared first; after an error it may hold the rounding lines made so far.
Status buildTuning(const BuildRequest& request, BuildResult& result) {
    result = BuildResult{};
    if (!std::isfinite(request.makeupDb) || request.makeupDb < 0.0 || request.makeupDb > 30.0) {
        return Status::usage("makeup gain " + fixed(request.makeupDb, 2) +
                             " dB: the reader keeps 0 to 30 dB");
    }
    if (!std::isfinite(request.gainBias24Db)) {
        return Status::usage("the 24-bit gain bias must be a finite number of dB");
    }
    int compressor = 0;
    int limiter = 0;
    std::string compressorSlope;
    std::string limiterSlope;
    // The order of these calls decides which error is reported first and the order of the rounding
    // lines.
    Status s = thresholdOf("compressor", request.compressorDbfs, compressor, result);
    if (s.isOk()) s = slopeOf("compressor", request.compressorRatio, compressorSlope, result);
    if (s.isOk()) s = thresholdOf("limiter", request.limiterDbfs, limiter, result);
    if (s.isOk()) s = slopeOf("limiter", request.limiterRatio, limiterSlope, result);
    if (!s.isOk()) return s;
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    // The order here is the reader's field order, with the limiter before the compressor, unlike
    // the calls above. The built-in request gives 13500/1/4000/0.42 in the middle of the text.
    result.value = "2.0/true/" + shortestFloat(static_cast<float>(request.makeupDb)) + "/" +
                   flag(request.preFilter) + "/" + std::to_string(limiter) + "/" + limiterSlope +
                   "/" + std::to_string(compressor) + "/" + compressorSlope + "/" +
                   flag(request.drcMode) + "/" +
                   shortestFloat(static_cast<float>(request.gainBias24Db));
    s = explainTuning(result.value, result.explanation);
    // A failure and not a usage error: the request has passed the checks above, so the user's
    // input is not what is being reported.
    if (!s.isOk()) return Status::failure("the built value is rejected: " + s.message);
    const PathTuning& p16 = result.explanation.path16;
    const PathTuning& p24 = result.explanation.path24;
    // The makeup lines come after the explanation because their Q12 gains are the ones read back
    // from the configured normalizer, not computed here.
    result.rounding.push_back("makeup " + fixed(request.makeupDb, 2) + " dB -> Q12 " +
                              std::to_string(p16.makeupQ12) + " = " +
                              fixed(q12Db(p16.makeupQ12), 3) + " dB" +
                              (request.drcMode ? " (DRC mode: 0 dB applied)" : ""));
    result.rounding.push_back("24-bit makeup " + fixed(p24.makeupDb, 2) + " dB -> Q12 " +
                              std::to_string(p24.makeupQ12) + " = " +
                              fixed(q12Db(p24.makeupQ12), 3) + " dB");
    return Status::ok();
}

}  // namespace sn

#include <nlohmann/json.hpp>

namespace sn {

std::string buildJson(const BuildResult& result) {
    nlohmann::ordered_json j;
    j["value"] = result.value;
    j["rounding"] = result.rounding;
    // Parsed back from text so that the explanation nests as an object and not as one long string.
    j["explanation"] = nlohmann::ordered_json::parse(explainJson(result.explanation));
    return j.dump(2) + "\n";
}

}  // namespace sn
