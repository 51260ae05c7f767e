// SPDX-License-Identifier: Apache-2.0
// The fit's computing core on files decoded by the tool's reader: a value's figures are
// those of `process` then `analyze`, the per-normalizer tuning is the reader's, the search
// matches or beats an exhaustive coarse grid, and the result does not depend on the
// thread count.
#include <Fit.h>
#include <FitReferences.h>
#include <FitReport.h>
#include <FitSource.h>
#include <Normalize.h>
#include <TuningApply.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory under /tmp, writes short synthetic WAV files into it and hands
// them to the fit through a FileClipSource. Most tests then reach the same result by two routes,
// such as cached and uncached clips or one thread and four, and compare the doubles with
// EXPECT_EQ, so even a difference in the last bit fails. A FitSet has to be filled by prepare() or
// adopt() before it is evaluated or searched. The directory is the only state the fixture holds,
// and SetUp must have set it before a path is built.
class FitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a string literal.
        char pattern[] = "/tmp/sn-fit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    // Runs after a failed ASSERT in the test body too, so the WAV files and outputs of a failing
    // test do not pile up in /tmp.
    void TearDown() override { fs::remove_all(mDir); }

    std::string path(const std::string& name) const { return (mDir / name).string(); }

    // Writes interleaved 32-bit samples as a 16-bit WAV and returns its full path. The open is
    // checked with EXPECT because an ASSERT can only stand in a function returning void.
    std::string writeWav(const std::string& name, const std::vector<int32_t>& samples, int channels,
                         int rate = 16000) const {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const std::string file = path(name);
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(out, nullptr);
        // libsndfile counts frames here, not samples: 4 s of stereo at 16 kHz is 128000 samples
        // and 64000 frames. An empty vector writes no frames and leaves a valid WAV with a header
        // only.
        sf_writef_int(out, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
        sf_close(out);
        return file;
    }

    // Three short references: speech-like mono, music-like stereo, speech-like stereo.
    std::vector<sn::FitInput> fixtureSet() const {
        using sn::ReferenceKind;
        // Three inputs in two classes, as "speech" occurs twice; the class count in the batch test
        // rests on that. The rate given to referenceSignal must stay equal to writeWav's default
        // of 16000, or the header would state a wrong duration.
        return {
            {writeWav("speech1.wav", sn::referenceSignal(ReferenceKind::Speech, 1, 4.0, 16000, 1),
                      1),
             "speech"},
            {writeWav("music1.wav", sn::referenceSignal(ReferenceKind::Music, 2, 4.0, 16000, 2), 2),
             "music"},
            {writeWav("speech2.wav", sn::referenceSignal(ReferenceKind::Speech, 3, 3.0, 16000, 2),
                      2),
             "speech"}};
    }

    fs::path mDir;
};

TEST_F(FitTest, ParseTuningStoresWhatTheReaderStores) {
    // The list mixes values of eight and ten fields, one of them ending in nan. Both routes have
    // to accept every one, and their warnings must agree in text and order as well.
    for (const char* value :
         {sn::kDefaultTuning, "2.0/true/9.5/true/20000/0.8/3000/0.6/false/1.5",
          "2.0/true/45/false/10/1.5/4000/0.42", "2.0/false/6/false/13500/1/4000/0.42/true/2",
          "2.0/true/6/false/13500/1/4000/0.42/false/nan"}) {
        SCOPED_TRACE(value);
        // Declared inside the loop, so that the warnings of one value cannot add to those of the
        // next.
        sn::EffectiveTuning loaded, parsed;
        std::vector<std::string> w1, w2;
        ASSERT_TRUE(sn::loadTuning(value, false, loaded, w1).isOk());
        ASSERT_TRUE(sn::parseTuning(value, parsed, w2).isOk());
        EXPECT_EQ(loaded.text(), parsed.text());
        EXPECT_EQ(loaded.active, parsed.active);
        EXPECT_EQ(w1, w2);
    }
    // Three fields are too few for a tuning, and the refusal must carry the usage exit code.
    sn::EffectiveTuning t;
    std::vector<std::string> w;
    EXPECT_EQ(sn::parseTuning("2.0/true/6", t, w).exitCode, sn::kExitUsage);
}

