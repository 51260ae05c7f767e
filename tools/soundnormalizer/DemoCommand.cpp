// SPDX-License-Identifier: Apache-2.0
// soundnormalizer demo [DIR]: the built-in example, written and normalized.
#include "Cli.h"
#include "Demo.h"
#include "Normalize.h"
#include "Report.h"

namespace sn::cli {

// Runs the built-in example through the same normalization as a user's file. registerDemo() binds
// the options to a DemoCommand, which must outlive the parsing, and runDemo() then checks them,
// loads the tuning, creates the directory, writes demo-in.wav and normalizes it to demo-out.wav. A
// failed step skips the later ones.
void registerDemo(CLI::App& app, DemoCommand& command, bool withFooter) {
    CLI::App* sub = app.add_subcommand(
        "demo",
        "synthesize a 10 s example, write DIR/demo-in.wav and DIR/demo-out.wav (DIR: the "
        "current directory by default; created with its parents when missing)");
    command.app = sub;
    sub->add_option("directory", command.directory, "where the files go")->type_name("DIR");
    addTuningOptions(*sub, command.options);
    addProcessingOptions(*sub, command.options);
    addReportOptions(*sub, command.options);
    if (withFooter) sub->footer(helpFooter());
}

int runDemo(DemoCommand& command) {
    const SharedOptions& o = command.options;
    FileSettings settings;
    Status status = readSettings(o, settings);
    if (status.isOk() && command.directory.size() > 1) {
        status = Status::usage("demo takes at most one directory");
    }
    if (!status.isOk()) return fail(status, o.json);
    EffectiveTuning tuning;
    status = loadTuningFor(o, tuning);
    if (!status.isOk()) return fail(status, o.json);

    // "out//" becomes "out", while "/" alone is kept as the root.
    std::string dir = command.directory.empty() ? "." : command.directory.front();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    status = createDirectories(dir);
    FileJob job;
    job.input = dir + "/demo-in.wav";
    job.output = dir + "/demo-out.wav";
    job.settings = settings;
    // The job only points to the tuning, so the tuning must live until normalizeFile() returns.
    job.tuning = &tuning;
    job.registry = &signalCleanup();
    if (status.isOk()) status = writeDemoInput(job.input);
    FileReport report;
    if (status.isOk()) status = normalizeFile(job, report);
    printFileMessages(report);
    if (!status.isOk()) return fail(status, o.json);
    const Status printed = emit(stdout, fileReportText(o, report, tuning));
    // Standard output has just failed, so this failure goes to stderr alone, even with --json.
    return printed.isOk() ? kExitOk : fail(printed);
}

}  // namespace sn::cli
