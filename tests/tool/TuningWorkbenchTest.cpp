// SPDX-License-Identifier: Apache-2.0
// The tuning workbench against the library itself: explain shows what the reader read and
// stored, build round-trips through explain, the curve is the gain-curve class's, and the
// trace reports the frame loops without changing a sample.
#include <CompressorLimiter_24DRC.h>
#include <Normalize.h>
#include <ProcessingStrategyStereo_24DRC.h>
#include <SoundNormalizerUtil.h>
#include <SoundNormalizer_24DRC.h>
#include <TraceWriter.h>
#include <Tuning.h>
#include <TuningBuild.h>
#include <TuningCurve.h>
#include <TuningExplain.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>
#include <utils/RefBase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Feeds tuning values, strings of fields separated by slashes, to the workbench functions and
// compares what comes back with fixed figures or with the library's classes set up by hand.
// explainTuning is the hub: its fields and per-path figures are checked first, then serve to
// verify what buildTuning writes, what curveCsv tabulates and which gains a trace reports. The
// TraceTest cases write a swelling tone, normalize it with a TraceWriter attached and parse the
// CSV back into rows. Those rows and the writer's summary are then held against the tuning, a
// normalizer fed frame by frame, and the written file.
constexpr const char* kDefault = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0";
// The second tuning of the `tuning curve` example in docs/workbench.md: every field that
// shapes the sound differs.
constexpr const char* kOther = "2.0/true/3.5/true/12000/0.9/3000/0.5/false/1.5";
// docs/tuning.md's DRC example: 0 dB on the 16-bit path, the bias alone on the 24-bit path.
constexpr const char* kDrcExample = "2.0/true/9.5/true/12000/0.9/3000/0.5/true/3.0";

// Splits the default tuning, replaces one field and joins it again. Positions count from 1 to 10:
// 3 is the makeup gain, 5 and 6 the limiter's threshold and slope, 7 and 8 the compressor's, 9 the
// DRC mode and 10 the 24-bit bias. So withField(5, "29") gives
// 2.0/true/6.0/false/29/1.0/4000/0.42/false/0.0.
std::string withField(int position, const std::string& token) {
    std::vector<std::string> fields;
    std::stringstream in(kDefault);
    for (std::string f; std::getline(in, f, '/');) fields.push_back(f);
    fields[static_cast<size_t>(position - 1)] = token;
    std::string value;
    // An empty value marks the first field, which gets no slash; this needs a first field that
    // isn't empty itself.
    for (const std::string& f : fields) value += (value.empty() ? "" : "/") + f;
    return value;
}

bool hasNote(const sn::FieldExplanation& f, const std::string& fragment) {
    for (const std::string& n : f.notes) {
        if (n.find(fragment) != std::string::npos) return true;
    }
    return fragment.empty();
}

// The tool's shortest float text is spelled out for standard libraries without the
// floating-point to_chars; where there is one, both give the same text: every tuning
// figure, each power of ten and its neighbours, and a sweep of bit patterns.
TEST(ShortestFloat, EqualsToChars) {
    std::vector<float> values = {
        0.42f,     1.0f, 6.0f, 4.687f,   0.1f,  30.0f,         1e-5f,           1e-4f,
        123456.0f, 1e7f, 1e8f, 16384.0f, -2.5f, 3.4028235e38f, 1.17549435e-38f, 1e-45f};
    // Powers under about 1.2e-38 are subnormal floats, with fewer digits of precision, and 1e38 is
    // the last power of ten that a float holds.
    for (int e = -40; e <= 38; ++e) {
        const float p = std::pow(10.0f, static_cast<float>(e));
        // The neighbours are one representable step away, so they need many digits where the power
        // itself needs one.
        values.insert(values.end(),
                      {p, std::nextafter(p, 0.0f),
                       std::nextafter(p, std::numeric_limits<float>::infinity()), -p});
    }
    // Walks the positive floats from the smallest subnormal to just below infinity, whose pattern
    // is 0x7f800000. The step is under a twelfth of an exponent's span of 0x00800000, so each
    // exponent is sampled at least twelve times, about 3200 values in all.
    for (uint32_t bits = 0x00000001; bits < 0x7f800000; bits += 0x000a3d71) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
    }
    for (const float v : values) {
        char text[64];
        // Without a format or precision, to_chars gives the shortest text that reads back to the
        // same float. It writes no terminator, so the string is built up to r.ptr.
        const auto r = std::to_chars(text, text + sizeof text, v);
        EXPECT_EQ(sn::shortestFloat(v), std::string(text, r.ptr)) << v;
    }
}

