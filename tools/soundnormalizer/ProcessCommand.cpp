// SPDX-License-Identifier: Apache-2.0
// soundnormalizer process IN OUT | process IN... (-o DIR | --suffix S)
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "AtomicOutput.h"
#include "Batch.h"
#include "Cli.h"
#include "Demo.h"
#include "Normalize.h"
#include "OutputFormat.h"
#include "TuningBuild.h"  // readOptionNumber

namespace sn::cli {
namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The output of one input of a batch: in DIR (or beside the input), the input's name with
// the suffix before its extension, and the extension of a requested container.
std::string batchOutput(const std::string& input, const ProcessCommand& command,
                        const FileSettings& settings) {
    std::string name = baseName(input);
    const auto dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    if (settings.outFormat.container != 0) {
        ext = "." + extensionForContainer(settings.outFormat.container, settings.outFormat.sample);
    }
    const std::string dir = command.outDir.empty() ? directoryOf(input) : command.outDir;
    return dir + "/" + stem + command.suffix + ext;
}

// Before writing: the temporary files that killed runs left beside these outputs go,
// each with a note.
void removeStaleTemporariesOf(const std::vector<std::string>& outputs) {
    std::vector<std::string> removed = removeStaleTemporaries(outputs);
    for (std::string& path : removed) path = "removed " + path + ", left by an interrupted run";
    printLines("note", removed);
}

// --target-lufs, checked by runProcess.
std::optional<double> targetOf(const ProcessCommand& command) {
    if (command.targetLufs.empty()) return std::nullopt;
    return std::strtod(command.targetLufs.c_str(), nullptr);
}

int runOne(ProcessCommand& command, const FileSettings& settings, const EffectiveTuning& tuning) {
    const SharedOptions& o = command.options;
    FileJob job;
    job.input = command.files[0];
    job.output = command.files[1];
    job.settings = settings;
    job.tuning = &tuning;
    job.registry = &signalCleanup();
    job.targetLufs = targetOf(command);
    removeStaleTemporariesOf({job.output});
    // With the audio, the trace or its picture on standard output, the report goes to stderr.
    const bool stdoutTaken = job.output == kStdStream || command.trace.file == kStdStream ||
                             command.trace.plot == kStdStream;
    std::FILE* reportOut = stdoutTaken ? stderr : stdout;
    ProcessTrace trace;
    Status status = trace.open(command.trace, false, job.input, job.output);
    job.trace = trace.writer();
    FileReport report;
    if (status.isOk()) status = normalizeFile(job, report);
    printFileMessages(report);
    if (status.isOk()) status = trace.finish(o.quiet);
    if (!status.isOk()) return fail(status, o.json, reportOut);
    const Status printed = emit(reportOut, fileReportText(o, report, tuning));
    return printed.isOk() ? kExitOk : fail(printed);
}

// "'a', 'b' and 'c'".
std::string listOf(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += sn::quoted(names[i]);
    }
    return text;
}

// The inputs that a batch refuses before any work, each with its reason: inputs whose
// outputs would have one name (none of them is written: which one would be kept is
// nobody's choice), and an output that is another input of the batch (that input could
// be read while it is replaced).
std::vector<Status> refusedInputs(const std::vector<FileJob>& jobs) {
    std::vector<Status> refused(jobs.size());
    std::map<std::string, std::vector<size_t>> byOutput;
    for (size_t i = 0; i < jobs.size(); ++i) byOutput[jobs[i].output].push_back(i);
    for (const auto& [output, users] : byOutput) {
        if (users.size() < 2) continue;
        std::vector<std::string> names;
        for (const size_t i : users) names.push_back(jobs[i].input);
        const std::string reason =
            listOf(names) + (names.size() == 2 ? " would both" : " would all") + " be written to " +
            sn::quoted(output) + "; rename one or use --suffix";
        for (const size_t i : users) refused[i] = Status::failure(reason);
    }
    using FileId = std::pair<dev_t, ino_t>;
    std::map<FileId, std::vector<size_t>> inputFiles;
    for (size_t i = 0; i < jobs.size(); ++i) {
        struct stat st {};
        if (stat(jobs[i].input.c_str(), &st) == 0) inputFiles[{st.st_dev, st.st_ino}].push_back(i);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        struct stat st {};
        if (!refused[i].isOk() || stat(jobs[i].output.c_str(), &st) != 0) continue;
        const auto found = inputFiles.find({st.st_dev, st.st_ino});
        if (found == inputFiles.end()) continue;
        // Its own input alone is refused by normalizeFile, in its own words.
        const std::vector<size_t>& readers = found->second;
        if (std::any_of(readers.begin(), readers.end(), [i](size_t r) { return r != i; })) {
            refused[i] = Status::failure("not writing " + sn::quoted(jobs[i].output) +
                                         ": it is also an input of this batch");
        }
    }
    return refused;
}

