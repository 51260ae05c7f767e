// SPDX-License-Identifier: Apache-2.0
// soundnormalizer tuning explain | build | curve | fit: the tuning workbench.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "FitCommand.h"
#include "TuningBuild.h"

namespace sn::cli {

struct TuningCommand {
    CLI::App* app = nullptr;
    CLI::App* explain = nullptr;
    CLI::App* build = nullptr;
    CLI::App* curve = nullptr;
    FitCommand fit;                   // tuning fit
    std::string value;                // explain VALUE
    std::vector<std::string> values;  // curve VALUE...
    bool json = false;
    BuildOptions options;              // build: as typed, read by readBuildRequest
    std::string targetLufs;            // build --target-lufs, as typed
    std::vector<std::string> onFiles;  // build --on FILE...
    std::string match = "mean";        // build --match mean|loudest
    std::string plot;                  // curve --plot
    std::string csv;                   // curve --csv
};
void registerTuning(CLI::App& app, TuningCommand& command);
// A parse error inside `tuning`, in the tool's words; false when tuning was not parsed.
bool tuningUsageError(const CLI::ParseError& error, const TuningCommand& command,
                      const std::vector<std::string>& args, std::string& message);
int runTuning(TuningCommand& command);

}  // namespace sn::cli