TEST_F(FitTest, AppliedSettingsSeeTheGridOfTheReader) {
    // Two makeup texts with one Q12 step, and two slopes with one Q14 value, apply alike.
    std::vector<std::string> fields = sn::tuningFields(sn::kDefaultTuning);
    // Asks for a text that lands on one exact step, 8200 (about 2.002 with 12 fractional bits); an
    // empty text would mean none was found.
    const std::string text = sn::makeupTextForQ12(fields, 8200, false);
    ASSERT_FALSE(text.empty());
    fields[2] = text;
    std::string a;
    // Joins the fields with a slash before each one but the first, because makeupQ12Of reads a
    // whole tuning value and not the makeup field alone.
    for (size_t i = 0; i < fields.size(); ++i) a += (i ? "/" : "") + fields[i];
    EXPECT_EQ(sn::makeupQ12Of(a, false), 8200);
    sn::EffectiveTuning t1, t2, t3;
    std::vector<std::string> w;
    // For the slope, 0.42 * 16384 = 6881.28 and 0.42001 * 16384 = 6881.44, so both come to 6881.
    ASSERT_TRUE(sn::parseTuning("2.0/true/6/false/13500/1/4000/0.42", t1, w).isOk());
    ASSERT_TRUE(sn::parseTuning("2.0/true/6.00001/false/13500/1/4000/0.42001", t2, w).isOk());
    ASSERT_TRUE(sn::parseTuning("2.0/true/6.1/false/13500/1/4000/0.42", t3, w).isOk());
    EXPECT_TRUE(sn::appliedSettings(t1) == sn::appliedSettings(t2));
    // The counterpart: a makeup of 6.1 is a different step, so a comparison that called all
    // settings equal would fail here.
    EXPECT_FALSE(sn::appliedSettings(t1) == sn::appliedSettings(t3));
}

// The figures of a value equal `process` with it, then `analyze` of the output; the
// figures before equal `analyze` of the input. Each clip is decoded once and reused.
TEST_F(FitTest, FiguresAreThoseOfProcessThenAnalyze) {
    const std::vector<sn::FitInput> files = fixtureSet();
    sn::FileSettings settings;
    sn::FileClipSource source(files, settings);
    sn::FitSet set;
    sn::FitOptions options;
    options.threads = 3;
    ASSERT_TRUE(set.prepare(source, options).isOk());
    // The loops below use one index for files, set.before() and after[]. A file left out by
    // prepare() would shift them against each other, so the test stops here if any is missing.
    ASSERT_EQ(set.size(), files.size());
    const std::vector<std::string> values = {sn::kDefaultTuning,
                                             "2.0/true/12/true/9000/0.9/2500/0.7/false/0"};
    std::vector<sn::FitEvaluation> evaluations;
    ASSERT_TRUE(sn::evaluateValues(set, values, options, evaluations).isOk());
    for (size_t v = 0; v < values.size(); ++v) {
        sn::EffectiveTuning tuning;
        std::vector<std::string> warnings;
        ASSERT_TRUE(sn::loadTuning(values[v], false, tuning, warnings).isOk());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(values[v] + " " + files[i].path);
            sn::FileJob job;
            job.input = files[i].path;
            // Named by clip only, so the second tuning overwrites the first one's output. That
            // works because each output is analyzed before the next tuning is run.
            job.output = path("out" + std::to_string(i) + ".wav");
            job.settings = settings;
            job.tuning = &tuning;
            sn::FileReport processed, analyzed, input;
            ASSERT_TRUE(sn::normalizeFile(job, processed).isOk());
            ASSERT_TRUE(sn::analyzeFile(job.output, settings, analyzed).isOk());
            ASSERT_TRUE(sn::analyzeFile(job.input, settings, input).isOk());
            const sn::FitFigures& after = evaluations[v].after[i];
            EXPECT_EQ(after.integratedLufs, analyzed.in.integratedLufs);
            // The same figure by a third route: normalizeFile's own report of its output, beside
            // the one analyzeFile takes from the written file.
            EXPECT_EQ(after.integratedLufs, processed.out.integratedLufs);
            EXPECT_EQ(after.rangeLu, analyzed.in.rangeLu);
            EXPECT_EQ(after.truePeakDbtp, analyzed.in.truePeakDbtp);
            EXPECT_EQ(after.samplePeakDbfs, analyzed.in.samplePeakDbfs);
            EXPECT_EQ(after.fullScaleSamples, analyzed.in.fullScaleSamples);
            EXPECT_EQ(after.frames, analyzed.info.frames);
            const sn::FitFigures& before = set.before(i);
            EXPECT_EQ(before.integratedLufs, input.in.integratedLufs);
            EXPECT_EQ(before.rangeLu, input.in.rangeLu);
            EXPECT_EQ(before.truePeakDbtp, input.in.truePeakDbtp);
            EXPECT_GE(after.compressorShare, 0.0);
            // The two shares are parts of one whole, so a sample counted in both regions could
            // push the sum above 1.
            EXPECT_LE(after.compressorShare + after.limiterShare, 1.0);
        }
    }
    // A clip over the cache's limit is decoded again for each evaluation, with the same
    // figures.
    sn::FitSet uncached;
    sn::FitOptions small = options;
    small.cacheBytes = 0;
    // With a cache of 0 bytes the set goes back to the source during evaluation, so the source
    // must live as long as the set is used.
    ASSERT_TRUE(uncached.prepare(source, small).isOk());
    EXPECT_EQ(uncached.cachedBytes(), 0u);
    std::vector<sn::FitEvaluation> again;
    ASSERT_TRUE(sn::evaluateValues(uncached, values, small, again).isOk());
    for (size_t v = 0; v < values.size(); ++v) {
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(again[v].after[i].integratedLufs, evaluations[v].after[i].integratedLufs);
            EXPECT_EQ(again[v].after[i].truePeakDbtp, evaluations[v].after[i].truePeakDbtp);
        }
    }
}

