// SPDX-License-Identifier: Apache-2.0
#include "Tuning.h"

#include <CompressorLimiter_24DRC.h>
#include <SoundNormalizerUtil.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sn {
namespace {

// The documented default of the makeup gain field (the reader's own constant is internal).
constexpr float kDefaultMakeupGainDb = 6.0f;

// The reader's reason for rejecting a value: its last warning or error, or else its last
// "fail to parse" line (logged at the verbose priority for some fields).
std::string rejectionReason(const std::vector<mav::host::LogLine>& lines) {
    // Each match overwrites the one before, so the last one wins.
    std::string reason;
    for (const auto& line : lines) {
        // The search is case-sensitive, hence both spellings. The text test lets lines below
        // warning priority count as well.
        const bool failed = line.text.find("fail") != std::string::npos ||
                            line.text.find("Fail") != std::string::npos;
        if (line.priority >= ANDROID_LOG_WARN || failed) reason = line.text;
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // Also covers a matched line that held nothing but spaces and newlines, since those are
    // stripped first.
    return reason.empty() ? "rejected by the tuning reader" : reason;
}

// One tuning field that the reader replaces by a default when out of range. label and range only
// word the warning; changing them does not change what the reader accepts.
struct RangedField {
    const char* logName;  // the reader's name for the value in its log
    int position;         // 1-based field number
    const char* label;
    const char* range;
};

// The order here is the order of the warnings. Each position needs its own case in defaultOf(), or
// the warning would name 0 as the default.
constexpr RangedField kRangedFields[] = {
    {"normalizerMakeupGain", 3, "makeup gain", "0 to 30 dB"},
    {"normalizerLimiterThreshold", 5, "limiter threshold", "30 or more"},
    {"normalizerLimiterSlope", 6, "limiter slope", "0 to 1"},
    {"normalizerCompressorThreshold", 7, "compressor threshold", "30 or more"},
    {"normalizerCompressorSlope", 8, "compressor slope", "0 to 1"},
};

// Gives the default as text for the warning. Apart from field 3, the figures come from the
// library's own constants, so they follow the library if it changes.
std::string defaultOf(int position) {
    switch (position) {
        case 3: return shortestFloat(kDefaultMakeupGainDb);
        case 5: return std::to_string(CompressorLimiter_24DRC::DefaultLimiterThreshold);
        case 6: return shortestFloat(CompressorLimiter_24DRC::DefaultLimiterSlope);
        case 7: return std::to_string(CompressorLimiter_24DRC::DefaultCompressorThreshold);
        case 8: return shortestFloat(CompressorLimiter_24DRC::DefaultCompressorSlope);
        default: return "0";
    }
}

// Strips the log lines down to their texts, so that replacementWarnings() works on plain strings
// and does not depend on the host's log type.
void collectReplacements(const std::vector<mav::host::LogLine>& lines,
                         const std::vector<std::string>& fields,
                         std::vector<std::string>& warnings) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines) texts.push_back(line.text);
    replacementWarnings(texts, fields, warnings);
}

}  // namespace

void replacementWarnings(const std::vector<std::string>& logTexts,
                         const std::vector<std::string>& fields,
                         std::vector<std::string>& warnings) {
    for (const RangedField& field : kRangedFields) {
        // The match depends on the reader's exact wording, for example "normalizerLimiterSlope set
        // to default value". If that wording changed, the warning would silently disappear.
        const std::string marker = std::string(field.logName) + " set to default value";
        for (const auto& text : logTexts) {
            if (text.find(marker) == std::string::npos) continue;
            // Field 5 is at index 4. A field the value does not have is quoted as empty text.
            const auto index = static_cast<size_t>(field.position - 1);
            const std::string given = index < fields.size() ? fields[index] : "";
            warnings.push_back("tuning field " + std::to_string(field.position) + " (" +
                               field.label + ") '" + given + "' is out of range (" + field.range +
                               "); using the default " + defaultOf(field.position));
            // One warning per field is enough, even if the reader logged the replacement more than
            // once.
            break;
        }
    }
    // Field 10 is judged from its text and not from the log. strtof turns "nan", "inf" and an
    // overflowing "1e99" into non-finite values, which warn; text that is no number reads as 0 and
    // does not.
    if (fields.size() >= 10 && !std::isfinite(std::strtof(fields[9].c_str(), nullptr))) {
        warnings.push_back("tuning field 10 (24-bit gain bias) '" + fields[9] +
                           "' is not a finite number; using 0");
    }
}

