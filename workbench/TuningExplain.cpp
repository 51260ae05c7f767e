// SPDX-License-Identifier: Apache-2.0
#include "TuningExplain.h"

#include <ProcessingStrategyMono_24DRC.h>
#include <ProcessingStrategyStereo_24DRC.h>
#include <SoundNormalizer_24DRC.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <hostplatform/HostLog.h>
#include <soundnormalizer.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Tuning.h"
#include "TuningApply.h"

namespace sn {
namespace {

using json = nlohmann::ordered_json;

// In the order of the fields in the value: explainFields takes the name of field i + 1 from entry
// i.
constexpr const char* kFieldNames[] = {
    "SoundNormalizer:version",           "SoundNormalizer:Enable",
    "SoundNormalizer:Parameter",         "SoundNormalizer:PreFilter_HPF_350Hz",
    "SoundNormalizer:Limiter:Thresh",    "SoundNormalizer:Limiter:Slope",
    "SoundNormalizer:Compressor:Thresh", "SoundNormalizer:Compressor:Slope",
    "SoundNormalizer:DRC Mode",          "SoundNormalizer:GainBias24",
};
// Must equal the number of names above, since it bounds the loop that indexes them.
constexpr int kFields = 10;

// The tokens as the reader's tokenizer sees them: runs of characters other than '/'.
std::vector<std::string> tokensOf(const std::string& value) {
    // Empty runs vanish, so "2.0//true" gives two tokens and "true" becomes the second field.
    // Field positions therefore count tokens, not slashes.
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : value) {
        if (c != '/') {
            current += c;
        } else if (!current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
    }
    // The last token has no '/' after it to close it, so it is added here.
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

// Debug and info lines also come out as 'V'; only warnings and errors have letters of their own.
char priorityLetter(int priority) {
    if (priority >= ANDROID_LOG_ERROR) return 'E';
    if (priority >= ANDROID_LOG_WARN) return 'W';
    return 'V';
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The reader's reason for a rejection: its last "fail"/"Fail" line, or its last warning
// or error.
std::string rejectionReason(const std::vector<mav::host::LogLine>& lines) {
    // Every matching line overwrites this, which is how the last one wins.
    std::string reason;
    for (const auto& line : lines) {
        const bool failed = line.text.find("fail") != std::string::npos ||
                            line.text.find("Fail") != std::string::npos;
        if (line.priority >= ANDROID_LOG_WARN || failed) reason = trimmed(line.text);
    }
    return reason.empty() ? "rejected by the tuning reader" : reason;
}

// Compares whole lines exactly, with no trimming, so a trailing newline or one changed word means
// no match.
bool logHas(const std::vector<mav::host::LogLine>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.text == text) return true;
    }
    return false;
}

// A flag field: on when the token contains "true" (case matters).
void explainFlag(const std::string& token, bool applied, FieldExplanation& f) {
    // A search and not a comparison: "untrue" turns the flag on, while "TRUE" leaves it off.
    const bool parsed = token.find("true") != std::string::npos;
    f.parsed = parsed ? "true" : "false";
    // Kept apart from the parsed state because the two can differ, as when DRC mode turns off a
    // pre-filter that was written as true.
    f.applied = applied ? "true" : "false";
    if (token != "true" && token != "false") {
        f.notes.push_back(parsed ? "on: the text contains 'true'"
                                 : "off: only a text containing 'true' (lower case) is on");
    }
}

// A float field: strtof reads the longest leading number; no number reads as 0.
float explainFloat(const std::string& token, FieldExplanation& f) {
    char* end = nullptr;
    // The result may be infinite or NaN, since strtof accepts "inf" and "nan". Callers must allow
    // for that when they compare it with the stored value.
    const float parsed = std::strtof(token.c_str(), &end);
    f.parsed = shortestFloat(parsed);
    // end still at the start means that nothing was converted. For "0.5abc" the value is 0.5 and
    // end points at "abc", which the second note quotes.
    if (end == token.c_str()) {
        f.notes.push_back("no number in the text: read as 0");
    } else if (*end != '\0') {
        f.notes.push_back("read as " + shortestFloat(parsed) + ", the rest '" + std::string(end) +
                          "' ignored");
    }
    return parsed;
}

// A threshold field: base 0, read into 64 bits on every ABI as the reader does (strtoll),
// kept as its low 16 bits, taken as signed.
int16_t explainThreshold(const std::string& token, FieldExplanation& f) {
    // strtoll sets errno only when it fails, so an old ERANGE would otherwise be taken for an
    // overflow of this number.
    errno = 0;
    char* end = nullptr;
    const int64_t parsed = std::strtoll(token.c_str(), &end, 0);
    const bool overflow = errno == ERANGE;
    // 70000 is kept as 4464 (70000 - 65536), and 40000 as -25536 because its top bit becomes the
    // sign. The mask is applied to an unsigned value, so negative input wraps in a defined way.
    const auto low16 = static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint64_t>(parsed) & 0xFFFFu));  // the reader's truncation
    f.parsed = std::to_string(low16);
    // Steps over the white space and sign that strtoll itself skips, so that the base prefix is
    // also found in "-0x10".
    size_t digits = token.find_first_not_of(" \t\n\v\f\r+-");
    if (digits == std::string::npos) digits = token.size();
    const std::string body = token.substr(digits);
    if (end == token.c_str()) {
        f.notes.push_back("no number in the text: read as 0");
    } else {
        if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
            f.notes.push_back("read as hexadecimal: " + std::to_string(parsed));
        } else if (body.size() > 1 && body[0] == '0' && body[1] >= '0' && body[1] <= '7') {
            // "010" is read as 8. "08" gets no octal note: the 8 is no octal digit, so strtoll
            // reads 0 and the 8 is reported as the rest.
            f.notes.push_back("a leading 0 means octal: read as " + std::to_string(parsed));
        }
        if (*end != '\0') {
            f.notes.push_back("the rest '" + std::string(end) + "' ignored");
        }
    }
    // strtoll then returns the nearest 64-bit limit. The low 16 bits of the largest value are all
    // ones, so the threshold becomes -1; those of the smallest value are 0.
    if (overflow) {
        f.notes.push_back("beyond the 64-bit range: read as " + std::to_string(parsed));
    }
    // Compared at 64 bits, so the note appears exactly when the truncation changed the number.
    if (parsed != low16) {
        f.notes.push_back(std::to_string(parsed) +
                          " kept as its low 16 bits = " + std::to_string(low16));
    }
    return low16;
}

