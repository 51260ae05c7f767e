// SPDX-License-Identifier: Apache-2.0
// soundnormalizer workbench [--port N] [--root DIR]: serves the tuning workbench's page.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace sn::cli {

struct WorkbenchCommand {
    std::string port;        // as typed, read whole by run
    bool portGiven = false;  // else a free port
    std::string root;
    bool rootGiven = false;  // else the installed page, else the build tree's
    CLI::App* app = nullptr;
};
void registerWorkbench(CLI::App& app, WorkbenchCommand& command);
int runWorkbench(WorkbenchCommand& command);

}  // namespace sn::cli
