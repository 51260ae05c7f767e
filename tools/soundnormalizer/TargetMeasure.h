// SPDX-License-Identifier: Apache-2.0
// tuning build --target-lufs L --on FILE...: the makeup gain that brings files to a target
// loudness, each step measured on the files as `process` would write them (the same PCM
// type, block size and output precision), with the library processing them.
#pragma once

#include <string>
#include <vector>

#include "Settings.h"
#include "Status.h"
#include "TargetSearch.h"

namespace sn {

// Which loudness of several files meets the target: the mean of their integrated
// loudness (in LU), or the loudest file's.
enum class TargetMatch { Mean, Loudest };

struct TargetOutcome {
    TargetSearch::Result result;
    std::vector<double> fileLufs;  // each file's integrated loudness with result.value
};

// Loads each step's tuning into the process-wide reader (loadTuning): one call at a time.
Status searchTargetLoudness(const std::string& base, double targetLufs,
                            const std::vector<std::string>& files, const FileSettings& settings,
                            TargetMatch match, TargetOutcome& outcome);

}  // namespace sn