void noteDefault(FieldExplanation& f, const char* range, const std::string& defaultText) {
    f.notes.push_back(std::string("out of range (") + range + "): the default " + defaultText);
}

// A float the reader did not keep as parsed.
void noteReplaced(FieldExplanation& f, float parsed, const char* range) {
    // f.applied must be set before the call, as both notes quote it. Infinity and NaN get a text
    // of their own, because a range would not explain them.
    if (std::isfinite(parsed)) {
        noteDefault(f, range, f.applied);
    } else {
        f.notes.push_back("not a finite number: the reader stores " + f.applied);
    }
}

// Explains an accepted value field by field. The parsed texts are worked out again from the
// tokens, the applied ones come mostly from what the reader stored, and a difference between the
// two becomes a note.
std::vector<FieldExplanation> explainFields(const std::vector<std::string>& tokens,
                                            const std::vector<mav::host::LogLine>& log, bool active,
                                            const mav_sn_tuning& stored) {
    // Sized to all ten fields whatever the value holds, so the fixed indexes below and in
    // explainTuning are always in range.
    std::vector<FieldExplanation> fields(kFields);
    for (int i = 0; i < kFields; ++i) {
        FieldExplanation& f = fields[static_cast<size_t>(i)];
        f.position = i + 1;
        f.name = kFieldNames[i];
        f.present = static_cast<size_t>(i) < tokens.size();
        if (f.present) f.written = tokens[static_cast<size_t>(i)];
    }
    // DRC mode is recognized by the reader's exact log line. If that wording changes, this text
    // must change with it, or the mode will be reported as off.
    const bool drc = logHas(log, "normalizer V2: SoundNormalizer:DRC Mode set to true");
    // 1: version
    fields[0].parsed = fields[0].written;
    fields[0].applied = fields[0].written;
    fields[0].notes.push_back("logged only");
    // 2: enable
    explainFlag(fields[1].written, active, fields[1]);
    if (!active) fields[1].notes.push_back("the host leaves the normalizer out of the path");
    // 3: makeup gain
    {
        FieldExplanation& f = fields[2];
        const float parsed = explainFloat(f.written, f);
        const float applied = stored.makeup_gain_db;
        f.applied = shortestFloat(applied);
        // Tested first, because a gain set to 0 by DRC mode was not out of range: a written 8 is
        // then noted as forced to 0 dB, not as replaced by a default.
        if (drc) {
            f.notes.push_back("DRC mode: forced to 0 dB");
        } else if (!(parsed == applied)) {
            // The condition is written as !(a == b) so that NaN, which equals nothing, also gets a
            // note.
            noteReplaced(f, parsed, "0 to 30 dB");
        }
    }
    // 4: pre-filter
    explainFlag(fields[3].written, stored.pre_filter != 0, fields[3]);
    // Noted only when the text asked for the pre-filter; otherwise there is nothing to force off.
    if (drc && fields[3].parsed == "true") fields[3].notes.push_back("DRC mode: forced off");
    // 5, 7: thresholds; 6, 8: slopes
    struct Curve {
        size_t threshold, slope;
        int16_t appliedThreshold;
        float appliedSlope;
    };
    // The first two numbers are zero-based indexes into fields, so 4 to 7 are the fields 5 to 8.
    // The limiter's pair comes before the compressor's.
    const Curve curves[] = {
        {4, 5, stored.limiter_threshold, stored.limiter_slope},
        {6, 7, stored.compressor_threshold, stored.compressor_slope},
    };
    for (const Curve& c : curves) {
        FieldExplanation& t = fields[c.threshold];
        const int16_t threshold = explainThreshold(t.written, t);
        t.applied = std::to_string(c.appliedThreshold);
        // Compares the value after truncation. A written 40000 has become -25536, which is below
        // 30, so the field gets both the truncation note and this one.
        if (threshold != c.appliedThreshold) noteDefault(t, "30 or more", t.applied);
        FieldExplanation& s = fields[c.slope];
        const float slope = explainFloat(s.written, s);
        s.applied = shortestFloat(c.appliedSlope);
        if (!(slope == c.appliedSlope)) noteReplaced(s, slope, "0 to 1");
    }
    // 9: DRC mode
    if (fields[8].present) {
        explainFlag(fields[8].written, drc, fields[8]);
    } else {
        fields[8].parsed = "false";
        fields[8].applied = "false";
        fields[8].notes.push_back("absent: off");
    }
    if (drc) fields[8].notes.push_back("forces the makeup gain to 0 dB and the pre-filter off");
    // 10: 24-bit gain bias
    const float bias = stored.gain_bias24_db;
    // Set before noteReplaced is called below, because that note quotes it.
    fields[9].applied = shortestFloat(bias);
    if (fields[9].present) {
        const float parsed = explainFloat(fields[9].written, fields[9]);
        if (!(parsed == bias)) noteReplaced(fields[9], parsed, "any finite number");
    } else {
        fields[9].parsed = "0";
        fields[9].notes.push_back("absent: 0 dB");
    }
    return fields;
}

