// SPDX-License-Identifier: Apache-2.0
// process IN OUT --trace FILE.csv [--trace-step N] [--plot FILE.png|svg]: the gain over
// time of one file, through a TraceWriter set on the file's normalizer.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "AtomicOutput.h"
#include "Status.h"
#include "TraceWriter.h"

namespace sn::cli {

struct TraceOptions {
    std::string file;  // --trace
    std::string step;  // --trace-step, as typed
    std::string plot;  // --plot
};
void addTraceOptions(CLI::App& command, TraceOptions& options);

// One traced run: open() before normalizeFile, writer() for FileJob::trace (null when no
// trace was asked for), finish() after a successful run: the rows, the summary on stderr
// and the picture. The trace and the picture appear whole or not at all; "-" writes
// either to standard output (which OUT, the trace and the picture cannot share).
class ProcessTrace {
public:
    ProcessTrace() = default;
    ~ProcessTrace();
    ProcessTrace(const ProcessTrace&) = delete;
    ProcessTrace& operator=(const ProcessTrace&) = delete;

    // A usage error for a batch (the options take one IN and OUT) or bad values.
    // in and out: the process's IN and OUT, which the trace and the picture may not be.
    Status open(const TraceOptions& options, bool batch, const std::string& in = "",
                const std::string& out = "");
    TraceWriter* writer() { return mWriter.get(); }
    Status finish(bool quiet);

private:
    TraceOptions mOptions;
    std::string mTempCsv;  // the rows as they come, which --trace receives when complete
    std::unique_ptr<AtomicOutput> mTrace;  // --trace ("-": standard output)
    std::FILE* mFile = nullptr;
    std::unique_ptr<TraceWriter> mWriter;
};

}  // namespace sn::cli