// The fit matches or beats the best of an exhaustive coarse grid over its fields, and is
// the same at one thread and at several.
TEST_F(FitTest, FitBeatsACoarseGridAndIgnoresTheThreadCount) {
    sn::FileClipSource source(fixtureSet(), sn::FileSettings{});
    sn::FitSet set;
    sn::FitOptions options;
    options.threads = 4;
    options.fields = {sn::FitField::Makeup, sn::FitField::CompressorThreshold};
    // Set before the grid and the fit run, and passed to both, since their costs can only be
    // compared under the same target and window.
    options.objectives.targetLufs = -18.0;
    options.objectives.windowLu = 0.5;
    ASSERT_TRUE(set.prepare(source, options).isOk());

    std::vector<std::string> grid;
    // Ten makeups (0 to 18 in steps of 2) times six thresholds give 60 values. Only the two fields
    // the fit may change vary here.
    for (int makeup = 0; makeup <= 18; makeup += 2) {
        for (const int threshold : {500, 1000, 2000, 4000, 8000, 16000}) {
            grid.push_back("2.0/true/" + std::to_string(makeup) + "/false/13500/1/" +
                           std::to_string(threshold) + "/0.42/false/0");
        }
    }
    std::vector<sn::FitEvaluation> evaluations;
    ASSERT_TRUE(sn::evaluateValues(set, grid, options, evaluations).isOk());
    // Starts from the first evaluation, so no artificial worst cost is needed; the strict
    // comparison keeps the earlier of two equal values.
    sn::FitCost bestGrid = evaluations.front().cost;
    std::string bestGridValue = evaluations.front().value;
    for (const auto& e : evaluations) {
        if (e.cost < bestGrid) {
            bestGrid = e.cost;
            bestGridValue = e.value;
        }
    }

    sn::FitResult many;
    ASSERT_TRUE(sn::fitTuning(set, sn::kDefaultTuning, options, {}, many).isOk());
    // Written as "the grid is not better", which lets a tie pass: the fit may land on a grid
    // point.
    EXPECT_FALSE(bestGrid < many.best.cost)
        << "grid " << bestGrid.peak << " " << bestGrid.window << " " << bestGrid.distance
        << ", fit " << many.best.cost.peak << " " << many.best.cost.window << " "
        << many.best.cost.distance << " " << many.best.value << " grid " << bestGridValue;
    EXPECT_GT(many.evaluations, 10);
    EXPECT_FALSE(many.binding.empty());

    // A budget ends the search after the batch that spends it, with the best found so far.
    sn::FitOptions small = options;
    // The budget is checked between batches, so the count may pass 12: with 10 spent and a batch
    // of 5 next, it would end at 15. Hence "at least 12" below, and fewer than the full search.
    small.maxEvaluations = 12;
    sn::FitResult budgeted;
    ASSERT_TRUE(sn::fitTuning(set, sn::kDefaultTuning, small, {}, budgeted).isOk());
    EXPECT_TRUE(budgeted.budgetSpent);
    EXPECT_GE(budgeted.evaluations, 12);
    EXPECT_LT(budgeted.evaluations, many.evaluations);
    EXPECT_FALSE(budgeted.best.cost < many.best.cost);  // the same path, stopped earlier

    // The same fit at one thread and at four (on fewer fields, to keep the test short).
    sn::FitOptions one = options;
    one.fields = {sn::FitField::Makeup, sn::FitField::LimiterSlope};
    // Only the search's thread count differs; both runs use the same prepared set, so a difference
    // can only come from how the work is shared out.
    one.threads = 1;
    sn::FitOptions four = one;
    four.threads = 4;
    sn::FitResult single, parallel;
    ASSERT_TRUE(sn::fitTuning(set, sn::kDefaultTuning, one, {}, single).isOk());
    ASSERT_TRUE(sn::fitTuning(set, sn::kDefaultTuning, four, {}, parallel).isOk());
    EXPECT_EQ(single.best.value, parallel.best.value);
    // An equal count shows that both searches took equally many steps, not just that they ended at
    // the same value.
    EXPECT_EQ(single.evaluations, parallel.evaluations);
    for (size_t i = 0; i < set.size(); ++i) {
        EXPECT_EQ(single.best.after[i].integratedLufs, parallel.best.after[i].integratedLufs);
        EXPECT_EQ(single.best.after[i].truePeakDbtp, parallel.best.after[i].truePeakDbtp);
    }
    // Evaluated once per applied settings: the fitted value's figures are those of its own
    // evaluation.
    std::vector<sn::FitEvaluation> check;
    ASSERT_TRUE(sn::evaluateValues(set, {many.best.value}, options, check).isOk());
    // Costs are ordered by < alone, so equality is stated as neither being less than the other.
    EXPECT_FALSE(check[0].cost < many.best.cost || many.best.cost < check[0].cost);
}