// Copies the curve and reads its thresholds and slopes in the units of the chosen path. Because
// the curve is a copy, the result stays usable after the normalizer it came from is gone.
PathTuning pathOf(const CompressorLimiter_24DRC& curve, bool is24, int16_t makeupQ12,
                  float makeupDb) {
    PathTuning p;
    p.curve = curve;
    p.is24 = is24;
    p.makeupQ12 = makeupQ12;
    p.makeupDb = makeupDb;
    if (is24) {
        // 1 << 23 is full scale of the 24-bit path, 8388608; the 16-bit branch uses 1 << 15,
        // 32768. A threshold measured against the wrong one would be 48 dB off.
        p.compressorDbfs = dbfsOf(curve.getCompressorThreshold24(), 1 << 23);
        p.limiterDbfs = dbfsOf(curve.getLimiterThreshold24(), 1 << 23);
        p.compressorSlopeQ14 = curve.getCompressorSlope24();
        p.limiterSlopeQ14 = curve.getLimiterSlope24();
    } else {
        p.compressorDbfs = dbfsOf(curve.getCompressorThreshold(), 1 << 15);
        p.limiterDbfs = dbfsOf(curve.getLimiterThreshold(), 1 << 15);
        p.compressorSlopeQ14 = curve.getCompressorSlope();
        p.limiterSlopeQ14 = curve.getLimiterSlope();
    }
    return p;
}

