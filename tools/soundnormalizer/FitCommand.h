// SPDX-License-Identifier: Apache-2.0
// soundnormalizer tuning fit: one tuning value fitted to a set of files (and classes of
// files), or given values evaluated on it (--evaluate); the computing part is Fit.h.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "Cli.h"

namespace sn::cli {

struct FitCommand {
    CLI::App* app = nullptr;
    SharedOptions options;  // --block, --pcm-type, -j
    std::vector<std::string> on;
    std::vector<std::string> classes;  // NAME=PATH
    std::string base;
    std::string fields;
    std::string targetLufs, window, maxTruePeak, maxFullScale, maxLraLoss, cacheMb, maxEvaluations;
    std::vector<std::string> evaluate;
    std::string json, csv, plot;
    bool skipBad = false;
};

void registerFit(CLI::App& tuning, FitCommand& command);
int runFit(FitCommand& command);

}  // namespace sn::cli