// The shares of the regions from the levels counted once equal those counted while
// processing, for any tuning (thresholds in either order, the pre-filter, both paths), and
// the other figures are untouched by the shortcut.
TEST_F(FitTest, CountedLevelsGiveTheRegionsOfTheProcessing) {
    for (const int pcmType : {0, 1, 3}) {
        sn::FileSettings settings;
        settings.pcmType = pcmType;
        sn::FileClipSource source(fixtureSet(), settings);
        for (size_t i = 0; i < source.count(); ++i) {
            sn::FitClip clip;
            ASSERT_TRUE(source.load(i, clip).isOk());
            // One per clip and outside the loop over tunings, so counts are reused between tunings
            // but never carried over to another clip.
            sn::FitLevels levels;
            // The fifth field is below the seventh in the third and fourth values (1147 and 3999,
            // 300 and 32767) and above it in the second and last. The last also leaves the range 0
            // to 32767 on both sides, with 40000 and -5.
            for (const char* value :
                 {sn::kDefaultTuning, "2.0/true/9.5/true/20000/0.8/3000/0.6/false/1.5",
                  "2.0/true/12/false/1147/1.0/3999/0.9/false/0",
                  "2.0/true/3/true/300/0.5/32767/0.1/false/-2",
                  "2.0/true/6/false/40000/1/-5/0.42"}) {
                SCOPED_TRACE(std::to_string(pcmType) + " " + clip.name + " " + value);
                sn::EffectiveTuning t;
                std::vector<std::string> w;
                ASSERT_TRUE(sn::parseTuning(value, t, w).isOk());
                // Levels are kept separately with and without the pre-filter, as it changes the
                // signal they are counted on. The tuning must be parsed first, because it picks
                // the slot.
                if (!levels.counted[t.preFilter ? 1 : 0]) {
                    ASSERT_TRUE(sn::countLevels(clip, t, levels).isOk());
                }
                sn::FitFigures observed, counted;
                ASSERT_TRUE(sn::processAndMeasure(clip, &t, nullptr, observed).isOk());
                // The same clip and tuning again, now given the levels counted beforehand.
                ASSERT_TRUE(
                    sn::processAndMeasure(clip, &t, nullptr, counted, true, &levels).isOk());
                EXPECT_EQ(observed.compressorShare, counted.compressorShare);
                EXPECT_EQ(observed.limiterShare, counted.limiterShare);
                EXPECT_EQ(observed.integratedLufs, counted.integratedLufs);
                EXPECT_EQ(observed.truePeakDbtp, counted.truePeakDbtp);
                EXPECT_EQ(observed.fullScaleSamples, counted.fullScaleSamples);
            }
        }
    }
}

