// SPDX-License-Identifier: Apache-2.0
// Tuning reader: the property value, its parse into the static members, every log line
// (priority, tag, text), and the application to a normalizer.
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hostplatform/HostLog.h>
#include <hostplatform/HostProperties.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ProcessingStrategyMono_24DRC.h"
#include "ProcessingStrategyStereo_24DRC.h"
#include "SoundNormalizerUtil.h"
#include "SoundNormalizer_24DRC.h"

namespace mav::host {
// Must sit in the namespace of LogLine, since GoogleTest finds PrintTo by argument-dependent
// lookup; elsewhere a failed log comparison would fall back to the default printer. The quotes
// around the text make trailing blanks visible, which matters because several expected failure
// lines end in a space and a newline.
void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "{" << line.priority << " " << line.tag << ": \"" << line.text << "\"}";
}
}  // namespace mav::host

namespace {

using android::SoundNormalizer_24DRC;
using android::SoundNormalizerUtil;
using mav::host::LogCapture;
using mav::host::LogLine;

// Read by the code under test under this same name, which it also prints: header() and the
// unset-property test spell the key out in their expected texts, so a rename has to reach those
// literals too.
constexpr char kKey[] = "product.mav.normalizer.param";
constexpr char kTag[] = "SoundNormalizerUtil";

// These three build expected lines whose priority is part of the comparison. A message that moves
// from verbose to error fails the test even when its text is unchanged.
LogLine V(std::string text) { return {ANDROID_LOG_VERBOSE, kTag, std::move(text)}; }
LogLine W(std::string text) { return {ANDROID_LOG_WARN, kTag, std::move(text)}; }
LogLine E(std::string text) { return {ANDROID_LOG_ERROR, kTag, std::move(text)}; }

// The eight static members, in declaration order.
struct Tuning {
    // Member order is a contract: committed(), kBase and kKnown fill this aggregate by position.
    // Swapping two members of the same type, such as makeupGain and gainBias24, would still
    // compile and silently compare the wrong values.
    bool active;
    float makeupGain;
    bool preFilter;
    // Sixteen bits wide, so a parsed threshold can wrap before its range check: 40000 becomes
    // 40000 - 65536 = -25536, which is below the accepted minimum.
    int16_t limiterThreshold;
    float limiterSlope;
    int16_t compressorThreshold;
    float compressorSlope;
    float gainBias24;