// Compares what the processing uses: thresholds, Q14 slopes and the Q12 makeup. The makeup in dB
// is left out, so two dB figures that end in the same Q12 gain count as equal.
bool same24(const PathTuning& a, const PathTuning& b) {
    return a.curve.getCompressorThreshold24() == b.curve.getCompressorThreshold24() &&
           a.curve.getLimiterThreshold24() == b.curve.getLimiterThreshold24() &&
           a.compressorSlopeQ14 == b.compressorSlopeQ14 && a.limiterSlopeQ14 == b.limiterSlopeQ14 &&
           a.makeupQ12 == b.makeupQ12;
}

// Output level in dBFS of a steady level on the path: level x curve gain x makeup gain.
double outputDbfs(const PathTuning& p, int32_t level) {
    // Adding decibels multiplies the factors. Saturation is not applied, so a result above 0 dBFS
    // means that the path clips.
    return dbfsOf(level, p.fullScale()) + q14Db(p.gainQ14(level)) + q12Db(p.makeupQ12);
}

int32_t limiterLevel(const PathTuning& p) {
    return p.is24 ? p.curve.getLimiterThreshold24() : p.curve.getLimiterThreshold();
}

int32_t compressorLevel(const PathTuning& p) {
    return p.is24 ? p.curve.getCompressorThreshold24() : p.curve.getCompressorThreshold();
}

// Where the limiter slope starts: its threshold, or the compressor threshold when the
// limiter threshold lies below it (every level from there takes the limiter branch).
int32_t limiterStart(const PathTuning& p) { return std::max(limiterLevel(p), compressorLevel(p)); }

// A dB figure computed here (log10 of a level): to the micro-dB, so that the last bits of
// the C library's log10, which differ between platforms (the WebAssembly page's and the
// tool's), do not show.
double dbFigure(double db) { return std::isfinite(db) ? std::round(db * 1e6) / 1e6 : db; }

json pathJson(const PathTuning& p) {
    // The largest positive sample, 32767 or 8388607. Full scale itself would not fit the 16-bit
    // level that the curve takes.
    const int32_t top = p.fullScale() - 1;
    json j;
    j["compressor"] = {{"threshold", compressorLevel(p)},
                       {"dbfs", dbFigure(p.compressorDbfs)},
                       {"slope_q14", p.compressorSlopeQ14},
                       {"ratio", ratioText(p.compressorSlopeQ14)}};
    j["limiter"] = {{"threshold", limiterLevel(p)},
                    {"dbfs", dbFigure(p.limiterDbfs)},
                    {"slope_q14", p.limiterSlopeQ14},
                    {"ratio", ratioText(p.limiterSlopeQ14)}};
    // "db" is the gain asked for and "q12_db" the one the stored integer gives. They part at the
    // ceiling: 32767 / 4096 is just under 8, or +18.06 dB, whatever more was requested.
    j["makeup"] = {{"db", p.makeupDb},
                   {"q12", p.makeupQ12},
                   {"q12_db", dbFigure(q12Db(p.makeupQ12))},
                   {"at_ceiling", p.makeupQ12 == INT16_MAX}};
    j["output_at_limiter_start_dbfs"] = dbFigure(outputDbfs(p, limiterStart(p)));
    j["output_at_full_scale_dbfs"] = dbFigure(outputDbfs(p, top));
    // With a Q14 slope of 16384, which is 1.0, the output stops rising above the limiter's start.
    j["limiter_holds"] = p.limiterSlopeQ14 >= 16384;
    return j;
}

