// SPDX-License-Identifier: Apache-2.0
// soundnormalizer analyze FILE...: the loudness of each input, writing nothing.
#include <algorithm>
#include <thread>

#include "Batch.h"
#include "Cli.h"
#include "Normalize.h"
#include "Report.h"

namespace sn::cli {

// Registers the subcommand's options and then runs it. The option parser fills the command object
// in place, so that object has to outlive parsing. The run checks settings, job count and file
// list first, then measures the files through a job runner and hands each result to the reporting
// step. A file that fails does not stop the others; it only changes the exit code at the end.
void registerAnalyze(CLI::App& app, AnalyzeCommand& command, bool withFooter) {
    CLI::App* sub = app.add_subcommand(
        "analyze", "measure each FILE ('-' for standard input) and print a table or JSON lines");
    command.app = sub;
    sub->add_option("files", command.files, "the files to measure")->type_name("FILE");
    addRawOptions(*sub, command.options);
    sub->add_flag("--json", command.options.json, "print one JSON object per file")
        ->disable_flag_override();
    sub->add_flag("-q,--quiet", command.options.quiet, "print only failures")
        ->disable_flag_override();
    addJobsOption(*sub, command.options);
    if (withFooter) sub->footer(helpFooter());
}

int runAnalyze(AnalyzeCommand& command) {
    const SharedOptions& o = command.options;
    FileSettings settings;
    // The first failure wins: each later check runs only while status is still ok, so nothing is
    // measured on a bad command line.
    Status status = readSettings(o, settings);
    int jobs = 1;
    if (status.isOk()) status = readJobs(o, jobs);
    if (status.isOk() && command.files.empty()) status = Status::usage("analyze needs a FILE");
    // Standard input can be read once.
    if (status.isOk() && std::count(command.files.begin(), command.files.end(), kStdStream) > 1) {
        status = Status::usage("standard input ('-') can be given only once");
    }
    if (!status.isOk()) return fail(status, o.json);
    if (jobs > 1 && command.files.size() > 1) {
        // As in a batch of process: meter threads only while cores are left over.
        const auto cores = static_cast<int>(std::thread::hardware_concurrency());
        // With 8 cores, 2 jobs give 6 <= 8 and a value of 1, while 3 jobs give 9 > 8 and 0.
        // hardware_concurrency may return 0 when the count is unknown, hence the max with 1.
        settings.truePeakThreads = jobs * 3 <= std::max(cores, 1) ? 1 : 0;
    }

    const std::vector<std::string>& files = command.files;
    // Sized up front so that each index has its own slot, and jobs for different files never write
    // to the same element.
    std::vector<FileReport> reports(files.size());
    std::vector<Status> results(files.size());
    size_t failed = 0;
    Status printed = emit(stdout, o.json || o.quiet ? std::string() : analyzeHeading());
    runInOrder(
        files.size(), jobs,
        [&](size_t i) { results[i] = analyzeFile(files[i], settings, reports[i]); },
        [&](size_t i) {
            printLines("warning", reports[i].warnings);
            std::string line;
            if (!results[i].isOk()) {
                ++failed;
                std::fprintf(stderr, "soundnormalizer: %s\n", results[i].message.c_str());
                // With JSON a failed file still gets its own line on standard output, besides the
                // message on standard error.
                if (o.json) line = jsonError(results[i], files[i]);
            } else if (o.json) {
                line = analyzeJson(reports[i]);
            } else if (!o.quiet) {
                line = analyzeRow(reports[i]);
            }
            const Status s = emit(stdout, line);
            // Keeps the first output error, which then decides the exit code ahead of any failed
            // files.
            if (!s.isOk() && printed.isOk()) printed = s;
        });
    if (!printed.isOk()) return fail(printed);
    return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace sn::cli