    // Floats are compared exactly, with no tolerance. A NaN in any member makes the whole
    // comparison fail, even against an identical copy, so an expectation can't hold NaN; the NaN
    // cases expect the replacement value instead.
    bool operator==(const Tuning&) const = default;
};

void PrintTo(const Tuning& t, std::ostream* os) {
    *os << "{active " << t.active << ", gain " << t.makeupGain << ", pre " << t.preFilter
        << ", lim " << t.limiterThreshold << "/" << t.limiterSlope << ", comp "
        << t.compressorThreshold << "/" << t.compressorSlope << ", bias " << t.gainBias24 << "}";
}

// Takes a snapshot by value of process-wide state. Call it after the read under test, because an
// earlier snapshot doesn't follow later commits.
Tuning committed() {
    return {SoundNormalizerUtil::mIsNormalizerActive,
            SoundNormalizerUtil::mNormalizerMakeupGain,
            SoundNormalizerUtil::mNormalizerPreFilter,
            SoundNormalizerUtil::mNormalizerLimiterThreshold,
            SoundNormalizerUtil::mNormalizerLimiterSlope,
            SoundNormalizerUtil::mNormalizerCompressorThreshold,
            SoundNormalizerUtil::mNormalizerCompressorSlope,
            SoundNormalizerUtil::mNormalizerGainBias24};
}

// A complete value: the token of each field and the verbose lines its step logs.
struct Field {
    // Left empty for a field that is absent from the value; such an entry still carries the line
    // its step logs.
    std::string token;
    // In the order logged. Boolean steps log the raw token and then the decision, numeric steps
    // log the converted number, plus a second line when a default replaces it.
    std::vector<std::string> lines;
};

// Index i holds field i + 1. The numeric tokens already have the form the reader prints, one
// decimal for the makeup gain and two for slopes and bias, so token and log text agree. Field 9 is
// false here so that fields 3 and 4 reach the committed tuning unchanged.
const std::vector<Field> kBaseFields = {
    {"V2.1", {"SoundNormalizer:version = V2.1"}},
    {"true",
     {"SoundNormalizer:Enable = \"true\"", "normalizer V2: SoundNormalizer:Enable set to true"}},
    {"9.5", {"normalizer V2: normalizerMakeupGain = 9.5"}},
    {"true",
     {"SoundNormalizer:PreFilter_HPF_350Hz = \"true\"",
      "normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to true"}},
    {"12000", {"normalizer V2: normalizerLimiterThreshold = 12000"}},
    {"0.90", {"normalizer V2: normalizerLimiterSlope = 0.90"}},
    {"3000", {"normalizer V2: normalizerCompressorThreshold = 3000"}},
    {"0.50", {"normalizer V2: normalizerCompressorSlope = 0.50"}},
    {"false",
     {"SoundNormalizer:DRC Mode = \"false\"",
      "normalizer V2: SoundNormalizer:DRC Modeset to false"}},
    {"1.25", {"normalizer V2: GainBias24 = 1.25"}},
};
// What kBaseFields converts to. Fields 1 (version) and 9 (DRC mode) have no member of their own;
// fields 2 to 8 and field 10 fill the eight members in order.
constexpr Tuning kBase = {true, 9.5f, true, 12000, 0.9f, 3000, 0.5f, 1.25f};

// A different complete parse that every test starts from, so that a failed parse can be
// seen to leave all eight members alone.
constexpr char kKnownValue[] = "K/false/3/false/500/0.3/200/0.2/false/-1";
// Differs from kBase in each of the eight members, so a partial commit of base values shows up
// whichever member it touches. Keep it in step with kKnownValue, because restoreKnown() checks one
// against the other.
constexpr Tuning kKnown = {false, 3.0f, false, 500, 0.3f, 200, 0.2f, -1.0f};

// Joins the first `count` tokens, which also serves to cut a value short: a count of 3 on the base
// fields gives "V2.1/true/9.5". `count` must not exceed the number of fields, as the index is
// unchecked.
std::string join(const std::vector<Field>& fields, size_t count, const char* sep = "/") {
    std::string value;
    for (size_t i = 0; i < count; ++i) {
        // The separator goes before each token but the first, so a cut value ends in a token.
        // Tests that want trailing separators append them themselves.
        if (i > 0) value += sep;
        value += fields[i].token;
    }
    return value;
}

// The reader logs the raw value before it splits it, so this line comes first on success and on
// failure, and is present with nothing after the equals sign when the property is unset or empty.
std::vector<LogLine> header(const std::string& value) {
    return {V("product.mav.normalizer.param = " + value)};
}

// Appends the verbose lines of fields [from, to).
void appendFields(std::vector<LogLine>& log, const std::vector<Field>& fields, size_t from,
                  size_t to) {
    // The half-open range lets a test place another line between two fields: [0, 2), a warning,
    // then [2, 10) covers all ten fields without overlap.
    for (size_t i = from; i < to; ++i) {
        for (const std::string& text : fields[i].lines) log.push_back(V(text));
    }
}

// The header line, then the lines of the first `count` fields.
std::vector<LogLine> expectedLog(const std::string& value, const std::vector<Field>& fields,
                                 size_t count) {
    // `value` is passed apart from `fields` because the two can differ: the header shows the
    // string as read, with doubled separators, surplus fields or a truncated end, while the field
    // lines depend on the parsed tokens.
    std::vector<LogLine> log = header(value);
    appendFields(log, fields, 0, count);
    return log;
}

// The base fields with field 2 set to `enable` ("true" or "false").
std::vector<Field> withEnable(const std::string& enable) {
    std::vector<Field> fields = kBaseFields;
    // Both lines repeat `enable`, which holds just for the exact words "true" and "false". A token
    // such as "TRUE" is logged as given but decided as false, and needs its own entry in
    // kFieldCases.
    fields[1] = {enable,
                 {"SoundNormalizer:Enable = \"" + enable + "\"",
                  "normalizer V2: SoundNormalizer:Enable set to " + enable}};
    return fields;
}

struct ReadResult {
    bool ok;
    // Owned by the result, so it outlives the LogCapture that is local to readValue().
    std::vector<LogLine> log;
};

// Runs one read from start to end: store the property, capture, parse, return the outcome with its
// log. `flag` goes straight to the reader and may be null, which is itself a tested case.
ReadResult readValue(const std::string& value, bool* flag) {
    // The result isn't checked here. A value that failed to be stored would show in the header
    // line, which echoes what the reader got back.
    property_set(kKey, value.c_str());
    // Opened after property_set and just before the read, so the collected lines belong to the
    // reader alone.
    LogCapture capture;
    // Kept as its own statement ahead of the return, because the lines have to be fetched after
    // the read has logged them.
    const bool ok = SoundNormalizerUtil::readParamFromProperty(flag);
    return {ok, capture.lines()};
}

// Returns void because the ASSERT macros need it. A fatal failure leaves this helper but not its
// caller: from SetUp it keeps the test body from running, while a test that calls it directly
// carries on to its next statement.
void restoreKnown() {
    bool flag = true;
    ASSERT_TRUE(readValue(kKnownValue, &flag).ok);
    ASSERT_EQ(committed(), kKnown);
}

// The tuning lives in static members that outlast a test, so each test would otherwise start from
// whatever the previous one committed. Parsing the known value first makes the tests independent
// of their order.
class TuningTest : public ::testing::Test {
protected:
    void SetUp() override { restoreKnown(); }
    // Clears the property but not the static members, since a read of an unset property commits
    // nothing. The next SetUp is what replaces them.
    void TearDown() override { mav::host::unsetProperty(kKey); }
};

// The reference case: ten plain fields, no fallback and no override. The flag starts false, so
// finding it true proves that the reader wrote it.
TEST_F(TuningTest, CompleteParseLogsEveryFieldAndCommits) {
    const std::string value = join(kBaseFields, 10);
    bool flag = false;
    const ReadResult r = readValue(value, &flag);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(flag);
    // Compares the complete log, so a missing, additional or reordered line fails as much as a
    // wrong text.
    EXPECT_EQ(r.log, expectedLog(value, kBaseFields, 10));
    EXPECT_EQ(committed(), kBase);
}

// One field of the base value replaced by `token`: the lines that field logs instead, and
// the change it makes to the committed tuning.
// Whether strtof keeps the sign of "-nan" is the C library's choice (glibc does, musl does
// not); the log shows what the conversion gave, in the reader's format.
std::string printedAsSlope(const char* token) {
    char text[32];
    // Goes through the same conversion and format as the reader, so both show "nan" or both show
    // "-nan" on a given C library. The buffer is ample for that; a longer result would be cut by
    // snprintf, not overrun.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(std::strtof(token, nullptr)));
    return text;
}

// A case describes a difference from the base value. The loop puts `token` and `lines` in place of
// one field, and runs `apply` on a copy of kBase to get the expected tuning.
struct FieldCase {
    int position;  // 1 to 10
    const char* token;
    // Replaces all the lines of the field, so a fallback case lists both the converted number and
    // the default message.
    std::vector<std::string> lines;
    // A plain function pointer, which accepts lambdas without captures; an expected value
    // therefore has to be written inside the lambda.
    void (*apply)(Tuning&);
};

// For tokens that change the log but leave the committed tuning equal to kBase.
void same(Tuning&) {}

// Booleans are true when the token contains "true" in lower case, so "untrue" counts and "TRUE" or
// "1" doesn't. Makeup gain accepts 0 to 30 and slopes 0 to 1, both ends included, and NaN falls
// back to the default. Range checks use the converted number, not the printed one: "30.01" prints
// as 30.0 yet is replaced by 6.0. Text without a number converts to 0, which is in range for gain
// and slopes but below the threshold minimum of 30.
const std::vector<FieldCase> kFieldCases = {
    {1, "any text at all", {"SoundNormalizer:version = any text at all"}, same},

    {2,
     "TRUE",
     {"SoundNormalizer:Enable = \"TRUE\"", "normalizer V2: SoundNormalizer:Enable set to false"},
     [](Tuning& t) { t.active = false; }},
    {2,
     "1",
     {"SoundNormalizer:Enable = \"1\"", "normalizer V2: SoundNormalizer:Enable set to false"},
     [](Tuning& t) { t.active = false; }},
    {2,
     "istrue",
     {"SoundNormalizer:Enable = \"istrue\"", "normalizer V2: SoundNormalizer:Enable set to true"},
     same},
    {2,
     "untrue",
     {"SoundNormalizer:Enable = \"untrue\"", "normalizer V2: SoundNormalizer:Enable set to true"},
     same},

    {3,
     "45",
     {"normalizer V2: normalizerMakeupGain = 45.0",
      "normalizer V2: normalizerMakeupGain set to default value (6.0)"},
     [](Tuning& t) { t.makeupGain = 6.0f; }},
    {3,
     "30",
     {"normalizer V2: normalizerMakeupGain = 30.0"},
     [](Tuning& t) { t.makeupGain = 30.0f; }},
    {3,
     "30.01",
     {"normalizer V2: normalizerMakeupGain = 30.0",
      "normalizer V2: normalizerMakeupGain set to default value (6.0)"},
     [](Tuning& t) { t.makeupGain = 6.0f; }},
    {3, "0", {"normalizer V2: normalizerMakeupGain = 0.0"}, [](Tuning& t) { t.makeupGain = 0.0f; }},
    {3,
     "-0.5",
     {"normalizer V2: normalizerMakeupGain = -0.5",
      "normalizer V2: normalizerMakeupGain set to default value (6.0)"},
     [](Tuning& t) { t.makeupGain = 6.0f; }},
    {3,
     "abc",
     {"normalizer V2: normalizerMakeupGain = 0.0"},
     [](Tuning& t) { t.makeupGain = 0.0f; }},
    {3,
     "nan",
     {"normalizer V2: normalizerMakeupGain = nan",
      "normalizer V2: normalizerMakeupGain set to default value (6.0)"},
     [](Tuning& t) { t.makeupGain = 6.0f; }},
    {3,
     "inf",
     {"normalizer V2: normalizerMakeupGain = inf",
      "normalizer V2: normalizerMakeupGain set to default value (6.0)"},
     [](Tuning& t) { t.makeupGain = 6.0f; }},
    {3,
     "0x1p4",
     {"normalizer V2: normalizerMakeupGain = 16.0"},
     [](Tuning& t) { t.makeupGain = 16.0f; }},
    {3,
     " 12.5dB",
     {"normalizer V2: normalizerMakeupGain = 12.5"},
     [](Tuning& t) { t.makeupGain = 12.5f; }},

    {4,
     "TRUE",
     {"SoundNormalizer:PreFilter_HPF_350Hz = \"TRUE\"",
      "normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to false"},
     [](Tuning& t) { t.preFilter = false; }},
    {4,
     "false",
     {"SoundNormalizer:PreFilter_HPF_350Hz = \"false\"",
      "normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to false"},
     [](Tuning& t) { t.preFilter = false; }},
    {4,
     "on_true_",
     {"SoundNormalizer:PreFilter_HPF_350Hz = \"on_true_\"",
      "normalizer V2: AudioEffect:SoundNormalizer:PreFilter_HPF_350Hz set to true"},
     same},

    {5,
     "29",
     {"normalizer V2: normalizerLimiterThreshold = 29",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "30",
     {"normalizer V2: normalizerLimiterThreshold = 30"},
     [](Tuning& t) { t.limiterThreshold = 30; }},
    {5,
     "0x34BC",
     {"normalizer V2: normalizerLimiterThreshold = 13500"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "010",
     {"normalizer V2: normalizerLimiterThreshold = 8",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "0777",
     {"normalizer V2: normalizerLimiterThreshold = 511"},
     [](Tuning& t) { t.limiterThreshold = 511; }},
    {5,
     "09",  // octal stops at the 9
     {"normalizer V2: normalizerLimiterThreshold = 0",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "65566",
     {"normalizer V2: normalizerLimiterThreshold = 30"},
     [](Tuning& t) { t.limiterThreshold = 30; }},
    {5,
     "4294967326",
     {"normalizer V2: normalizerLimiterThreshold = 30"},
     [](Tuning& t) { t.limiterThreshold = 30; }},
    // Beyond 32 bits the number is still read whole, on every ABI; beyond 64 bits it
    // saturates to INT64_MAX (low 16 bits -1) or INT64_MIN (low 16 bits 0).
    {5,
     "0x100000001E",
     {"normalizer V2: normalizerLimiterThreshold = 30"},
     [](Tuning& t) { t.limiterThreshold = 30; }},
    {5,
     "-4294967266",
     {"normalizer V2: normalizerLimiterThreshold = 30"},
     [](Tuning& t) { t.limiterThreshold = 30; }},
    {5,
     "9223372036854775807",
     {"normalizer V2: normalizerLimiterThreshold = -1",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "18446744073709551646",
     {"normalizer V2: normalizerLimiterThreshold = -1",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "-9223372036854775809",
     {"normalizer V2: normalizerLimiterThreshold = 0",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "40000",
     {"normalizer V2: normalizerLimiterThreshold = -25536",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "32767",
     {"normalizer V2: normalizerLimiterThreshold = 32767"},
     [](Tuning& t) { t.limiterThreshold = 32767; }},
    {5,
     "-5",
     {"normalizer V2: normalizerLimiterThreshold = -5",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},
    {5,
     "abc",
     {"normalizer V2: normalizerLimiterThreshold = 0",
      "normalizer V2: normalizerLimiterThreshold set to default value (13500)"},
     [](Tuning& t) { t.limiterThreshold = 13500; }},

    {6,
     "1.5",
     {"normalizer V2: normalizerLimiterSlope = 1.50",
      "normalizer V2: normalizerLimiterSlope set to default value (1.0)"},
     [](Tuning& t) { t.limiterSlope = 1.0f; }},
    {6,
     "1",
     {"normalizer V2: normalizerLimiterSlope = 1.00"},
     [](Tuning& t) { t.limiterSlope = 1.0f; }},
    {6,
     "0",
     {"normalizer V2: normalizerLimiterSlope = 0.00"},
     [](Tuning& t) { t.limiterSlope = 0.0f; }},
    {6,
     "-0.01",
     {"normalizer V2: normalizerLimiterSlope = -0.01",
      "normalizer V2: normalizerLimiterSlope set to default value (1.0)"},
     [](Tuning& t) { t.limiterSlope = 1.0f; }},
    {6,
     "nan",
     {"normalizer V2: normalizerLimiterSlope = nan",
      "normalizer V2: normalizerLimiterSlope set to default value (1.0)"},
     [](Tuning& t) { t.limiterSlope = 1.0f; }},
    {6,
     "-nan",
     {"normalizer V2: normalizerLimiterSlope = " + printedAsSlope("-nan"),
      "normalizer V2: normalizerLimiterSlope set to default value (1.0)"},
     [](Tuning& t) { t.limiterSlope = 1.0f; }},
    {6,
     "x",
     {"normalizer V2: normalizerLimiterSlope = 0.00"},
     [](Tuning& t) { t.limiterSlope = 0.0f; }},

    {7,
     "29",
     {"normalizer V2: normalizerCompressorThreshold = 29",
      "normalizer V2: normalizerCompressorThreshold set to default value (4000)"},
     [](Tuning& t) { t.compressorThreshold = 4000; }},
    {7,
     "0x34BC",
     {"normalizer V2: normalizerCompressorThreshold = 13500"},
     [](Tuning& t) { t.compressorThreshold = 13500; }},
    {7,
     "010",
     {"normalizer V2: normalizerCompressorThreshold = 8",
      "normalizer V2: normalizerCompressorThreshold set to default value (4000)"},
     [](Tuning& t) { t.compressorThreshold = 4000; }},
    {7,
     "65566",
     {"normalizer V2: normalizerCompressorThreshold = 30"},
     [](Tuning& t) { t.compressorThreshold = 30; }},
    {7,
     "4294971296",  // 2^32 + 4000
     {"normalizer V2: normalizerCompressorThreshold = 4000"},
     [](Tuning& t) { t.compressorThreshold = 4000; }},
    {7,
     "40000",
     {"normalizer V2: normalizerCompressorThreshold = -25536",
      "normalizer V2: normalizerCompressorThreshold set to default value (4000)"},
     [](Tuning& t) { t.compressorThreshold = 4000; }},
    {7,
     "none",
     {"normalizer V2: normalizerCompressorThreshold = 0",
      "normalizer V2: normalizerCompressorThreshold set to default value (4000)"},
     [](Tuning& t) { t.compressorThreshold = 4000; }},

    {8,
     "1.5",
     {"normalizer V2: normalizerCompressorSlope = 1.50",
      "normalizer V2: normalizerCompressorSlope set to default value (0.4)"},
     [](Tuning& t) { t.compressorSlope = 0.42f; }},
    {8,
     "1.0",
     {"normalizer V2: normalizerCompressorSlope = 1.00"},
     [](Tuning& t) { t.compressorSlope = 1.0f; }},
    {8,
     "-1",
     {"normalizer V2: normalizerCompressorSlope = -1.00",
      "normalizer V2: normalizerCompressorSlope set to default value (0.4)"},
     [](Tuning& t) { t.compressorSlope = 0.42f; }},
    {8,
     "nan",
     {"normalizer V2: normalizerCompressorSlope = nan",
      "normalizer V2: normalizerCompressorSlope set to default value (0.4)"},
     [](Tuning& t) { t.compressorSlope = 0.42f; }},
    {8,
     "junk",
     {"normalizer V2: normalizerCompressorSlope = 0.00"},
     [](Tuning& t) { t.compressorSlope = 0.0f; }},

    // DRC mode forces the committed makeup gain and pre-filter, although the log shows
    // the parsed fields 3 and 4.
    {9,
     "true",
     {"SoundNormalizer:DRC Mode = \"true\"", "normalizer V2: SoundNormalizer:DRC Mode set to true"},
     [](Tuning& t) {
         // The gain bias isn't touched by this mode: it stays at 1.25 from the base fields.
         t.makeupGain = 0.0f;
         t.preFilter = false;
     }},
    {9,
     "drc_true",
     {"SoundNormalizer:DRC Mode = \"drc_true\"",
      "normalizer V2: SoundNormalizer:DRC Mode set to true"},
     [](Tuning& t) {
         // The substring rule of the other booleans holds here too, so this token has the same
         // effect on the tuning as a plain "true".
         t.makeupGain = 0.0f;
         t.preFilter = false;
     }},
    {9,
     "no",
     {"SoundNormalizer:DRC Mode = \"no\"", "normalizer V2: SoundNormalizer:DRC Modeset to false"},
     same},
    {9,
     "TRUE",
     {"SoundNormalizer:DRC Mode = \"TRUE\"", "normalizer V2: SoundNormalizer:DRC Modeset to false"},
     same},

    {10, "2.5", {"normalizer V2: GainBias24 = 2.50"}, [](Tuning& t) { t.gainBias24 = 2.5f; }},
    {10, "-3", {"normalizer V2: GainBias24 = -3.00"}, [](Tuning& t) { t.gainBias24 = -3.0f; }},
    {10, "100", {"normalizer V2: GainBias24 = 100.00"}, [](Tuning& t) { t.gainBias24 = 100.0f; }},
    {10, "abc", {"normalizer V2: GainBias24 = 0.00"}, [](Tuning& t) { t.gainBias24 = 0.0f; }},
    {10, "nan", {"normalizer V2: GainBias24 = nan"}, [](Tuning& t) { t.gainBias24 = 0.0f; }},
    {10, "inf", {"normalizer V2: GainBias24 = inf"}, [](Tuning& t) { t.gainBias24 = 0.0f; }},
    {10, "-inf", {"normalizer V2: GainBias24 = -inf"}, [](Tuning& t) { t.gainBias24 = 0.0f; }},
    {10, "1e40", {"normalizer V2: GainBias24 = inf"}, [](Tuning& t) { t.gainBias24 = 0.0f; }},
};

// An unusable number is no parse failure: the reader substitutes a value and goes on, so each case
// still returns true and commits. Thresholds keep the low 16 bits before the range check, so 65566
// = 65536 + 30 is accepted as 30. Their base follows the prefix: "0x34BC" is 13500, while "010" is
// octal 8 and gets the default.
TEST_F(TuningTest, EachFieldConvertsAndFallsBackToItsDefault) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(testing::Message() << "field " << c.position << " = \"" << c.token << "\"");
        // A fresh copy per case, so a replaced field doesn't leak into the next one. The static
        // members need no reset between cases, because a complete parse overwrites all eight.
        std::vector<Field> fields = kBaseFields;
        // Positions count from 1 as in the log and the comments, the vector from 0.
        fields[static_cast<size_t>(c.position - 1)] = {c.token, c.lines};
        Tuning expected = kBase;
        c.apply(expected);

        const std::string value = join(fields, 10);
        // Starts as the opposite of the expected result, so a reader that left the flag alone
        // would fail in both directions.
        bool flag = !expected.active;
        const ReadResult r = readValue(value, &flag);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(flag, expected.active);
        EXPECT_EQ(r.log, expectedLog(value, fields, 10));
        // Checked apart from the log because the two can differ. The compressor slope default is
        // logged as 0.4 but stored as 0.42, and a bias of "nan" or "inf" is logged as such while 0
        // is stored, with no further line.
        EXPECT_EQ(committed(), expected);
    }
}

// The value cut after `given` fields: the failure line of the next field, no commit.
struct MissingCase {
    std::string value;
    // Counts the fields that parse, so it is also the index of the missing one: 3 given means that
    // field 4, at index 3, is reported.
    size_t given;
    // The priority depends on the field: version, Enable and Parameter report at verbose, the
    // later required fields at error.
    LogLine failure;
};

// Fields 1 to 8 are required. The reader must hold converted values back until all of them are
// present, since a commit per field would leave a mixture of old and new tuning after a failure.
TEST_F(TuningTest, MissingRequiredFieldFailsWithoutCommit) {
    // Field 2 is false and the flag starts true, so the test sees whether it is written.
    const std::vector<Field> fields = withEnable("false");
    // A value made of separators alone isn't empty, so it gets as far as the parser and fails
    // there for want of a first token. The last case shows that trailing separators don't count as
    // an empty field 8.
    const std::vector<MissingCase> cases = {
        {"/", 0, V("fail to parse SoundNormalizer:version \n")},
        {"////", 0, V("fail to parse SoundNormalizer:version \n")},
        {join(fields, 1), 1, V("fail to parse SoundNormalizer:Enable \n")},
        {join(fields, 2), 2, V("fail to parse SoundNormalizer:Parameter \n")},
        {join(fields, 3), 3, E("fail to parse SoundNormalizer:PreFilter_HPF_350Hz \n")},
        {join(fields, 4), 4, E("fail to parse SoundNormalizer:Limiter:Thresh \n")},
        {join(fields, 5), 5, E("fail to parse SoundNormalizer:Limiter:Slope \n")},
        {join(fields, 6), 6, E("fail to parse SoundNormalizer:Compressor:Thresh \n")},
        {join(fields, 7) + "//", 7, E("fail to parse SoundNormalizer:Compressor:Slope \n")},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.value);
        bool flag = true;
        const ReadResult r = readValue(c.value, &flag);
        // The fields before the gap are converted and logged as usual; the failure line then ends
        // the log, with nothing from later fields.
        std::vector<LogLine> expected = expectedLog(c.value, fields, c.given);
        expected.push_back(c.failure);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.log, expected);
        // No restoreKnown() is needed between cases, as none of them commits.
        EXPECT_EQ(committed(), kKnown);
        // Written only once field 2 is parsed, and then kept whatever fails later.
        EXPECT_EQ(flag, c.given < 2);
    }
}

// Fields 9 and 10 may be missing, and the parse still succeeds and commits. Without field 9 the
// DRC mode is off, so the gain of 9.5 and the pre-filter stay in force; without field 10 the bias
// is 0.
TEST_F(TuningTest, OptionalFieldsDefaultWhenAbsent) {
    struct Case {
        // How many fields are written into the value: 8 leaves out both optional ones, 9 just the
        // bias.
        size_t given;
        // Needs two entries in each case, since both are read by index below. The empty tokens
        // never reach the value, because join() stops at `given`.
        std::vector<Field> tail;  // replaces fields 9 and 10 of the base
        void (*apply)(Tuning&);
    };
    const std::vector<Case> cases = {
        {8,
         {{"", {"normalizer V2: SoundNormalizer:DRC Mode set to false"}},
          {"", {"normalizer V2: SoundNormalizer:GainBias24 set to 0"}}},
         [](Tuning& t) { t.gainBias24 = 0.0f; }},
        {9,
         {{"true",
           {"SoundNormalizer:DRC Mode = \"true\"",
            "normalizer V2: SoundNormalizer:DRC Mode set to true"}},
          {"", {"normalizer V2: SoundNormalizer:GainBias24 set to 0"}}},
         [](Tuning& t) {
             t.makeupGain = 0.0f;
             t.preFilter = false;
             t.gainBias24 = 0.0f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::vector<Field> fields = kBaseFields;
        fields[8] = c.tail[0];
        fields[9] = c.tail[1];
        const std::string value = join(fields, c.given);
        Tuning expected = kBase;
        c.apply(expected);
        bool flag = false;
        const ReadResult r = readValue(value, &flag);
        EXPECT_TRUE(r.ok);
        // Expects the lines of all ten steps although the value has fewer fields: a step whose
        // field is absent logs the default it chose.
        EXPECT_EQ(r.log, expectedLog(value, fields, 10));
        EXPECT_EQ(committed(), expected);
    }
}

// Tokenizing skips leading separators and treats a run of them as one, so an empty field can't be
// expressed: leaving a field blank shifts the later ones forward. Reading stops after ten fields,
// so a second copy of the value behind the first has no effect.
TEST_F(TuningTest, SeparatorsAndExtraFieldsDoNotChangeTheParse) {
    const std::string base = join(kBaseFields, 10);
    // Each value has to fit the read buffer uncut, because the header line is expected to show it
    // whole, separators included.
    const std::string values[] = {
        "/" + base,
        "///" + base,
        base + "/",
        join(kBaseFields, 10, "//"),
        "//" + join(kBaseFields, 10, "///") + "////",
        base + "/11/12/-99/nan",
        base + "/" + base,
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        bool flag = false;
        const ReadResult r = readValue(value, &flag);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(flag);
        EXPECT_EQ(r.log, expectedLog(value, kBaseFields, 10));
        EXPECT_EQ(committed(), kBase);
    }
}

// Both states read back as an empty string and take the same path, which ends before the parser.
// Here the flag is set to false on failure, unlike a value that fails at field 1, which leaves the
// flag as it was.
TEST_F(TuningTest, UnsetOrEmptyPropertyFails) {
    struct Case {
        bool unset;  // otherwise set to ""
        bool nullFlag;
    };
    // All four combinations of unset or empty with a pointer or null, since the missing pointer
    // adds a warning but doesn't alter the result.
    constexpr Case kCases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "unset " << c.unset << " null flag " << c.nullFlag);
        if (c.unset) {
            mav::host::unsetProperty(kKey);
        } else {
            property_set(kKey, "");
        }
        // Starts true, so a false afterwards must have been written by the reader.
        bool flag = true;
        LogCapture capture;
        EXPECT_FALSE(SoundNormalizerUtil::readParamFromProperty(c.nullFlag ? nullptr : &flag));
        std::vector<LogLine> expected = header("");
        expected.push_back(E("Fail to detect property product.mav.normalizer.param"));
        // Follows the error line; the order is part of the comparison.
        if (c.nullFlag) expected.push_back(W("pIsNormalizerActive NULL"));
        EXPECT_EQ(capture.lines(), expected);
        EXPECT_EQ(flag, c.nullFlag);  // written false only through a pointer
        EXPECT_EQ(committed(), kKnown);
    }
}

// The flag is an additional output and not a condition for the parse: with null the reader warns,
// continues, and still commits field 2 to the static member.
TEST_F(TuningTest, NullFlagPointerWarnsAndCommitsFieldTwo) {
    struct Case {
        const char* enable;
        size_t given;  // 10: complete; 5: field 6 missing
    };
    constexpr Case kCases[] = {{"true", 10}, {"false", 10}, {"true", 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.enable << ", " << c.given << " fields");
        // Earlier cases commit the base tuning, while the incomplete one expects the known tuning
        // to be intact, so each case starts from it again.
        restoreKnown();
        const std::vector<Field> fields = withEnable(c.enable);
        const std::string value = join(fields, c.given);
        const ReadResult r = readValue(value, nullptr);

        // The warning belongs to the step of field 2, so it stands between that field's lines and
        // those of field 3, not at the end of the log.
        std::vector<LogLine> expected = expectedLog(value, fields, 2);
        expected.push_back(W("pIsNormalizerActive NULL"));
        if (c.given == 10) {
            appendFields(expected, fields, 2, 10);
            Tuning t = kBase;
            // The one member in which the committed tuning can differ from kBase here.
            t.active = std::strcmp(c.enable, "true") == 0;
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(committed(), t);
        } else {
            // With five fields given this adds the lines of fields 3 to 5, and the failure that
            // follows names field 6.
            appendFields(expected, fields, 2, c.given);
            expected.push_back(E("fail to parse SoundNormalizer:Limiter:Slope \n"));
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(committed(), kKnown);
        }
        EXPECT_EQ(r.log, expected);
    }
}

TEST_F(TuningTest, OverlongValueIsTruncatedAndTerminated) {
    // PROPERTY_VALUE_MAX includes the terminating zero, so one character fewer survives.
    constexpr size_t kKept = PROPERTY_VALUE_MAX - 1;
    // The last field runs past the buffer: the cut leaves 1.25 followed by zeros.
    const std::string longBias = join(kBaseFields, 10) + std::string(700, '0');
    // A long version field pushes the cut into field 3: the parse sees it missing.
    std::vector<Field> longVersion = kBaseFields;
    // Sized so that version plus "/true/" fills the kept part exactly: (kKept - 6) + 6 characters.
    // The cut then falls right after the second separator and field 3 would begin at the first
    // dropped character.
    longVersion[0].token = std::string(kKept - std::strlen("/true/"), 'v');
    longVersion[0].lines = {"SoundNormalizer:version = " + longVersion[0].token};
    const std::string cutValue = join(longVersion, 10);
    // Confirms the position of the cut before the checks rely on it. If the base fields change so
    // that field 2 is no longer "true", this stops the test with a clear cause.
    ASSERT_EQ(cutValue.substr(kKept - 6, 6), "/true/");

    {
        bool flag = false;
        const ReadResult r = readValue(longBias, &flag);
        // The header is expected to show the shortened string, so the log itself tells where the
        // value was cut.
        const std::string kept = longBias.substr(0, kKept);
        std::vector<Field> fields = kBaseFields;
        fields[9].lines = {"normalizer V2: GainBias24 = 1.25"};
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.log, expectedLog(kept, fields, 10));
        EXPECT_EQ(committed(), kBase);
    }
    {
        // The block above committed the base tuning, which would make the no-commit check below
        // fail.
        restoreKnown();
        bool flag = false;
        const ReadResult r = readValue(cutValue, &flag);
        const std::string kept = cutValue.substr(0, kKept);
        std::vector<LogLine> expected = expectedLog(kept, longVersion, 2);
        expected.push_back(V("fail to parse SoundNormalizer:Parameter \n"));
        EXPECT_FALSE(r.ok);
        // Field 2 lies within the kept part, so the flag is written before the parse fails at
        // field 3.
        EXPECT_TRUE(flag);
        EXPECT_EQ(r.log, expected);
        EXPECT_EQ(committed(), kKnown);
    }
}

// Follows the committed tuning into the normalizer and both of its strategies. The 16-bit gain is
// the makeup gain; the 24-bit gain adds the bias, so 9.5 with a bias of -1.5 gives 8.0.
TEST_F(TuningTest, SetParamToNormalizerAppliesCommittedValues) {
    struct Case {
        const char* drc;
        const char* bias;
        float gain16;  // dB, 16-bit path
        float gain24;  // dB, 24-bit path: bias + gain
        bool preFilter;
    };
    // The sums are exact in binary floating point, for example 2.5 + 9.5 = 12.0, so the getters
    // can be compared without a tolerance. With DRC mode on the gain is forced to 0 and the bias
    // alone remains on the 24-bit path.
    constexpr Case kCases[] = {
        {"true", "2.5", 0.0f, 2.5f, false},
        {"false", "2.5", 9.5f, 12.0f, true},
        {"false", "-1.5", 9.5f, 8.0f, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "drc " << c.drc << " bias " << c.bias);
        std::vector<Field> fields = kBaseFields;
        // Only the tokens change here; the matching lines are left stale because this test doesn't
        // compare the log of the read.
        fields[8].token = c.drc;
        fields[9].token = c.bias;
        bool flag = false;
        ASSERT_TRUE(readValue(join(fields, 10), &flag).ok);

        // A new instance for each case, so a setting that isn't applied can't be hidden by the one
        // before. The strong pointer owns it, and the call below borrows the raw pointer.
        const auto normalizer = android::sp<SoundNormalizer_24DRC>(new SoundNormalizer_24DRC());
        LogCapture capture;
        ASSERT_TRUE(SoundNormalizerUtil::setParamToNormalizer(normalizer.get()));
        // Applying the tuning is silent on success, in contrast to the null instance, which logs
        // an error.
        EXPECT_TRUE(capture.lines().empty());

        EXPECT_EQ(normalizer->getMakeupGain(), c.gain16);
        EXPECT_EQ(normalizer->getMakeupGain24(), c.gain24);
        EXPECT_EQ(normalizer->getStereoStrategy()->getMakeupGainDb(), c.gain16);
        EXPECT_EQ(normalizer->getStereoStrategy()->getMakeupGainDb24(), c.gain24);
        // The mono strategy is checked for the 16-bit gain, which it must share with the stereo
        // one.
        EXPECT_EQ(normalizer->getMonoStrategy()->getMakeupGainDb(), c.gain16);
        EXPECT_EQ(normalizer->getFeaturePreFilter(), c.preFilter);
        // One committed pre-filter setting drives both the 16-bit and the 24-bit switch.
        EXPECT_EQ(normalizer->getFeaturePreFilter24(), c.preFilter);
        // Thresholds and slopes come from the base fields in all three cases: neither the DRC mode
        // nor the bias alters them.
        EXPECT_EQ(normalizer->getLimiterThreshold(), kBase.limiterThreshold);
        EXPECT_EQ(normalizer->getLimiterSlope(), kBase.limiterSlope);
        EXPECT_EQ(normalizer->getCompressorThreshold(), kBase.compressorThreshold);
        EXPECT_EQ(normalizer->getCompressorSlope(), kBase.compressorSlope);
    }
}

// The null check reports through the return value and one error line, and leaves the static tuning
// as it was.
TEST_F(TuningTest, SetParamToNormalizerRejectsNullInstance) {
    LogCapture capture;
    EXPECT_FALSE(SoundNormalizerUtil::setParamToNormalizer(nullptr));
    EXPECT_EQ(capture.lines(), std::vector<LogLine>{E("instance null")});
    EXPECT_EQ(committed(), kKnown);
}

// The parsers share the position that strtok keeps for the process, and a null first argument
// means "go on from there". No other strtok call may come between the read and these calls, or
// they would continue in a different string.
TEST_F(TuningTest, ExportedParsersContinueTheTokenizationAfterTheRead) {
    // Fields 11 and 12 stay in the process-wide buffer, untouched by the read.
    bool flag = false;
    ASSERT_TRUE(readValue(join(kBaseFields, 10) + "/7.75/0x40", &flag).ok);

    LogCapture capture;
    float bias = 0.0f;
    short threshold = 0;
    EXPECT_TRUE(SoundNormalizerUtil::SoundNormalizer_GainBias24(nullptr, "/", &bias));
    EXPECT_EQ(bias, 7.75f);
    // The token 0x40 is hexadecimal 64, above the minimum of 30, so it is stored without a
    // fallback.
    EXPECT_TRUE(SoundNormalizerUtil::SoundNormalizer_Limiter_Thresh(nullptr, "/", &threshold));
    EXPECT_EQ(threshold, 64);
    // Set to a value other than 0 so that the default written by the next call can be seen.
    bias = 5.0f;
    // No token is left by now. The bias is optional, so the parser stores 0 and reports success.
    EXPECT_TRUE(SoundNormalizerUtil::SoundNormalizer_GainBias24(nullptr, "/", &bias));
    EXPECT_EQ(bias, 0.0f);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   V("normalizer V2: GainBias24 = 7.75"),
                                   V("normalizer V2: normalizerLimiterThreshold = 64"),
                                   V("normalizer V2: SoundNormalizer:GainBias24 set to 0"),
                               }));
    EXPECT_EQ(committed(), kBase);  // the parsers alone commit nothing
}

// A tokenization started by the caller, on a buffer that outlives it.
char gCallerBuffer[64];

// Puts the tokenizer just past the first token, as the reader does after the version field, so
// that a parser can be called on its own. strtok keeps a pointer into the buffer, which is why the
// buffer has static storage.
void startTokenization(const char* value) {
    // Copies at most 63 characters. The last byte of the zero-initialized buffer is not written,
    // so a longer value stays terminated, and strncpy pads a shorter one with zeros over the
    // previous contents.
    std::strncpy(gCallerBuffer, value, sizeof gCallerBuffer - 1);
    ASSERT_NE(std::strtok(gCallerBuffer, "/"), nullptr);
}

struct ParserCase {
    const char* name;
    // A function pointer without captures, so the destinations a parser writes to must have static
    // storage or be null.
    bool (*call)();
    bool result;
    std::vector<LogLine> lines;
};

TEST_F(TuningTest, ExportedParsersOnExhaustedTokenization) {
    using U = SoundNormalizerUtil;
    // Destinations for the lambdas below, which can name static locals without capturing them.
    // Their contents aren't checked; the result and the log are.
    static bool b;
    static float f;
    static short s;
    const std::vector<ParserCase> cases = {
        {"Enable",
         [] { return U::SoundNormalizer_Enable(nullptr, "/", &b); },
         false,
         {V("fail to parse SoundNormalizer:Enable \n")}},
        {"Parameter",
         [] { return U::SoundNormalizer_Parameter(nullptr, "/", &f); },
         false,
         {V("fail to parse SoundNormalizer:Parameter \n")}},
        {"PreFilter",
         [] { return U::SoundNormalizer_PreFilter(nullptr, "/", &b); },
         false,
         {E("fail to parse SoundNormalizer:PreFilter_HPF_350Hz \n")}},
        {"Limiter_Thresh",
         [] { return U::SoundNormalizer_Limiter_Thresh(nullptr, "/", &s); },
         false,
         {E("fail to parse SoundNormalizer:Limiter:Thresh \n")}},
        {"Limiter_Slope",
         [] { return U::SoundNormalizer_Limiter_Slope(nullptr, "/", &f); },
         false,
         {E("fail to parse SoundNormalizer:Limiter:Slope \n")}},
        {"Compressor_Thresh",
         [] { return U::SoundNormalizer_Compressor_Thresh(nullptr, "/", &s); },
         false,
         {E("fail to parse SoundNormalizer:Compressor:Thresh \n")}},
        {"Compressor_Slope",
         [] { return U::SoundNormalizer_Compressor_Slope(nullptr, "/", &f); },
         false,
         {E("fail to parse SoundNormalizer:Compressor:Slope \n")}},
        {"DRC_Mode",
         [] { return U::SoundNormalizer_DRC_Mode(nullptr, "/", &b); },
         true,
         {V("normalizer V2: SoundNormalizer:DRC Mode set to false")}},
        {"GainBias24",
         [] { return U::SoundNormalizer_GainBias24(nullptr, "/", &f); },
         true,
         {V("normalizer V2: SoundNormalizer:GainBias24 set to 0")}},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first token uses up everything but a separator, so the next request finds no token.
        // Each case starts again, because the tokenizer position is shared between them.
        startTokenization("only/");
        LogCapture capture;
        // DRC mode and gain bias succeed with a default when no token is left; the other seven
        // parsers are for required fields and return false.
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

TEST_F(TuningTest, ExportedParsersWithNullValue) {
    using U = SoundNormalizerUtil;
    // Every parser but Enable refuses a null destination and leaves the token in place.
    const std::vector<ParserCase> cases = {
        {"Parameter",
         [] { return U::SoundNormalizer_Parameter(nullptr, "/", nullptr); },
         false,
         {}},
        {"PreFilter",
         [] { return U::SoundNormalizer_PreFilter(nullptr, "/", nullptr); },
         false,
         {}},
        {"Limiter_Thresh",
         [] { return U::SoundNormalizer_Limiter_Thresh(nullptr, "/", nullptr); },
         false,
         {}},
        {"Limiter_Slope",
         [] { return U::SoundNormalizer_Limiter_Slope(nullptr, "/", nullptr); },
         false,
         {}},
        {"Compressor_Thresh",
         [] { return U::SoundNormalizer_Compressor_Thresh(nullptr, "/", nullptr); },
         false,
         {}},
        {"Compressor_Slope",
         [] { return U::SoundNormalizer_Compressor_Slope(nullptr, "/", nullptr); },
         false,
         {}},
        {"DRC_Mode", [] { return U::SoundNormalizer_DRC_Mode(nullptr, "/", nullptr); }, false, {}},
        {"GainBias24",
         [] { return U::SoundNormalizer_GainBias24(nullptr, "/", nullptr); },
         false,
         {}},
        // Enable takes its token, logs it and warns instead of storing.
        {"Enable",
         [] { return U::SoundNormalizer_Enable(nullptr, "/", nullptr); },
         true,
         {V("SoundNormalizer:Enable = \"5\""),
          V("normalizer V2: SoundNormalizer:Enable set to false"), W("pIsNormalizerActive NULL")}},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper consumes "x", so "5" is the token the parser under test would take and "6"
        // the one after it.
        startTokenization("x/5/6");
        LogCapture capture;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(capture.lines(), c.lines);
        // Asks the shared tokenizer what comes next, which reveals whether the parser consumed a
        // token: "5" if it refused first, "6" if it took one.
        const char* next = std::strtok(nullptr, "/");
        ASSERT_NE(next, nullptr);
        // The result can stand for "a token was taken" because Enable is the one parser here that
        // both succeeds and advances.
        EXPECT_STREQ(next, c.result ? "6" : "5");
    }
    // Direct parser calls write to their destination argument at most; the commit to the static
    // members belongs to the complete read.
    EXPECT_EQ(committed(), kKnown);
}

}  // namespace