TEST(TuningExplain, FieldsAsWrittenParsedAndApplied) {
    // Position counts from 1, as in withField. Parsed is what the reader made of the text; applied
    // is what is in force after the range checks and the DRC mode.
    struct Case {
        std::string value;
        int position;
        const char* parsed;
        const char* applied;
        const char* note;  // a fragment of the explanation; "" for none expected
    };
    // Thresholds are read as C integers and cut to 16 bits: 010 is octal 8, below 30, so 13500
    // stays; 65566 - 65536 = 30 just passes; 40000 - 65536 = -25536 does not. Text without a
    // number reads as 0, which a threshold refuses but the makeup gain accepts, as 0 lies in its
    // range of 0 to 30 dB.
    const Case cases[] = {
        {kDefault, 5, "13500", "13500", ""},
        {kDefault, 8, "0.42", "0.42", ""},
        {withField(5, "010"), 5, "8", "13500", "octal"},
        {withField(5, "65566"), 5, "30", "30", "low 16 bits = 30"},
        {withField(5, "40000"), 5, "-25536", "13500", "low 16 bits = -25536"},
        {withField(5, "0x34BC"), 5, "13500", "13500", "hexadecimal"},
        {withField(5, "29"), 5, "29", "13500", "out of range (30 or more)"},
        {withField(7, "30"), 7, "30", "30", ""},
        {withField(7, "abc"), 7, "0", "4000", "no number"},
        {withField(3, "12.5dB"), 3, "12.5", "12.5", "the rest 'dB' ignored"},
        {withField(3, "45"), 3, "45", "6", "out of range (0 to 30 dB)"},
        {withField(3, "-0.5"), 3, "-0.5", "6", "out of range"},
        {withField(3, "30"), 3, "30", "30", ""},
        {withField(3, "loud"), 3, "0", "0", "no number"},
        {withField(2, "TRUE"), 2, "false", "false", "lower case"},
        {withField(2, "istrue"), 2, "true", "true", "contains 'true'"},
        {withField(6, "1.5"), 6, "1.5", "1", "out of range (0 to 1)"},
        {withField(8, "1.5"), 8, "1.5", "0.42", "out of range (0 to 1)"},
        {withField(9, "istrue"), 3, "6", "0", "DRC mode: forced to 0 dB"},
        {withField(9, "istrue") + "", 9, "true", "true", "forces the makeup gain"},
        {"2.0/true/6.0/true/13500/1.0/4000/0.42/true", 4, "true", "false", "DRC mode: forced off"},
        {"2.0/true/6.0/false/13500/1.0/4000/0.42", 9, "false", "false", "absent: off"},
        {"2.0/true/6.0/false/13500/1.0/4000/0.42", 10, "0", "0", "absent: 0 dB"},
        {kOther, 10, "1.5", "1.5", ""},
        {withField(3, "nan"), 3, "nan", "6", "not a finite number: the reader stores 6"},
        {withField(10, "nan"), 10, "nan", "0", "not a finite number: the reader stores 0"},
        {kDrcExample, 3, "9.5", "0", "DRC mode: forced to 0 dB"},
        {kDrcExample, 4, "true", "false", "DRC mode: forced off"},
        {kDrcExample, 10, "3", "3", ""},
        {kOther, 6, "0.9", "0.9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " field " + std::to_string(c.position));
        sn::Explanation e;
        const sn::Status s = sn::explainTuning(c.value, e);
        ASSERT_TRUE(s.isOk()) << s.message;
        // at() turns a missing field into a test failure by exception instead of a read past the
        // end.
        const sn::FieldExplanation& f = e.fields.at(static_cast<size_t>(c.position - 1));
        EXPECT_EQ(f.parsed, c.parsed);
        EXPECT_EQ(f.applied, c.applied);
        EXPECT_TRUE(hasNote(f, c.note)) << (f.notes.empty() ? "(no notes)" : f.notes.front());
        ASSERT_FALSE(e.log.empty());
        // The first log line quotes the value as it was given, before any field is parsed.
        EXPECT_EQ(e.log.front(), "V product.mav.normalizer.param = " + c.value);
    }
}

TEST(TuningExplain, EngineerUnits) {
    // One set of thresholds and ratios serves both paths; only the makeup gain has a figure for
    // each, because the bias is added on the 24-bit path alone.
    struct Case {
        const char* value;
        double compressorDbfs, limiterDbfs;
        const char* compressorRatio;
        const char* limiterRatio;
        int makeupQ12, makeupQ12_24;
        bool ceilingWarning;
    };
    // Worked for the first row: 20 * log10(4000 / 32768) = -18.27 dBFS, a slope of 0.42 is a ratio
    // of 1 / (1 - 0.42) = 1.72, and 6 dB is 1.9953 * 4096 = 8172 once the fraction is dropped. In
    // the second, the bias makes 3.5 dB into 5 dB, hence 7283. A makeup of 25 dB would need 72838
    // and stops at 32767.
    const Case cases[] = {
        {kDefault, -18.27, -7.70, "1.72:1", "inf:1", 8172, 8172, false},
        {kOther, -20.77, -8.73, "2.00:1", "10.00:1", 6128, 7283, false},
        {"2.0/true/25/false/13500/1.0/4000/0.42", -18.27, -7.70, "1.72:1", "inf:1", 32767, 32767,
         true},
        // DRC mode: the 16-bit path gets 0 dB, the 24-bit path the bias alone.
        {"2.0/true/6/false/13500/1.0/4000/0.42/true/2.5", -18.27, -7.70, "1.72:1", "inf:1", 4096,
         5462, false},
        {kDrcExample, -20.77, -8.73, "2.00:1", "10.00:1", 4096, 5785, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        sn::Explanation e;
        ASSERT_TRUE(sn::explainTuning(c.value, e).isOk());
        for (const sn::PathTuning* p : {&e.path16, &e.path24}) {
            // The table has two decimals, so the tolerance is half of its last digit.
            EXPECT_NEAR(p->compressorDbfs, c.compressorDbfs, 0.005);
            EXPECT_NEAR(p->limiterDbfs, c.limiterDbfs, 0.005);
            EXPECT_EQ(sn::ratioText(p->compressorSlopeQ14), c.compressorRatio);
            EXPECT_EQ(sn::ratioText(p->limiterSlopeQ14), c.limiterRatio);
        }
        EXPECT_EQ(e.path16.makeupQ12, c.makeupQ12);
        EXPECT_EQ(e.path24.makeupQ12, c.makeupQ12_24);
        bool warned = false;
        for (const std::string& w : e.warnings)
            warned |= w.find("Q12 ceiling") != std::string::npos;
        // Checked both ways: the warning has to appear at the ceiling and stay away from the other
        // tunings.
        EXPECT_EQ(warned, c.ceilingWarning);
        EXPECT_FALSE(e.mono24Reached);  // the tuning never reaches the mono 24-bit path
        const std::string text = sn::explainText(e);
        EXPECT_NE(text.find("mono 24-bit path"), std::string::npos);
    }
}

TEST(TuningExplain, RejectedValuesAreUsageErrorsWithTheReadersReason) {
    struct Case {
        const char* value;
        const char* reason;
    };
    // Each value ends just before the field named in the reason. The last one has seven fields and
    // lacks the eighth; the ninth and tenth may be absent, as the cases of the first explain test
    // show.
    const Case cases[] = {
        {"", "Fail to detect property"},
        {"///", "fail to parse SoundNormalizer:version"},
        {"2.0", "fail to parse SoundNormalizer:Enable"},
        {"2.0/true/6.0/false/13500/1.0/4000", "fail to parse SoundNormalizer:Compressor:Slope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        sn::Explanation e;
        const sn::Status s = sn::explainTuning(c.value, e);
        // A value that the reader rejects is the caller's mistake, so it has the exit code for
        // usage and not the one for a failed run.
        EXPECT_EQ(s.exitCode, sn::kExitUsage);
        EXPECT_NE(s.message.find(c.reason), std::string::npos) << s.message;
    }
}

TEST(TuningBuild, RoundTripsThroughExplainWithinTheStatedRounding) {
    struct Case {
        double makeup, compDbfs, compRatio, limitDbfs, limitRatio, bias;
        bool drc;
    };
    // An infinite ratio is a slope of 1 - 1/inf = 1, which is 16384 in Q14.
    const double inf = INFINITY;
    // The rows reach for the edges: -60.5 dBFS is 30.9, close to the lowest threshold of 30; a
    // ratio of 1 is a slope of 0; and 0 dBFS would be 32768, one more than a threshold can hold.
    const Case cases[] = {
        {6.0, -18.27, 1.72, -7.70, inf, 0.0, false}, {3.5, -20.0, 2.0, -8.7, 10.0, 1.5, false},
        {0.0, -40.0, 1.0, -1.0, 4.0, 0.0, false},    {12.0, -60.5, 3.0, -30.0, 20.0, -2.0, false},
        {9.0, -12.0, 1.5, 0.0, inf, 2.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.compDbfs) + " " + std::to_string(c.limitDbfs));
        sn::BuildRequest r;
        r.makeupDb = c.makeup;
        r.compressorDbfs = c.compDbfs;
        r.compressorRatio = c.compRatio;
        r.limiterDbfs = c.limitDbfs;
        r.limiterRatio = c.limitRatio;
        r.gainBias24Db = c.bias;
        r.drcMode = c.drc;
        sn::BuildResult b;
        const sn::Status s = sn::buildTuning(r, b);
        ASSERT_TRUE(s.isOk()) << s.message;
        sn::Explanation e;
        ASSERT_TRUE(sn::explainTuning(b.value, e).isOk()) << b.value;
        for (const sn::FieldExplanation& f : e.fields) {
            // What build writes must need no correction by the reader. Fields 3 and 4 are excepted
            // because DRC mode overrides them even when they are valid.
            EXPECT_TRUE(f.parsed == f.applied || f.position == 3 || f.position == 4) << f.name;
        }
        // Thresholds are integers: within half a step of the request (0.15 dB at 30).
        const auto thresholdStep = [](double dbfs) {
            // Half an integer step, in dB, at this threshold: about 0.001 dB at 4000 but 0.14 dB
            // at 31, so one fixed tolerance would be too loose for high thresholds or too tight
            // for low ones.
            const double t = 32768.0 * std::pow(10.0, dbfs / 20.0);
            return 20.0 * std::log10((t + 0.5) / t);
        };
        EXPECT_NEAR(e.path16.compressorDbfs, c.compDbfs, thresholdStep(c.compDbfs) + 1e-9);
        // A request of 0 dBFS can come back only as 32767, about -0.0003 dB, so the expectation is
        // capped there.
        EXPECT_NEAR(e.path16.limiterDbfs, std::min(c.limitDbfs, sn::dbfsOf(32767, 32768)),
                    thresholdStep(c.limitDbfs) + 1e-9);
        // Slopes are Q14: within one step of 1 - 1/ratio.
        const auto q14 = [](double ratio) { return (1.0 - 1.0 / ratio) * 16384.0; };
        EXPECT_NEAR(e.path16.compressorSlopeQ14, q14(c.compRatio), 1.0);
        EXPECT_NEAR(e.path16.limiterSlopeQ14, q14(c.limitRatio), 1.0);
        // Makeup: as given (0 in DRC mode), then the Q12 rounding of under 0.003 dB.
        const double makeup = c.drc ? 0.0 : c.makeup;
        // One Q12 step at unity, 4096 to 4097, is 0.0021 dB, and steps get smaller in dB as the
        // gain rises.
        EXPECT_NEAR(sn::q12Db(e.path16.makeupQ12), makeup, 0.003);
        // The bias survives DRC mode: the last case expects 0 + 2.5 dB here while the 16-bit path
        // stays at 0 dB.
        EXPECT_NEAR(sn::q12Db(e.path24.makeupQ12), makeup + c.bias, 0.003);
        EXPECT_EQ(e.drcMode, c.drc);
    }
}

TEST(TuningBuild, RequestsNoValueCanGiveAreUsageErrors) {
    struct Case {
        const char* label;
        void (*change)(sn::BuildRequest&);
    };
    // The limit of 30 decides the second case: -61 dBFS is 32768 * 10^(-3.05) = 29.2, whereas the
    // round trip above still succeeds at -60.5.
    const Case cases[] = {
        {"threshold above full scale", [](sn::BuildRequest& r) { r.compressorDbfs = 1.0; }},
        {"threshold below 30", [](sn::BuildRequest& r) { r.limiterDbfs = -61.0; }},
        {"ratio below 1", [](sn::BuildRequest& r) { r.compressorRatio = 0.5; }},
        {"makeup above 30 dB", [](sn::BuildRequest& r) { r.makeupDb = 31.0; }},
        {"negative makeup", [](sn::BuildRequest& r) { r.makeupDb = -1.0; }},
        {"bias not finite", [](sn::BuildRequest& r) { r.gainBias24Db = NAN; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case changes one field of a valid request, so the refusal can be due only to that
        // field.
        sn::BuildRequest r = sn::defaultBuildRequest();
        c.change(r);
        sn::BuildResult b;
        EXPECT_EQ(sn::buildTuning(r, b).exitCode, sn::kExitUsage);
    }
    sn::BuildResult b;
    // Shows that the unchanged request is accepted, without which the refusals above would prove
    // little. All ten fields are written out, with numbers in their shortest form: 6 and not 6.0.
    ASSERT_TRUE(sn::buildTuning(sn::defaultBuildRequest(), b).isOk());
    EXPECT_EQ(b.value, "2.0/true/6/false/13500/1/4000/0.42/false/0");
}

// The curve's CSV against the gain-curve class configured directly, as setParamToNormalizer
// configures a normalizer (the 24-bit set through the 24 setters, in 16-bit units), and
// the makeup gain against a strategy's own Q12.
TEST(TuningCurve, CsvEqualsTheGainCurveClass) {
    for (const char* value : {kDefault, kOther}) {
        SCOPED_TRACE(value);
        sn::Explanation e;
        ASSERT_TRUE(sn::explainTuning(value, e).isOk());
        // Takes the applied text, not the parsed one, so the curve is configured with what is in
        // force. The index is the field's position less one.
        const short limiter = static_cast<short>(std::atoi(e.fields[4].applied.c_str()));
        const short compressor = static_cast<short>(std::atoi(e.fields[6].applied.c_str()));
        const float limiterSlope = std::strtof(e.fields[5].applied.c_str(), nullptr);
        const float compressorSlope = std::strtof(e.fields[7].applied.c_str(), nullptr);
        const float makeup = std::strtof(e.fields[2].applied.c_str(), nullptr);
        const float bias = std::strtof(e.fields[9].applied.c_str(), nullptr);
        CompressorLimiter_24DRC curve;
        curve.setLimiterThreshold(limiter);
        curve.setLimiterSlope(limiterSlope);
        curve.setCompressorThreshold(compressor);
        curve.setCompressorSlope(compressorSlope);
        curve.setLimiterThreshold24(limiter);
        curve.setLimiterSlope24(limiterSlope);
        curve.setCompressorThreshold24(compressor);
        curve.setCompressorSlope24(compressorSlope);
        android::ProcessingStrategyStereo_24DRC strategy(44100);
        strategy.setMakeupGain(makeup);
        // The bias is added in dB before the conversion to Q12, so it multiplies the linear gain.
        strategy.setMakeupGain24(makeup + bias);

        // Keyed by path and by the input level as text, so a lookup must spell the level as the
        // CSV does, with one decimal.
        std::map<std::pair<int, std::string>, std::vector<std::string>> rows;
        std::stringstream csv(sn::curveCsv({e}));
        std::string line;
        std::getline(csv, line);
        // Fixes the order of the first five columns, since the cells below are picked by index.
        EXPECT_EQ(line.rfind("tuning,path,input_dbfs,level,gain_q14", 0), 0u);
        while (std::getline(csv, line)) {
            std::vector<std::string> cells;
            std::stringstream l(line);
            for (std::string cell; std::getline(l, cell, ',');) cells.push_back(cell);
            rows[{std::stoi(cells[1]), cells[2]}] = cells;
        }
        // 901 levels are -90.0 to 0.0 dBFS in steps of 0.1, once for each path. A repeated key
        // would overwrite its row and leave the count short.
        EXPECT_EQ(rows.size(), 2u * 901u);
        // The levels lie below, between and above the thresholds of both tunings, with -18.3 and
        // -7.7 right at those of the default.
        for (const char* dbfs :
             {"-90.0", "-40.0", "-20.0", "-18.3", "-12.0", "-7.7", "-3.0", "0.0"}) {
            SCOPED_TRACE(dbfs);
            const auto& r16 = rows.at({16, dbfs});
            const auto& r24 = rows.at({24, dbfs});
            const int level16 = std::stoi(r16[3]);
            const int level24 = std::stoi(r24[3]);
            EXPECT_EQ(level16, sn::levelOfDbfs(std::atof(dbfs), false));
            // The class gets the level that the row itself states, so a wrong gain can't be blamed
            // on the conversion from dBFS, which is checked separately above.
            EXPECT_EQ(std::stoi(r16[4]), curve.gainOfLevel(static_cast<short>(level16)));
            EXPECT_EQ(std::stoi(r24[4]), curve.gainOfLevel24(level24));
            EXPECT_EQ(std::stoi(r16[6]), strategy.getMakeupGain());
            EXPECT_EQ(std::stoi(r24[6]), strategy.getMakeupGain24());
        }
    }
}

// Gives each test its own directory, tuning and input tone. traced() does the common work: it
// normalizes a file with a trace attached and returns the CSV rows.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sn-trace-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        std::vector<std::string> warnings;
        ASSERT_TRUE(sn::loadTuning(sn::kDefaultTuning, false, mTuning, warnings).isOk());
    }
    void TearDown() override { fs::remove_all(mDir); }

    std::string path(const std::string& name) const { return (mDir / name).string(); }

    // Stereo 16-bit at 48 kHz, swelling from quiet to loud through both thresholds.
    // sampleFormat: SF_FORMAT_PCM_16 (the 16-bit path) or SF_FORMAT_PCM_24 (the 24-bit path).
    std::string writeTone(int frames, int sampleFormat = SF_FORMAT_PCM_16) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | sampleFormat;
        const std::string file = path("in.wav");
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(out, nullptr);
        // Kept in the fixture so that a test can feed the library the very samples that went into
        // the file.
        mSamples.assign(static_cast<size_t>(frames) * 2, 0);
        for (int i = 0; i < frames; ++i) {
            const double t = i / 48000.0;
            // The level follows the fraction of the file, from 0.05 to 0.95 whatever its length.
            // It therefore passes the default thresholds, 4000 / 32768 = 0.12 and 13500 / 32768 =
            // 0.41, and stays below full scale.
            const double v = (0.05 + 0.9 * i / frames) * std::sin(2 * M_PI * 440 * t);
            mSamples[2 * static_cast<size_t>(i)] = static_cast<short>(v * 32767);
            // The right channel is inverted and half as loud, which gives the channels different
            // figures.
            mSamples[2 * static_cast<size_t>(i) + 1] = static_cast<short>(-0.5 * v * 32767);
        }
        sf_writef_short(out, mSamples.data(), frames);
        sf_close(out);
        return file;
    }

    static std::string contents(const std::string& file) {
        std::ifstream f(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    // Runs the file with a trace of the given step; returns the rows as columns by name.
    std::vector<std::map<std::string, std::string>> traced(
        const std::string& in, int step, int block, const std::string& out,
        std::vector<sn::TraceWriter::ChannelSummary>* summary = nullptr,
        std::function<bool(int64_t)> keep = nullptr, int64_t* rowCount = nullptr) {
        const std::string csvPath = path("trace.csv");
        // The same file serves each call and is emptied here; the rows of an earlier call are
        // already in memory.
        std::FILE* csv = std::fopen(csvPath.c_str(), "w");
        EXPECT_NE(csv, nullptr);
        sn::TraceWriter writer(
            [csv](std::string_view text) {
                // A short write makes the sink return false, which is how a write error gets back
                // to the writer.
                return std::fwrite(text.data(), 1, text.size(), csv) == text.size();
            },
            step);
        if (keep) writer.setRowFilter(keep);
        sn::FileJob job;
        job.input = in;
        job.output = out;
        job.tuning = &mTuning;
        job.settings.block = block;
        job.settings.measure = false;
        // The writer is borrowed and has to outlive the run; finish() comes only after the run has
        // returned.
        job.trace = &writer;
        sn::FileReport report;
        EXPECT_TRUE(sn::normalizeFile(job, report).isOk());
        EXPECT_TRUE(writer.finish());
        // stdio may still buffer the last rows, so the file is closed before it is opened for
        // reading.
        std::fclose(csv);
        if (summary != nullptr) *summary = writer.summary();
        if (rowCount != nullptr) *rowCount = writer.rowCount();
        std::ifstream f(csvPath);
        std::string line;
        std::getline(f, line);
        std::vector<std::string> names;
        std::stringstream h(line);
        // The header supplies the names, so the tests find a column wherever it stands.
        for (std::string n; std::getline(h, n, ',');) names.push_back(n);
        std::vector<std::map<std::string, std::string>> rows;
        while (std::getline(f, line)) {
            std::map<std::string, std::string> row;
            std::stringstream l(line);
            size_t i = 0;
            // Cells beyond the header are ignored. An absent cell stays out of the map, and a
            // later at() on it throws.
            for (std::string cell; std::getline(l, cell, ',') && i < names.size(); ++i) {
                row[names[i]] = cell;
            }
            rows.push_back(row);
        }
        return rows;
    }

    fs::path mDir;
    sn::EffectiveTuning mTuning;
    std::vector<short> mSamples;
};

TEST_F(TraceTest, ObservingLeavesTheOutputBitIdentical) {
    const std::string in = writeTone(48000);
    sn::FileJob job;
    job.input = in;
    job.output = path("plain.wav");
    job.tuning = &mTuning;
    job.settings.measure = false;
    sn::FileReport report;
    ASSERT_TRUE(sn::normalizeFile(job, report).isOk());
    traced(in, 0, 480, path("traced.wav"));
    // Compares whole files, so the header must agree as well as the samples.
    EXPECT_EQ(contents(path("plain.wav")), contents(path("traced.wav")));
}

TEST_F(TraceTest, RowsEveryStepAndAtBlockStartsWithTheCurvesGain) {
    sn::Explanation e;
    ASSERT_TRUE(sn::explainTuning(sn::kDefaultTuning, e).isOk());
    for (const int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
        const bool is24 = format == SF_FORMAT_PCM_24;
        SCOPED_TRACE(is24 ? "24-bit path" : "16-bit path");
        // The expected figures come from explain and not from the trace, so the two parts of the
        // workbench check each other.
        const sn::PathTuning& tuned = is24 ? e.path24 : e.path16;
        const std::string in = writeTone(24000, format);
        const auto rows = traced(in, 0, 500, path("out.wav"));  // step 1 ms = 48 frames
        std::map<std::string, int> regions;
        for (const auto& row : rows) {
            const long frame = std::stol(row.at("frame"));
            const bool blockStart = row.at("block_start") == "1";
            // Steps count from the start of the file and not of the block: after the block start
            // at 500 the next row is 528 = 11 * 48, not 548.
            EXPECT_TRUE(frame % 48 == 0 || frame % 500 == 0) << frame;
            EXPECT_EQ(blockStart, frame % 500 == 0) << frame;
            EXPECT_EQ(row.at("path"), is24 ? "24" : "16");
            const int level = std::stoi(row.at("level"));
            // Recomputes the gain from the level in the same row, so any mismatch lies in the
            // curve and not in how the level was found.
            EXPECT_EQ(std::stoi(row.at("gain_q14")), tuned.gainQ14(level)) << frame;
            EXPECT_EQ(std::stoi(row.at("makeup_q12")), tuned.makeupQ12);
            ++regions[row.at("region")];
        }
        // Blocks of 500 frames start between the 48-frame steps: both kinds of row.
        size_t expected = 0;
        // Two rows, one for each channel. A frame that is both a step and a block start, as every
        // 6000th is, counts once: 500 + 48 - 4 = 544 frames, so 1088 rows.
        for (long f = 0; f < 24000; ++f) expected += (f % 48 == 0 || f % 500 == 0) ? 2 : 0;
        EXPECT_EQ(rows.size(), expected);
        EXPECT_EQ(regions.size(), 3u);  // the swell crosses both thresholds
    }
}

// A row filter (the page keeps a row in k and the start) drops rows before they are
// written and leaves every other row, and the summary, as the whole trace has them.
TEST_F(TraceTest, ARowFilterKeepsTheRowsItAcceptsAsTheyAre) {
    const std::string in = writeTone(24000);
    std::vector<sn::TraceWriter::ChannelSummary> all;
    std::vector<sn::TraceWriter::ChannelSummary> some;
    int64_t count = 0;
    int64_t filteredCount = 0;
    const auto rows = traced(in, 0, 500, path("out.wav"), &all, nullptr, &count);
    // Keeps the start in full and then one step in ten. Every multiple of 480 is also a multiple
    // of 48, so the whole trace has a row there.
    const auto keep = [](int64_t frame) { return frame < 1000 || frame % 480 == 0; };
    const auto kept = traced(in, 0, 500, path("out.wav"), &some, keep, &filteredCount);
    std::vector<std::map<std::string, std::string>> expected;
    for (const auto& row : rows) {
        if (keep(std::stol(row.at("frame")))) expected.push_back(row);
    }
    EXPECT_EQ(kept, expected);
    // Makes sure that the filter really drops rows: 69 of the 544 frames remain, well under a
    // quarter.
    EXPECT_LT(kept.size(), rows.size() / 4);
    EXPECT_EQ(count, static_cast<int64_t>(rows.size()));
    // The writer counts a row before the filter decides on it, so both runs report the same
    // number.
    EXPECT_EQ(filteredCount, count);
    ASSERT_EQ(some.size(), all.size());
    for (size_t c = 0; c < all.size(); ++c) {
        EXPECT_EQ(some[c].minGainQ14, all[c].minGainQ14);
        EXPECT_EQ(some[c].regionFrames, all[c].regionFrames);
        EXPECT_EQ(some[c].fullScaleOutputs, all[c].fullScaleOutputs);
    }
}

// The ramp of the trace against the library's own: a normalizer fed one frame at a time
// reports its escalation gain after each frame.
TEST_F(TraceTest, RampReachesUnityWhereTheLibrarysRampDoes) {
    const int frames = 9600;
    const std::string in = writeTone(frames);
    std::vector<sn::TraceWriter::ChannelSummary> summary;
    // A step of 1 gives a row for every frame, which the comparison by frame number below depends
    // on.
    const auto rows = traced(in, 1, 480, path("out.wav"), &summary);
    auto normalizer =
        android::sp<android::SoundNormalizer_24DRC>(new android::SoundNormalizer_24DRC());
    normalizer->setSamplerate(48000);
    android::SoundNormalizerUtil::setParamToNormalizer(normalizer.get());
    std::vector<int32_t> ramp;
    for (int i = 0; i < frames; ++i) {
        // process() works in place, so it gets a copy and mSamples keeps the input.
        short frame[2] = {mSamples[2 * static_cast<size_t>(i)],
                          mSamples[2 * static_cast<size_t>(i) + 1]};
        normalizer->process(frame, frame, 1);
        ramp.push_back(normalizer->getStereoStrategy()->getEscalationGain());
    }
    long traceUnity = -1;
    for (const auto& row : rows) {
        // The strategy reports a single ramp for both channels, so one channel's rows are enough.
        if (row.at("channel") != "0") continue;
        const long frame = std::stol(row.at("frame"));
        // ramp[i] was read after frame i had gone through, so the row of a frame must show the
        // gain after that frame and not before it.
        EXPECT_EQ(std::stoi(row.at("ramp_q14")), ramp[static_cast<size_t>(frame)]) << frame;
        // 16384 is 1.0 in Q14; only the first frame to reach it is kept.
        if (traceUnity < 0 && std::stoi(row.at("ramp_q14")) >= 16384) traceUnity = frame;
    }
    long libraryUnity = -1;
    for (size_t i = 0; i < ramp.size() && libraryUnity < 0; ++i) {
        if (ramp[i] >= 16384) libraryUnity = static_cast<long>(i);
    }
    // If neither ramp reached unity, both would be -1 and compare equal. This also demands that
    // the ramp starts below unity.
    EXPECT_GT(libraryUnity, 0);
    EXPECT_EQ(traceUnity, libraryUnity);

    // With a row per frame, the summary is the rows' own account.
    ASSERT_EQ(summary.size(), 2u);
    for (size_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        std::map<std::string, int64_t> regionFrames;
        // Starts at unity, so a channel that is never cut gives 16384.
        int minGain = 16384;
        int64_t fullScale = 0;
        for (const auto& row : rows) {
            if (row.at("channel") != std::to_string(ch)) continue;
            // A region without rows is created as 0 by the lookups below, so it needs no special
            // case.
            ++regionFrames[row.at("region")];
            minGain = std::min(minGain, std::stoi(row.at("gain_q14")));
            fullScale += std::stoll(row.at("out_full_scale"));
        }
        EXPECT_EQ(summary[ch].regionFrames[0], regionFrames["below"]);
        EXPECT_EQ(summary[ch].regionFrames[1], regionFrames["compressor"]);
        EXPECT_EQ(summary[ch].regionFrames[2], regionFrames["limiter"]);
        EXPECT_EQ(summary[ch].minGainQ14, minGain);
        EXPECT_EQ(summary[ch].fullScaleOutputs, fullScale);
        // The regions share out the frames without gap or overlap: each of the 9600 frames falls
        // in exactly one.
        EXPECT_EQ(
            summary[ch].regionFrames[0] + summary[ch].regionFrames[1] + summary[ch].regionFrames[2],
            frames);
    }
}

// A tuning that drives the output into saturation: the summary counts exactly the output
// samples at the rails of the written file.
TEST_F(TraceTest, SummaryCountsTheOutputSamplesAtFullScale) {
    std::vector<std::string> warnings;
    ASSERT_TRUE(
        sn::loadTuning("2.0/true/18/false/32767/0/32767/0", false, mTuning, warnings).isOk());
    const int frames = 24000;
    const std::string in = writeTone(frames);
    std::vector<sn::TraceWriter::ChannelSummary> summary;
    traced(in, 0, 480, path("hot.wav"), &summary);
    SF_INFO info{};
    SNDFILE* file = sf_open(path("hot.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> out(static_cast<size_t>(frames) * 2);
    ASSERT_EQ(sf_readf_short(file, out.data(), frames), frames);
    sf_close(file);
    int64_t rails[2] = {0, 0};
    // Interleaved samples: an even index is channel 0 and an odd one channel 1. Both rails count,
    // and they are not symmetric.
    for (size_t i = 0; i < out.size(); ++i) rails[i % 2] += out[i] == 32767 || out[i] == -32768;
    ASSERT_EQ(summary.size(), 2u);
    // Without saturation the equalities below could hold as 0 = 0 and prove nothing.
    EXPECT_GT(rails[0], 0);
    EXPECT_EQ(summary[0].fullScaleOutputs, rails[0]);
    EXPECT_EQ(summary[1].fullScaleOutputs, rails[1]);
    EXPECT_EQ(summary[0].minGainQ14, 16384);  // both slopes 0: the curve never cuts
}

}  // namespace
