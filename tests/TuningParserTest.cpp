// SPDX-License-Identifier: Apache-2.0
// The re-entrant tuning parser against the property reader: every value of the reader's
// tests goes through both, which must agree on the result, the committed values and every
// log line; and parses on eight threads at once, each of which must see only its own lines.
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hostplatform/HostLog.h>
#include <hostplatform/HostProperties.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SoundNormalizerUtil.h"
#include "ThreadSupport.h"
#include "soundnormalizer.h"

namespace {

using android::SoundNormalizerUtil;
using mav::host::LogCapture;
using mav::host::LogLine;

constexpr char kKey[] = "product.mav.normalizer.param";
// The ninth field is false. With it true the gain of 9.5 and the pre-filter would be forced to 0,
// and a change in field 3 or 4 would not show in the result.
constexpr char kBase[] = "V2.1/true/9.5/true/12000/0.90/3000/0.50/false/1.25";

// The user pointer must be the address of a std::vector<LogLine>. Lines are appended in the order
// of the calls, which the comparisons of whole logs rely on.
void collect(void* user, int priority, const char* tag, const char* text) {
    static_cast<std::vector<LogLine>*>(user)->push_back({priority, tag, text});
}

struct ParserResult {
    int status;
    mav_sn_tuning tuning;
    std::vector<LogLine> log;
};

ParserResult parse(const std::string& value) {
    ParserResult r{};
    r.status = mav_sn_tuning_parse(value.c_str(), &r.tuning, &collect, &r.log);
    return r;
}

// The base value with field `position` (1 to 10) replaced by `token`.
std::string withField(int position, const std::string& token) {
    std::vector<std::string> fields;
    std::string value = kBase;
    size_t start = 0;
    // Each turn cuts one field and moves start past its slash. The last field has no slash behind
    // it, so the loop ends without it and the push below adds it.
    for (size_t slash; (slash = value.find('/', start)) != std::string::npos; start = slash + 1) {
        fields.push_back(value.substr(start, slash - start));
    }
    fields.push_back(value.substr(start));
    // Positions count from 1: withField(3, "45") sets fields[2] and gives
    // V2.1/true/45/true/12000/0.90/3000/0.50/false/1.25. The index is not checked, so a position
    // outside 1 to 10 must not be passed.
    fields[static_cast<size_t>(position - 1)] = token;
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i > 0 ? "/" : "") + fields[i];
    return joined;
}

// Every value that the reader's own tests read, and a few more.
std::vector<std::string> readerValues() {
    struct FieldToken {
        int position;
        const char* token;
    };
    // The integer tokens probe narrowing and the number base: 65566 is 65536 + 30 and 4294967326
    // is 2^32 + 30, so both leave 30 in 16 bits; 9223372036854775808 is 2^63, one more than a
    // signed 64-bit integer holds; 010 is 8 in octal and 10 in decimal; 0x34BC is 13500.
    constexpr FieldToken kTokens[] = {
        {1, "any text at all"},
        {2, "TRUE"},
        {2, "1"},
        {2, "istrue"},
        {2, "untrue"},
        {3, "45"},
        {3, "30"},
        {3, "30.01"},
        {3, "0"},
        {3, "-0.5"},
        {3, "abc"},
        {3, "nan"},
        {3, "inf"},
        {3, "0x1p4"},
        {3, " 12.5dB"},
        {4, "TRUE"},
        {4, "false"},
        {4, "on_true_"},
        {5, "29"},
        {5, "30"},
        {5, "0x34BC"},
        {5, "010"},
        {5, "0777"},
        {5, "09"},
        {5, "65566"},
        {5, "4294967326"},
        {5, "9223372036854775808"},
        {5, "-9223372036854775809"},
        {5, "40000"},
        {5, "32767"},
        {5, "-5"},
        {5, "abc"},
        {6, "1.5"},
        {6, "1"},
        {6, "0"},
        {6, "-0.01"},
        {6, "nan"},
        {6, "-nan"},
        {6, "x"},
        {7, "29"},
        {7, "0x34BC"},
        {7, "010"},
        {7, "65566"},
        {7, "4294971296"},
        {7, "40000"},
        {7, "none"},
        {8, "1.5"},
        {8, "1.0"},
        {8, "-1"},
        {8, "nan"},
        {8, "junk"},
        {9, "true"},
        {9, "drc_true"},
        {9, "no"},
        {9, "TRUE"},
        {10, "2.5"},
        {10, "-3"},
        {10, "100"},
        {10, "abc"},
        {10, "nan"},
        {10, "inf"},
        {10, "-inf"},
        {10, "1e40"},
    };
    std::vector<std::string> values = {
        kBase,
        "",
        "/",
        "////",
        "V",
        "V/false",
        "V/false/9.5",
        "V/false/9.5/true",
        "V/false/9.5/true/12000",
        "V/false/9.5/true/12000/0.9",
        "V/false/9.5/true/12000/0.9/3000",
        "V/false/9.5/true/12000/0.9/3000//",
        "V2.1/true/9.5/true/12000/0.90/3000/0.50",
        "V2.1/true/9.5/true/12000/0.90/3000/0.50/true",
        std::string("/") + kBase,
        std::string(kBase) + "/",
        std::string("///") + kBase + "////",
        std::string(kBase) + "/11/12/-99/nan",
        std::string(kBase) + "/" + kBase,
        "V2.1//true//9.5//true//12000//0.90//3000//0.50//false//1.25",
        "K/false/3/false/500/0.3/200/0.2/false/-1",
        "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0",
    };
    for (const FieldToken& t : kTokens) values.push_back(withField(t.position, t.token));
    // Longer than the property holds: cut in the last field, and cut in field 3.
    std::string cutInBias = kBase;
    // 50 characters and 700 zeros make 750. The cut at 511 leaves 1.25 followed by 461 zeros,
    // still a complete value with the same number in field 10.
    cutInBias.append(700, '0');
    values.push_back(cutInBias);
    // 505 characters and the six of /true/ make exactly 511, so nothing of the gain gets through
    // and only two fields remain.
    std::string cutInGain(505, 'v');
    cutInGain.append("/true/9.5/true/1/1/1/1/false/0");
    values.push_back(cutInGain);
    return values;
}