// Makes a group of finished outputs durable together, then gives them their names: the
// fsyncs run at once (the file system commits them together), then each file is renamed,
// then each directory is synced once. A crash at any moment leaves each output absent,
// or complete under its name; never a name before its bytes.
void commitGroup(const std::vector<size_t>& group,
                 const std::vector<std::unique_ptr<AtomicOutput>>& staged,
                 std::vector<Status>& results) {
    constexpr size_t kSyncThreads = 32;
    std::vector<size_t> ready;
    for (const size_t i : group) {
        if (results[i].isOk()) ready.push_back(i);
    }
    runInOrder(
        ready.size(), static_cast<int>(std::min(ready.size(), kSyncThreads)),
        [&](size_t k) { results[ready[k]] = staged[ready[k]]->sync(); }, [](size_t) {});
    std::set<std::string> directories;
    for (const size_t i : ready) {
        if (results[i].isOk()) results[i] = staged[i]->publish();
        if (results[i].isOk()) directories.insert(staged[i]->directory());
    }
    // A failure to sync a directory loses nothing already done.
    for (const std::string& dir : directories) {
        if (!dir.empty()) syncDirectory(dir);
    }
}

// A batch holds an input and an output open per job and the finished outputs of a group:
// the soft limit of open files goes up to the hard one.
void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int runBatch(ProcessCommand& command, const FileSettings& settings, const EffectiveTuning& tuning,
             int jobs) {
    const SharedOptions& o = command.options;
    const std::vector<std::string>& inputs = command.files;
    // A file's meters take a thread each for input and output loudness and true peak:
    // worth it while cores are left over, not when the files keep every core busy.
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    const int meterThreads = jobs * 5 <= std::max(cores, 1) ? 1 : 0;
    std::vector<FileJob> fileJobs(inputs.size());
    std::vector<std::unique_ptr<AtomicOutput>> staged(inputs.size());
    std::vector<std::string> outputs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] == kStdStream) {
            return fail(Status::usage("standard input ('-') cannot be one of several inputs"),
                        o.json);
        }
        FileJob& job = fileJobs[i];
        job.input = inputs[i];
        job.output = batchOutput(inputs[i], command, settings);
        job.settings = settings;
        job.settings.progress = false;
        job.settings.truePeakThreads = meterThreads;
        job.tuning = &tuning;
        job.registry = &signalCleanup();
        job.targetLufs = targetOf(command);
        staged[i] = std::make_unique<AtomicOutput>(job.registry);
        job.staged = staged[i].get();
        outputs.push_back(job.output);
    }
    if (!command.outDir.empty()) {
        const Status made = createDirectories(command.outDir);
        if (!made.isOk()) return fail(made, o.json);
    }
    removeStaleTemporariesOf(outputs);

    std::vector<FileReport> reports(inputs.size());
    std::vector<Status> results = refusedInputs(fileJobs);
    const std::vector<char> refused = [&] {
        std::vector<char> r(results.size());
        for (size_t i = 0; i < r.size(); ++i) r[i] = results[i].isOk() ? 0 : 1;
        return r;
    }();
    std::vector<size_t> failed;
    Status printed;
    // A finished output holds its open file until its group is committed: at most this
    // many wait, beside the files being written.
    const size_t window = static_cast<size_t>(jobs) + 128;
    raiseOpenFileLimit();
    runInGroups(
        inputs.size(), jobs, window,
        [&](size_t i) {
            if (refused[i] == 0) results[i] = normalizeFile(fileJobs[i], reports[i]);
        },
        [&](const std::vector<size_t>& group) { commitGroup(group, staged, results); },
        [&](size_t i) {
            staged[i].reset();
            printFileMessages(reports[i]);
            std::string line;
            if (!results[i].isOk()) {
                failed.push_back(i);
                std::fprintf(stderr, "soundnormalizer: %s\n", results[i].message.c_str());
                if (o.json) line = jsonError(results[i], inputs[i]);
            } else if (o.json) {
                line = jsonReport(reports[i], tuning);
            } else if (!o.quiet && !o.noReport) {
                line = batchLine(reports[i]);
            }
            const Status s = emit(stdout, line);
            if (!s.isOk() && printed.isOk()) printed = s;
        });

    std::string summary;
    if (o.json) {
        summary = jsonSummary(inputs.size(), failed.size());
    } else if (!o.quiet) {
        summary = std::to_string(inputs.size()) +
                  " files: " + std::to_string(inputs.size() - failed.size()) + " written, " +
                  std::to_string(failed.size()) + " failed\n";
    }
    const Status s = emit(stdout, summary);
    if (!s.isOk() && printed.isOk()) printed = s;
    if (!failed.empty()) {
        std::fprintf(stderr, "soundnormalizer: %zu of %zu files failed:\n", failed.size(),
                     inputs.size());
        for (const size_t i : failed) {
            std::fprintf(stderr, "  %s: %s\n", inputs[i].c_str(), results[i].message.c_str());
        }
    }
    if (!printed.isOk()) return fail(printed);
    return failed.empty() ? kExitOk : kExitFailure;
}

}  // namespace