// The run as batches, its clips held apart and evaluated one task at a time in reverse
// order (as the page's workers do), gives the run of the tool: value, table and classes.
TEST_F(FitTest, BatchesEvaluatedElsewhereGiveTheSameRun) {
    const std::vector<sn::FitInput> files = fixtureSet();
    sn::FileSettings settings;
    sn::FileClipSource source(files, settings);
    sn::FitOptions options;
    options.threads = 3;
    options.fields = {sn::FitField::Makeup, sn::FitField::CompressorThreshold};
    sn::FitSet set;
    ASSERT_TRUE(set.prepare(source, options).isOk());
    sn::FitRun tool;
    ASSERT_TRUE(sn::runFitOn(set, sn::kDefaultTuning, {}, options, tool).isOk());

    // held keeps the samples, as the workers would; summaries gets the same clips without them.
    // Both, and before, are filled in the same order, so one index means one clip in all three.
    std::vector<sn::FitClip> held(source.count()), summaries;
    std::vector<sn::FitFigures> before;
    for (size_t i = 0; i < source.count(); ++i) {
        ASSERT_TRUE(source.load(i, held[i]).isOk());
        sn::FitFigures b;
        // Without a tuning the clip is measured as it is, which gives the figures before
        // processing.
        ASSERT_TRUE(sn::processAndMeasure(held[i], nullptr, nullptr, b).isOk());
        before.push_back(b);
        summaries.push_back(held[i]);
        // With the samples gone, the coordinator cannot process a clip itself and depends on the
        // figures submitted to it.
        summaries.back().samples.clear();
    }
    sn::FitSet coordinator;
    coordinator.adopt(summaries, before, {});
    sn::FitRunMachine machine;
    ASSERT_TRUE(machine.start(coordinator, sn::kDefaultTuning, {}, options).isOk());
    int batches = 0;
    // Each round reads the batch's tunings and clips, computes a figure set for every pair and
    // submits them all together. The batch is read anew each time, because submit() moves the
    // machine on.
    while (!machine.done()) {
        const auto& tunings = machine.tunings();
        const auto& clips = machine.clips();
        // One row per tuning, one column per position in clips, which is not the clip's own index:
        // with clips {0, 2}, column 1 belongs to held[2]. Sized in advance, so results may arrive
        // in any order.
        std::vector<std::vector<sn::FitFigures>> figures(tunings.size(),
                                                         std::vector<sn::FitFigures>(clips.size()));
        // Testing before decrementing visits size - 1 down to 0 and stops there without the
        // unsigned index wrapping around.
        for (size_t t = tunings.size(); t-- > 0;) {
            for (size_t k = clips.size(); k-- > 0;) {
                ASSERT_TRUE(
                    sn::processAndMeasure(held[clips[k]], &tunings[t], nullptr, figures[t][k])
                        .isOk());
            }
        }
        ASSERT_TRUE(machine.submit(std::move(figures)).isOk());
        ++batches;
    }
    // Guards the test's point: a run that ended after a batch or two would hardly exercise the
    // hand-over between batches.
    EXPECT_GT(batches, 3);
    // Comparing the JSON texts covers everything the report prints in one check.
    EXPECT_EQ(sn::fitJson(coordinator, options, machine.run()), sn::fitJson(set, options, tool));
    ASSERT_EQ(machine.run().classes.size(), 2u);
}

TEST_F(FitTest, BadFilesAreNamedAndLeftOut) {
    std::vector<sn::FitInput> files = fixtureSet();
    // Two seconds of zeros: long enough to measure, but with no energy.
    files.push_back({writeWav("silent.wav", std::vector<int32_t>(16000 * 2, 0), 1), ""});
    // 0.2 s is shorter than one 400 ms gating block, so no loudness can be formed although the
    // signal is not silent.
    files.push_back(
        {writeWav("short.wav", sn::referenceSignal(sn::ReferenceKind::Music, 5, 0.2, 16000, 1), 1),
         ""});
    files.push_back({writeWav("empty.wav", {}, 1), ""});
    const std::string junk = path("junk.wav");
    std::FILE* f = std::fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not audio", f);
    std::fclose(f);
    files.push_back({junk, ""});
    sn::FileClipSource source(files, sn::FileSettings{});
    sn::FitSet set;
    // Unusable files do not make prepare() fail; it keeps the three good ones and lists the
    // others.
    ASSERT_TRUE(set.prepare(source, sn::FitOptions{}).isOk());
    EXPECT_EQ(set.size(), 3u);
    // Stops here on another count, since the lines below index four entries. They are expected in
    // the order the files were added.
    ASSERT_EQ(set.bad().size(), 4u);
    EXPECT_NE(set.bad()[0].reason.find("no measurable loudness"), std::string::npos);
    EXPECT_NE(set.bad()[1].reason.find("no measurable loudness"), std::string::npos);
    EXPECT_NE(set.bad()[2].reason.find("empty"), std::string::npos);
    EXPECT_EQ(set.bad()[3].name, junk);
}

}  // namespace
