// SPDX-License-Identifier: Apache-2.0
// The tool's decode -> process -> encode of one file, called in-process as a fuzz target or
// another host would: it returns its outcome, leaves no file behind on failure, and gives
// the same result however often and on however many threads it runs.
#include <Batch.h>
#include <Normalize.h>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs sn::normalizeFile on small WAV files synthesized in a fresh temporary directory, and judges
// the returned status, the report and the files left in that directory. SetUp makes the directory
// and loads the default tuning; writeTone then makes an input, job() ties it to an output and the
// shared tuning, and contents() reads files back for byte comparison. The later tests take the
// steps around a single file: a staged output that the caller publishes or discards, the removal
// of leftover temporary files, and the grouping of commits in sn::runInGroups, which needs no
// files and so no fixture.
class NormalizeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/sn-core-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        std::vector<std::string> warnings;
        ASSERT_TRUE(sn::loadTuning(sn::kDefaultTuning, false, mTuning, warnings).isOk());
        ASSERT_TRUE(warnings.empty());
    }
    // Removes the directory with whatever a test left in it, so tests need not delete their own
    // outputs.
    void TearDown() override { fs::remove_all(mDir); }

    std::string path(const std::string& name) const { return (mDir / name).string(); }

    // A stereo 16-bit WAV with a tone whose level swells, so the normalizer has work.
    std::string writeTone(const std::string& name, int frames, double frequency) const {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const std::string file = path(name);
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(out, nullptr);
        // Interleaved stereo: frame i occupies elements 2i and 2i + 1.
        std::vector<short> samples(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            const double t = i / 48000.0;
            // The level grows with time, not with the fraction of the file: 24000 frames are half
            // a second and end near 0.1 + 0.8 * 0.5 = 0.5.
            const double v = (0.1 + 0.8 * t) * std::sin(2 * M_PI * frequency * t);
            samples[2 * static_cast<size_t>(i)] = static_cast<short>(v * 32767);
            // The right channel is the left one inverted, so both have the same level but not the
            // same samples.
            samples[2 * static_cast<size_t>(i) + 1] = static_cast<short>(-v * 32767);
        }
        // The count is in frames, not in samples. The close that follows completes the file, so it
        // has to come before the path is handed to a reader.
        sf_writef_short(out, samples.data(), frames);
        sf_close(out);
        return file;
    }

    sn::FileJob job(const std::string& in, const std::string& out) const {
        sn::FileJob j;
        j.input = in;
        j.output = out;
        // The job borrows the fixture's tuning by pointer. Jobs on several threads share this one
        // object, so nothing may reload it while they run.
        j.tuning = &mTuning;
        return j;
    }

    // Reads in binary so that the comparison is byte for byte. A file that can't be opened gives
    // an empty string, so check the status of the run before trusting that two results are equal.
    static std::string contents(const std::string& file) {
        std::ifstream f(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    fs::path mDir;
    sn::EffectiveTuning mTuning;
};

TEST_F(NormalizeFileTest, SuccessLeavesAnOutputThatReadsBack) {
    const std::string in = writeTone("in.wav", 24000, 440.0);
    sn::FileReport report;
    // The input is WAV and the job sets no format, so the FLAC checked below can come only from
    // the output's name.
    const sn::Status status = sn::normalizeFile(job(in, path("out.flac")), report);
    ASSERT_TRUE(status.isOk()) << status.message;
    EXPECT_EQ(report.info.frames, 24000);
    EXPECT_TRUE(report.measured);
    SF_INFO info{};
    SNDFILE* file = sf_open(path("out.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 24000);
    // The mask keeps the container type and drops the sample encoding, which this test leaves
    // open.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    sf_close(file);
}

TEST_F(NormalizeFileTest, FailureLeavesNothingAndReturnsTheReason) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* fragment;
    };
    // A valid file to cut in half: its header survives and still announces 4800 frames, so it
    // opens as audio and fails only for lack of data.
    const std::string wav = contents(writeTone("good.wav", 4800, 440.0));
    const Case cases[] = {
        {"not audio", std::string(200, 'x'), "not a readable audio file"},
        {"empty", "", "not a readable audio file"},
        {"truncated", wav.substr(0, wav.size() / 2), "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string in = path("bad.wav");
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the run opens it. Opening also empties what the previous case wrote.
        std::ofstream(in, std::ios::binary) << c.bytes;
        sn::FileReport report;
        const sn::Status status = sn::normalizeFile(job(in, path("out.wav")), report);
        EXPECT_EQ(status.exitCode, sn::kExitFailure);
        EXPECT_NE(status.message.find(c.fragment), std::string::npos) << status.message;
        // Compares only the start of each name, so a leftover temporary such as
        // out.wav.partial-... fails the test just as out.wav itself would.
        for (const auto& entry : fs::directory_iterator(mDir)) {
            EXPECT_EQ(entry.path().filename().string().rfind("out.wav", 0), std::string::npos)
                << entry.path();
        }
    }
}

TEST_F(NormalizeFileTest, SameResultWhenRepeatedAndOnThreads) {
    constexpr int kFiles = 6;
    std::vector<std::string> inputs;
    for (int i = 0; i < kFiles; ++i) {
        // Each file has its own frequency, 300 to 800 Hz, so state carried over or mixed up
        // between runs would show as a difference.
        inputs.push_back(writeTone("in" + std::to_string(i) + ".wav", 12000, 300.0 + 100 * i));
    }
    std::vector<std::string> sequential;
    for (int i = 0; i < kFiles; ++i) {
        sn::FileReport report;
        ASSERT_TRUE(
            sn::normalizeFile(job(inputs[static_cast<size_t>(i)], path("seq.wav")), report).isOk());
        // Every sequential run writes the same path, so its bytes are taken before the next run
        // replaces them.
        sequential.push_back(contents(path("seq.wav")));
    }
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and the vector must not grow meanwhile.
    std::vector<sn::Status> results(kFiles);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFiles; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            sn::FileReport report;
            results[static_cast<size_t>(i)] = sn::normalizeFile(
                job(inputs[static_cast<size_t>(i)], path("par" + std::to_string(i) + ".wav")),
                report);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[static_cast<size_t>(i)].isOk());
        EXPECT_EQ(contents(path("par" + std::to_string(i) + ".wav")),
                  sequential[static_cast<size_t>(i)]);
    }
}

