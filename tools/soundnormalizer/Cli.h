// SPDX-License-Identifier: Apache-2.0
// The command line of soundnormalizer (CLI11): the options that several subcommands
// share, their checks, and how results and failures are printed. Each subcommand lives in
// its own file (ProcessCommand.cpp, AnalyzeCommand.cpp, DemoCommand.cpp) and is
// registered in main.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "AtomicOutput.h"
#include "ProcessTrace.h"
#include "Report.h"
#include "Settings.h"
#include "Status.h"
#include "Tuning.h"

namespace sn::cli {

// Options as typed: numbers stay text until check(), which reads each whole string.
struct SharedOptions {
    std::string param;
    bool paramGiven = false;
    bool verbose = false;
    bool quiet = false;
    bool json = false;
    bool noReport = false;
    std::string block;
    std::string pcmType;
    bool raw = false;
    std::string rate;
    std::string channels;
    std::string format;
    std::string outFormat;
    std::string compression;
    std::string stream;
    std::string jobs;
};

// Adds to `command` the options of each group.
void addTuningOptions(CLI::App& command, SharedOptions& options);      // --param, -v
void addReportOptions(CLI::App& command, SharedOptions& options);      // --json, -q, --no-report
void addProcessingOptions(CLI::App& command, SharedOptions& options);  // --block, --pcm-type
void addRawOptions(CLI::App& command, SharedOptions& options);         // --raw ...
void addOutputOptions(CLI::App& command, SharedOptions& options);      // --out-format, -y, -n
void addJobsOption(CLI::App& command, SharedOptions& options);         // -j

// Checks the values of the options and fills settings.
Status readSettings(const SharedOptions& options, FileSettings& settings);
// -j N, default: the number of cores.
Status readJobs(const SharedOptions& options, int& jobs);
// Loads the tuning (once per process) and prints its warnings.
Status loadTuningFor(const SharedOptions& options, EffectiveTuning& tuning);

// Whole-string integer in [min, max] (decimal); false on anything else.
bool parseInt(const std::string& text, long min, long max, long& value);

// Prints "soundnormalizer: PREFIX: line" for each line on stderr.
void printLines(const char* prefix, const std::vector<std::string>& lines);
// Prints the failure on stderr (and, with json, its JSON object on `jsonOut`); returns
// its exit code.
int fail(const Status& status, bool json = false, std::FILE* jsonOut = stdout);
// Writes text to out and flushes; a failure to do so is a failure of the run.
Status emit(std::FILE* out, const std::string& text);

// A processed file's warnings and notes, on stderr.
void printFileMessages(const FileReport& report);
// The report of one processed file as the options ask for it: its JSON object with --json,
// else its text, or nothing with --quiet or --no-report.
std::string fileReportText(const SharedOptions& options, const FileReport& report,
                           const EffectiveTuning& tuning);

// The text after the options in --help: tuning, files, exit status.
std::string helpFooter();

// Removes the temporary files of unfinished outputs on SIGINT, SIGTERM and SIGHUP.
TempFileRegistry& signalCleanup();
void installSignalCleanup();

// Subcommands: register adds the subcommand and its options (withFooter: and the text
// after them, which --help-all shows once), run executes it when parsed.
struct ProcessCommand {
    SharedOptions options;
    std::vector<std::string> files;
    std::string outDir;
    std::string suffix;
    bool suffixGiven = false;
    bool overwrite = false;
    bool noOverwrite = false;
    std::string targetLufs;  // --target-lufs, as typed
    TraceOptions trace;
    CLI::App* app = nullptr;
};
void registerProcess(CLI::App& app, ProcessCommand& command, bool withFooter);
int runProcess(ProcessCommand& command);

struct AnalyzeCommand {
    SharedOptions options;
    std::vector<std::string> files;
    CLI::App* app = nullptr;
};
void registerAnalyze(CLI::App& app, AnalyzeCommand& command, bool withFooter);
int runAnalyze(AnalyzeCommand& command);

struct DemoCommand {
    SharedOptions options;
    std::vector<std::string> directory;
    CLI::App* app = nullptr;
};
void registerDemo(CLI::App& app, DemoCommand& command, bool withFooter);
int runDemo(DemoCommand& command);

}  // namespace sn::cli