// Appends the indented block of one path to s. The caller words makeupSource, because the 24-bit
// path shows a sum with the bias where the 16-bit path has a single figure.
void pathText(std::string& s, const PathTuning& p, const std::string& makeupSource) {
    const int32_t top = p.fullScale() - 1;
    const auto line = [&s](const std::string& text) { s += "  " + text + "\n"; };
    line("compressor  threshold " + std::to_string(compressorLevel(p)) + " = " +
         fixed(p.compressorDbfs, 2) + " dBFS, slope Q14 " + std::to_string(p.compressorSlopeQ14) +
         " = " + ratioText(p.compressorSlopeQ14));
    line("limiter     threshold " + std::to_string(limiterLevel(p)) + " = " +
         fixed(p.limiterDbfs, 2) + " dBFS, slope Q14 " + std::to_string(p.limiterSlopeQ14) + " = " +
         ratioText(p.limiterSlopeQ14));
    line("makeup      " + makeupSource + " -> Q12 " + std::to_string(p.makeupQ12) + " = " +
         fixed(q12Db(p.makeupQ12), 2) + " dB" +
         (p.makeupQ12 == INT16_MAX ? " (held at the Q12 ceiling, +18.06 dB)" : ""));
    // A limiter that holds has one output level from its start upward, so one figure tells all.
    // Any smaller slope lets the output go on rising, so the text gives the starting level and the
    // ratio.
    if (p.limiterSlopeQ14 >= 16384) {
        line("output      the limiter holds the output at " +
             fixed(outputDbfs(p, limiterStart(p)), 2) + " dBFS (makeup included)");
    } else {
        line("output      " + fixed(outputDbfs(p, limiterStart(p)), 2) +
             " dBFS where the limiter slope starts, rising " + ratioText(p.limiterSlopeQ14) +
             " above it");
    }
    // With unity gain the top sample lies a hair under 0 dBFS, so a path that changes nothing is
    // not marked as clipping.
    line("full scale  a full-scale input comes out at " + fixed(outputDbfs(p, top), 2) + " dBFS" +
         (outputDbfs(p, top) > 0.0 ? " (clips)" : ""));
}

}  // namespace

// For the 16-bit path level must fit a short: 32768 would turn into -32768 in the cast. Callers
// therefore stop at fullScale() - 1.
int16_t PathTuning::gainQ14(int32_t level) const {
    return is24 ? curve.gainOfLevel24(level) : curve.gainOfLevel(static_cast<short>(level));
}

double dbfsOf(double level, double fullScale) {
    // Keeps zero and negative levels away from log10, which would give NaN for the negative ones.
    // Minus infinity then carries through the sums of outputDbfs.
    if (level <= 0) return -INFINITY;
    return 20.0 * std::log10(level / fullScale);
}
// 16384 is unity, so 16384 gives 0 dB and 8192 gives -6.02 dB.
double q14Db(int gainQ14) { return dbfsOf(gainQ14, 16384.0); }
// Unity is 4096 here, so the same 8192 means +6.02 dB. A gain passed to the wrong one of these two
// functions is 12 dB off.
double q12Db(int gainQ12) { return dbfsOf(gainQ12, 4096.0); }

std::string ratioText(int slopeQ14) {
    // Also keeps the division below away from zero. A slope of 0 gives "1.00:1", and 6881 (0.42)
    // gives 1 / 0.58, "1.72:1".
    if (slopeQ14 >= 16384) return "inf:1";
    const double slope = slopeQ14 / 16384.0;
    return fixed(1.0 / (1.0 - slope), 2) + ":1";
}

