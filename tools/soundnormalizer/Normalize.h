// SPDX-License-Identifier: Apache-2.0
// The host: one normalizer per file, configured and fed block by block as a device's
// audio path would, with the loudness of input and output measured beside it.
//
// normalizeFile is the whole decode -> process -> encode of one file, callable in-process
// (the command line, batch threads and fuzz targets call it). It keeps no state between
// calls, never exits, and reports every outcome through its Status: on success OUT is
// complete and reads back with report.info.frames frames; on failure OUT is untouched and
// no temporary file is left. It prints nothing (but the progress bar of
// settings.progress): warnings and notes come back in the report. Several calls may run
// at once on different files. Standard input ("-") is read, never closed.
//
// With FileJob::staged, success leaves OUT complete in that output's temporary file,
// not yet synced nor renamed: the caller commits it (AtomicOutput::sync, publish) or
// discards it. On failure nothing is left there either.
//
// Precondition: the tuning was loaded with loadTuning (Tuning.h), once per process.
#pragma once

#include <optional>
#include <string>

#include "AtomicOutput.h"
#include "Report.h"
#include "Settings.h"
#include "Status.h"
#include "Tuning.h"

namespace sn {

class TraceWriter;

struct FileJob {
    std::string input;   // "-": standard input
    std::string output;  // "-": standard output
    FileSettings settings;
    const EffectiveTuning* tuning = nullptr;  // what loadTuning stored
    TempFileRegistry* registry = nullptr;     // optional: announces the temporary file
    TraceWriter* trace = nullptr;             // optional: observes the frame loops
    AtomicOutput* staged = nullptr;           // optional: receives OUT uncommitted (see above)
    // optional (process --target-lufs): the file gets the makeup gain, on the tuning's curve
    // and limiter, that brings its integrated loudness nearest to this level (TargetSearch
    // on the decoded file alone, each step measured as written); report.target tells the
    // outcome, with a warning when the level cannot be reached. Not for standard input.
    std::optional<double> targetLufs;
};

Status normalizeFile(const FileJob& job, FileReport& report);

// Decodes input and measures it, writing nothing (report.out stays empty).
Status analyzeFile(const std::string& input, const FileSettings& settings, FileReport& report);

}  // namespace sn