TEST_F(NormalizeFileTest, MeasurementDoesNotDependOnItsThreads) {
    // Long enough for several chunks, so that the true peak is measured in stretches on
    // different threads; every figure must equal that of one pass on the file's thread.
    const std::string in = writeTone("long.wav", 200000, 997.0);
    std::vector<sn::FileReport> reports;
    // The run with 0 comes first, which makes reports[0] the baseline for the others.
    for (const int threads : {0, 1, 3}) {
        sn::FileJob j = job(in, path("out.wav"));
        j.settings.truePeakThreads = threads;
        sn::FileReport report;
        ASSERT_TRUE(sn::normalizeFile(j, report).isOk());
        reports.push_back(report);
    }
    // The reference: libebur128's true peak of the whole input in one state.
    SF_INFO info{};
    SNDFILE* file = sf_open(in.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int32_t> samples(static_cast<size_t>(info.frames) * 2);
    // libsndfile scales integers to the full 32-bit range, so a 16-bit sample s arrives as s *
    // 65536, the scale that libebur128 expects of its int input.
    sf_readf_int(file, samples.data(), info.frames);
    sf_close(file);
    ebur128_state* state = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(state, nullptr);
    ebur128_add_frames_int(state, samples.data(), static_cast<size_t>(info.frames));
    double left = 0.0;
    double right = 0.0;
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    ebur128_destroy(&state);
    // The file's true peak is that of its louder channel. The comparison is exact, with no
    // tolerance, since a measurement split into stretches must give the very same number.
    EXPECT_EQ(reports[0].in.truePeakDbtp, 20.0 * std::log10(std::fmax(left, right)));

    for (size_t i = 1; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        // The pairs hold pointers into reports, which no longer grows here, so the same checks
        // serve the input's and the output's figures without copying a report.
        for (const auto& [a, b] : {std::pair{&reports[0].in, &reports[i].in},
                                   std::pair{&reports[0].out, &reports[i].out}}) {
            EXPECT_EQ(a->integratedLufs, b->integratedLufs);
            EXPECT_EQ(a->gatingThresholdLufs, b->gatingThresholdLufs);
            EXPECT_EQ(a->rangeLu, b->rangeLu);
            EXPECT_EQ(a->samplePeakDbfs, b->samplePeakDbfs);
            EXPECT_EQ(a->truePeakDbtp, b->truePeakDbtp);
            EXPECT_EQ(a->dcOffset, b->dcOffset);
            EXPECT_EQ(a->fullScaleSamples, b->fullScaleSamples);
        }
    }
}

// A staged output is the batch's: complete in its temporary file, invisible under its
// name until published, and gone without a trace when discarded or on failure.
TEST_F(NormalizeFileTest, StagedOutputAppearsOnlyWhenPublished) {
    const std::string in = writeTone("in.wav", 12000, 440.0);
    sn::FileReport report;
    // An unstaged run of the same input supplies the bytes that the published file must equal.
    ASSERT_TRUE(sn::normalizeFile(job(in, path("lone.wav")), report).isOk());

    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(mDir)) {
            found.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting makes the lists comparable and puts
        // the temporary file last, after in.wav and lone.wav.
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const bool publish : {true, false}) {
        SCOPED_TRACE(publish ? "published" : "discarded");
        sn::AtomicOutput staged;
        sn::FileJob j = job(in, path("out.wav"));
        j.staged = &staged;
        ASSERT_TRUE(sn::normalizeFile(j, report).isOk());
        EXPECT_FALSE(fs::exists(path("out.wav")));
        const std::vector<std::string> during = names();
        ASSERT_EQ(during.size(), 3u);  // in.wav, lone.wav and the temporary file
        EXPECT_EQ(during[2].rfind("out.wav.partial-" + std::to_string(getpid()) + "-", 0), 0u)
            << during[2];
        if (publish) {
            ASSERT_TRUE(staged.sync().isOk());
            ASSERT_TRUE(staged.publish().isOk());
            EXPECT_EQ(staged.directory(), mDir.string());
            EXPECT_EQ(contents(path("out.wav")), contents(path("lone.wav")));
            // Takes the directory back to its state before the pass, so that the discarding pass
            // starts alike and both can share the check below.
            fs::remove(path("out.wav"));
        } else {
            staged.discard();
        }
        // After publishing, this also shows that the temporary name is gone and not left beside
        // the published one.
        EXPECT_EQ(names(), (std::vector<std::string>{"in.wav", "lone.wav"}));
    }
    // A failed run leaves the staged output empty: nothing to publish, no file.
    std::ofstream(path("bad.wav"), std::ios::binary) << contents(in).substr(0, 3000);
    sn::AtomicOutput staged;
    sn::FileJob j = job(path("bad.wav"), path("out.wav"));
    j.staged = &staged;
    EXPECT_FALSE(sn::normalizeFile(j, report).isOk());
    EXPECT_FALSE(staged.publish().isOk());
    EXPECT_EQ(names(), (std::vector<std::string>{"bad.wav", "in.wav", "lone.wav"}));
}