// Reads the value, explains its fields, then configures a real normalizer and reads the paths back
// from it. After a rejection out still holds the value and the reader's log, but no fields or
// paths.
Status explainTuning(const std::string& value, Explanation& out) {
    out = Explanation{};
    out.value = value;
    // PROPERTY_VALUE_MAX counts the terminating null, so a text of exactly that length is already
    // one character too long.
    if (value.size() >= PROPERTY_VALUE_MAX) {
        return Status::usage("the tuning value is longer than " +
                             std::to_string(PROPERTY_VALUE_MAX - 1) + " characters");
    }
    // The library's re-entrant reader (the property reader's steps, its log lines), with
    // no process-wide state: explanations may run on several threads at once.
    std::vector<mav::host::LogLine> lines;
    // Captures nothing, because only such a lambda converts to the C function pointer the reader
    // takes; lines is reached through user instead.
    const auto collect = [](void* user, int priority, const char* tag, const char* text) {
        static_cast<std::vector<mav::host::LogLine>*>(user)->push_back({priority, tag, text});
    };
    mav_sn_tuning parsed{};
    const bool ok = mav_sn_tuning_parse(value.c_str(), &parsed, collect, &lines) == MAV_SN_OK;
    const bool active = ok && parsed.enabled != 0;
    // Done before the rejection below, so that a refused value still comes with its log.
    for (const auto& line : lines) {
        out.log.push_back(std::string(1, priorityLetter(line.priority)) + " " + trimmed(line.text));
    }
    if (!ok) {
        return Status::usage("the tuning reader rejects " + quoted(value) + ": " +
                             rejectionReason(lines));
    }
    const std::vector<std::string> tokens = tokensOf(value);
    out.fields = explainFields(tokens, lines, active, parsed);
    // Entry 8 is the ninth field, DRC mode. Its applied text is always "true" or "false", set by
    // explainFields.
    out.drcMode = out.fields[8].applied == "true";
    out.preFilter = parsed.pre_filter != 0;
    out.gainBias24Db = parsed.gain_bias24_db;
    // With twelve tokens this reports two ignored fields. Empty runs between slashes are not
    // counted, as tokensOf drops them.
    if (tokens.size() > kFields) {
        out.warnings.push_back(std::to_string(tokens.size() - kFields) +
                               " field(s) after the tenth are ignored");
    }

    // The library's own configuration of a normalizer from what the reader read, applied to
    // it alone (the setters of setParamToNormalizer, in its order).
    EffectiveTuning tuning;
    // Takes the warnings of this second parse and is then dropped, since the notes of
    // explainFields already tell which fields were replaced.
    std::vector<std::string> ignored;
    const Status parsedTuning = parseTuning(value, tuning, ignored);
    if (!parsedTuning.isOk()) return parsedTuning;
    // Must live until the last pathOf call: stereo and mono are raw pointers obtained from it. The
    // paths stored in out are copies.
    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    applyTuning(*normalizer, tuning);
    const android::ProcessingStrategyStereo_24DRC* stereo = normalizer->getStereoStrategy();
    const android::ProcessingStrategyMono_24DRC* mono = normalizer->getMonoStrategy();
    // The left channel's curves are read to describe the stereo paths.
    out.path16 = pathOf(stereo->getCompressorLimiterL(), false, stereo->getMakeupGain(),
                        stereo->getMakeupGainDb());
    out.path24 = pathOf(stereo->getCompressorLimiterL24(), true, stereo->getMakeupGain24(),
                        stereo->getMakeupGainDb24());
    out.mono24 = pathOf(mono->getCompressorLimiter24(), true, mono->getMakeupGain24(),
                        mono->getMakeupGainDb24());
    // Judged by the result: the mono path counts as reached when its settings equal those of the
    // stereo 24-bit path, even if they merely happen to match.
    out.mono24Reached = same24(out.mono24, out.path24);

    // The mono 24-bit path gets no warnings here; explainText describes it separately when the
    // tuning does not reach it.
    for (const PathTuning* p : {&out.path16, &out.path24}) {
        const char* name = p->is24 ? "24-bit" : "16-bit";
        if (p->makeupQ12 == INT16_MAX) {
            out.warnings.push_back(std::string(name) + " makeup gain " + fixed(p->makeupDb, 2) +
                                   " dB is held at the Q12 ceiling (32767 = +18.06 dB)");
        }
        // Uses the same test as the "(clips)" mark in pathText, so the warning and the text agree.
        if (outputDbfs(*p, p->fullScale() - 1) > 0.0) {
            out.warnings.push_back(std::string(name) + " path: a full-scale input comes out at " +
                                   fixed(outputDbfs(*p, p->fullScale() - 1), 2) +
                                   " dBFS and clips");
        }
    }
    // Compared on the 16-bit path only, and strictly, so equal thresholds give no warning.
    if (out.path16.limiterDbfs < out.path16.compressorDbfs) {
        out.warnings.push_back(
            "the limiter threshold lies below the compressor threshold: every level from the "
            "compressor threshold up takes the limiter slope");
    }
    return Status::ok();
}