std::vector<std::string> tuningFields(const std::string& value) {
    std::vector<std::string> fields;
    std::string current;
    for (const char c : value) {
        if (c == '/') {
            // Empty runs are skipped, so later fields move up: in "2.0//6.0" the 6.0 is the second
            // field, not the third.
            if (!current.empty()) fields.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last field has no slash after it to push it.
    if (!current.empty()) fields.push_back(current);
    return fields;
}

// The shortest decimal digits that read back (strtof) as value, written as
// std::to_chars(value) writes a float: fixed or scientific notation, whichever is shorter
// (fixed on a tie), the exponent with a sign and at least two digits. Spelled out because
// not every standard library has the floating-point to_chars (the WebAssembly build's
// does not); TuningWorkbenchTest holds it equal to to_chars where there is one.
std::string shortestFloat(float value) {
    if (value == 0.0f) return "0";  // also for -0.0
    // NaN and infinity must leave here: their printed text has no 'e', so the strchr calls below
    // would return null.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[48];
    // Counts significant digits. Nine are enough to identify any float, so the loop tests 1 to 8
    // and otherwise falls through with 9. For 0.42f one digit gives 4e-01, which reads back as
    // another float, and two give 4.2e-01, which matches.
    int precision = 1;
    for (; precision < 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    // Needed when the loop ran out: precision is then 9, but the buffer still holds the 8-digit
    // text.
    std::snprintf(text, sizeof text, "%.*e", precision - 1, static_cast<double>(value));
    // text: [-]d[.ddd]e[+-]xx
    std::string mantissa(text, std::strchr(text, 'e'));
    const int exponent = std::atoi(std::strchr(text, 'e') + 1);
    const bool negative = mantissa[0] == '-';
    // The significant digits alone, without sign or point: "4.2" becomes "42". The exponent keeps
    // the position of the point.
    std::string digits;
    for (const char c : mantissa) {
        if (c >= '0' && c <= '9') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const std::string sign = negative ? "-" : "";
    // Scientific: d[.ddd]e+XX.
    std::string scientific = sign + digits.substr(0, 1);
    if (digits.size() > 1) scientific += "." + digits.substr(1);
    char exp[16];
    // The sign is written separately, so the number is passed as its absolute value; %02d gives
    // the two-digit minimum, as in e+05.
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    scientific += exp;
    // Fixed: the digits with the point moved by the exponent.
    std::string fixedText;
    const int count = static_cast<int>(digits.size());
    if (exponent < 0) {
        // An exponent of -1 needs no zero after the point, so 0.42 is "0." and "42"; for 0.05 the
        // exponent is -2 and one zero goes in between.
        fixedText = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (exponent + 1 >= count) {
        // An integer: as long as the digits padded with zeros, and to_chars then takes the
        // one nearest the value among texts of that length, its exact digits.
        char whole[48];
        // For 13500 the digits are "135" and the exponent is 4, so the number is whole and prints
        // as 13500. The sign is added further down, hence fabs.
        std::snprintf(whole, sizeof whole, "%.0f", std::fabs(static_cast<double>(value)));
        fixedText = whole;
    } else {
        // The point falls inside the digits: "135" with exponent 1 gives 13.5.
        fixedText = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                    digits.substr(static_cast<size_t>(exponent + 1));
    }
    fixedText = sign + fixedText;
    // 100000 takes six characters against five for 1e+05, so the scientific form wins; 0.001 and
    // 1e-03 tie at five and the fixed form stays.
    return scientific.size() < fixedText.size() ? scientific : fixedText;
}

std::string EffectiveTuning::text() const {
    // The fields must stay in the property's order, since they are known by position alone. The
    // version is copied as given, while numbers and flags are written afresh from the stored
    // values.
    return version + "/" + (active ? "true" : "false") + "/" + shortestFloat(makeupGainDb) + "/" +
           (preFilter ? "true" : "false") + "/" + std::to_string(limiterThreshold) + "/" +
           shortestFloat(limiterSlope) + "/" + std::to_string(compressorThreshold) + "/" +
           shortestFloat(compressorSlope) + "/" + (drcMode ? "true" : "false") + "/" +
           shortestFloat(gainBias24Db);
}

// Checks the value, sets the property, runs the reader and then copies its process-wide settings
// into result. On an error, result and warnings are left as they were, though the property may
// already hold the new value.
Status loadTuning(const std::string& value, bool verbose, EffectiveTuning& result,
                  std::vector<std::string>& warnings) {
    if (value.empty()) {
        return Status::usage(
            "invalid --param '': the value is empty (give the tuning fields, "
            "e.g. --param " +
            std::string(kDefaultTuning) + ")");
    }
    // PROPERTY_VALUE_MAX includes the terminating null, so the longest value has one character
    // less.
    if (value.size() >= PROPERTY_VALUE_MAX) {
        return Status::usage("invalid --param: longer than " +
                             std::to_string(PROPERTY_VALUE_MAX - 1) + " characters");
    }
    mav::host::setLogMinPriority(verbose ? ANDROID_LOG_VERBOSE : ANDROID_LOG_SILENT);
    if (property_set(kTuningProperty, value.c_str()) != 0) {
        return Status::failure("cannot set the property " + std::string(kTuningProperty));
    }
    // The capture has to exist before the reader runs, because both the rejection reason and the
    // replacement warnings are drawn from its lines.
    mav::host::LogCapture capture;
    bool active = false;
    if (!android::SoundNormalizerUtil::readParamFromProperty(&active)) {
        return Status::usage("invalid --param " + quoted(value) + ": " +
                             rejectionReason(capture.lines()));
    }
    using android::SoundNormalizerUtil;
    // The version and the DRC flag are taken from the value's own text; the other settings come
    // from the reader's stored results.
    const std::vector<std::string> fields = tuningFields(value);
    result.value = value;
    result.version = fields.empty() ? "" : fields.front();
    result.active = active;
    result.makeupGainDb = SoundNormalizerUtil::mNormalizerMakeupGain;
    result.preFilter = SoundNormalizerUtil::mNormalizerPreFilter;
    result.limiterThreshold = SoundNormalizerUtil::mNormalizerLimiterThreshold;
    result.limiterSlope = SoundNormalizerUtil::mNormalizerLimiterSlope;
    result.compressorThreshold = SoundNormalizerUtil::mNormalizerCompressorThreshold;
    result.compressorSlope = SoundNormalizerUtil::mNormalizerCompressorSlope;
    // Any ninth field that contains "true" counts, and a value with fewer than nine fields has DRC
    // mode off.
    result.drcMode = fields.size() >= 9 && fields[8].find("true") != std::string::npos;
    result.gainBias24Db = SoundNormalizerUtil::mNormalizerGainBias24;
    // Lines are appended, so warnings the caller already holds are kept.
    collectReplacements(capture.lines(), fields, warnings);
    return Status::ok();
}

std::string shortestMakeupText(double nominalDb,
                               const std::function<bool(const std::string&)>& gives) {
    // Fewer decimals are tried first, so the first accepted text has the fewest that work.
    for (int decimals = 0; decimals <= 7; ++decimals) {
        const double unit = std::pow(10.0, -decimals);
        // The rounded nominal goes first, then one unit up, one down and two up. For 6.0206 that
        // is 6, 7, 5 and 8, then 6.0, 6.1, 5.9 and 6.2, and so on.
        for (const double offset : {0.0, unit, -unit, 2 * unit}) {
            const double db = std::round(nominalDb / unit) * unit + offset;
            // Near the ends some neighbours leave the range: for 29.9 without decimals, 30 and 29
            // are tried while 31 and 32 are skipped.
            if (db < 0.0 || db > 30.0) continue;
            char text[32];
            std::snprintf(text, sizeof text, "%.*f", decimals, db);
            if (gives(text)) return text;
        }
    }
    // The caller must handle the empty text; TargetSearch::textOf() falls back to the nominal with
    // seven decimals.
    return "";
}

}  // namespace sn