// Temporary files of dead processes beside the outputs named go; those of a live process,
// of other outputs, and names that only look alike stay.
TEST_F(NormalizeFileTest, StaleTemporariesOfDeadProcessesAreRemoved) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child exists only to provide the pid of a process that has ended. _exit skips the exit
    // handlers and stream buffers it inherited from the test.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child still holds its pid and would pass for a live
    // process.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(getpid());
    // The suffix ends in a digit, so digits count among its six letters.
    const std::vector<std::string> gone = {"out.wav.partial-" + dead + "-abcDE9"};
    const std::vector<std::string> kept = {
        "out.wav.partial-" + alive + "-abcDE9",   // a live process
        "other.wav.partial-" + dead + "-abcDE9",  // not an output of this run
        "out.wav.partial-" + dead + "-abc",       // not six letters
        "out.wav.partial-" + dead + "-abc-E9",    // not letters
        "out.wav.partial--abcDE9",                // no pid
        "out.wav.abcDE9",                         // no marker
    };
    for (const auto& list : {gone, kept}) {
        for (const std::string& name : list) std::ofstream(path(name)) << "x";
    }
    // The "-" among the outputs must neither fail nor add to what is removed.
    const std::vector<std::string> removed = sn::removeStaleTemporaries({path("out.wav"), "-"});
    EXPECT_EQ(removed, (std::vector<std::string>{path(gone[0])}));
    EXPECT_FALSE(fs::exists(path(gone[0])));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(path(name))) << name;
}