void registerProcess(CLI::App& app, ProcessCommand& command, bool withFooter) {
    CLI::App* sub = app.add_subcommand(
        "process",
        "read IN (WAV, FLAC, AIFF, MP3, Ogg, Opus, M4A, MP4, MKV, ... or headerless PCM with "
        "--raw, '-' for standard input), "
        "normalize it and write OUT ('-' for standard output); with -o DIR or --suffix, "
        "normalize every IN");
    command.app = sub;
    sub->add_option("files", command.files, "IN OUT, or IN... with -o or --suffix")
        ->type_name("FILE");
    addTuningOptions(*sub, command.options);
    addProcessingOptions(*sub, command.options);
    addRawOptions(*sub, command.options);
    addOutputOptions(*sub, command.options);
    addReportOptions(*sub, command.options);
    sub->add_option("-o,--out-dir", command.outDir, "write each IN's output into DIR")
        ->type_name("DIR");
    sub->add_option_function<std::string>(
           "--suffix",
           [&command](const std::string& value) {
               command.suffix = value;
               command.suffixGiven = true;
           },
           "insert S before the extension of each output name (beside its IN without -o)")
        ->type_name("S");
    addJobsOption(*sub, command.options);
    addTraceOptions(*sub, command.trace);
    sub->add_option("--target-lufs", command.targetLufs,
                    "give each file the makeup gain (on the tuning's curve and limiter) that "
                    "brings its integrated loudness nearest to L, searched on the file alone")
        ->type_name("L");
    sub->add_flag("-y,--overwrite", command.overwrite, "replace an existing OUT (the default)")
        ->disable_flag_override();
    sub->add_flag("-n,--no-overwrite", command.noOverwrite, "never replace an existing OUT")
        ->disable_flag_override();
    if (withFooter) sub->footer(helpFooter());
}

int runProcess(ProcessCommand& command) {
    const SharedOptions& o = command.options;
    FileSettings settings;
    Status status = readSettings(o, settings);
    int jobs = 1;
    if (status.isOk()) status = readJobs(o, jobs);
    if (status.isOk() && command.overwrite && command.noOverwrite) {
        status = Status::usage("-y (overwrite) and -n (never overwrite) exclude each other");
    }
    settings.noClobber = command.noOverwrite;
    const bool batch = !command.outDir.empty() || command.suffixGiven;
    const size_t names = command.files.size();
    if (status.isOk() && batch) {
        if (names == 0) status = Status::usage("process -o/--suffix needs at least one IN");
        if (command.suffixGiven && command.suffix.empty() && command.outDir.empty()) {
            status = Status::usage("--suffix '' would write over each input; give a suffix");
        }
        if (command.outDir == kStdStream) {
            status = Status::usage(
                "-o takes a directory: several outputs cannot share standard "
                "output ('-')");
        }
        if (command.suffix.find('/') != std::string::npos) {
            status = Status::usage("--suffix may not contain '/'");
        }
    } else if (status.isOk() && names < 2) {
        status = Status::usage("process needs IN and OUT");
    } else if (status.isOk() && names > 2) {
        status = Status::usage(
            (names == 3 ? std::string("one name too many")
                        : std::to_string(names - 2) + " names too many") +
            ": process takes IN and OUT; for several inputs give -o DIR or --suffix S");
    }
    if (status.isOk() && !command.targetLufs.empty()) {
        double target = 0.0;
        status = readOptionNumber("--target-lufs", command.targetLufs, false, target);
        if (status.isOk() && target > 0.0) {
            status = badValue("--target-lufs", command.targetLufs, "a level at or below 0 LUFS");
        }
        for (const std::string& f : command.files) {
            if (status.isOk() && f == kStdStream && (batch || &f == &command.files.front())) {
                status = Status::usage("--target-lufs reads each input twice: not standard input");
            }
        }
    }
    if (status.isOk() && batch) status = ProcessTrace().open(command.trace, true);
    if (!status.isOk()) return fail(status, o.json);

    EffectiveTuning tuning;
    status = loadTuningFor(o, tuning);
    if (!status.isOk()) return fail(status, o.json);
    return batch ? runBatch(command, settings, tuning, jobs) : runOne(command, settings, tuning);
}

}  // namespace sn::cli
