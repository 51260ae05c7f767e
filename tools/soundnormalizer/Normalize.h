// The host: one normalizer per file, configured and fed block by block as a device's
// audio path would, with the loudness of input and output measured on the way.
#pragma once

#include <string>

#include "Options.h"
#include "Status.h"
#include "Tuning.h"

namespace sn {

struct Job {
    std::string input;
    std::string output;
    std::string tuning;  // the property value in force (for the report)
    TuningResult tuningResult;
};

// Normalizes job.input into job.output (written atomically) and leaves the report, text
// or JSON as options.json says, in report.
Status normalizeFile(const Options& options, const Job& job, std::string& report);

}  // namespace sn