// Only the flag and the lines are returned here. The other committed values stay in the static
// members of SoundNormalizerUtil and must be compared before the next read replaces them.
struct ReaderResult {
    bool ok;
    bool flag;
    std::vector<LogLine> log;
};

// Reads `value` through the property; `seen` receives the value as the reader got it
// (cut to the property's 511 characters).
ReaderResult read(const std::string& value, std::string& seen) {
    property_set(kKey, value.c_str());
    char buffer[PROPERTY_VALUE_MAX];
    property_get(kKey, buffer, "");
    seen = buffer;
    ReaderResult r{};
    // Created after the property calls and just before the read, so that the lines taken belong to
    // the read alone.
    LogCapture capture;
    r.ok = SoundNormalizerUtil::readParamFromProperty(&r.flag);
    r.log = capture.lines();
    return r;
}

TEST(TuningParser, AgreesWithThePropertyReaderOnEveryValue) {
    for (const std::string& value : readerValues()) {
        SCOPED_TRACE("value \"" + value + "\"");
        std::string seen;
        const ReaderResult reader = read(value, seen);
        // The parser gets the text as the reader saw it, not the full value: it has no length
        // limit of its own and would differ on the values that are cut.
        const ParserResult parser = parse(seen);

        EXPECT_EQ(parser.log, reader.log);
        EXPECT_EQ(parser.status == MAV_SN_OK, reader.ok);
        // Holds in both directions: a value of slashes alone is not empty and must not give this
        // status, whatever else it gives.
        EXPECT_EQ(parser.status == MAV_SN_ERR_TUNING_EMPTY, seen.empty());
        if (!reader.ok) continue;
        const mav_sn_tuning& t = parser.tuning;
        EXPECT_EQ(t.enabled != 0, reader.flag);
        EXPECT_EQ(t.enabled != 0, SoundNormalizerUtil::mIsNormalizerActive);
        // Compared exactly, not within a tolerance. NaN is unequal to itself, so the nan tokens
        // pass these checks only if no NaN is committed.
        EXPECT_EQ(t.makeup_gain_db, SoundNormalizerUtil::mNormalizerMakeupGain);
        EXPECT_EQ(t.pre_filter != 0, SoundNormalizerUtil::mNormalizerPreFilter);
        EXPECT_EQ(t.limiter_threshold, SoundNormalizerUtil::mNormalizerLimiterThreshold);
        EXPECT_EQ(t.limiter_slope, SoundNormalizerUtil::mNormalizerLimiterSlope);
        EXPECT_EQ(t.compressor_threshold, SoundNormalizerUtil::mNormalizerCompressorThreshold);
        EXPECT_EQ(t.compressor_slope, SoundNormalizerUtil::mNormalizerCompressorSlope);
        EXPECT_EQ(t.gain_bias24_db, SoundNormalizerUtil::mNormalizerGainBias24);
    }
    mav::host::unsetProperty(kKey);
}

