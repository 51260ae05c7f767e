// SPDX-License-Identifier: Apache-2.0
// Result of a step of the tool: success, a failure (exit code 1) or a usage error (exit
// code 2), with the one message that is shown to the user.
#pragma once

#include <string>
#include <utility>

namespace sn {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
};

struct Status {
    int exitCode = kExitOk;
    std::string message;

    static Status ok() { return {}; }
    static Status failure(std::string text) { return {kExitFailure, std::move(text)}; }
    static Status usage(std::string text) { return {kExitUsage, std::move(text)}; }

    bool isOk() const { return exitCode == kExitOk; }
};

// Quotes a file name for a message: 'name'.
inline std::string quoted(const std::string& name) { return "'" + name + "'"; }

// The usage error of an option's value: "invalid value 'VALUE' for OPTION (expected EXPECTED)".
inline Status badValue(const std::string& option, const std::string& value,
                       const std::string& expected) {
    return Status::usage("invalid value '" + value + "' for " + option + " (expected " + expected +
                         ")");
}

}  // namespace sn