// Every item is committed once, in a group after its work, and done in order after its
// commit, however many threads; never more than the window is started and uncommitted.
TEST(RunInGroups, CommitsEachItemOnceAfterItsWorkAndReportsInOrder) {
    struct Case {
        int jobs;
        size_t window;
    };
    // A window of 100 exceeds the 40 items and never holds anything back; 3 is fewer than the 8
    // jobs, and 1 forces a commit between any two items.
    for (const Case c : {Case{1, 100}, Case{3, 100}, Case{16, 100}, Case{8, 3}, Case{4, 1}}) {
        SCOPED_TRACE(std::to_string(c.jobs) + " jobs, window " + std::to_string(c.window));
        constexpr size_t kCount = 40;
        std::vector<std::atomic<int>> worked(kCount);
        // This vector, done and orderKept are plain, unsynchronized objects: the test relies on
        // the commit and done callbacks not overlapping.
        std::vector<int> committed(kCount, 0);
        std::vector<size_t> done;
        std::atomic<size_t> started{0};
        std::atomic<size_t> committedCount{0};
        std::atomic<size_t> mostUncommitted{0};
        bool orderKept = true;
        sn::runInGroups(
            kCount, c.jobs, c.window,
            [&](size_t i) {
                // Items started, this one included, less those whose commit has finished.
                const size_t open = ++started - committedCount;
                size_t most = mostUncommitted;
                // Keeps a running maximum without a lock. If another thread stores 7 while this
                // one tries to replace 3 by 5, the exchange fails, loads 7 into most, and the loop
                // ends.
                while (open > most && !mostUncommitted.compare_exchange_weak(most, open)) {
                }
                // Uneven delays of 0 to 600 microseconds make items finish out of order, so the
                // order of the reports can't come about by chance.
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 7)));
                worked[i] = 1;
            },
            [&](const std::vector<size_t>& group) {
                orderKept = orderKept && std::is_sorted(group.begin(), group.end());
                for (const size_t i : group) {
                    orderKept = orderKept && worked[i] == 1;
                    ++committed[i];
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow flush
                // Counted only after the flush, so items in a commit still under way take up room
                // in the window.
                committedCount += group.size();
            },
            [&](size_t i) {
                orderKept = orderKept && committed[i] == 1;
                done.push_back(i);
            });
        EXPECT_TRUE(orderKept);
        EXPECT_LE(mostUncommitted.load(), c.window);
        // Exactly 1 for each item: a lost one would show 0 and a repeated one 2.
        EXPECT_EQ(committed, std::vector<int>(kCount, 1));
        std::vector<size_t> expected(kCount);
        for (size_t i = 0; i < kCount; ++i) expected[i] = i;
        EXPECT_EQ(done, expected);
    }
}

}  // namespace