// Lays out the table of fields, the paths, the warnings and the reader's log as plain text, all
// taken from e; only the output levels and ratios are worked out on the way.
std::string explainText(const Explanation& e) {
    std::string s = "tuning " + e.value + "\n\n";
    // Used for the header and then again for each field. snprintf ends a row at 511 characters, so
    // very long notes are cut.
    char line[512];
    std::snprintf(line, sizeof(line), "%-3s %-36s %-12s %-10s %-10s %s\n", "", "field", "written",
                  "parsed", "applied", "why");
    s += line;
    for (const FieldExplanation& f : e.fields) {
        std::string why;
        // Joins the notes of a field with "; ", with no separator before the first.
        for (const std::string& n : f.notes) why += (why.empty() ? "" : "; ") + n;
        std::snprintf(line, sizeof(line), "%2d  %-36s %-12s %-10s %-10s %s\n", f.position,
                      f.name.c_str(), f.present ? f.written.c_str() : "(absent)", f.parsed.c_str(),
                      f.applied.c_str(), why.c_str());
        s += line;
    }
    s += "\n16-bit path (PCM type 0, mono and stereo):\n";
    pathText(s, e.path16, fixed(e.path16.makeupDb, 2) + " dB");
    s += "24-bit path (PCM types 1 to 3, stereo and folded 5.1/7.1):\n";
    // Spells out the sum for the 24-bit path: a makeup of 6 dB with a bias of 2 dB reads as 8 dB
    // in total.
    pathText(s, e.path24,
             fixed(e.path16.makeupDb, 2) + " dB + bias " + fixed(e.gainBias24Db, 2) +
                 " dB = " + fixed(e.path24.makeupDb, 2) + " dB");
    // Printed only when the mono path differs from the stereo one. Its gain is taken at the top
    // sample, as in the full-scale line of pathText.
    if (!e.mono24Reached) {
        s += "Not reached by the tuning: the mono 24-bit path (PCM types 1 to 3, one channel)\n";
        s += "  keeps its built-in curve (gain at full scale " +
             fixed(q14Db(e.mono24.gainQ14(e.mono24.fullScale() - 1)), 2) + " dB) and makeup " +
             fixed(e.mono24.makeupDb, 2) + " dB (Q12 " + std::to_string(e.mono24.makeupQ12) + ")\n";
    }
    for (const std::string& w : e.warnings) s += "warning: " + w + "\n";
    s += "\nreader log:\n";
    for (const std::string& l : e.log) s += "  " + l + "\n";
    return s;
}

// Gives scripts the same content as explainText. The ordered JSON type keeps the keys in the order
// they are added here.
std::string explainJson(const Explanation& e) {
    json j;
    j["value"] = e.value;
    json fields = json::array();
    // Typed values for scripts: flags as booleans, numbers as numbers (the texts are the
    // shortest that read back exactly), the version as text.
    const auto typed = [](const FieldExplanation& f, const std::string& text) -> json {
        if (f.position == 1) return text;
        // The positions count from 1: enable, pre-filter and DRC mode. A new flag field must be
        // added here, or its text would be read as a number and come out as 0.
        if (f.position == 2 || f.position == 4 || f.position == 9) return text == "true";
        // Read from the short text and not widened from the float, so 0.42 stays 0.42 and does not
        // show as 0.41999998. Infinity and NaN end up as null in the output.
        return std::strtod(text.c_str(), nullptr);
    };
    for (const FieldExplanation& f : e.fields) {
        fields.push_back({{"position", f.position},
                          {"name", f.name},
                          {"present", f.present},
                          {"written", f.written},
                          {"parsed", typed(f, f.parsed)},
                          {"applied", typed(f, f.applied)},
                          {"notes", f.notes}});
    }
    j["fields"] = fields;
    j["drc_mode"] = e.drcMode;
    j["pre_filter"] = e.preFilter;
    j["paths"]["16"] = pathJson(e.path16);
    j["paths"]["24"] = pathJson(e.path24);
    // Added after pathJson because only this path's makeup includes the bias.
    j["paths"]["24"]["bias_db"] = e.gainBias24Db;
    json mono = pathJson(e.mono24);
    mono["reached"] = e.mono24Reached;
    j["paths"]["mono24"] = mono;
    j["warnings"] = e.warnings;
    json log = json::array();
    // Undoes the "V text" form made in explainTuning: the letter at 0, a space at 1, the text from
    // 2. An empty text still leaves two characters, so substr(2) stays in range.
    for (const std::string& l : e.log)
        log.push_back({{"priority", l.substr(0, 1)}, {"text", l.substr(2)}});
    j["log"] = log;
    // The value and the log can hold any bytes the user typed. Those that are not valid UTF-8 are
    // replaced, where the library's default would throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace sn