TEST(TuningParser, DrcModeIsReportedBesideTheForcedValues) {
    // The base asks for a gain of 9.5 and the pre-filter. A true ninth field must override both
    // with 0, and drc_mode tells that it was set.
    const ParserResult on = parse(withField(9, "true"));
    ASSERT_EQ(on.status, MAV_SN_OK);
    EXPECT_EQ(on.tuning.drc_mode, 1);
    EXPECT_EQ(on.tuning.makeup_gain_db, 0.0f);
    EXPECT_EQ(on.tuning.pre_filter, 0);
    const ParserResult off = parse(kBase);
    ASSERT_EQ(off.status, MAV_SN_OK);
    EXPECT_EQ(off.tuning.drc_mode, 0);
    EXPECT_EQ(off.tuning.makeup_gain_db, 9.5f);
}

// The parser itself has no length limit: a value beyond the property's 511 characters is
// read whole, and a long token is logged whole.
TEST(TuningParser, LongValuesAreReadWhole) {
    const std::string version(2000, 'v');
    const ParserResult r = parse(version + "/true/9.5/true/12000/0.9/3000/0.5/false/2.5");
    ASSERT_EQ(r.status, MAV_SN_OK);
    EXPECT_EQ(r.tuning.gain_bias24_db, 2.5f);
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[1].text, "SoundNormalizer:version = " + version);
}

TEST(TuningParser, ArgumentsAndFailuresLeaveTheOutputAlone) {
    mav_sn_tuning t{};
    // A marker that no value below contains: a failed call that wrote this field would replace it.
    // It is checked once after the failures, then must change to 12000 when a parse succeeds.
    t.limiter_threshold = 1234;
    EXPECT_EQ(mav_sn_tuning_parse(nullptr, &t, nullptr, nullptr), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_tuning_parse(kBase, nullptr, nullptr, nullptr), MAV_SN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mav_sn_tuning_parse("", &t, nullptr, nullptr), MAV_SN_ERR_TUNING_EMPTY);
    EXPECT_EQ(mav_sn_tuning_parse("V/true/1", &t, nullptr, nullptr), MAV_SN_ERR_TUNING_INCOMPLETE);
    EXPECT_EQ(t.limiter_threshold, 1234);
    // Without a callback the lines are dropped and the parse is the same.
    EXPECT_EQ(mav_sn_tuning_parse(kBase, &t, nullptr, nullptr), MAV_SN_OK);
    EXPECT_EQ(t.limiter_threshold, 12000);
}

// The parser neither reads nor moves the C library's strtok position.
TEST(TuningParser, LeavesTheProcessTokenizerAlone) {
    char buffer[] = "a/b/c";
    ASSERT_STREQ(std::strtok(buffer, "/"), "a");
    mav_sn_tuning t{};
    // The parse sits between two strtok calls of one sequence, and its own text is full of
    // slashes. A strtok inside it would leave the saved position in that text, and the next call
    // would not give b.
    ASSERT_EQ(mav_sn_tuning_parse(kBase, &t, nullptr, nullptr), MAV_SN_OK);
    EXPECT_STREQ(std::strtok(nullptr, "/"), "b");
}

// Eight threads parse eight different values at once, many times over; each parse must
// give exactly what the same parse gives alone.
TEST(TuningParser, ParsesOnEightThreadsAtOnce) {
    MAV_SN_SKIP_WITHOUT_THREADS();
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    const char* kValues[kThreads] = {
        kBase,
        "A/false/3/false/500/0.3/200/0.2/false/-1",
        "B/true/45/true/29/1.5/0x34BC/nan/true/2.5",
        "C/istrue/30/on_true_/65566/0/40000/1.0",
        "D/true/abc/no/010/x/none/junk/drc_true/inf",
        "//E//true//7.25//true//20000//0.5//5000//0.25//",
        "F/true/12/true/13000/0.95",  // incomplete
        "",
    };
    std::vector<ParserResult> expected;
    // Taken on one thread before the others start and only read afterwards, so the threads share
    // the results without a lock.
    for (const char* v : kValues) expected.push_back(parse(v));

    std::atomic<int> mismatches{0};
    // Holds the threads back until all eight exist. Otherwise the first could finish its rounds
    // before the last begins, and the parses would hardly overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing it; everything else is by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const ParserResult r = parse(kValues[i]);
                const ParserResult& e = expected[static_cast<size_t>(i)];
                // After a success the tuning is compared by its bytes, so identical NaNs match and
                // 0.0 differs from -0.0. After a failure only the status and the lines count.
                const bool same = r.status == e.status && r.log == e.log &&
                                  (r.status != MAV_SN_OK ||
                                   std::memcmp(&r.tuning, &e.tuning, sizeof r.tuning) == 0);
                if (!same) ++mismatches;
            }
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
