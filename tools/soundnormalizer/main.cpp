// SPDX-License-Identifier: Apache-2.0
// soundnormalizer: normalizes audio files with libmav_soundnormalizerV2 the way a device's
// host would, and reports what it did to the loudness. Run with --help for the usage.
#include <ebur128.h>
#include <sndfile.h>
#include <soundnormalizer.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "Cli.h"
#include "TuningCommand.h"
#include "WorkbenchCommand.h"

#ifndef SOUNDNORMALIZER_VERSION
#define SOUNDNORMALIZER_VERSION "unknown"
#endif

namespace {

void printVersion() {
    int major = 0;
    int minor = 0;
    int patch = 0;
    ebur128_get_version(&major, &minor, &patch);
    // The library's version as the loaded library reports it, not as this tool was built.
    std::printf("soundnormalizer %s (libmav_soundnormalizerV2 %s)\n", SOUNDNORMALIZER_VERSION,
                mav_sn_version());
    std::printf("using %s, libebur128 %d.%d.%d\n", sf_version_string(), major, minor, patch);
    // The vector kernels the library chose for this CPU (and MAV_SN_X86_LEVEL), on x86.
    const int level = mav_sn_x86_level();
    if (level != MAV_SN_X86_NONE) {
        const int cpu = mav_sn_x86_cpu_level();
        if (level < cpu) {
            std::printf("x86 kernels: %s (forced by MAV_SN_X86_LEVEL; this CPU has %s)\n",
                        mav_sn_x86_level_name(level), mav_sn_x86_level_name(cpu));
        } else {
            std::printf("x86 kernels: %s\n", mav_sn_x86_level_name(level));
        }
    }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// True when arg (as "--name", "--name=value" or "-n") names an option of the process command,
// for a clearer message where another command is given it.
bool isProcessOption(const CLI::App& app, const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == "process") {
            return sub->get_option_no_throw(arg.substr(0, arg.find('='))) != nullptr;
        }
    }
    return false;
}

constexpr char kCommands[] = "(process, analyze, demo, tuning or workbench)";

// CLI11's parse errors in the tool's words: one line naming the option or argument.
sn::Status usageError(const CLI::ParseError& error, const CLI::App& app,
                      const std::vector<std::string>& args) {
    const std::string what = error.what();
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app.get_subcommands()) command = sub;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The first argument that no one took.
        const std::vector<std::string> extras =
            command != nullptr ? command->remaining() : app.remaining();
        const std::string first = extras.empty() ? std::string() : extras.front();
        if (command == nullptr && !first.empty() && first[0] != '-') {
            return sn::Status::usage("unknown command '" + first + "' " + kCommands);
        }
        if (command != nullptr && command->get_name() != "process" && isProcessOption(app, first)) {
            return sn::Status::usage("option " + first.substr(0, first.find('=')) +
                                     " does not apply to " + command->get_name());
        }
        if (!first.empty() && first[0] == '-') {
            return sn::Status::usage("unknown option " + first.substr(0, first.find('=')));
        }
        return sn::Status::usage("unexpected argument '" + first + "'");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command == nullptr) {
        for (const std::string& arg : args) {
            if (arg == "--") break;
            if (!arg.empty() && arg[0] != '-') {
                return sn::Status::usage("unknown command '" + arg + "' " + kCommands);
            }
        }
        return sn::Status::usage(std::string("missing command ") + kCommands);
    }
    // "--block: 1 required TEXT missing" and the like: the option's value is missing.
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos) {
        return sn::Status::usage("option " + what.substr(0, what.find(':')) + " needs a value");
    }
    if (what.find("not allowed") != std::string::npos ||
        dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        for (const std::string& arg : args) {
            const auto eq = arg.find('=');
            if (startsWith(arg, "--") && eq != std::string::npos &&
                what.find(arg.substr(2, eq - 2)) != std::string::npos) {
                return sn::Status::usage("option " + arg.substr(0, eq) + " takes no value");
            }
        }
    }
    return sn::Status::usage(what);
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then makes write() fail with EFBIG, which is reported and cleaned
    // up like a full disk, instead of killing the process mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    sn::cli::installSignalCleanup();

    CLI::App app(
        "Normalizes the loudness of audio files with libmav_soundnormalizerV2, block by\n"
        "block as a device's audio path does, and reports the loudness (EBU R 128) of\n"
        "the input and the output.\n"
        "\n"
        "  soundnormalizer process IN OUT [options]\n"
        "  soundnormalizer process IN... -o DIR | --suffix S [options]\n"
        "  soundnormalizer analyze FILE... [options]\n"
        "  soundnormalizer demo [DIR] [options]\n"
        "  soundnormalizer tuning explain VALUE | build [...] | curve VALUE... --plot FILE\n"
        "  soundnormalizer tuning fit --on PATH... | --class NAME=PATH... [--evaluate VALUE...]\n"
        "  soundnormalizer workbench [--port N] [--root DIR]\n"
        "  soundnormalizer [COMMAND] --help | --help-all | --version\n",
        "soundnormalizer");
    app.set_help_all_flag("--help-all", "show the help of every command");
    app.require_subcommand(1, 1);
    app.footer(sn::cli::helpFooter());
    bool version = false;
    app.add_flag("--version", version, "show the version")->disable_flag_override();
    sn::cli::ProcessCommand process;
    sn::cli::AnalyzeCommand analyze;
    sn::cli::DemoCommand demo;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool helpAll = std::find(args.begin(), args.end(), "--help-all") != args.end();
    sn::cli::registerProcess(app, process, !helpAll);
    sn::cli::registerAnalyze(app, analyze, !helpAll);
    sn::cli::registerDemo(app, demo, !helpAll);
    sn::cli::TuningCommand tuning;
    sn::cli::registerTuning(app, tuning);
    sn::cli::WorkbenchCommand workbench;
    sn::cli::registerWorkbench(app, workbench);

    // --version stands alone, before any subcommand is required.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--version") {
            printVersion();
            return sn::kExitOk;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const bool json =
            process.options.json || analyze.options.json || demo.options.json || tuning.json;
        std::string tuningMessage;
        if (sn::cli::tuningUsageError(e, tuning, args, tuningMessage)) {
            return sn::cli::fail(sn::Status::usage(tuningMessage), json);
        }
        return sn::cli::fail(usageError(e, app, args), json);
    }
    if (process.app->parsed()) return sn::cli::runProcess(process);
    if (analyze.app->parsed()) return sn::cli::runAnalyze(analyze);
    if (demo.app->parsed()) return sn::cli::runDemo(demo);
    if (tuning.app->parsed()) return sn::cli::runTuning(tuning);
    if (workbench.app->parsed()) return sn::cli::runWorkbench(workbench);
    return sn::kExitFailure;
}
