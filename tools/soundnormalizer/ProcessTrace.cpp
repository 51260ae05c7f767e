// SPDX-License-Identifier: Apache-2.0
#include "ProcessTrace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Cli.h"
#include "Plot.h"
#include "Settings.h"

namespace sn::cli {

// Records the gain over time during one processing run and delivers it as a CSV file, a picture or
// both. open checks the options and sets up a TraceWriter that writes to a temporary CSV; the
// caller passes that writer to the processing and calls finish once the audio has succeeded.
// finish closes the CSV, copies it to the --trace output and hands its path to the plotting
// script. Without --trace or --plot no writer exists and finish does nothing.
void addTraceOptions(CLI::App& command, TraceOptions& options) {
    command
        .add_option("--trace", options.file,
                    "write the gain over time to FILE.csv ('-' for standard output): per "
                    "channel, every --trace-step frames and at every block start")
        ->type_name("FILE");
    command.add_option("--trace-step", options.step, "frames between trace rows (default: 1 ms)")
        ->type_name("N");
    command
        .add_option("--plot", options.plot,
                    "draw the trace to FILE.png or FILE.svg ('-': PNG to standard output): "
                    "envelopes, gain reduction by region, the start-up ramp")
        ->type_name("FILE");
}

// Also covers a run that fails before finish: the stream is still open then, and the temporary CSV
// goes in either case.
ProcessTrace::~ProcessTrace() {
    if (mFile != nullptr) std::fclose(mFile);
    if (!mTempCsv.empty()) unlink(mTempCsv.c_str());
}

namespace {

// The same file: the same name, or the same inode of an existing file.
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    // Device and inode together identify a file, so links and different spellings of a path are
    // caught. A file that does not exist yet can match by name only.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// The option checks come before any file is created, and batch mode returns before the names
// matter, so runProcess can call this on a throwaway object just to check the options.
Status ProcessTrace::open(const TraceOptions& options, bool batch, const std::string& in,
                          const std::string& out) {
    mOptions = options;
    const bool wanted = !options.file.empty() || !options.plot.empty();
    if (!wanted) {
        if (!options.step.empty()) return Status::usage("--trace-step needs --trace or --plot");
        return Status::ok();
    }
    if (batch) return Status::usage("--trace and --plot take one IN and OUT, not a batch");
    // Stays 0 when --trace-step is absent, and the writer is given that 0.
    long step = 0;
    if (!options.step.empty() && !parseInt(options.step, 1, 100000000, step)) {
        return badValue("--trace-step", options.step, "frames from 1 to 100000000");
    }
    // Each comparison counts as 0 or 1. IN is left out, since its '-' means standard input.
    const int toStdout =
        (options.file == kStdStream) + (options.plot == kStdStream) + (out == kStdStream);
    if (toStdout > 1) {
        return Status::usage("only one of OUT, --trace and --plot can be '-' (standard output)");
    }
    for (const std::string* file : {&options.file, &options.plot}) {
        // '-' is not a file name here: a trace to standard output would otherwise equal an IN of
        // '-', which is standard input.
        if (*file == kStdStream) continue;
        for (const std::string* audio : {&in, &out}) {
            if (sameFile(*file, *audio)) {
                return Status::usage("the trace and its picture may not be IN or OUT (" +
                                     sn::quoted(*file) + ")");
            }
        }
    }
    if (!options.plot.empty()) {
        const Status s = checkPlotFile("--plot", options.plot);
        if (!s.isOk()) return s;
    }
    if (!options.file.empty()) {
        // Created before the audio is processed, so a trace that cannot be created stops the run
        // early.
        mTrace = std::make_unique<AtomicOutput>(&signalCleanup());
        const Status s = mTrace->create(options.file);
        if (!s.isOk()) return Status::failure("cannot write the trace: " + s.message);
    }
    TempFile temp;
    const Status s = temp.create(".csv");
    if (!s.isOk()) return s;
    // Without the release, temp would delete the file when open returns; finish still has to read
    // it.
    mTempCsv = temp.release();  // removed by the destructor
    mFile = std::fopen(mTempCsv.c_str(), "w");
    if (mFile == nullptr) {
        return Status::failure("cannot write the trace " + sn::quoted(mTempCsv) + ": " +
                               std::strerror(errno));
    }
    // The lambda holds a copy of the pointer, so the writer may be used only until finish closes
    // the stream.
    std::FILE* file = mFile;
    mWriter = std::make_unique<TraceWriter>(
        [file](std::string_view text) {
            return std::fwrite(text.data(), 1, text.size(), file) == text.size();
        },
        static_cast<int>(step));
    return Status::ok();
}

Status ProcessTrace::finish(bool quiet) {
    if (!mWriter) return Status::ok();
    // The writer finishes first, so that its last output is included in the flush; ferror also
    // reports a write that failed earlier.
    const bool written = mWriter->finish() && std::fflush(mFile) == 0 && std::ferror(mFile) == 0;
    const bool closed = std::fclose(mFile) == 0;
    // Keeps the destructor from closing the stream a second time.
    mFile = nullptr;
    if (!written || !closed) {
        return Status::failure("cannot write the trace " + sn::quoted(mTempCsv) + ": " +
                               std::strerror(errno));
    }
    if (mTrace) {
        Status s = mTrace->writeFrom(mTempCsv);
        // The trace is committed before the drawing starts, so it remains in place if the plot
        // then fails.
        if (s.isOk()) s = mTrace->commit();
        if (!s.isOk()) return Status::failure("cannot write the trace: " + s.message);
    }
    // Fetched even when quiet, because the picture's description includes it.
    const std::vector<std::string> summary = mWriter->summaryLines();
    if (!quiet) printLines("trace", summary);
    if (mOptions.plot.empty()) return Status::ok();
    nlohmann::ordered_json j;
    // Only the path is passed on; the CSV itself exists until this object is destroyed, after the
    // script has ended.
    j["csv"] = mTempCsv;
    j["samplerate"] = mWriter->samplerate();
    j["path"] = mWriter->path();
    j["summary"] = summary;
    TempFile data;
    Status s = data.create(".json");
    if (s.isOk()) s = data.write(j.dump());
    if (s.isOk()) s = runPlot("trace", data.path(), mOptions.plot);
    return s;
}

}  // namespace sn::cli
